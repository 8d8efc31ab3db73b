// The names of the files a run writes, derived from the names of its inputs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace paltex {

// The naming rule. On Windows a name's separators are '/' and '\', and it may start with a
// drive ("C:x.png", "C:\art\x.png"); elsewhere the directories end at '/' alone, but the
// extension rule takes '\' too.

// Where the last path component starts: behind the last separator (or the drive).
std::size_t base_name_start(std::string_view name);

// The directory part of a name: "." for a bare name, the root ("/", "\", "C:\") for one in
// the root, and on Windows "C:" for "C:x.png".
std::string directory_part(const std::string& name);

// True when the last component of `name` is a Windows device (NUL, CON, PRN, AUX, COM1 to
// COM9, LPT1 to LPT9, CONIN$, CONOUT$, in any case, a ':' after it allowed), or the name is in
// the device space ("\\.\"). Outputs there are written directly; no input is read from one.
// A plain rule on text, the same on every system.
bool is_windows_device_name(std::string_view name);

// Where the extension of a file name starts: the last "." of its last path component (behind
// the last '/' or '\', or a Windows drive); nothing when that component has no dot.
std::optional<std::size_t> extension_start(std::string_view name);

// The texture name of a picture: its extension replaced by ".TPL"; nothing when it has none.
std::optional<std::string> texture_name_for(std::string_view picture_name);

// The PNG name of a texture: its extension replaced by ".png", or ".png" added.
std::string png_name_for(std::string_view texture_name);

// The name of a file in `directory` named after `name` without its directories, by the
// separators of the extension rule: ("art/hero.TPL", "out") gives "out/hero.TPL".
std::string in_directory(std::string_view name, std::string_view directory);

// The last path component without its extension: "art/hero.gpl" gives "hero".
std::string_view stem_of(std::string_view name);

}  // namespace paltex
