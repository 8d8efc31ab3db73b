// PNG files of every kind, written with libpng for the tests.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace paltex::test {

struct PngColor {
    std::uint16_t red = 0, green = 0, blue = 0, grey = 0;
};

struct PngParts {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int color_type = 6;  // 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA (PNG_COLOR_TYPE_*)
    int bit_depth = 8;
    bool interlaced = false;
    // Each row as the PNG stores it before filtering: samples packed high bits first, 16-bit
    // samples big-endian; height rows of the size the header gives.
    std::vector<std::vector<std::uint8_t>> rows;
    std::vector<PngColor> palette;          // colour type 3 (red, green, blue of 8 bits)
    std::vector<std::uint8_t> palette_alpha;  // tRNS of a palette
    std::optional<PngColor> transparent;    // tRNS of grey or RGB: the one transparent colour
};

std::vector<std::uint8_t> encode_png_of(const PngParts& parts);

}  // namespace paltex::test
