// The last stage of the colour reduction: rows of pixels mapped to palette indices, each opaque
// pixel to its matcher's entry with or without dithering, each transparent one to a given index.
//
// What it minimises: without dithering, each pixel's own error as shown (ShownSquared, the
// matcher's metric, the lower index on a tie); with error diffusion, the error of an area as the
// eye averages it; ordered dithering trades some of that for indices that depend on the position
// and the colour alone, so a changed pixel of an animation frame changes no other.
//
// Deterministic: integer arithmetic throughout, rows in order; the same rows, matcher and mode
// give the same indices.
#pragma once

#include <cstdint>
#include <functional>

#include "color/matcher.hpp"
#include "threads/parts.hpp"

namespace paltex {

// A picture as rows of Pixel32 words, top row first: row(y) gives `width` words, any alignment.
struct PixelRows {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::function<const std::uint8_t*(std::uint32_t y)> row;
};

enum class Dither {
    none,       // each pixel its nearest entry
    diffusion,  // Floyd-Steinberg error diffusion, serpentine, damped to 15/16
    ordered,    // 8x8 Bayer thresholds: each index depends only on x, y and the pixel's colour
};

// Writes one index byte per pixel to `indices` (width * height bytes, top row first): the
// matcher's entry for each opaque pixel, `transparent_index` for each transparent one.
// Transparent pixels neither spread nor receive diffused error.
void map_pixels(const PixelRows& rows, const Matcher& matcher, Dither dither,
                std::uint8_t transparent_index, std::uint8_t* indices);
// The same in the runner's parts where the indices allow it: without dithering each part maps
// a run of rows with a cache of its own (a pixel's index is its colour's alone); dithered rows
// are mapped in order on the caller's thread.
void map_pixels(const PixelRows& rows, const Matcher& matcher, Dither dither,
                std::uint8_t transparent_index, std::uint8_t* indices, PartRunner& runner);

}  // namespace paltex
