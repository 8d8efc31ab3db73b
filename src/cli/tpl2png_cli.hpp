// tpl2png's command line: texture files back to PNG pictures and palette files, or their
// descriptions.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace paltex {

inline constexpr const char* TPL2PNG_USAGE =
    "Usage : tpl2png [options] texture.TPL...\n"
    "Writes each texture as an indexed PNG of its own indices and palette beside it\n"
    "(texture.png). With several textures every line is prefixed with its texture's name.\n"
    "  -o FILE               name of the PNG, one texture only; - is standard output\n"
    "  -d, --directory DIR   write the PNGs into DIR, named after the textures\n"
    "  --rgba                write an RGBA PNG, 8 bits a channel, instead\n"
    "  --scale N             enlarge N times (1 to 64) without smoothing\n"
    "  --palette FILE        also the palette file of one texture, as its extension says:\n"
    "                        .png a swatch (a square an entry, 16 a row), .gpl GIMP,\n"
    "                        .pal JASC (with alpha for a transparent texture), .act\n"
    "                        Adobe, .hex one rrggbb a line, .ase Adobe Swatch Exchange\n"
    "  --force               replace a derived name's PNG that tpl2png did not write\n"
    "  --info                print the header and the palette, write nothing\n"
    "  --json                with --info: the same as one JSON object\n"
    "  -h, --help            print this help\n"
    "  --version             print the version\n";

struct Tpl2pngOptions {
    enum class Action { convert, info, help, version } action = Action::convert;
    std::vector<std::string> texture_names;
    std::string png_name;      // -o; empty: derived from the texture name
    std::string directory;     // -d; empty: beside the texture
    std::string palette_name;  // empty: no palette file
    std::uint32_t scale = 1;
    bool json = false;   // --info as JSON
    bool rgba = false;   // --rgba
    bool force = false;  // --force
};

// Reads the argument vector; throws Error with USAGE_ERROR_STATUS for a wrong command line.
Tpl2pngOptions parse_tpl2png_command_line(int argc, const char* const* argv);

// Performs the run, each texture on its own: prints its description, or writes its PNG files
// and names them on `out` (on standard error where a PNG itself goes to standard output);
// prints each texture's failure on standard error. Returns the exit status: 0 when every
// texture was done, 1 when one failed. Throws Error for a command line that cannot be run.
int run_tpl2png(const Tpl2pngOptions& options, std::FILE* out);

// The whole program: reads the command line, runs it, prints its results on standard output
// and its failures on standard error, each beginning "tpl2png: ", and gives the exit status.
// A failed write to standard output is a failure.
int tpl2png_main(int argc, const char* const* argv);

}  // namespace paltex
