// paltex's command line: its options, its usage, and the run of one conversion.
#pragma once

#include <cstdio>
#include <string>

namespace paltex {

inline constexpr const char* USAGE_TEXT =
    " Usage : exe Texture.tga [-fp palette.tpl]\n"
    "  fp : force palette\n";
inline constexpr const char* FORCE_PALETTE_SWITCH = "-fp";

struct PaltexOptions {
    enum class Action { show_usage, show_version, convert } action = Action::show_usage;
    std::string input_name;
    std::string palette_name;  // empty: the palette is built from the picture
};

// Reads the argument vector; touches no file.
PaltexOptions parse_paltex_command_line(int argc, const char* const* argv);

// Converts the picture named by the options into its texture file, printing progress on
// `out`. Throws Error; on failure no texture is created or changed.
void convert_picture(const PaltexOptions& options, std::FILE* out);

// The whole program: reads the command line, runs it, prints every message on standard
// output and gives the exit status.
int paltex_main(int argc, const char* const* argv);

}  // namespace paltex
