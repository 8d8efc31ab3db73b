// A picture laid out as a texture file, ready to be written.
#pragma once

#include <cstdint>
#include <vector>

#include "color/palette.hpp"
#include "color/palette_lookup.hpp"
#include "image/picture.hpp"

namespace paltex {

// The texture of the picture with the palette of `lookup`: every pixel mapped to its exact or
// nearest entry.
std::vector<std::uint8_t> write_texture(const Picture& picture, PaletteLookup& lookup);

// Builds the palette of a picture and lays out its texture in one pass over the pixels: the
// same bytes as write_texture with a lookup of build_palette(picture). Throws Error for more
// than 256 colours.
struct BuiltTexture {
    Palette palette;
    std::vector<std::uint8_t> file;
};
BuiltTexture write_texture_with_built_palette(const Picture& picture);

}  // namespace paltex
