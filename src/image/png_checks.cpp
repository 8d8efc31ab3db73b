/*
 * Cheap tests on a PNG's header fields and chunk lengths, made without inflating anything. decode
 * calls check_announced_size on the raw bytes first, then check_holdable with the parsed header,
 * just before room is made for the pixels. inflate_idat uses idat_bytes_from to choose how data
 * past the last row is judged.
 */
#include "image/png_checks.hpp"

#include <algorithm>
#include <cstring>

#include "error.hpp"
#include "image/picture.hpp"
#include "image/png_reader.hpp"

namespace paltex {

namespace {

// IHDR: the first chunk, its width and height big-endian at bytes 16 and 20 of the file.
constexpr std::size_t IHDR_END = 8 + 8 + 13;

[[noreturn]] void refuse_too_large(std::string_view name, std::uint64_t width, std::uint64_t height) {
    throw Error(Reason::too_large, format("%.*s is too large (%llu x %llu pixels, at most %u a side and %llu in all)\n",
                       static_cast<int>(name.size()), name.data(), static_cast<unsigned long long>(width),
                       static_cast<unsigned long long>(height), MAX_SIDE,
                       static_cast<unsigned long long>(MAX_PIXELS)));
}

}  // namespace

std::uint32_t read_u32_big_endian(const std::uint8_t* p) {
    // Widened before the shift: a byte promotes to int, and 0x80 or more shifted by 24 would reach
    // its sign bit.
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::uint64_t idat_bytes_from(std::span<const std::uint8_t> file, std::size_t position) {
    std::uint64_t bytes = 0;
    // Starts after the 8-byte signature. The position is 64-bit, so adding a length near 4 GiB
    // cannot wrap it.
    for (std::uint64_t at = 8; at + 8 <= file.size();) {
        const std::uint64_t length = read_u32_big_endian(file.data() + at);
        // With position 100, a chunk at 41 of length 200 in a file of 180 bytes counts from 100 to
        // 180, so 80.
        const std::uint64_t from = std::max<std::uint64_t>(at + 8, position);
        const std::uint64_t to = std::min<std::uint64_t>(at + 8 + length, file.size());
        if (std::memcmp(file.data() + at + 4, "IDAT", 4) == 0 && to > from) bytes += to - from;
        at += 12 + length;
    }
    return bytes;
}

void check_announced_size(std::span<const std::uint8_t> file, std::string_view name) {
    static constexpr std::uint8_t IHDR[4] = {'I', 'H', 'D', 'R'};
    // No verdict here: decode goes on to report such a file itself.
    if (file.size() < IHDR_END || std::memcmp(file.data() + 12, IHDR, 4) != 0) return;
    const std::uint64_t width = read_u32_big_endian(file.data() + 16);
    const std::uint64_t height = read_u32_big_endian(file.data() + 20);
    if (width > MAX_SIDE || height > MAX_SIDE || width * height > MAX_PIXELS) refuse_too_large(name, width, height);
}

std::uint64_t least_pixel_bytes(std::uint32_t width, std::uint32_t height, int color_type, int bit_depth) {
    int channels = 1;
    switch (color_type) {
        case PNG_GREY_ALPHA: channels = 2; break;
        case PNG_RGB: channels = 3; break;
        case PNG_RGBA: channels = 4; break;
        default: break;  // grey, palette
    }
    // Rows are not padded to whole bytes, which keeps this a lower bound: 10 x 3 at 1 bit gives 4,
    // though its rows take 6.
    const std::uint64_t bits = std::uint64_t{width} * height * channels * bit_depth;
    return (bits + 7) / 8;
}

void check_holdable(std::uint32_t width, std::uint32_t height, int color_type, int bit_depth, std::size_t file_size,
                    std::string_view name) {
    // Catches a header that check_announced_size passed over because IHDR was not the first chunk,
    // and bounds the product least_pixel_bytes forms next.
    if (width * std::uint64_t{height} > MAX_PIXELS) refuse_too_large(name, width, height);
    if (file_size * DEFLATE_MAX_RATIO < least_pixel_bytes(width, height, color_type, bit_depth)) {
        throw Error(Reason::truncated, format("%.*s is truncated (%zu bytes of PNG cannot hold %u x %u pixels)\n",
                           static_cast<int>(name.size()), name.data(), file_size, width, height));
    }
}

}  // namespace paltex
