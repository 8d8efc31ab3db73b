// The straightforward palette searches: one linear pass over the entries per lookup.
// The reference the fast lookups are tested against, and the benchmark's baseline.
#pragma once

#include <cstdlib>

#include "color/palette.hpp"
#include "image/picture.hpp"

namespace paltex::linear {

// The forced palette's distance, written out: the sum of the differences of the 5-bit channels.
inline int color_distance(Color15 a, Color15 b) {
    const int dr = red_of(a) - red_of(b), dg = green_of(a) - green_of(b), db = blue_of(a) - blue_of(b);
    return std::abs(dr) + std::abs(dg) + std::abs(db);
}

// A transparent pixel is the word 0.
inline Pixel32 prepared(Pixel32 p) { return is_transparent(p) ? 0 : p; }

inline bool contains(const Palette& palette, Pixel32 p) {
    p = prepared(p);
    if (palette.transparent_slot && alpha_of(p) == 0) return true;
    const Color15 c = to_color15(p);
    for (int j = palette.search_start(); j < palette.count; ++j) {
        if (palette.entries[j] == c) return true;
    }
    return false;
}

inline int index_of(const Palette& palette, Pixel32 p) {
    p = prepared(p);
    if (palette.transparent_slot && alpha_of(p) == 0) return 0;
    const Color15 c = to_color15(p);
    const int start = palette.search_start();
    for (int j = start; j < palette.count; ++j) {
        if (palette.entries[j] == c) return j;
    }
    int best = 65000;  // above any distance
    int result = 0;
    for (int j = start; j < palette.count; ++j) {
        const int d = color_distance(c, palette.entries[j]);
        if (d < best) {
            best = d;
            result = j;
        }
    }
    return result;
}

// Builds the palette of a picture pixel by pixel, bottom row first, skipping a pixel equal to
// the one before; false beyond 256 colours.
inline bool build(const Picture& picture, Palette& palette) {
    palette = Palette{};
    auto add = [&palette](Pixel32 p) {
        if (palette.count == MAX_COLORS) return false;
        palette.entries[palette.count++] = to_color15(p);
        return true;
    };
    if (picture.has_transparency()) {
        add(0);
        palette.transparent_slot = true;
    }
    if (picture.pixel_count() == 0) {
        if (!contains(palette, picture.empty_stand_in())) add(picture.empty_stand_in());
        return true;
    }
    bool first = true;
    Pixel32 previous = 0;
    for (std::uint32_t y = picture.height(); y-- > 0;) {
        for (std::uint32_t x = 0; x < picture.width(); ++x) {
            const Pixel32 p = prepared(picture.pixel(x, y));
            if (!first && p == previous) continue;
            first = false;
            previous = p;
            if (!contains(palette, p) && !add(p)) return false;
        }
    }
    return true;
}

}  // namespace paltex::linear
