// The last stage of the colour reduction: rows of pixels mapped to palette indices, each opaque
// pixel to its matcher's entry with or without dithering, each transparent one to a given index.
//
// What it minimises: without dithering, each pixel's own error as shown (ShownSquared, the
// matcher's metric, the lower index on a tie); with error diffusion, the error of an area as the
// eye averages it, with less noise where the eye sees noise most (flat areas of a dense
// palette, edges); ordered dithering trades some of that for indices that depend on the
// position and the colours of the pixel and its four neighbours alone, so a changed pixel of an
// animation frame changes no index but its own and its neighbours'.
//
// Deterministic: integer arithmetic where the pixels are concerned (but for ordered
// dithering's probe, a square root and a rounding, which IEEE 754 gives exactly), each band's
// rows in order; the same rows, matcher and mode give the same indices. Error diffusion starts afresh at every band of
// DIFFUSION_BAND_ROWS rows, so bands can be mapped apart, in any order, with the same bytes.
#pragma once

#include <cstdint>

#include "color/matcher.hpp"
#include "color/pixel_rows.hpp"
#include "threads/parts.hpp"

namespace paltex {

enum class Dither {
    none,       // each pixel its nearest entry
    diffusion,  // Floyd-Steinberg error diffusion, serpentine, damped, its strength following the picture
    ordered,    // 8x8 Bayer thresholds: each index depends only on x, y and the colours of the pixel
                // and its four neighbours (none mixed where they differ from it, as at an edge)
};

// With `levels` (a palette chosen for the picture), smooth areas are dithered between the 5-bit
// levels the hardware shows, whether or not the palette is dense there: a smooth 8-bit ramp
// keeps its slope instead of banding at every level. The error is that of the shown colour
// against the 8-bit original. Elsewhere (edges, outlines, text) the mapping is as without it.
// Without `levels`, smooth areas of a dense palette are left undithered (a forced palette's
// bytes).

// The rows of a band of error diffusion: a fixed count, so that the bands, and the bytes, are
// the same however many threads map them.
inline constexpr std::uint32_t DIFFUSION_BAND_ROWS = 64;

// Writes one index byte per pixel to `indices` (width * height bytes, top row first): the
// matcher's entry for each opaque pixel, `transparent_index` for each transparent one.
// Transparent pixels neither spread nor receive diffused error. Dithered, the rows are in memory;
// without dithering they may be on demand.
void map_pixels(const PixelRows& rows, const Matcher& matcher, Dither dither,
                std::uint8_t transparent_index, std::uint8_t* indices, bool levels = false);
// The same in the runner's parts, each taking the next unit not yet mapped: with error
// diffusion one or two whole bands, otherwise a run of rows. Without dithering the parts share one cache
// of the matcher's answers, dithered each has its own. The indices are those of one part.
void map_pixels(const PixelRows& rows, const Matcher& matcher, Dither dither,
                std::uint8_t transparent_index, std::uint8_t* indices, PartRunner& runner, bool levels = false);

// The most memory map_pixels holds for rows of `width` pixels in `parts` parts with `dither`,
// beyond the matcher and the indices: the table of answers the parts share, and each part's
// rows (diffused errors and strengths, activities, rows decoded on demand).
std::size_t map_pixels_bytes(std::uint32_t width, unsigned parts, Dither dither);

// The same for rows `first` to `end` (exclusive) alone, into the same `indices` of the whole
// picture: the indices map_pixels writes there. With diffusion, `first` is the first row of a
// band (a multiple of DIFFUSION_BAND_ROWS) or the picture's end.
void map_pixel_rows(const PixelRows& rows, std::uint32_t first, std::uint32_t end, const Matcher& matcher,
                    Dither dither, std::uint8_t transparent_index, std::uint8_t* indices, bool levels = false);

}  // namespace paltex
