// The test PNGs of a build without libpng, written with zlib: the chunks the builder's parts
// name, each row unfiltered (filter byte 0), interlaced rows taken apart into Adam7's passes.
#include <zlib.h>

#include <span>
#include <stdexcept>

#include "support/png_builder.hpp"

namespace paltex::test {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes v high byte first, the order PNG uses for its integers: 0x0102 becomes 00 00 01 02.
void put_u32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// A chunk is length, type, data, CRC. The length counts the data alone, while the CRC covers type
// and data, so an empty chunk still takes 12 bytes. `type` must have at least four characters.
void put_chunk(Bytes& out, const char* type, const Bytes& data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    // An index rather than a pointer, since the inserts below may move the buffer.
    const std::size_t typed = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_u32(out, static_cast<std::uint32_t>(crc32(0, out.data() + typed, static_cast<uInt>(out.size() - typed))));
}

// Grey and palette pixels have one sample, so 8-bit RGB gives 24 and 16-bit RGBA 64. Below 8 bits,
// several pixels share a byte.
int bits_per_pixel(const PngParts& parts) {
    const int channels = parts.color_type == 4 ? 2 : parts.color_type == 2 ? 3 : parts.color_type == 6 ? 4 : 1;
    return channels * parts.bit_depth;
}

// Pixel x of a stored row, `bits` wide, put at pixel `to` of `out`.
void copy_pixel(const std::vector<std::uint8_t>& row, std::uint32_t x, Bytes& out, std::size_t out_start,
                std::uint32_t to, int bits) {
    // Goes bit by bit so that one loop serves every depth. With 2 bits a pixel, pixel 5 starts at
    // bit 10: byte 1, third bit from the top. Bits are only ever set, so the target bytes must
    // start at zero.
    for (int b = 0; b < bits; ++b) {
        const std::size_t from_bit = std::size_t{x} * bits + b, to_bit = std::size_t{to} * bits + b;
        if (row[from_bit / 8] >> (7 - from_bit % 8) & 1) out[out_start + to_bit / 8] |= static_cast<std::uint8_t>(0x80 >> to_bit % 8);
    }
}

// The filtered stream: every row, or every row of every pass, behind a filter byte of 0.
Bytes filtered_rows(const PngParts& parts) {
    // The first column and row of a pass, and the steps between its columns and rows.
    struct Pass {
        std::uint32_t x0, y0, dx, dy;
    };
    static constexpr Pass WHOLE[] = {{0, 0, 1, 1}};
    static constexpr Pass ADAM7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                     {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    const int bits = bits_per_pixel(parts);
    Bytes out;
    for (const Pass& pass : parts.interlaced ? std::span<const Pass>(ADAM7) : std::span<const Pass>(WHOLE)) {
        // A pass without columns gives no bytes at all, not even filter bytes; past this point the
        // unsigned subtraction below cannot wrap.
        if (parts.width <= pass.x0) continue;
        // Rounded up: for width 5, the pass starting at column 4 with step 8 has (5 - 4 + 7) / 8 =
        // 1 column.
        const std::uint32_t columns = (parts.width - pass.x0 + pass.dx - 1) / pass.dx;
        // A pass that starts below the last row adds nothing. `rows` must hold at least `height`
        // rows, each long enough for `width` pixels.
        for (std::uint32_t y = pass.y0; y < parts.height; y += pass.dy) {
            out.push_back(0);
            const std::size_t start = out.size();
            // The row is rounded up to whole bytes. The new bytes are zero, which copy_pixel
            // relies on and which leaves the padding bits clear.
            out.resize(start + (std::size_t{columns} * bits + 7) / 8);
            for (std::uint32_t c = 0; c < columns; ++c) copy_pixel(parts.rows[y], pass.x0 + c * pass.dx, out, start, c, bits);
        }
    }
    return out;
}

}  // namespace

// Puts the chunks in the order PNG asks for: IHDR first, PLTE before tRNS, both before IDAT, and
// IEND last. The parts are not checked against each other, so a test can describe combinations
// that a reader should refuse.
std::vector<std::uint8_t> encode_png_of(const PngParts& parts) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    put_u32(header, parts.width);
    put_u32(header, parts.height);
    // The two zeros are the compression and filter methods, the only ones PNG defines; the last
    // byte is 1 for Adam7.
    header.insert(header.end(), {static_cast<std::uint8_t>(parts.bit_depth), static_cast<std::uint8_t>(parts.color_type),
                                 0, 0, static_cast<std::uint8_t>(parts.interlaced ? 1 : 0)});
    put_chunk(out, "IHDR", header);
    if (!parts.palette.empty()) {
        Bytes palette;
        for (const PngColor& c : parts.palette) {
            palette.insert(palette.end(), {static_cast<std::uint8_t>(c.red), static_cast<std::uint8_t>(c.green),
                                           static_cast<std::uint8_t>(c.blue)});
        }
        put_chunk(out, "PLTE", palette);
    }
    // The palette's alphas win when both kinds of transparency are given, as one tRNS chunk is
    // written at most.
    if (!parts.palette_alpha.empty()) {
        put_chunk(out, "tRNS", parts.palette_alpha);
    } else if (parts.transparent) {
        Bytes key;
        const PngColor& c = *parts.transparent;
        // The key takes 16 bits a sample whatever the bit depth: 2 bytes for grey, 6 for the other
        // colour types.
        for (const std::uint16_t v : parts.color_type == 0 ? std::vector<std::uint16_t>{c.grey}
                                                           : std::vector<std::uint16_t>{c.red, c.green, c.blue}) {
            key.insert(key.end(), {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
        }
        put_chunk(out, "tRNS", key);
    }
    const Bytes raw = filtered_rows(parts);
    // The size goes in as the room in `packed` and comes back as the bytes used, hence the resize
    // after the call.
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(packed_size);
    if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK) {
        throw std::runtime_error("zlib could not write the test PNG");
    }
    packed.resize(packed_size);
    put_chunk(out, "IDAT", packed);
    put_chunk(out, "IEND", {});
    return out;
}

}  // namespace paltex::test
