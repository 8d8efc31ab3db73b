// Source pixels and the 15-bit colour word.
//
//   Pixel32  a source pixel as a little-endian word: byte 0 blue, 1 green, 2 red, 3 alpha,
//            so alpha is bits 24-31.
//   Color15  0bbbbbgg gggrrrrr: red in bits 0-4, green in 5-9, blue in 10-14, bit 15 zero.
//
// Both functions sit in the hot loops of the converter, so they are inline.
#pragma once

#include <array>
#include <cstdint>
#include <cstddef>
#include <cstdlib>

namespace paltex {

using Pixel32 = std::uint32_t;
using Color15 = std::uint16_t;

// A pixel whose alpha is below this is transparent.
inline constexpr std::uint32_t ALPHA_THRESHOLD = 128;
// Number of distinct Color15 values (bit 15 clear).
inline constexpr std::size_t COLOR15_VALUES = 1u << 15;

constexpr std::uint32_t alpha_of(Pixel32 p) { return p >> 24; }

// Rounds an 8-bit channel to 5 bits: 0-3 give 0, 4-11 give 1, ..., 244-255 give 31.
constexpr std::uint32_t reduce_channel(std::uint32_t v) {
    const std::uint32_t q = (v + 4) >> 3;
    return q > 31 ? 31 : q;
}

// The 8-bit value the hardware shows for a 5-bit channel: its bits replicated, 0 gives 0 and 31
// gives 255.
constexpr int shown_channel(int v) { return v << 3 | v >> 2; }

// A 5-bit channel widened to 8 bits so that reduce_channel gives it back: of the 8-bit values
// that round to v, the one nearest to shown_channel(v). 0 gives 0 and 31 gives 255; from 16 up
// the shown value would round to the next step, so those take the top of their range
// (16 gives 131, not 132). Pictures rendered from textures, and 15- and 16-bit pictures, are
// widened this way so that converting them again gives the same colour words.
constexpr std::uint32_t widen_channel(std::uint32_t v) {
    const std::uint32_t lowest = v == 0 ? 0 : 8 * v - 4;     // reduce_channel(8v - 4) == v
    const std::uint32_t highest = v == 31 ? 255 : 8 * v + 3;  // reduce_channel(8v + 4) == v + 1
    const auto shown = static_cast<std::uint32_t>(shown_channel(static_cast<int>(v)));
    return shown < lowest ? lowest : shown > highest ? highest : shown;
}

constexpr Color15 to_color15(Pixel32 p) {
    const std::uint32_t red = reduce_channel((p >> 16) & 0xFF);
    const std::uint32_t green = reduce_channel((p >> 8) & 0xFF);
    const std::uint32_t blue = reduce_channel(p & 0xFF);
    return static_cast<Color15>(red | green << 5 | blue << 10);
}

// The 5-bit channel whose shown value is nearest an 8-bit level; of two as near, the one
// reduce_channel gives, so that a widened channel comes back as it was.
constexpr std::uint32_t nearest_shown_channel(std::uint32_t level) {
    constexpr std::array<std::uint8_t, 256> nearest = [] {
        std::array<std::uint8_t, 256> table{};
        for (int v = 0; v < 256; ++v) {
            const auto apart = [v](int c) { return shown_channel(c) > v ? shown_channel(c) - v : v - shown_channel(c); };
            int best = static_cast<int>(reduce_channel(static_cast<std::uint32_t>(v)));
            for (int c = 0; c <= 31; ++c)
                if (apart(c) < apart(best)) best = c;
            table[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(best);
        }
        return table;
    }();
    return nearest[level & 0xFF];
}

// The colour word whose shown colour is nearest the pixel's (the squared error of each channel
// is its own, so the nearest channels make the nearest colour).
constexpr Color15 nearest_shown_color15(Pixel32 p) {
    return static_cast<Color15>(nearest_shown_channel((p >> 16) & 0xFF) | nearest_shown_channel((p >> 8) & 0xFF) << 5 |
                                nearest_shown_channel(p & 0xFF) << 10);
}

constexpr bool is_transparent(Pixel32 p) { return alpha_of(p) < ALPHA_THRESHOLD; }

// Whether a pixel, or a palette entry, has the key colour `rgb` of --transparent, written
// RRGGBB: red << 16 | green << 8 | blue, whatever its alpha. The one rule for both.
constexpr bool has_key_color(Pixel32 p, std::uint32_t rgb) { return (p & 0xFFFFFFu) == rgb; }

// Lookup key of a transparent pixel while a palette reserves entry 0 for transparency: no
// Color15 has bit 15.
inline constexpr Color15 TRANSPARENT_KEY = 0x8000;

// The lookup key of each of `count` pixels stored as little-endian words at `pixels` (any
// alignment): to_color15 of an opaque pixel; for a transparent one (alpha below 128)
// TRANSPARENT_KEY with `transparent_slot`, else 0, the colour of the word 0. The hot loops of
// the converter reduce their pixels a block at a time through this, and look the keys up in
// tables that answer for transparent pixels too. Vectorised, with an AVX2 version where the
// processor has it.
void to_color15_block(const std::uint8_t* pixels, std::size_t count, Color15* colors,
                      bool transparent_slot);

// Pixels reduced a block at a time by the hot loops.
inline constexpr std::size_t COLOR_BLOCK = 256;

constexpr int red_of(Color15 c) { return c & 0x1F; }
constexpr int green_of(Color15 c) { return (c >> 5) & 0x1F; }
constexpr int blue_of(Color15 c) { return (c >> 10) & 0x1F; }

}  // namespace paltex
