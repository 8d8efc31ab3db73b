// A picture laid out as a texture file, ready to be written.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "color/palette.hpp"
#include "color/palette_lookup.hpp"
#include "convert/parts.hpp"
#include "image/picture.hpp"
#include "texture/texture_file.hpp"

namespace paltex {

// How a texture is laid out beyond its palette and indices.
struct TextureChoices {
    int min_bits = 2;  // the narrowest index width written: 2, 4 or 8
    // The header's transparency flag; by default set when the picture has transparent pixels
    // and the palette keeps entry 0 for them (with a palette that has no such entry they went
    // to an opaque entry, and index 0 is an opaque colour).
    std::optional<bool> transparency_flag;
};

// The header's transparency flag of a picture written with `palette`, by `choices`.
bool transparency_flag_of(const Picture& picture, const Palette& palette, const TextureChoices& choices);

// The texture of the picture with the palette of `lookup`: every pixel mapped to its exact or
// nearest entry. Both conversions run their pass over the pixels in `parts` parts on threads
// of their own (parts.hpp), with the same bytes for any part count.
// With `keys_seen`, also gives there LOOKUP_KEYS bytes, 1 for every lookup key a pixel has
// (what a forced palette changed is told from them).
TextureBytes write_texture(const Picture& picture, PaletteLookup& lookup, const TextureChoices& choices,
                           unsigned parts = AUTOMATIC_PARTS, std::vector<std::uint8_t>* keys_seen = nullptr);
inline TextureBytes write_texture(const Picture& picture, PaletteLookup& lookup,
                                  unsigned parts = AUTOMATIC_PARTS) {
    return write_texture(picture, lookup, TextureChoices{}, parts);
}

// Builds the palette of a picture and lays out its texture in one pass over the pixels: the
// same bytes as write_texture with a lookup of build_palette(picture). Throws Error for more
// than 256 colours.
struct BuiltTexture {
    Palette palette;
    TextureBytes file;
};
BuiltTexture write_texture_with_built_palette(const Picture& picture, const TextureChoices& choices,
                                              unsigned parts = AUTOMATIC_PARTS);
inline BuiltTexture write_texture_with_built_palette(const Picture& picture,
                                                     unsigned parts = AUTOMATIC_PARTS) {
    return write_texture_with_built_palette(picture, TextureChoices{}, parts);
}

}  // namespace paltex
