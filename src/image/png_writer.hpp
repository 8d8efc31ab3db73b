// PNG output, encoded row by row into a sink (a file, memory): RGBA at 8 bits a channel, or
// indexed (colour type 3) with its palette and transparency, and a `Software` text chunk that
// says which program wrote the file. Through paltex's own encoder on zlib
// (image/png_encoder.hpp), in every build, so the bytes are the same everywhere.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace paltex {

// The largest width or height written; libpng refuses more by default.
inline constexpr std::uint32_t PNG_MAX_SIDE = 1000000;
// The most pixels written in one picture (4 GiB of RGBA).
inline constexpr std::uint64_t PNG_MAX_PIXELS = 1ull << 30;

// What kind of PNG to write. An empty palette writes RGBA; a palette of 1 to 256 entries
// writes colour type 3 with indices of `bit_depth` bits (1, 2, 4 or 8, enough for the entries)
// and, when `alphas` is not empty, a tRNS chunk of the first entries' alphas.
struct PngFormat {
    std::vector<std::array<std::uint8_t, 3>> palette;  // red, green, blue
    std::vector<std::uint8_t> alphas;
    int bit_depth = 8;
    std::string software;  // the text of the Software chunk; empty: none
    // Not empty: a tEXt chunk of this keyword, the last before IEND, holds the digest
    // (png_digest) of every byte of the file before it, as 16 lowercase hexadecimal digits.
    std::string digest_keyword;
};

// Fills `row` with row y, top row first: width * 4 bytes (red, green, blue, alpha) for RGBA,
// width bytes of one index each for an indexed PNG. Called from several threads at once, for
// different rows, and now and then twice for a row.
using PngRowSource = std::function<void(std::uint32_t y, std::uint8_t* row)>;

// Takes the encoded bytes as they are made, a piece at a time, in their order; called from one
// thread at a time, not always the same one; may throw.
using PngSink = std::function<void(std::span<const std::uint8_t>)>;

// Encodes a width x height picture into `sink`, a chunk of rows at a time on every processor:
// nothing but two chunks' deflated bytes, a few rows and zlib's state a processor is held,
// whatever the picture's size. Throws Error with libpng's message on failure, and what the
// sink throws.
void write_png(std::uint32_t width, std::uint32_t height, const PngFormat& kind, const PngRowSource& rows,
               const PngSink& sink);
// The same without the digest chunk: the encoder (write_png_on_zlib on every processor),
// under write_png.
void write_png_without_digest(std::uint32_t width, std::uint32_t height, const PngFormat& kind,
                              const PngRowSource& rows, const PngSink& sink);
// The same into memory.
std::vector<std::uint8_t> encode_png(std::uint32_t width, std::uint32_t height, const PngFormat& kind,
                                     const PngRowSource& rows);

// The text of the first tEXt chunk of `keyword` that stands before the pixels (the first
// IDAT), where libpng writes the chunks it is given; nothing when there is none, or the bytes
// are not a PNG or end first. CRCs are not checked: this only tells who wrote a file.
std::optional<std::string_view> png_text_before_pixels(std::span<const std::uint8_t> bytes,
                                                       std::string_view keyword);

// The digest a PNG's digest chunk holds: FNV-1a of 64 bits over the bytes.
std::uint64_t png_digest(std::span<const std::uint8_t> bytes);

// What the PNG bytes say of a digest chunk of `keyword` (the first tEXt chunk of it): absent
// when the chunks, walked from the signature while they are whole, hold none; holds when it
// holds the digest of every byte before it and only IEND follows it, to the file's end;
// differs otherwise (the picture was changed, or something was added).
enum class PngDigest { absent, holds, differs };
PngDigest check_png_digest(std::span<const std::uint8_t> bytes, std::string_view keyword);

}  // namespace paltex
