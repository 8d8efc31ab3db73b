// paltex's own PNG decoder on zlib alone, the PNG reader of every build (image/png_reader.cpp):
// the same pictures, the same limits and, for every damaged and truncated file the tests hold
// and make, the same words as libpng's reader (image/libpng_reader.hpp), the tests' oracle.
//
// Every chunk's CRC is checked (zlib's crc32) and the chunks are walked in order: IHDR first,
// PLTE and tRNS before the pixels, the IDAT chunks in one run, up to IEND. The compressed data
// must give exactly the filtered rows the header announces. Ancillary chunks other than tRNS
// are checked and skipped.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "image/indexed_picture.hpp"
#include "image/picture.hpp"
#include "threads/threads.hpp"

namespace paltex {

// From how many bytes of filtered rows (a 1024 x 1024 RGBA picture has 4 MiB) the rows are
// unfiltered and written into the picture on a thread beside the inflation, a few rows behind
// it, rather than between its calls: measured with png_decode --compare (bench/png_decode.cpp).
inline constexpr std::uint64_t PIPELINED_ROW_BYTES = 256 * 1024;

// The rows of `stride` bytes of the ring of a pipelined decode: a few rows of the widest
// pictures, a few dozen of common ones, in about 512 KiB.
constexpr std::size_t png_ring_rows(std::size_t stride) {
    return std::clamp<std::size_t>(512 * 1024 / stride, 4, 64);
}

// The most the decoder holds beside the file and the picture (or its indices) for a picture
// `width` pixels wide: its ring of rows, each at most 8 bytes a pixel and the filter byte, the
// zeros above a pass's first row, and the stack of the thread the rows are unfiltered on.
constexpr std::uint64_t png_decoder_bytes(std::uint32_t width) {
    const std::size_t stride = 1 + 8 * std::size_t{width};
    return (png_ring_rows(stride) + 1) * std::uint64_t{stride} + PART_THREAD_STACK;
}

// How decode_png decodes; the pixels and the words of a refusal are the same either way.
struct PngDecoding {
    std::uint64_t pipelined_from = PIPELINED_ROW_BYTES;
};

// read_png and read_png_keeping_indices (image/png_reader.hpp).
Picture decode_png(std::span<const std::uint8_t> file, std::string_view name);
PictureRead decode_png_keeping_indices(std::span<const std::uint8_t> file, std::string_view name);
Picture decode_png(std::span<const std::uint8_t> file, std::string_view name, const PngDecoding& how);
PictureRead decode_png_keeping_indices(std::span<const std::uint8_t> file, std::string_view name,
                                       const PngDecoding& how);

// The compressed data of a PNG whose header chunks a reader has taken, judged as decode_png
// judges it, for a reader that cannot stop its own inflation in time (libpng inflates all of
// the data past the last row before it says there is too much): the IDAT chunks from the
// first, each one's CRC checked before it is inflated, inflated into a small buffer over and
// over, and refused at the first byte past the filtered rows the header announces. Throws
// Error with decode_png's words for the first fault decode_png finds in them; returns when
// they give no byte too many.
void check_image_data(std::span<const std::uint8_t> file, std::string_view name);

}  // namespace paltex
