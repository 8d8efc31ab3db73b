// The command line of paltex and the one conversion a process performs.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace paltex {

inline constexpr const char* USAGE_TEXT =
    " Usage : exe Texture.tga [-fp palette.tpl]\n"
    "  fp : force palette\n";
inline constexpr const char* FORCE_PALETTE_SWITCH = "-fp";

struct RunOptions {
    std::string input_name;
    std::string palette_name;  // empty: the palette is built from the picture
};

enum class Action { show_usage, show_version, convert };

struct CommandLine {
    Action action = Action::show_usage;
    RunOptions options;
};

// Prints the usage text; main then ends with exit status 0.
void print_usage(std::FILE* out);

// Reads the argument vector; touches no file.
CommandLine parse_command_line(int argc, const char* const* argv);

// Where the extension of a file name starts: the last "." of its last path component (behind
// the last '/' or '\'); nothing when that component has no dot.
std::optional<std::size_t> extension_start(std::string_view name);

// The texture name of an input: its extension (see extension_start) replaced by ".TPL";
// nothing when it has none.
std::optional<std::string> make_output_name(std::string_view input_name);

// Converts the TGA named by the options into its texture file, printing progress on `log`.
// Throws Error; on failure no texture is created or changed.
void convert_texture(const RunOptions& options, std::FILE* log);

}  // namespace paltex
