// The palette of a picture: entry 0 for transparency when it has transparent pixels, then its
// colours in order of first appearance, the bottom row of the picture first, each row left to
// right.
#pragma once

#include <cstdint>
#include <optional>

#include "color/palette.hpp"
#include "color/palette_lookup.hpp"
#include "image/picture.hpp"
#include "threads/parts.hpp"

namespace paltex {

// Nothing for a picture of more than 256 colours (the transparent entry counted). With
// `indices` (one byte for each pixel), the same pass also writes there the index of every
// pixel, top row first, as PaletteLookup would give it. The pass runs in `parts` parts on
// threads of their own (parts.hpp), with the same result for any part count.
std::optional<Palette> build_palette(const Picture& picture, std::uint8_t* indices = nullptr,
                                     unsigned parts = AUTOMATIC_PARTS);
// The same, in the runner's parts (at most one a row).
std::optional<Palette> build_palette(const Picture& picture, std::uint8_t* indices, PartRunner& runner);

// Enters the colours of `picture` into `builder` in the order a built palette has them while
// it holds at most `most` entries; false, with the rest left out, at a colour beyond them. A
// transparent pixel is the lookup key TRANSPARENT_KEY: the builder's slot where it has one,
// else an entry of its own. A picture without pixels enters its stand-in word.
bool enter_colors(const Picture& picture, PaletteBuilder& builder, int most = MAX_COLORS);

}  // namespace paltex
