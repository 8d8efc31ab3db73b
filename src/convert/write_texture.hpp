// A picture laid out as a texture file, ready to be written.
#pragma once

#include <cstdint>

#include "color/palette.hpp"
#include "color/palette_lookup.hpp"
#include "convert/parts.hpp"
#include "image/picture.hpp"
#include "texture/texture_file.hpp"

namespace paltex {

// The texture of the picture with the palette of `lookup`: every pixel mapped to its exact or
// nearest entry. Both conversions run their pass over the pixels in `parts` parts on threads
// of their own (parts.hpp), with the same bytes for any part count.
TextureBytes write_texture(const Picture& picture, PaletteLookup& lookup,
                           unsigned parts = AUTOMATIC_PARTS);

// Builds the palette of a picture and lays out its texture in one pass over the pixels: the
// same bytes as write_texture with a lookup of build_palette(picture). Throws Error for more
// than 256 colours.
struct BuiltTexture {
    Palette palette;
    TextureBytes file;
};
BuiltTexture write_texture_with_built_palette(const Picture& picture,
                                              unsigned parts = AUTOMATIC_PARTS);

}  // namespace paltex
