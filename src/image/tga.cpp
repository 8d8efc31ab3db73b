#include "image/tga.hpp"

#include <algorithm>
#include <cstring>

#include "error.hpp"

namespace paltex {

namespace {

std::uint16_t read_u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// A file stored right to left, copied into a picture that runs left to right, top row first.
Picture mirrored_copy(const std::uint8_t* pixels, const TgaHeader& header) {
    const std::size_t w = header.width, h = header.height;
    Picture picture = Picture::owned(header.width, header.height);
    std::uint8_t* out = picture.owned_pixels();
    for (std::size_t y = 0; y < h; ++y) {
        const std::size_t stored = header.descriptor & TGA_TOP_FIRST ? y : h - 1 - y;
        const std::uint8_t* row = pixels + 4 * w * stored;
        for (std::size_t x = 0; x < w; ++x) std::memcpy(out + 4 * (w * y + x), row + 4 * (w - 1 - x), 4);
    }
    return picture;
}

}  // namespace

std::size_t TgaHeader::pixel_offset() const {
    std::size_t color_map_bytes = 0;
    if (color_map_type != 0) {
        color_map_bytes = std::size_t{color_map_length} * ((color_map_entry_bits + 7u) / 8u);
    }
    return TGA_HEADER_SIZE + id_length + color_map_bytes;
}

TgaHeader check_tga_header(std::span<const std::uint8_t> file) {
    if (file.size() < TGA_HEADER_SIZE) {
        throw Error(format("Error : TGA is too short for its header (%zu bytes, the header has 18)\n",
                           file.size()));
    }
    const std::uint8_t* h = file.data();
    TgaHeader header;
    header.id_length = h[0];
    header.color_map_type = h[1];
    header.image_type = h[2];
    header.color_map_length = read_u16(h + 5);
    header.color_map_entry_bits = h[7];
    header.width = read_u16(h + 12);
    header.height = read_u16(h + 14);
    header.depth = h[16];
    header.descriptor = h[17];

    if (header.image_type != TGA_TYPE_TRUE_COLOR) {
        throw Error(format("Error : TGA is not RGB mode (TGA mode = %d)\n", header.image_type));
    }
    if (header.depth != TGA_DEPTH_32) {
        throw Error(format("Error : TGA has not pixels in RGBA (32bits) (TGA depth = %d)\n",
                           header.depth));
    }
    if (header.pixel_count() > MAX_PIXELS) {
        throw Error(format("Error : TGA is too large (%u x %u pixels, at most %llu pixels)\n",
                           header.width, header.height,
                           static_cast<unsigned long long>(MAX_PIXELS)));
    }
    // Cannot overflow: at most 18 + 255 + 65535 * 4 + 4 * 2^28 bytes.
    const std::uint64_t expected = header.pixel_offset() + 4 * header.pixel_count();
    if (file.size() < expected) {
        throw Error(format("Error : TGA is truncated (expected %llu bytes, found %zu)\n",
                           static_cast<unsigned long long>(expected), file.size()));
    }
    return header;
}

Picture read_tga(std::span<const std::uint8_t> file) {
    const TgaHeader header = check_tga_header(file);
    const std::size_t offset = header.pixel_offset();
    const std::size_t w = header.width, h = header.height;
    const std::ptrdiff_t row_bytes = static_cast<std::ptrdiff_t>(4 * w);
    const std::uint8_t* pixels = file.data() + offset;

    Picture picture;
    if (header.descriptor & TGA_RIGHT_TO_LEFT) {
        picture = mirrored_copy(pixels, header);
    } else if (header.descriptor & TGA_TOP_FIRST || h == 0) {
        picture = Picture::view(header.width, header.height, pixels, row_bytes, false);
    } else {
        // Bottom row first: the top row is the file's last.
        picture = Picture::view(header.width, header.height, pixels + (h - 1) * 4 * w, -row_bytes,
                                false);
    }
    picture.scan_transparency();
    if (w * h == 0 && offset < file.size()) {
        // The word at the first pixel position, 0 where the file ends early.
        std::uint8_t word[4] = {};
        std::memcpy(word, pixels, std::min<std::size_t>(4, file.size() - offset));
        picture.set_empty_stand_in(Pixel32{word[0]} | Pixel32{word[1]} << 8 |
                                   Pixel32{word[2]} << 16 | Pixel32{word[3]} << 24);
    }
    return picture;
}

}  // namespace paltex
