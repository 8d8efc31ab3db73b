// PNG output through libpng: RGBA, 8 bits a channel, encoded in memory row by row.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace paltex {

// The largest width or height written; libpng refuses more by default.
inline constexpr std::uint32_t PNG_MAX_SIDE = 1000000;
// The most pixels written in one picture (4 GiB of RGBA).
inline constexpr std::uint64_t PNG_MAX_PIXELS = 1ull << 30;

// Fills `row` (width * 4 bytes: red, green, blue, alpha) with row y, top row first.
using PngRowSource = std::function<void(std::uint32_t y, std::uint8_t* row)>;

// Encodes a width x height RGBA picture. Throws Error with libpng's message on failure.
std::vector<std::uint8_t> encode_png(std::uint32_t width, std::uint32_t height,
                                     const PngRowSource& rows);

}  // namespace paltex
