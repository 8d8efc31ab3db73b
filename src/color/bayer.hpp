// The 8x8 Bayer threshold matrix the ordered patterns share: the ordered dithering of colours
// (map_pixels.cpp) and of alpha (--dither-alpha, image/picture.hpp).
#pragma once

#include <array>
#include <cstdint>

namespace paltex {

inline constexpr int BAYER_SIDE = 8;
// Each of 0..63 once, neighbours far apart in value.
inline constexpr std::array<std::array<int, BAYER_SIDE>, BAYER_SIDE> BAYER = {{
    {0, 32, 8, 40, 2, 34, 10, 42},
    {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},
    {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},
    {63, 31, 55, 23, 61, 29, 53, 21},
}};

// The matrix's value at (x, y), the matrix repeated over the picture.
constexpr int bayer_at(std::uint32_t x, std::uint32_t y) { return BAYER[y % BAYER_SIDE][x % BAYER_SIDE]; }

}  // namespace paltex
