/*
 * Turns a run of 32-bit pixels into 15-bit lookup keys, computing both possible results for every
 * pixel and picking one by alpha at the end.
 */
#include "color/color.hpp"

#include <cstring>

#include "color/vector_clones.hpp"

namespace paltex {

PALTEX_VECTOR_CLONES
void to_color15_block(const std::uint8_t* pixels, std::size_t count, Color15* colors,
                      bool transparent_slot) {
    // Whole words and 32-bit lanes: the form the compiler vectorises best.
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t p;
        std::memcpy(&p, pixels + 4 * i, 4);
        // (v + 4) >> 3 capped at 31 is (min(v, 251) + 4) >> 3.
        std::uint32_t blue = p & 0xFF, green = (p >> 8) & 0xFF, red = (p >> 16) & 0xFF;
        // Without the cap, 255 would give 259 >> 3 = 32, which in blue lands on bit 15, the
        // transparent key's bit.
        blue = ((blue < 251 ? blue : 251) + 4) >> 3;
        green = ((green < 251 ? green : 251) + 4) >> 3;
        red = ((red < 251 ? red : 251) + 4) >> 3;
        const std::uint32_t color = red | green << 5 | blue << 10;
        const std::uint32_t transparent_key = transparent_slot ? TRANSPARENT_KEY : 0;
        // Alpha 127 takes the key, 128 keeps the colour.
        colors[i] = static_cast<Color15>((p >> 24) < ALPHA_THRESHOLD ? transparent_key : color);
    }
}

}  // namespace paltex
