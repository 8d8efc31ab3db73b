// A PNG the programs wrote, read back with the build's PNG reader (libpng where it is linked,
// else paltex's own decoder): its RGBA pixels, and its header, palette, transparency, indices
// and Software text as the chunks hold them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace paltex::test {

struct RgbaPng {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;  // red, green, blue, alpha; top row first
};

// Throws Error when the reader refuses the file.
RgbaPng read_rgba_png(std::span<const std::uint8_t> png);

struct StoredPng {
    std::uint32_t width = 0, height = 0;
    int color_type = -1, bit_depth = 0;
    std::vector<std::array<std::uint8_t, 3>> palette;  // PLTE
    std::vector<std::uint8_t> alphas;                  // tRNS; empty when there is none
    std::vector<std::uint8_t> indices;                 // colour type 3: one a byte, top row first
    std::string software;                              // the Software tEXt chunk
};

// Throws Error when the reader refuses the file.
StoredPng read_stored_png(std::span<const std::uint8_t> png);

}  // namespace paltex::test
