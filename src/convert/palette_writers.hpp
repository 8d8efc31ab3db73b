// A texture's palette written as a file an art tool reads, one writer a format, chosen by the
// file name's extension: the swatch picture, or a palette of every entry the format holds (4,
// 16 or 256) in index order, each channel widened as in the PNG, so that paltex's rounding
// takes it back to the texture's colour words.
//
//   .png  the swatch of palette_to_png
//   .gpl  GIMP palette: "GIMP Palette", "Name:", "Columns:", "#", then "%3d %3d %3d\tName"
//   .pal  JASC-PAL (Paint Shop Pro): "JASC-PAL", "0100", the count, then "R G B", CR LF ends;
//         "R G B A" when the texture's transparency flag is set (entry 0 of alpha 0, the
//         others 255), as Aseprite writes a palette with alpha
//   .act  Adobe colour table: 256 RGB triples (zero behind the entries), then the count and
//         the transparent index (0xFFFF: none), each 16 bits big-endian; 772 bytes
//   .hex  one lower-case "rrggbb" a line, as lospec's palette list writes them
//   .ase  Adobe Swatch Exchange: one RGB colour block an entry, named "Index N"
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "texture/texture_file.hpp"

namespace paltex {

// The bytes of one format; `title` names the palette where the format has a name (the file
// name's stem).
using PaletteWriterFunction = std::vector<std::uint8_t> (*)(const TextureView& texture, std::string_view title);

struct PaletteWriter {
    std::string_view extension;  // with its dot, lower case
    PaletteWriterFunction write;
};

// Every format, in the order the help lists them.
std::span<const PaletteWriter> palette_writers();

// The writer of an extension (with its dot), in any letter case; nullptr for another.
const PaletteWriter* palette_writer_for(std::string_view extension);

}  // namespace paltex
