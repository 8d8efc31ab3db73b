// The colour layer's own: a matcher's answers, exactly, through the few entries kept for each
// small cube of the colour cube (a histogram bin) that the mapped colours fall in. A cube is
// filled on first use from the matcher's coarser cell, rid of every entry that cannot be the
// answer anywhere in the cube; most keep one to three, so a pixel costs four distances without
// a branch. The lower index wins a tie, as in the matcher, so which colours come first and fill
// the cubes changes no answer.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "color/histogram.hpp"
#include "color/matcher.hpp"
#include "color/nearest_grid.hpp"
#include "color/palette.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace paltex {

class NearestCache {
public:
    explicit NearestCache(const Matcher& matcher);

    // The tables the lookups read, copied by the row loops into locals: the index bytes they
    // write could alias anything reached through the object.
    struct Tables {
        std::uint32_t* state;
        const Rgb* shown;
        const std::uint64_t* packed;  // the shown channels as 16-bit lanes: red, green, blue, 0
    };
    Tables tables() { return {state_.data(), grid_.shown.data(), packed_.data()}; }

    const NearestGrid& grid() const { return grid_; }

    // The matcher's answer for (r, g, b), each 0..255. With `both_at_once`, two distances are
    // measured together where the processor can: the plain and ordered mappings gain by it, the
    // diffused one, whose loop holds more, loses.
    template <bool both_at_once>
    std::uint8_t nearest(Tables t, int r, int g, int b) {
        const std::size_t key = static_cast<std::size_t>(r >> HISTOGRAM_LOW_BITS) << (2 * HISTOGRAM_BITS) |
                                static_cast<std::size_t>(g >> HISTOGRAM_LOW_BITS) << HISTOGRAM_BITS |
                                static_cast<std::size_t>(b >> HISTOGRAM_LOW_BITS);
        std::uint32_t state = t.state[key];
        if (state == UNFILLED) [[unlikely]] {
            state = fill(r, g, b);
            t.state[key] = state;
        }
        if ((state & 0xFF) == LONG) [[unlikely]] {
            if (state == MANY) return static_cast<std::uint8_t>(grid_nearest(grid_, r, g, b).first);
            const std::uint8_t* list = long_lists_.data() + (state >> 16);
            std::uint32_t best = std::numeric_limits<std::uint32_t>::max();
            for (std::uint32_t k = 0; k < ((state >> 8) & 0xFF); ++k)
                best = std::min(best, key_of(t.shown, list[k], r, g, b));
            return static_cast<std::uint8_t>(best);
        }
        // Most cubes keep one or two entries: the other slots then repeat the second.
        const std::uint32_t second = (state >> 8) & 0xFF;
        const bool two = (state >> 16) == second * 0x0101;
        const std::uint32_t best =
            both_at_once ? pair_key(t, state & 0xFF, second, r, g, b)
                         : std::min(key_of(t.shown, state & 0xFF, r, g, b), key_of(t.shown, second, r, g, b));
        if (two) [[likely]] return static_cast<std::uint8_t>(best);
        return static_cast<std::uint8_t>(
            std::min(best, std::min(key_of(t.shown, state >> 16 & 0xFF, r, g, b),
                                    key_of(t.shown, state >> 24, r, g, b))));
    }

private:
    // A state: up to SLOTS kept entries a byte each, in index order, the last repeated into
    // free slots. The other states have a byte below the one before it, which those never have:
    // UNFILLED; LONG | length << 8 | offset in long_lists_ << 16 for more entries; and MANY
    // when long_lists_ has no room left.
    static constexpr int SLOTS = 4;
    static constexpr std::uint32_t UNFILLED = 0x00000100;
    static constexpr std::uint32_t LONG = 0xFF;
    static constexpr std::uint32_t MANY = 0xFFFFFFFF;
    static constexpr std::size_t LONG_LISTS_SIZE = 0xFFFF;
    static constexpr std::size_t LONG_LENGTH_MAX = 0xFE;

    // Distance << 8 | index: the least is the nearest, the lower index on a tie.
    static std::uint32_t key_of(const Rgb* shown, std::uint32_t index, int r, int g, int b) {
        const Rgb& s = shown[index];
        return static_cast<std::uint32_t>(distance<MatchMetric>(r, g, b, s[0], s[1], s[2])) << 8 | index;
    }

    // The lesser key_of entries a and b.
    static std::uint32_t pair_key(Tables t, std::uint32_t a, std::uint32_t b, int red, int green, int blue) {
#if defined(__SSE2__)
        // Both squared distances at once (MatchMetric written out): the colour twice as 16-bit
        // lanes, less the two entries.
        static_assert(std::is_same_v<MatchMetric, ShownSquared>);
        const int red_green = red | green << 16;
        const __m128i colour = _mm_set_epi32(blue, red_green, blue, red_green);
        const __m128i entries = _mm_set_epi64x(static_cast<long long>(t.packed[b]),
                                               static_cast<long long>(t.packed[a]));
        const __m128i d = _mm_sub_epi16(colour, entries);
        __m128i squares = _mm_madd_epi16(d, d);  // red^2 + green^2, blue^2 of a, then of b
        squares = _mm_add_epi32(squares, _mm_shuffle_epi32(squares, _MM_SHUFFLE(2, 3, 0, 1)));
        const auto da = static_cast<std::uint32_t>(_mm_cvtsi128_si32(squares));
        const auto db = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(squares, 8)));
        return std::min(da << 8 | a, db << 8 | b);
#else
        return std::min(key_of(t.shown, a, red, green, blue), key_of(t.shown, b, red, green, blue));
#endif
    }

    bool dominates(std::size_t f, std::size_t e, const std::array<int, 3>& lo) const;
    std::uint32_t fill(int r, int g, int b);

    const NearestGrid& grid_;
    std::vector<std::uint32_t> state_;  // per cube
    std::vector<std::uint64_t> packed_;
    std::array<int, MAX_COLORS> least_;
    std::array<std::uint8_t, MAX_COLORS> kept_;
    std::vector<std::uint8_t> final_;
    std::vector<std::uint8_t> long_lists_;
};

}  // namespace paltex
