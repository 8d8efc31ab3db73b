// The checks of a PNG's header that both PNG readers make before anything is allocated, with
// their messages.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace paltex {

// The colour types of IHDR.
inline constexpr int PNG_GREY = 0, PNG_RGB = 2, PNG_PALETTE = 3, PNG_GREY_ALPHA = 4, PNG_RGBA = 6;

std::uint32_t read_u32_big_endian(const std::uint8_t* p);

// Compressed data past the last row that libpng may inflate unjudged: it gives at most
// DEFLATE_MAX_RATIO times as many bytes, a millisecond's work. A sound file has at most the
// end of its compressed data there (a few bytes), unless IDAT chunks follow that end. Past
// this much, both readers judge the data by the own decoder's rule (check_image_data).
inline constexpr std::uint64_t UNJUDGED_IDAT_BYTES = 1024;

// The bytes of IDAT data in `file` from `position` on.
std::uint64_t idat_bytes_from(std::span<const std::uint8_t> file, std::size_t position);

// The size in the header, before a decoder looks at anything: a picture too large is named
// with its size, and refused before a row is allocated. Throws Error.
void check_announced_size(std::span<const std::uint8_t> file, std::string_view name);

// The bytes a PNG's pixels take before compression, filter bytes aside: at least this much
// must come out of the compressed data, interlaced or not.
std::uint64_t least_pixel_bytes(std::uint32_t width, std::uint32_t height, int color_type, int bit_depth);

// A picture above MAX_PIXELS, and one `file_size` bytes cannot hold, are refused. Throws Error.
void check_holdable(std::uint32_t width, std::uint32_t height, int color_type, int bit_depth, std::size_t file_size,
                    std::string_view name);

}  // namespace paltex
