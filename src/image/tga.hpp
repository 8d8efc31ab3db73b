// TGA input: uncompressed true-colour images with 32 bits per pixel (image type 2).
//
// Header (18 bytes, little-endian):
//   0  ID length           bytes of image ID behind the header
//   1  colour-map type     1 when a colour map follows the ID
//   2  image type          must be 2
//   3  colour-map first    (2 bytes)
//   5  colour-map length   entries (2 bytes)
//   7  colour-map entry    bits per entry
//   8  x, y origin         not used (2 + 2 bytes)
//  12  width, height       (2 + 2 bytes)
//  16  pixel depth         must be 32
//  17  image descriptor    bit 5: rows stored top first; bit 4: rows stored right to left
// Then the ID, the colour map, and width x height pixels of 4 bytes: blue, green, red, alpha.
// Anything behind the pixels (a TGA 2.0 extension area and footer) is ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "image/picture.hpp"

namespace paltex {

inline constexpr std::size_t TGA_HEADER_SIZE = 18;
inline constexpr std::uint8_t TGA_TYPE_TRUE_COLOR = 2;
inline constexpr std::uint8_t TGA_DEPTH_32 = 32;
inline constexpr std::uint8_t TGA_RIGHT_TO_LEFT = 0x10;  // descriptor bit 4
inline constexpr std::uint8_t TGA_TOP_FIRST = 0x20;      // descriptor bit 5

// The largest TGA a header can announce: header, image ID (255), a colour map of 65535
// entries of up to 32 bytes, and MAX_PIXELS pixels; anything behind is never read.
inline constexpr std::uint64_t TGA_MAX_FILE_SIZE = TGA_HEADER_SIZE + 255 + 65535ull * 32 + 4 * MAX_PIXELS;

struct TgaHeader {
    std::uint8_t id_length = 0;
    std::uint8_t color_map_type = 0;
    std::uint8_t image_type = 0;
    std::uint16_t color_map_length = 0;
    std::uint8_t color_map_entry_bits = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t depth = 0;
    std::uint8_t descriptor = 0;

    std::uint64_t pixel_count() const { return std::uint64_t{width} * height; }
    // Offset of the first pixel: behind the header, the image ID and the colour map.
    std::size_t pixel_offset() const;
};

// Reads and checks the header of a TGA held in `file`: the image type, the depth, the size
// limit, and that the file holds every byte the header announces. Throws Error.
TgaHeader check_tga_header(std::span<const std::uint8_t> file);

// The picture of the TGA held in `file`. Where the file stores its rows left to right, the
// picture is a view of `file`, which must outlive it; otherwise the pixels are copied. Throws
// Error.
Picture read_tga(std::span<const std::uint8_t> file);

}  // namespace paltex
