// A texture file turned back into a picture people can look at, and a description of it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/png_writer.hpp"
#include "texture/texture_file.hpp"

namespace paltex {

inline constexpr std::uint32_t MAX_SCALE = 64;
// Side of one entry's square in a palette swatch, and entries a row.
inline constexpr std::uint32_t SWATCH_SQUARE = 16;
inline constexpr std::uint32_t SWATCH_COLUMNS = 16;

struct Rgba {
    std::uint8_t red, green, blue, alpha;
    bool operator==(const Rgba&) const = default;
};

// The colour of each index: the palette entry, opaque, but index 0 fully transparent when the
// texture's transparency flag is set.
std::array<Rgba, 256> index_colors(const TextureView& texture);

// The texture's pixels in those colours, top row first, 4 bytes each: red, green, blue, alpha.
std::vector<std::uint8_t> texture_rgba(const TextureView& texture);

// What a file given for a texture is when it is a picture instead, from its first
// PICTURE_HEAD_BYTES or more, as a message names it: a kind with a signature (a PNG, a GIF, a
// JPEG picture, whatever its first byte would mean as a format code), or a TGA paltex reads
// where the first byte is no format code. Nothing for any other file.
std::optional<std::string_view> picture_instead_of_texture(std::span<const std::uint8_t> head);

// The mark every PNG that tpl2png writes carries: the text of its Software chunk, and after
// the pixels a text chunk of PNG_DIGEST_KEYWORD with the digest of every byte before it, so
// that the mark binds the content.
inline constexpr std::string_view PNG_MARK = "tpl2png";
inline constexpr std::string_view PNG_DIGEST_KEYWORD = "tpl2png digest";

// Whether the PNG bytes carry that mark (so that tpl2png wrote them and may replace them): the
// Software text ahead of the pixels, and a digest chunk that holds (check_png_digest), or none
// at all, as the PNGs of a tpl2png that wrote no digest have. A picture changed since, or with
// a chunk added behind its pixels, is no longer tpl2png's.
bool carries_png_mark(std::span<const std::uint8_t> png);

// The two kinds of picture a texture is rendered as. Indexed: colour type 3 with the texture's
// own indices at its own bit depth and a palette of every entry its format holds (4, 16 or
// 256), each widened; with the transparency flag set, a tRNS makes entry 0 transparent. RGBA:
// 8 bits a channel, the colours of index_colors.
enum class PngPixels { indexed, rgba };

// The texture as a PNG, each pixel enlarged to scale x scale (1 to MAX_SCALE). Throws Error
// for a texture without pixels or a result too large for a PNG.
// The same into `sink` as it is made, a row at a time, whatever the scale.
void write_texture_png(const TextureView& texture, std::uint32_t scale, std::string_view name, PngPixels pixels,
                       const PngSink& sink);
std::vector<std::uint8_t> texture_to_png(const TextureView& texture, std::uint32_t scale,
                                         std::string_view name, PngPixels pixels = PngPixels::indexed);

// Which palette entries at least one pixel of the texture uses.
std::array<bool, 256> used_entries(const TextureView& texture);

// Every palette entry the format holds as a square of SWATCH_SQUARE pixels, SWATCH_COLUMNS a
// row, in the colours of index_colors (so entry 0 of a transparent texture is transparent).
// The square of an entry no pixel uses is crossed by its two diagonals, in the palette's
// darkest opaque entry on a light colour and its lightest on a dark one. An indexed PNG of the
// texture's palette and nothing else, so that -fp reads it back as that palette.
std::vector<std::uint8_t> palette_to_png(const TextureView& texture);

// The header, the layout, how many entries the pixels use and the palette, as printed by
// `tpl2png --info`.
std::string describe_texture(const TextureView& texture, std::uint64_t file_size);

// The same facts as one JSON object on one line (`tpl2png --info --json`):
//   format, bits_per_index, colours (entries the format holds), transparency, width, height,
//   file_length, layout_length, index_offset, index_bytes, palette_offset, entries_stored,
//   entries_used (by the pixels), and palette: one object per entry the format holds, with
//   index, word, red, green, blue (5 bits each) and used.
std::string describe_texture_json(const TextureView& texture, std::uint64_t file_size);

}  // namespace paltex
