// A picture laid out as a texture file, ready to be written: the pixel passes that map a
// picture to one index byte a pixel, and the one place that finishes a texture (the header,
// its transparency flag, the packed indices and the palette block).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "color/key_set.hpp"
#include "color/palette.hpp"
#include "color/palette_lookup.hpp"
#include "image/picture.hpp"
#include "texture/texture_file.hpp"
#include "threads/parts.hpp"

namespace paltex {

// When the header's transparency flag is set. Never without a palette that keeps entry 0 for
// transparency: with any other, transparent pixels went to an opaque entry and index 0 is an
// opaque colour.
enum class TransparencyRule {
    pixels,   // and then when the picture has transparent pixels
    palette,  // and then always: the textures of a shared palette all carry its flag, so that
              // any of them serves as the palette file of the next picture
};

// The header's transparency flag by `rule`; `has_transparency` is asked only when the answer
// depends on it.
bool transparency_flag(const Palette& palette, TransparencyRule rule, const std::function<bool()>& has_transparency);

// How a texture is laid out beyond its palette and indices.
struct TextureChoices {
    int min_bits = 2;  // the narrowest index width written: 2, 4 or 8
    TransparencyRule transparency = TransparencyRule::pixels;
};

// Completes a texture of unpacked_texture_size bytes that holds, behind room for the header,
// the picture's indices one byte each (top row first): packs them in the runner's parts for
// the palette's layout (or the wider one of choices.min_bits), puts the header with `flag`
// and the palette block, and cuts the file to its length.
void finish_texture(TextureBytes& file, const Picture& picture, const Palette& palette, bool flag,
                    int min_bits, PartRunner& runner);

// The texture of the picture with the palette of `lookup`: every pixel mapped to its exact or
// nearest entry. Both conversions run their pass over the pixels in `parts` parts on threads
// of their own (parts.hpp), with the same bytes for any part count.
// With `keys_seen`, also gives there every lookup key a pixel has (what a forced palette
// changed is told from them).
TextureBytes write_texture(const Picture& picture, PaletteLookup& lookup, const TextureChoices& choices,
                           unsigned parts = AUTOMATIC_PARTS, KeySet* keys_seen = nullptr);
inline TextureBytes write_texture(const Picture& picture, PaletteLookup& lookup,
                                  unsigned parts = AUTOMATIC_PARTS) {
    return write_texture(picture, lookup, TextureChoices{}, parts);
}

// Builds the palette of a picture and lays out its texture in one pass over the pixels: the
// same bytes as write_texture with a lookup of build_palette(picture). Nothing for more than
// 256 colours.
struct BuiltTexture {
    Palette palette;
    TextureBytes file;
};
std::optional<BuiltTexture> write_texture_with_built_palette(const Picture& picture, const TextureChoices& choices,
                                                             unsigned parts = AUTOMATIC_PARTS);
inline std::optional<BuiltTexture> write_texture_with_built_palette(const Picture& picture,
                                                                    unsigned parts = AUTOMATIC_PARTS) {
    return write_texture_with_built_palette(picture, TextureChoices{}, parts);
}

}  // namespace paltex
