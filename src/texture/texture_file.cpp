/*
 * Lays out, packs, reads and renumbers texture files, with texture_layout as the one source of
 * offsets and sizes for all of them. Writing starts with one byte per index behind the header in a
 * buffer of the 8-bit layout's size; pack_indices then squeezes the indices in place, and
 * finish_packed_texture puts the palette right behind them and shortens the file. Both steps have
 * to agree on the bits per index. Reading checks the length first and then hands out views into
 * the caller's bytes, which have to outlive them.
 */
#include "texture/texture_file.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "error.hpp"

namespace paltex {

TextureBytes::TextureBytes(std::size_t size) : bytes_(allocate_buffer(size)), size_(size) {}

bool known_format(std::uint8_t code) {
    return code == static_cast<std::uint8_t>(TextureFormat::FORMAT_4_COLORS) ||
           code == static_cast<std::uint8_t>(TextureFormat::FORMAT_16_COLORS) ||
           code == static_cast<std::uint8_t>(TextureFormat::FORMAT_256_COLORS);
}

namespace {

void put_u16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

std::uint16_t get_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }


}  // namespace

TextureFormat format_for_count(int count) {
    if (count <= 4) return TextureFormat::FORMAT_4_COLORS;
    if (count <= 16) return TextureFormat::FORMAT_16_COLORS;
    return TextureFormat::FORMAT_256_COLORS;
}

// min_bits can only widen the format: 3 colours with min_bits 4 give the 16-colour format, while
// 20 colours with min_bits 2 still give the 256-colour one.
TextureFormat format_for(int count, int min_bits) {
    if (min_bits > 4) return TextureFormat::FORMAT_256_COLORS;
    if (min_bits > 2 && count <= 4) return TextureFormat::FORMAT_16_COLORS;
    return format_for_count(count);
}

TextureLayout texture_layout(TextureFormat format, std::uint64_t pixel_count) {
    TextureLayout layout;
    layout.format = format;
    switch (format) {
        case TextureFormat::FORMAT_4_COLORS:
            layout.bits_per_index = 2;
            layout.palette_entries = 4;
            layout.palette_block_bytes = 32;
            break;
        case TextureFormat::FORMAT_16_COLORS:
            layout.bits_per_index = 4;
            layout.palette_entries = 16;
            layout.palette_block_bytes = 32;
            break;
        case TextureFormat::FORMAT_256_COLORS:
            layout.bits_per_index = 8;
            layout.palette_entries = 256;
            layout.palette_block_bytes = 512;
            break;
    }
    const unsigned per_byte = 8u / static_cast<unsigned>(layout.bits_per_index);
    // Rounds up so that a partly filled last byte counts: 5 pixels of 2 bits take (5 + 3) / 4 = 2
    // bytes, which puts the palette at offset 10 and the end of the file at 42.
    layout.index_bytes = static_cast<std::size_t>((pixel_count + per_byte - 1) / per_byte);
    layout.palette_offset = TEXTURE_HEADER_SIZE + layout.index_bytes;
    layout.file_size = layout.palette_offset + layout.palette_block_bytes;
    return layout;
}

namespace {

// The header and the palette block; the index area is the caller's.
void put_header_and_palette(std::uint16_t width, std::uint16_t height, bool has_transparency,
                            const Palette& palette, const TextureLayout& layout, std::uint8_t* out) {
    out[0] = static_cast<std::uint8_t>(layout.format);
    out[1] = has_transparency ? 1 : 0;
    out[2] = out[3] = 0;
    put_u16(out + 4, width);
    put_u16(out + 6, height);
    std::uint8_t* block = out + layout.palette_offset;
    // The buffer is not zero-filled and may hold unpacked indices here, so the whole block is
    // cleared before the entries in use are written.
    std::fill(block, block + layout.palette_block_bytes, std::uint8_t{0});
    const int stored = std::min(palette.count, layout.palette_entries);
    for (int j = 0; j < stored; ++j) put_u16(block + 2 * j, palette.entries[j]);
}

// Packs n one-byte indices at `area` into `Bits` bits each, in place, from the front: whole
// runs of PACKED_RUN bytes through copies, which the compiler vectorises (every byte written
// lies below the next run's first read), then the rest one byte at a time.
template <int Bits>
void pack_in_place(std::uint8_t* area, std::size_t n) {
    constexpr std::size_t per_byte = 8 / Bits;
    constexpr std::size_t PACKED_RUN = 64;
    std::size_t g = 0;
    // Takes a run only when all its indices exist: at 2 bits a run reads 256 indices, so n = 300
    // makes one run and leaves 44 indices, or 11 bytes, to the loop below.
    for (; (g + PACKED_RUN) * per_byte <= n; g += PACKED_RUN) {
        std::uint8_t in[PACKED_RUN * per_byte], out[PACKED_RUN];
        std::memcpy(in, area + per_byte * g, sizeof in);
        for (std::size_t b = 0; b < PACKED_RUN; ++b) {
            unsigned packed = 0;
            for (std::size_t k = 0; k < per_byte; ++k) packed |= unsigned{in[per_byte * b + k]} << (k * Bits);
            out[b] = static_cast<std::uint8_t>(packed);
        }
        std::memcpy(area + g, out, sizeof out);
    }
    for (; g * per_byte < n; ++g) {
        unsigned packed = 0;
        // The second condition ends a partial last byte: with n = 5 at 2 bits, byte 1 takes one
        // index and its upper six bits stay 0.
        for (std::size_t k = 0; k < per_byte && g * per_byte + k < n; ++k) {
            // Each index must fit in Bits bits, since higher bits would be ORed into its
            // neighbours.
            packed |= unsigned{area[per_byte * g + k]} << (k * Bits);
        }
        area[g] = static_cast<std::uint8_t>(packed);  // g <= per_byte * g: read before written
    }
}

}  // namespace

// With 8 bits neither branch runs, as one byte per index is already the final form.
void pack_indices(std::uint8_t* area, std::size_t n, int bits) {
    if (bits == 2) pack_in_place<2>(area, n);
    if (bits == 4) pack_in_place<4>(area, n);
}

std::uint64_t texture_bytes_needed(std::span<const std::uint8_t> head) {
    if (head.size() < TEXTURE_HEADER_SIZE || !known_format(head[0])) return TEXTURE_HEADER_SIZE;
    const std::uint64_t width = head[4] | head[5] << 8, height = head[6] | head[7] << 8;
    // Counts the whole palette block, so a 4-colour file gives 32 bytes of palette here although
    // read_texture asks for only 8 of them.
    return texture_layout(static_cast<TextureFormat>(head[0]), width * height).file_size;
}

std::size_t unpacked_texture_size(std::uint64_t pixel_count) {
    return texture_layout(TextureFormat::FORMAT_256_COLORS, pixel_count).file_size;
}

void finish_packed_texture(TextureBytes& file, std::uint16_t width, std::uint16_t height,
                           bool has_transparency, const Palette& palette, int min_bits) {
    const TextureLayout layout =
        texture_layout(format_for(palette.count, min_bits), std::uint64_t{width} * height);
    // 100 pixels in 16 colours shrink from 620 bytes to 90, with the palette at 58. shrink never
    // enlarges, so the buffer must already hold at least layout.file_size bytes.
    file.shrink(layout.file_size);
    put_header_and_palette(width, height, has_transparency, palette, layout, file.data());
}

unsigned TextureView::index_at(std::size_t k) const {
    const unsigned bits = static_cast<unsigned>(layout.bits_per_index);
    const unsigned per_byte = 8 / bits;
    // For k = 5 at 2 bits this takes byte 1, shifts it right by 2 and keeps the low two bits.
    return (indices[k / per_byte] >> (k % per_byte * bits)) & ((1u << bits) - 1);
}

TextureView read_texture(std::span<const std::uint8_t> file, std::string_view name) {
    // The name need not end in a null character, so the messages print it by length, which
    // printf-style formats take as an int.
    const int name_length = static_cast<int>(name.size());
    if (file.size() < TEXTURE_HEADER_SIZE) {
        throw Error(Reason::truncated, format("%.*s is too short for a texture file (%zu bytes, the header "
                           "has 8)\n",
                           name_length, name.data(), file.size()));
    }
    TextureView view;
    view.header.format_code = file[0];
    view.header.transparency = file[1];
    view.header.width = get_u16(file.data() + 4);
    view.header.height = get_u16(file.data() + 6);
    if (!known_format(view.header.format_code)) {
        throw Error(Reason::damaged, format("%.*s has an unknown texture format code %d (expected 4, 16 "
                           "or 255)\n",
                           name_length, name.data(), view.header.format_code));
    }
    view.layout = texture_layout(static_cast<TextureFormat>(view.header.format_code),
                                 std::uint64_t{view.header.width} * view.header.height);
    // Only the entries in use need to be there: a 4-colour file is read for 4 of its 16.
    const std::size_t needed = view.layout.palette_offset + 2 * view.layout.palette_entries;
    if (file.size() < needed) {
        throw Error(Reason::truncated, format("%.*s is truncated (expected %zu bytes, found %zu)\n",
                           name_length, name.data(), needed, file.size()));
    }
    // The length check above has to come first, because subspan does not check its range.
    view.indices = file.subspan(TEXTURE_HEADER_SIZE, view.layout.index_bytes);
    view.palette_bytes = file.subspan(view.layout.palette_offset, 2 * view.layout.palette_entries);
    return view;
}

void renumber_entries(std::span<std::uint8_t> file, std::span<const std::uint8_t> new_of_old) {
    // Throws before any byte is changed if the file does not hold what its header announces.
    const TextureView view = read_texture(file, "texture");
    const int entries = view.layout.palette_entries;
    const int bits = view.layout.bits_per_index;
    // Each byte of the index area through a table of what its indices become.
    std::array<std::uint8_t, 256> byte_of{};
    const unsigned mask = (1u << bits) - 1;
    // One lookup renumbers all indices of a byte: at 2 bits, with entries 1 and 2 swapped, byte 6
    // (indices 2, 1, 0, 0) becomes 9 (1, 2, 0, 0).
    for (unsigned b = 0; b < 256; ++b) {
        unsigned out = 0;
        for (int shift = 0; shift < 8; shift += bits) {
            const unsigned index = b >> shift & mask;
            out |= (static_cast<int>(index) < entries ? new_of_old[index] : index) << shift;
        }
        byte_of[b] = static_cast<std::uint8_t>(out);
    }
    std::uint8_t* area = file.data() + TEXTURE_HEADER_SIZE;
    const std::uint64_t index_bits = std::uint64_t{view.header.width} * view.header.height * static_cast<unsigned>(bits);
    const auto full = static_cast<std::size_t>(index_bits / 8);  // the bytes every index of is a pixel's
    for (std::size_t g = 0; g < full; ++g) area[g] = byte_of[area[g]];
    if (full < view.layout.index_bytes) {
        // The last byte's unused bits stay 0.
        const int used = static_cast<int>(index_bits % 8);
        const unsigned keep = (1u << used) - 1;
        // Masked again after the lookup, because the unused bits read as index 0 and would turn
        // into new_of_old[0]. With 5 pixels at 2 bits, used is 2 and keep is 3.
        area[full] = static_cast<std::uint8_t>(byte_of[area[full] & keep] & keep);
    }
    std::uint8_t* palette = file.data() + view.layout.palette_offset;
    // Entries move from a copy, since writing one to its new place would overwrite another that
    // has not moved yet.
    std::vector<std::uint8_t> old(palette, palette + 2 * entries);
    for (int j = 0; j < entries; ++j) {
        palette[2 * new_of_old[static_cast<std::size_t>(j)]] = old[2 * static_cast<std::size_t>(j)];
        palette[2 * new_of_old[static_cast<std::size_t>(j)] + 1] = old[2 * static_cast<std::size_t>(j) + 1];
    }
}

}  // namespace paltex
