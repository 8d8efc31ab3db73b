// The texture file: an 8-byte header, the pixels as palette indices, then the palette block.
//
//   offset  size  field
//   0       1     format code: 4 (2-bit indices), 16 (4-bit) or 255 (8-bit)
//   1       1     transparency flag: 1 when the picture has transparent pixels (index 0)
//   2       2     reserved, 0
//   4       2     width, little-endian
//   6       2     height, little-endian
//   8       P     index area: n = width * height indices, top row first, left to right,
//                 packed across row ends, the first pixel in the low bits of a byte:
//                   2-bit  byte g = p[4g] | p[4g+1] << 2 | p[4g+2] << 4 | p[4g+3] << 6
//                   4-bit  byte g = p[2g] | p[2g+1] << 4
//                   8-bit  one byte per index
//                 P = ceil(n / 4), ceil(n / 2) or n bytes; unused bits of the last byte are 0.
//   8 + P   B     palette block: Color15 words, little-endian, in index order;
//                 B = 32 bytes (16 entries) for codes 4 and 16, 512 (256 entries) for 255.
//                 Code 4 uses entries 0-3 of its 16, code 16 all 16; unused entries are 0.
//
// The file is 8 + P + B bytes long.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "color/color.hpp"
#include "color/palette.hpp"
#include "memory/large_buffer.hpp"

namespace paltex {

enum class TextureFormat : std::uint8_t {
    FORMAT_4_COLORS = 4,
    FORMAT_16_COLORS = 16,
    FORMAT_256_COLORS = 255,  // 256 does not fit the byte
};

inline constexpr std::size_t TEXTURE_HEADER_SIZE = 8;

// The largest texture a header can announce: 65535 x 65535 indices of 8 bits and 256 entries.
inline constexpr std::uint64_t TEXTURE_MAX_FILE_SIZE = TEXTURE_HEADER_SIZE + 65535ull * 65535ull + 512;

struct TextureHeader {
    std::uint8_t format_code = 0;
    std::uint8_t transparency = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
};

struct TextureLayout {
    TextureFormat format = TextureFormat::FORMAT_4_COLORS;
    int bits_per_index = 2;
    int palette_entries = 4;  // entries in use: 4, 16 or 256
    std::size_t index_bytes = 0;
    std::size_t palette_offset = 0;
    std::size_t palette_block_bytes = 0;
    std::size_t file_size = 0;
};

// The bytes of a texture file being laid out. Allocated without being zero-filled: whoever
// lays a texture out writes every byte of it, the unused bits and palette entries included.
class TextureBytes {
public:
    TextureBytes() = default;
    explicit TextureBytes(std::size_t size);

    std::uint8_t* data() { return bytes_.get(); }
    const std::uint8_t* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    const std::uint8_t* begin() const { return data(); }
    const std::uint8_t* end() const { return data() + size_; }
    std::span<const std::uint8_t> span() const { return {data(), size_}; }
    operator std::span<const std::uint8_t>() const { return span(); }
    std::vector<std::uint8_t> to_vector() const { return {begin(), end()}; }

    // Cuts the file to its first `size` bytes (at most size()).
    void shrink(std::size_t size) { size_ = size < size_ ? size : size_; }

    friend bool operator==(const TextureBytes& a, const TextureBytes& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    LargeBuffer bytes_;
    std::size_t size_ = 0;
};

// The format for a palette of `count` colours: up to 4, up to 16, or more.
TextureFormat format_for_count(int count);
// The format for a palette of `count` colours written with at least `min_bits` (2, 4 or 8) an
// index.
TextureFormat format_for(int count, int min_bits);
TextureLayout texture_layout(TextureFormat format, std::uint64_t pixel_count);

// The file size to lay out a texture of `pixel_count` pixels in before it is packed: the
// 8-bit layout, the largest.
std::size_t unpacked_texture_size(std::uint64_t pixel_count);

// A texture file held in memory, checked against its actual size.
struct TextureView {
    TextureHeader header;
    TextureLayout layout;
    std::span<const std::uint8_t> indices;        // layout.index_bytes
    std::span<const std::uint8_t> palette_bytes;  // layout.palette_entries words

    Color15 palette_entry(int j) const {
        return static_cast<Color15>(palette_bytes[2 * j] | palette_bytes[2 * j + 1] << 8);
    }
    // The index of the pixel at position k (top row first).
    unsigned index_at(std::size_t k) const;
};

// Reads the header of the texture file in `file` and checks that it holds what the header
// announces. `name` names the file in messages. Throws Error.
TextureView read_texture(std::span<const std::uint8_t> file, std::string_view name);

// The bytes of a texture file whose first bytes are `head` that read_texture looks at: the
// length its header's layout gives, or the header alone where `head` is no texture's header.
// Whatever lies behind is never read.
std::uint64_t texture_bytes_needed(std::span<const std::uint8_t> head);

// Whether `code` is one of the three format codes.
bool known_format(std::uint8_t code);

// Packs n indices of one byte each at `area` to `bits` (2, 4 or 8) each, in place: the first
// in the low bits of a byte, on across row ends, so any width comes out right; the unused bits
// of the last byte are 0.
void pack_indices(std::uint8_t* area, std::size_t n, int bits);

// Renumbers the entries of the texture file `file` (as read_texture reads it): entry j becomes
// entry new_of_old[j] for each of its palette_entries, which new_of_old permutes, and every
// index with it, packed as they are.
void renumber_entries(std::span<std::uint8_t> file, std::span<const std::uint8_t> new_of_old);

// Completes a texture file of unpacked_texture_size bytes whose indices are packed for the
// palette's layout (or the wider one of `min_bits` an index) already: puts the header and the
// palette block (unused entries 0) and cuts the file to its length.
void finish_packed_texture(TextureBytes& file, std::uint16_t width, std::uint16_t height,
                           bool has_transparency, const Palette& palette, int min_bits = 2);

}  // namespace paltex
