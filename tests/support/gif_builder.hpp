// GIF files for the tests, written by hand: a logical screen, a global colour table, and
// frames, each with its place, an optional local table, transparent index and interlacing.
// The LZW data holds one literal code a pixel, 9 bits each, with a clear code every 250 codes
// so the code width never grows: valid for any decoder, and simple enough to trust. With
// `packed`, the codes are those of an encoder's dictionary (strings of pixels, 9 to 12 bits,
// a clear code when the dictionary is full), for large frames in small files.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace paltex::test {

struct GifRgb {
    std::uint8_t red = 0, green = 0, blue = 0;
};

struct GifFrame {
    std::uint16_t left = 0, top = 0, width = 0, height = 0;
    std::vector<std::uint8_t> indices;  // width * height, top row first
    std::vector<GifRgb> local_table;    // empty: the global table
    std::optional<std::uint8_t> transparent;
    bool interlaced = false;
    std::uint8_t disposal = 0;  // how the frame leaves the screen: 1 kept, 2 cleared, 3 as before it
};

struct GifParts {
    std::uint16_t width = 0, height = 0;
    std::vector<GifRgb> global_table;  // empty: none
    std::vector<GifFrame> frames;
    bool packed = false;
};

namespace gif_detail {

inline void put16(std::vector<std::uint8_t>& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// The table padded with black to a power of two (2 to 256 entries), and its size bits.
inline int put_table(std::vector<std::uint8_t>& out, std::vector<GifRgb> table) {
    int bits = 0;
    while ((2u << bits) < table.size()) ++bits;
    table.resize(2u << bits);
    for (const GifRgb& c : table) out.insert(out.end(), {c.red, c.green, c.blue});
    return bits;
}

inline int table_bits(std::size_t size) {
    int bits = 0;
    while ((2u << bits) < size) ++bits;
    return bits;
}

inline void put_lzw(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& pixels) {
    constexpr unsigned CLEAR = 256, END = 257;
    std::vector<std::uint8_t> data;
    std::uint32_t bits = 0;
    int count = 0;
    auto code = [&](unsigned c) {
        bits |= c << count;
        count += 9;
        while (count >= 8) {
            data.push_back(static_cast<std::uint8_t>(bits));
            bits >>= 8;
            count -= 8;
        }
    };
    for (std::size_t k = 0; k < pixels.size(); ++k) {
        if (k % 250 == 0) code(CLEAR);
        code(pixels[k]);
    }
    code(END);
    if (count > 0) data.push_back(static_cast<std::uint8_t>(bits));
    out.push_back(8);  // the minimum code size
    for (std::size_t at = 0; at < data.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, data.size() - at);
        out.push_back(static_cast<std::uint8_t>(n));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    out.push_back(0);
}

// The codes of the dictionary's strings, the code width growing with the dictionary.
inline void put_packed_lzw(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& pixels) {
    constexpr unsigned CLEAR = 256, END = 257, FIRST_FREE = 258, MAX_CODES = 4096;
    std::vector<std::uint8_t> data;
    std::uint32_t bits = 0;
    int count = 0, width = 9;
    auto code = [&](unsigned c) {
        bits |= c << count;
        count += width;
        while (count >= 8) {
            data.push_back(static_cast<std::uint8_t>(bits));
            bits >>= 8;
            count -= 8;
        }
    };
    std::vector<std::uint16_t> child(MAX_CODES * 256, 0);  // the code of string s + byte b, or 0
    unsigned next = FIRST_FREE;
    code(CLEAR);
    if (!pixels.empty()) {
        unsigned string = pixels[0];
        for (std::size_t k = 1; k < pixels.size(); ++k) {
            const std::uint8_t b = pixels[k];
            if (child[string * 256 + b] != 0) {
                string = child[string * 256 + b];
                continue;
            }
            code(string);
            if (next < MAX_CODES) {
                if (next == (1u << width)) ++width;
                child[string * 256 + b] = static_cast<std::uint16_t>(next++);
            } else {
                code(CLEAR);
                std::fill(child.begin(), child.end(), 0);
                next = FIRST_FREE;
                width = 9;
            }
            string = b;
        }
        code(string);
    }
    code(END);
    if (count > 0) data.push_back(static_cast<std::uint8_t>(bits));
    out.push_back(8);  // the minimum code size
    for (std::size_t at = 0; at < data.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, data.size() - at);
        out.push_back(static_cast<std::uint8_t>(n));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    out.push_back(0);
}

inline std::vector<std::uint8_t> stored_order(const GifFrame& frame) {
    if (!frame.interlaced) return frame.indices;
    std::vector<std::uint8_t> stored;
    const unsigned start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        for (unsigned y = start[pass]; y < frame.height; y += step[pass]) {
            stored.insert(stored.end(), frame.indices.begin() + y * frame.width,
                          frame.indices.begin() + (y + 1) * frame.width);
        }
    }
    return stored;
}

}  // namespace gif_detail

inline std::vector<std::uint8_t> encode_gif_of(const GifParts& parts) {
    using namespace gif_detail;
    std::vector<std::uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
    put16(out, parts.width);
    put16(out, parts.height);
    const bool global = !parts.global_table.empty();
    out.push_back(static_cast<std::uint8_t>(global ? 0xF0 | table_bits(parts.global_table.size()) : 0x70));
    out.insert(out.end(), {0, 0});  // background index, aspect ratio
    if (global) put_table(out, parts.global_table);
    for (const GifFrame& frame : parts.frames) {
        if (frame.transparent || frame.disposal != 0) {
            out.insert(out.end(), {0x21, 0xF9, 4, static_cast<std::uint8_t>(frame.disposal << 2 | (frame.transparent ? 1 : 0)),
                                   0, 0, frame.transparent.value_or(0), 0});
        }
        out.push_back(0x2C);
        put16(out, frame.left);
        put16(out, frame.top);
        put16(out, frame.width);
        put16(out, frame.height);
        const bool local = !frame.local_table.empty();
        out.push_back(static_cast<std::uint8_t>((local ? 0x80 | table_bits(frame.local_table.size()) : 0) |
                                                (frame.interlaced ? 0x40 : 0)));
        if (local) put_table(out, frame.local_table);
        if (parts.packed) {
            put_packed_lzw(out, stored_order(frame));
        } else {
            put_lzw(out, stored_order(frame));
        }
    }
    out.push_back(0x3B);
    return out;
}

}  // namespace paltex::test
