#include "convert/own_colors.hpp"

#include <vector>

#include "color/palette_lookup.hpp"

namespace paltex {

std::optional<OwnColors> OwnColors::of(const Picture& picture, int most) {
    if (picture.pixel_count() == 0) return std::nullopt;
    OwnColors own;
    std::vector<std::size_t> order;  // the slots of the colours in order of first appearance
    bool transparent = false;
    Pixel32 last = 0;  // no opaque colour yet: a used key is never 0
    for (std::uint32_t q = 0; q < picture.height(); ++q) {
        const std::uint32_t y = picture.height() - 1 - q;
        for (std::uint32_t x = 0; x < picture.width(); ++x) {
            const Pixel32 p = picture.pixel(x, y);
            if (is_transparent(p)) {
                if (!transparent && static_cast<int>(order.size()) + 1 > most) return std::nullopt;
                transparent = true;
                continue;
            }
            const Pixel32 key = (p & RGB_MASK) | USED;
            if (key == last) continue;
            last = key;
            const std::size_t slot = own.slot_of(p & RGB_MASK);
            if (own.keys_[slot] != 0) continue;
            if (static_cast<int>(order.size()) + (transparent ? 1 : 0) + 1 > most) return std::nullopt;
            own.keys_[slot] = key;
            order.push_back(slot);
        }
    }
    PaletteBuilder builder(transparent);
    for (const std::size_t slot : order) {
        const Color15 c = nearest_shown_color15(own.keys_[slot]);
        std::uint16_t index = builder.find(c);
        if (index == NO_INDEX) index = builder.append(c);
        own.index_[slot] = static_cast<std::uint8_t>(index);
    }
    own.palette_ = builder.palette();
    return own;
}

}  // namespace paltex
