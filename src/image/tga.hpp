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
#include <cstring>
#include <span>

#include "color/color.hpp"

namespace paltex {

inline constexpr std::size_t TGA_HEADER_SIZE = 18;
inline constexpr std::uint8_t TGA_TYPE_TRUE_COLOR = 2;
inline constexpr std::uint8_t TGA_DEPTH_32 = 32;
inline constexpr std::uint8_t TGA_RIGHT_TO_LEFT = 0x10;  // descriptor bit 4
inline constexpr std::uint8_t TGA_TOP_FIRST = 0x20;      // descriptor bit 5
// The largest picture converted: 16384 x 16384 pixels, a 1 GiB TGA.
inline constexpr std::uint64_t MAX_PIXELS = 16384ull * 16384ull;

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

// The prepared pixels of a picture, held in the buffer the TGA was read into.
// Rows run bottom row first, each left to right, whatever the file's origin; every pixel is
// either the word 0 (transparent) or has an alpha of 128 or more.
struct SourceImage {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::span<std::uint8_t> pixel_bytes;  // width * height * 4 bytes
    bool has_transparency = false;
    // The word at the first pixel position even when the picture has no pixels
    // (0 where the file ends there). A 0 x 0 picture still gets a palette entry from it.
    Pixel32 leading_word = 0;

    std::size_t pixel_count() const { return pixel_bytes.size() / 4; }

    Pixel32 pixel(std::size_t i) const {
        Pixel32 p;
        std::memcpy(&p, pixel_bytes.data() + 4 * i, 4);
        return p;  // the file is little-endian, and so is every target of this tool
    }

    Pixel32 first_pixel() const { return pixel_count() > 0 ? pixel(0) : leading_word; }
};

// Reads and checks the header of a TGA held in `file`: the image type, the depth, the size
// limit, and that the file holds every byte the header announces. Throws Error.
TgaHeader check_tga_header(std::span<const std::uint8_t> file);

// Turns every pixel with alpha below 128 into the word 0; sets has_transparency.
void mark_transparent_pixels(SourceImage& image);

// Checks the header, brings the rows into bottom-first, left-to-right order and marks the
// transparent pixels, all in place in `file`. The image refers into `file`.
SourceImage read_tga(std::span<std::uint8_t> file);

}  // namespace paltex
