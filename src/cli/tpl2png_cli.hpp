// tpl2png's command line: a texture file back to a PNG picture, or a description of it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace paltex {

inline constexpr const char* TPL2PNG_USAGE =
    "Usage : tpl2png [options] texture.TPL\n"
    "Writes the texture as an RGBA PNG beside it (texture.png).\n"
    "  -o FILE          name of the PNG; - writes it to standard output\n"
    "  --scale N        enlarge N times (1 to 64) without smoothing\n"
    "  --palette FILE   also write the palette as a swatch, one square per entry, 16 a row\n"
    "  --info           print the header and the palette, write nothing\n"
    "  --json           with --info: the same as one JSON object\n"
    "  -h, --help       print this help\n"
    "  --version        print the version\n";

struct Tpl2pngOptions {
    enum class Action { convert, info, help, version } action = Action::convert;
    std::string texture_name;
    std::string png_name;      // empty: derived from the texture name
    std::string palette_name;  // empty: no swatch
    std::uint32_t scale = 1;
    bool json = false;  // --info as JSON
};

// Reads the argument vector; throws Error with USAGE_ERROR_STATUS for a wrong command line.
Tpl2pngOptions parse_tpl2png_command_line(int argc, const char* const* argv);

// Performs the run: prints the description, or writes the PNG files and names them on `out`
// (on standard error where the PNG itself goes to standard output). Throws Error.
void run_tpl2png(const Tpl2pngOptions& options, std::FILE* out);

// The whole program: reads the command line, runs it, prints its results on standard output
// and its failures on standard error, each beginning "tpl2png: ", and gives the exit status.
// A failed write to standard output is a failure.
int tpl2png_main(int argc, const char* const* argv);

}  // namespace paltex
