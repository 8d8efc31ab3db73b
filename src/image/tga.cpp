#include "image/tga.hpp"

#include <algorithm>

#include "error.hpp"

namespace paltex {

namespace {

std::uint16_t read_u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

void swap_pixel_rows(std::uint8_t* a, std::uint8_t* b, std::size_t bytes) {
    std::swap_ranges(a, a + bytes, b);
}

void reverse_row_pixels(std::uint8_t* row, std::size_t width) {
    for (std::size_t left = 0, right = width; left + 1 < right; ++left, --right) {
        swap_pixel_rows(row + 4 * left, row + 4 * (right - 1), 4);
    }
}

// Brings a file stored top first and/or right to left into bottom-first, left-to-right order,
// so that everything after this sees the usual bottom-left TGA.
void normalize_origin(SourceImage& image, std::uint8_t descriptor) {
    const std::size_t row_bytes = std::size_t{image.width} * 4;
    std::uint8_t* data = image.pixel_bytes.data();
    if (descriptor & TGA_TOP_FIRST) {
        for (std::size_t k = 0; k < image.height / 2u; ++k) {
            swap_pixel_rows(data + k * row_bytes, data + (image.height - 1 - k) * row_bytes,
                            row_bytes);
        }
    }
    if (descriptor & TGA_RIGHT_TO_LEFT) {
        for (std::size_t y = 0; y < image.height; ++y) {
            reverse_row_pixels(data + y * row_bytes, image.width);
        }
    }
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

void mark_transparent_pixels(SourceImage& image) {
    std::uint8_t* data = image.pixel_bytes.data();
    const std::size_t n = image.pixel_count();
    // Alpha below 128 is a clear top bit. A read-only pass first: most pictures have none.
    Pixel32 all = 0x80000000u;
    for (std::size_t i = 0; i < n; ++i) {
        Pixel32 p;
        std::memcpy(&p, data + 4 * i, 4);
        all &= p;
    }
    image.has_transparency = n > 0 && (all & 0x80000000u) == 0;
    if (!image.has_transparency) return;
    for (std::size_t i = 0; i < n; ++i) {
        Pixel32 p;
        std::memcpy(&p, data + 4 * i, 4);
        p = alpha_of(p) < ALPHA_THRESHOLD ? 0 : p;
        std::memcpy(data + 4 * i, &p, 4);
    }
}

SourceImage read_tga(std::span<std::uint8_t> file) {
    const TgaHeader header = check_tga_header(file);
    const std::size_t offset = header.pixel_offset();

    SourceImage image;
    image.width = header.width;
    image.height = header.height;
    image.pixel_bytes = file.subspan(offset, 4 * header.pixel_count());
    if (offset < file.size()) {
        std::uint8_t word[4] = {};
        std::memcpy(word, file.data() + offset, std::min<std::size_t>(4, file.size() - offset));
        image.leading_word = Pixel32{word[0]} | Pixel32{word[1]} << 8 | Pixel32{word[2]} << 16 |
                             Pixel32{word[3]} << 24;
    }
    normalize_origin(image, header.descriptor);
    mark_transparent_pixels(image);
    return image;
}

}  // namespace paltex
