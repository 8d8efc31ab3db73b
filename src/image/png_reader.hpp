// PNG input, read from memory by paltex's own decoder on zlib (image/png_decoder.hpp) in every
// build: every colour type (grey, grey and alpha, RGB, RGBA, palette) at every bit depth (1 to
// 16), with tRNS transparency, interlaced or not. A damaged file is refused in libpng's words,
// and libpng's reader (image/libpng_reader.hpp) stays in the tests as the oracle.
//
// Palettes and grey below 8 bits are expanded, tRNS becomes alpha, 16-bit channels are scaled
// to 8 bits by rounding (v * 255 / 65535), and pixels without alpha are opaque. The values
// are taken as stored: gamma and colour profiles are not applied. Ancillary chunks other than
// tRNS are skipped unread, so no text or profile is ever decompressed.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "image/indexed_picture.hpp"
#include "image/picture.hpp"

namespace paltex {

// The 8 bytes every PNG starts with.
inline constexpr std::uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// zlib's deflate gives at most 1032 bytes for one compressed byte: a file whose size times
// this is less than the bytes its pixels need cannot hold them.
inline constexpr std::uint64_t DEFLATE_MAX_RATIO = 1032;
// The largest chunk libpng takes (the longest non-IDAT chunk either reader accepts), and how
// many ancillary chunks libpng keeps.
inline constexpr std::size_t PNG_CHUNK_MALLOC_MAX = 8u << 20;
inline constexpr std::uint32_t PNG_CHUNK_CACHE_MAX = 64;

// The picture of the PNG held in `file`, named `name` in messages. Refuses a picture above
// MAX_SIDE a side or MAX_PIXELS in all, and one its file is too short to hold, before its rows
// are allocated; a damaged or truncated file, and compressed data beyond the last row (the
// mark of a decompression bomb), are refused too. Throws Error; std::bad_alloc when memory
// runs out.
Picture read_png(std::span<const std::uint8_t> file, std::string_view name);

// The same picture, and for a PNG of colour type 3 its palette (PLTE, with the alpha of tRNS)
// and indices (image/indexed_picture.hpp). A pixel whose index lies beyond the palette is
// refused. Throws Error; std::bad_alloc when memory runs out.
PictureRead read_png_keeping_indices(std::span<const std::uint8_t> file, std::string_view name);

}  // namespace paltex
