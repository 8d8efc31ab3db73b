// libpng's PNG reader, kept beside the programs as the oracle paltex's own decoder
// (image/png_decoder.hpp) is held to: the tests, the fuzz targets and the benchmark read every
// PNG with both and compare the pictures, the indices and the words of each refusal. No program
// links it.
//
// The same limits and refusals as read_png and read_png_keeping_indices
// (image/png_reader.hpp): palettes and grey below 8 bits expanded, tRNS as alpha, 16-bit
// channels scaled to 8 bits by rounding (png_set_scale_16), ancillary chunks other than tRNS
// skipped unread; a damaged file is refused in libpng's words. Compressed data past the last
// row is judged by the own decoder's check_image_data, as libpng inflates all of it first.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "image/indexed_picture.hpp"
#include "image/picture.hpp"

namespace paltex {

Picture libpng_read_png(std::span<const std::uint8_t> file, std::string_view name);
PictureRead libpng_read_png_keeping_indices(std::span<const std::uint8_t> file, std::string_view name);

}  // namespace paltex
