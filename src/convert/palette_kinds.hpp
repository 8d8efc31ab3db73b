// The palette files of -fp beyond the text and Adobe colour tables of palette_files.cpp, one
// test and one reader a kind, for its table of kinds:
//
//   GIF        the GIF signature: the first frame's colour table (its own, or the global one)
//              in order, its transparent index a transparent entry.
//   TGA        a colour-mapped TGA (image types 1 and 9) whose header a TGA reader accepts and
//              that does not read as a texture: its colour map in order, an entry's alpha as
//              the map has it.
//   ASE        Adobe Swatch Exchange: "ASEF", version 1.0, then blocks of colour entries and
//              groups; every colour entry in file order, groups flattened. RGB entries only:
//              another colour model (CMYK, LAB, Gray) is refused, naming it.
//   ACO        Photoshop's colour swatches: version 1 (and the version 2 behind it, whose
//              names are skipped), big-endian; colour space 0 (RGB) only, another refused.
//
// And the message for a picture of a kind that holds no palette of its own, named as what it is.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "color/color.hpp"

namespace paltex {

using PaletteBytes = std::span<const std::uint8_t>;

bool is_gif_palette(PaletteBytes file);
std::vector<Pixel32> read_gif_palette(PaletteBytes file, std::string_view name);

bool is_mapped_tga_palette(PaletteBytes file);
std::vector<Pixel32> read_mapped_tga_palette(PaletteBytes file, std::string_view name);

bool is_ase_palette(PaletteBytes file);
std::vector<Pixel32> read_ase_palette(PaletteBytes file, std::string_view name);

bool is_aco_palette(PaletteBytes file);
std::vector<Pixel32> read_aco_palette(PaletteBytes file, std::string_view name);

// The line that refuses a -fp file that is a picture without a palette of its own (a JPEG, a
// true-colour TGA, ...), after "Error : "; nothing when the file is no picture paltex knows.
std::optional<std::string> not_a_palette_message(PaletteBytes file, std::string_view name);

}  // namespace paltex
