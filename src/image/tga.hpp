// TGA input: the common kinds of the format.
//
// Header (18 bytes, little-endian):
//   0  ID length           bytes of image ID behind the header
//   1  colour-map type     1 when a colour map follows the ID
//   2  image type          1 colour-mapped, 2 true-colour, 3 greyscale; 9, 10, 11 the same
//                          run-length encoded (bit 3)
//   3  colour-map first    index of the map's first entry (2 bytes)
//   5  colour-map length   entries (2 bytes)
//   7  colour-map entry    bits per entry: 15, 16, 24 or 32
//   8  x, y origin         not used (2 + 2 bytes)
//  12  width, height       (2 + 2 bytes)
//  16  pixel depth         bits per pixel: colour-mapped 8 or 16 (an index), true-colour 15,
//                          16, 24 or 32, greyscale 8 (grey) or 16 (grey, alpha)
//  17  image descriptor    bits 0-3: alpha bits; bit 4: rows stored right to left; bit 5:
//                          rows stored top first
// Then the ID, the colour map, and the pixels. Colours are stored blue first: 32 bits blue,
// green, red, alpha; 24 bits blue, green, red; 15 and 16 bits a little-endian word
// arrrrrgg gggbbbbb, whose top bit is alpha only where the descriptor announces alpha bits.
// Run-length data is a series of packets, each a byte n + 127 (one pixel repeated n times) or
// n - 1 (n pixels follow), n from 1 to 128, running on across row ends. Anything behind the
// pixels (a TGA 2.0 extension area and footer) is ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "image/indexed_picture.hpp"
#include "image/picture.hpp"
#include "threads/parts.hpp"

namespace paltex {

inline constexpr std::size_t TGA_HEADER_SIZE = 18;
inline constexpr std::uint8_t TGA_TYPE_COLOR_MAPPED = 1;
inline constexpr std::uint8_t TGA_TYPE_TRUE_COLOR = 2;
inline constexpr std::uint8_t TGA_TYPE_GREY = 3;
inline constexpr std::uint8_t TGA_TYPE_RUN_LENGTH = 8;  // image type bit 3
inline constexpr std::uint8_t TGA_DEPTH_32 = 32;
inline constexpr std::uint8_t TGA_ALPHA_BITS = 0x0F;     // descriptor bits 0-3
inline constexpr std::uint8_t TGA_RIGHT_TO_LEFT = 0x10;  // descriptor bit 4
inline constexpr std::uint8_t TGA_TOP_FIRST = 0x20;      // descriptor bit 5
// Pixels of one run-length packet: the count byte holds n - 1 in bits 0-6, bit 7 set for a run.
inline constexpr std::size_t TGA_PACKET_MAX = 128;
inline constexpr std::uint8_t TGA_PACKET_RUN = 0x80;

// The largest TGA a header can announce: header, image ID (255), a colour map of 65535
// entries of up to 32 bits, and MAX_PIXELS pixels; anything behind is never read.
inline constexpr std::uint64_t TGA_MAX_FILE_SIZE = TGA_HEADER_SIZE + 255 + 65535ull * 4 + 4 * MAX_PIXELS;

struct TgaHeader {
    std::uint8_t id_length = 0;
    std::uint8_t color_map_type = 0;
    std::uint8_t image_type = 0;
    std::uint16_t color_map_first = 0;
    std::uint16_t color_map_length = 0;
    std::uint8_t color_map_entry_bits = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t depth = 0;
    std::uint8_t descriptor = 0;

    std::uint64_t pixel_count() const { return std::uint64_t{width} * height; }
    // Offset of the first pixel: behind the header, the image ID and the colour map.
    std::size_t pixel_offset() const;
    // Bytes a stored pixel takes: 1 to 4.
    std::size_t pixel_bytes() const { return (depth + 7u) / 8u; }
    bool run_length() const { return (image_type & TGA_TYPE_RUN_LENGTH) != 0; }
    std::uint8_t base_type() const { return static_cast<std::uint8_t>(image_type & ~TGA_TYPE_RUN_LENGTH); }
    // The uncompressed 32-bit file, which the picture can show in place.
    bool classic() const { return image_type == TGA_TYPE_TRUE_COLOR && depth == TGA_DEPTH_32; }
};

// Reads and checks the header of a TGA held in `file`: the image type, the depth, the colour
// map, the size limit, and that the file holds every byte the header announces (for
// run-length data, at least the bytes its pixels need). Throws Error.
TgaHeader check_tga_header(std::span<const std::uint8_t> file);
// The same checks of the header's own fields, on the file's first TGA_HEADER_SIZE bytes or
// more, without the file's length: whether a file begins as a TGA paltex reads.
bool has_read_tga_header(std::span<const std::uint8_t> head);

// The picture of the TGA held in `file`. An uncompressed 32-bit file stored left to right is
// shown in place: the picture is a view of `file`, which must outlive it. Every other kind is
// decoded into a picture of its own, in `parts` parts on threads of their own (parts.hpp; run-
// length data too, from where a walk over its packets finds each part's first row), with the
// same pixels and the same refusals for any part count. With Decoding::on_demand, a true-colour
// or greyscale file whose data the walk finds whole gives a picture on demand instead
// (picture.hpp), whose bands are decoded from `file` (which must outlive it) by each pass
// that reads them: such data has no fault left that a decode could meet, unless the bytes
// change under the run (a file rewritten in place while it is mapped). A band, decoded in
// parts or on demand, whose packets then disagree with the walk's is refused as
// `Error : NAME changed while it was read`, `name` the file's name. A file of no pixels (a
// width or height of 0) is refused. Throws Error.
Picture read_tga(std::span<const std::uint8_t> file, unsigned parts = AUTOMATIC_PARTS,
                 Decoding decoding = Decoding::whole, std::string_view name = "TGA");

// The same picture, and for a colour-mapped file (types 1 and 9) its colour map and the index
// of every pixel in it, i - first for a stored index i (image/indexed_picture.hpp). A map of
// more than 256 entries is refused, as is a file of no pixels. Throws Error.
PictureRead read_tga_keeping_indices(std::span<const std::uint8_t> file, unsigned parts = AUTOMATIC_PARTS,
                                     std::string_view name = "TGA");

}  // namespace paltex
