// The colour distances, in one place. A metric is a term of two values of one channel, summed
// over red, green and blue; the searches are loops templated on the metric, which the compiler
// vectorises as it would the written-out sums. A new metric is one struct with its `term`.
//
//   ChannelSum    |a - b| per channel, on the 5-bit channels of two Color15 (0 to 93). The
//                 classic rule of a forced palette, with the lower index on a tie: a texture
//                 converted with a palette given to it keeps exactly the indices it always had
//                 (PaletteLookup). Computed in bytes, 32 lanes wide with AVX2.
//   ShownSquared  (a - b)^2 per channel, on 8-bit levels: the error of a colour as the hardware
//                 shows it (shown_channel of each 5-bit channel). What the colour reduction
//                 minimises and what its matcher and dithering measure, with the lower index on
//                 a tie (Matcher, choose_colors, map_pixels). Signed types only.
//
// Every term here grows with |a - b| and is 0 at a == b, which the interval bounds below rely
// on. The matcher's per-bin cache also proves, for the squared metric alone, that one entry
// beats another over a whole cube (nearest_cache.cpp): a new metric for it needs that proof too.
#pragma once

#include <algorithm>
#include <array>

namespace paltex {

struct ChannelSum {
    template <typename T>
    static constexpr T term(T a, T b) {
        return static_cast<T>(a > b ? a - b : b - a);
    }
};

struct ShownSquared {
    template <typename T>
    static constexpr T term(T a, T b) {
        return static_cast<T>((a - b) * (a - b));
    }
};

// The distance of (red0, green0, blue0) from (red1, green1, blue1) in T.
template <typename Metric, typename T>
constexpr T distance(T red0, T green0, T blue0, T red1, T green1, T blue1) {
    return static_cast<T>(Metric::term(red0, red1) + Metric::term(green0, green1) +
                          Metric::term(blue0, blue1));
}

template <typename Metric, typename T>
constexpr T distance(const std::array<T, 3>& a, const std::array<T, 3>& b) {
    return distance<Metric>(a[0], a[1], a[2], b[0], b[1], b[2]);
}

// The least and the greatest term of channel value v against any value of [lo, hi]: summed
// over the channels, the least and greatest distance of a colour to a box of the colour cube.
template <typename Metric>
constexpr int least_term(int v, int lo, int hi) {
    return Metric::term(v, std::clamp(v, lo, hi));
}

template <typename Metric>
constexpr int greatest_term(int v, int lo, int hi) {
    return Metric::term(v, v - lo > hi - v ? lo : hi);
}

}  // namespace paltex
