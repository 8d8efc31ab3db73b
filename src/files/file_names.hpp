// The names of the files a run writes, derived from the names of its inputs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace paltex {

// Where the extension of a file name starts: the last "." of its last path component (behind
// the last '/' or '\'); nothing when that component has no dot.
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
