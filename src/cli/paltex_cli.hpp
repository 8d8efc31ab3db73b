// paltex's command line: its options, their parsing, the run over the pictures, and the one
// place that prints and gives the exit status.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "color/quantize.hpp"
#include "convert/convert_file.hpp"

namespace paltex {

// What the bare `paltex` prints, as it always has.
inline constexpr const char* USAGE_TEXT =
    " Usage : exe Texture.tga [-fp palette.tpl]\n"
    "  fp : force palette\n"
    "  paltex --help : every option, with examples\n";

inline constexpr const char* PALTEX_HELP =
    "Usage: paltex [options] picture.tga...\n"
    "Converts each picture into a palettised texture, picture.TPL beside it unless -o or -d\n"
    "say otherwise. With several pictures every line is prefixed with its picture's name.\n"
    "  -fp, --force-palette FILE  take the palette from FILE (read once for all): a texture,\n"
    "                             or a palette file of GIMP (.gpl), JASC-PAL, Adobe (.act),\n"
    "                             a .hex list or a PNG, told by content; also Adobe Swatch\n"
    "                             Exchange (.ase), Photoshop swatches (.aco), an indexed GIF\n"
    "                             or colour-mapped TGA\n"
    "  -o, --output FILE          name of the texture (one picture only)\n"
    "  -d, --directory DIR        write the textures into DIR, named after the pictures\n"
    "  -q, --quiet                print only what went wrong\n"
    "  -j, --jobs N               convert up to N pictures at once (default: the processors\n"
    "                             available); the files and messages do not depend on N\n"
    "  --colors N                 reduce a picture of more colours to at most N (2 to 256,\n"
    "                             the transparent entry counted), chosen for 15-bit colour\n"
    "  --dither[=ordered]         with --colors or -fp: spread the error (diffusion, the\n"
    "                             default) or use an 8 x 8 threshold matrix (ordered)\n"
    "  --shared                   one palette for all the pictures of the run\n"
    "  --exact                    with -fp: refuse a picture with colours not in the palette\n"
    "  --transparent RRGGBB       pixels of this colour are transparent too\n"
    "  --bits 2|4|8               the narrowest index width to write; with --keep-palette\n"
    "                             the width, refused when the palette needs more\n"
    "  --max-memory SIZE          the most memory the pictures of a run take at once\n"
    "                             (512M, 3G; by default half the memory, or the limit set)\n"
    "  --keep-palette             keep an indexed picture's own palette and indices (PNG of\n"
    "                             colour type 3, GIF, colour-mapped TGA), every entry in order\n"
    "  --zero-transparent         with -fp or --keep-palette: entry 0 is the transparent one\n"
    "  --trim-palette             with --keep-palette: drop the entries behind the last one\n"
    "                             a pixel uses\n"
    "  --update-palette OLD       keep OLD's palette (a texture or palette file): each colour\n"
    "                             it holds keeps its entry, new colours take free entries\n"
    "                             (with --colors N, reduced into those below N)\n"
    "  --pin FILE|#RRGGBB,...     with --colors: keep these colours (a palette file -fp\n"
    "                             reads, or a list) as the first entries, in their order,\n"
    "                             and choose the others around them\n"
    "  --sort ORDER               order a built or reduced palette: appearance (first\n"
    "                             appearance, a built one's default), luma, hue or word\n"
    "                             (colour word, a reduced one's default)\n"
    "  --alpha-threshold N        pixels of alpha below N (1 to 255) are transparent, the\n"
    "                             others opaque (default 128)\n"
    "  --dither-alpha             put pixels of alpha 1 to 254 on either side of the cut by\n"
    "                             an 8 x 8 pattern, as many opaque as their alpha says\n"
    "  --frames                   every frame of a GIF its own texture, NAME_0.TPL, NAME_1.TPL,\n"
    "                             ... composed as a viewer shows it; one palette for all\n"
    "                             (the GIF's with --keep-palette); another picture is frame 0\n"
    "  --check                    convert, write nothing, and name each texture that differs\n"
    "                             from the one there or is missing (status 1)\n"
    "  --json                     one JSON object a picture on standard output, the lines\n"
    "                             on standard error; with --version, the version as JSON\n"
    "  --depfile FILE             write a Make-style depfile of the textures and what they read\n"
    "  --manifest FILE            write the files read and written, with their SHA-256, as JSON\n"
    "  @FILE                      read arguments from FILE (whitespace separated, quotes group)\n"
    "  -h, --help                 print this help\n"
    "  --version                  print the version and the texture-bytes revision\n"
    "  --                         every argument behind it is a picture\n"
    "Examples:\n"
    "  paltex hero.tga                       writes hero.TPL\n"
    "  paltex hero.tga -fp level1.TPL        with the palette of level1.TPL\n"
    "  paltex -o build/hero.TPL art/hero.tga\n"
    "  paltex -q -d build/textures art/*.tga\n"
    "  paltex --colors 16 --dither photo.png   16 colours, error diffusion\n"
    "  paltex --shared -d build hero*.tga      one palette for every frame\n"
    "  paltex --keep-palette hero.png          the artist's palette, in its order\n"
    "  paltex -fp Ega.gpl sprite.png           with a GIMP palette\n"
    "  paltex --frames --colors 16 spin.gif    spin_0.TPL, spin_1.TPL, ... one palette\n"
    "Exit status: 0 when every picture was converted, 1 when one failed, 2 for a command\n"
    "line that cannot be read; with --check, 0 when every texture is the same, 1 when one\n"
    "differs, is missing or cannot be made.\n";

inline constexpr unsigned MAX_JOBS = 1024;

struct PaltexOptions {
    enum class Action { show_usage, show_help, show_version, convert } action = Action::show_usage;
    std::vector<std::string> picture_names;
    // What every picture is converted with (convert/convert_file.hpp), set by the rows of the
    // option table (a --pin list's colours too; a file's are read with the run).
    ConversionOptions conversion;
    std::string palette_name;      // -fp; empty: each palette is built from its picture
    std::string output_name;       // -o; empty: named after the picture
    std::string output_directory;  // -d; empty: beside the picture
    unsigned jobs = 0;  // 0: the processors available
    std::uint64_t max_memory = 0;                   // --max-memory in bytes; 0: memory_for_run
    bool check = false;                             // --check: compare, write nothing
    bool json = false;                              // --json; with --version, the version as JSON
    std::string depfile_name;                       // --depfile; empty: none
    std::string manifest_name;                      // --manifest; empty: none
    std::string pin;                                // --pin: a palette file or #RRGGBB,...; empty: none
    std::optional<std::string> sort;                // --sort as given: appearance, luma, hue or word
    std::string update_name;                        // --update-palette OLD; empty: none
};

// Reads the argument vector; touches no file. Throws Error with USAGE_ERROR_STATUS, its
// message saying what is wrong and where to look, for a command line that cannot be read.
PaltexOptions parse_paltex_command_line(int argc, const char* const* argv);

// Converts every picture of the options into its texture file, printing each picture's
// messages on `out` in the order of the pictures; returns the exit status: 0 when all were
// converted, 1 when any failed. A failed picture creates or changes no texture.
int run_paltex(const PaltexOptions& options, std::FILE* out);

// The whole program: reads the command line and runs it, conversion messages on standard
// output, usage errors on standard error; gives the exit status.
int paltex_main(int argc, const char* const* argv);

}  // namespace paltex
