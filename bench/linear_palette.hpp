// The straightforward palette searches: one linear pass over the entries per lookup.
// The benchmark's baseline and the reference the fast lookups are tested against.
#pragma once

#include "color/palette.hpp"
#include "image/tga.hpp"

namespace paltex::linear {

inline int search_start(const Palette& palette) { return palette.transparent_slot ? 1 : 0; }

inline int searched_end(const Palette& palette) { return palette.count < MAX_COLORS ? palette.count : MAX_COLORS; }

inline bool contains(const Palette& palette, Pixel32 p) {
    if (palette.transparent_slot && alpha_of(p) == 0) return true;
    const Color15 c = to_color15(p);
    for (int j = search_start(palette); j < searched_end(palette); ++j) {
        if (palette.entries[j] == c) return true;
    }
    return false;
}

inline int index_of(const Palette& palette, Pixel32 p) {
    if (palette.transparent_slot && alpha_of(p) == 0) return 0;
    const Color15 c = to_color15(p);
    const int start = search_start(palette);
    const int end = searched_end(palette);
    for (int j = start; j < end; ++j) {
        if (palette.entries[j] == c) return j;
    }
    int best = DISTANCE_START;
    int result = 0;
    for (int j = start; j < end; ++j) {
        const int d = color_distance(c, palette.entries[j]);
        if (d < best) {
            best = d;
            result = j;
        }
    }
    return result;
}

// Builds the palette as build_palette does, with linear lookups; false beyond 256 colours.
inline bool build(const SourceImage& image, Palette& palette) {
    if (image.has_transparency) {
        palette_add(palette, 0);
        palette.transparent_slot = true;
    }
    Pixel32 previous = image.first_pixel();
    if (!contains(palette, previous)) palette_add(palette, previous);
    for (std::size_t i = 1; i < image.pixel_count(); ++i) {
        const Pixel32 p = image.pixel(i);
        if (p == previous) continue;
        previous = p;
        if (contains(palette, p)) continue;
        palette_add(palette, p);
        if (palette.count > MAX_COLORS) return false;
    }
    return true;
}

}  // namespace paltex::linear
