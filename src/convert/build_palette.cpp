#include "convert/build_palette.hpp"

#include <algorithm>

#include "color/palette_lookup.hpp"
#include "error.hpp"

namespace paltex {

namespace {

[[noreturn]] void refuse_too_many_colors() {
    throw Error(format("Warning More than 256 colors ... stop\n"
                       "Number of colors : %d\n"
                       "Texture can not be paletized. Please reduce color number and retry\n",
                       MAX_COLORS + 1));
}

}  // namespace

Palette build_palette(const Picture& picture, std::uint8_t* indices) {
    PaletteBuilder builder(picture.has_transparency());
    // A picture without pixels still enters its stand-in word.
    if (picture.pixel_count() == 0) {
        const Color15 c = to_color15(picture.empty_stand_in());
        if (builder.find(c) == NO_INDEX) builder.append(c);
        return builder.palette();
    }

    // The rows a block of colours at a time; the lookup of each pixel gives its index too
    // (the table answers 0 for a transparent pixel with the slot). Once every colour of a
    // block is in the palette, which is soon the rule, the block is one branch-free pass; a
    // block with a new colour is done again pixel by pixel, in order. The scan stops at the
    // first colour beyond 256.
    const std::size_t w = picture.width();
    const bool slot = picture.has_transparency();
    Color15 keys[COLOR_BLOCK];
    std::uint8_t scratch[COLOR_BLOCK];
    for (std::uint32_t y = picture.height(); y-- > 0;) {
        const std::uint8_t* row = picture.row(y);
        std::uint8_t* row_indices = indices ? indices + y * w : nullptr;
        for (std::size_t done = 0; done < w; done += COLOR_BLOCK) {
            const std::size_t block = std::min(COLOR_BLOCK, w - done);
            std::uint8_t* out = row_indices ? row_indices + done : scratch;
            to_color15_block(row + 4 * done, block, keys, slot);
            bool missing = false;
            for (std::size_t k = 0; k < block; ++k) {
                const std::uint16_t found = builder.find(keys[k]);
                missing |= found == NO_INDEX;
                out[k] = static_cast<std::uint8_t>(found);
            }
            if (!missing) [[likely]] continue;
            for (std::size_t k = 0; k < block; ++k) {
                std::uint16_t found = builder.find(keys[k]);
                if (found == NO_INDEX) {
                    if (builder.full()) refuse_too_many_colors();
                    found = builder.append(keys[k]);
                }
                out[k] = static_cast<std::uint8_t>(found);
            }
        }
    }
    return builder.palette();
}

}  // namespace paltex
