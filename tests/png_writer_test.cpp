// The PNG writer: paltex's own encoder on zlib, read back by every PNG decoder of the build
// (libpng's where it is linked, paltex's own), gives the pixels, palette and indices it was
// handed, over pictures of every kind tpl2png writes, with the same bytes on any number of
// parts; where libpng is linked, its writer is the oracle: the same bytes for a picture of one
// deflated chunk, the same chunks for one of many, the same refusals.
#include "image/png_encoder.hpp"
#include "image/png_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "error.hpp"
#include "image/png_decoder.hpp"
#include "image/png_reader.hpp"
#ifndef PALTEX_NO_LIBPNG
#include "image/libpng_reader.hpp"
#include "support/libpng_writer.hpp"
#endif

namespace paltex::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

#ifdef PALTEX_NO_LIBPNG
constexpr bool LIBPNG_WRITER = false;
#else
constexpr bool LIBPNG_WRITER = true;
#endif
constexpr const char* NO_LIBPNG_WRITER = "this build has no libpng, whose writer is the oracle";

#ifdef PALTEX_NO_LIBPNG
Bytes encode_png_with_libpng(std::uint32_t, std::uint32_t, const PngFormat&, const PngRowSource&) { return {}; }
void write_png_with_libpng(std::uint32_t, std::uint32_t, const PngFormat&, const PngRowSource&, const PngSink&) {}
#endif

struct Decoder {
    const char* name;
    PictureRead (*read)(std::span<const std::uint8_t>, std::string_view);
};
// libpng's reader where the build has it, else paltex's own again.
#ifdef PALTEX_NO_LIBPNG
constexpr Decoder DECODERS[] = {{"read_png", read_png_keeping_indices}, {"own decoder", decode_png_keeping_indices}};
#else
constexpr Decoder DECODERS[] = {{"libpng", libpng_read_png_keeping_indices}, {"own decoder", decode_png_keeping_indices}};
#endif

struct Case {
    const char* name;
    std::uint32_t width, height;
    int bit_depth;     // of the indices; ignored for RGBA
    int entries;       // palette entries; 0 writes RGBA
    Bytes alphas;      // tRNS of the palette
    const char* software;
};

// An RGBA sample that differs left and right, top and bottom, red and blue, with every kind of
// alpha (0, 1, just below and at the threshold of 128, 254, 255), in rows that take each of the
// filters: noise, a smooth run twice (Sub, then Average), and rows whose colour is their own left
// of the diagonal and their column's right of it (Up and Paeth).
std::uint8_t noise(std::uint32_t x, std::uint32_t y, int channel) {
    std::uint32_t mixed = x * 73856093u ^ y * 19349663u ^ static_cast<std::uint32_t>(channel) * 83492791u;
    mixed ^= mixed >> 15;
    mixed *= 2246822519u;
    return static_cast<std::uint8_t>(mixed ^ mixed >> 13);
}

std::uint8_t rgba_sample(std::uint32_t x, std::uint32_t y, int channel) {
    static constexpr std::uint8_t ALPHAS[] = {255, 0, 1, 127, 128, 254, 255, 200};
    if (y % 5 < 3) {
        if (channel == 3) return ALPHAS[(x + 3 * y) % 8];
        return y % 5 == 0 ? noise(x, y, channel) : static_cast<std::uint8_t>(x * (channel + 1) + y * 2);
    }
    const std::uint32_t key = x < y ? y : x + 65536;
    return channel == 3 ? ALPHAS[key % 8] : noise(key, 0, channel);
}

std::uint8_t index_at(const Case& c, std::uint32_t x, std::uint32_t y) {
    return static_cast<std::uint8_t>((x * 5 + y * 3 + x * y) % static_cast<std::uint32_t>(c.entries));
}

std::array<std::uint8_t, 3> entry_color(int j) {
    return {static_cast<std::uint8_t>(j * 37 + 11), static_cast<std::uint8_t>(j * 91 + 3), static_cast<std::uint8_t>(255 - j * 13)};
}

PngFormat format_of(const Case& c) {
    PngFormat kind;
    for (int j = 0; j < c.entries; ++j) kind.palette.push_back(entry_color(j));
    kind.alphas = c.alphas;
    kind.bit_depth = c.bit_depth;
    kind.software = c.software;
    return kind;
}

void fill_row(const Case& c, std::uint32_t y, std::uint8_t* row) {
    for (std::uint32_t x = 0; x < c.width; ++x) {
        if (c.entries > 0) {
            row[x] = index_at(c, x, y);
        } else {
            for (int channel = 0; channel < 4; ++channel) row[4 * x + channel] = rgba_sample(x, y, channel);
        }
    }
}

Pixel32 word(std::uint32_t red, std::uint32_t green, std::uint32_t blue, std::uint32_t alpha) {
    return blue | green << 8 | red << 16 | alpha << 24;
}

// The word a decoder must give for pixel (x, y).
Pixel32 expected_pixel(const Case& c, std::uint32_t x, std::uint32_t y) {
    if (c.entries == 0) return word(rgba_sample(x, y, 0), rgba_sample(x, y, 1), rgba_sample(x, y, 2), rgba_sample(x, y, 3));
    const int j = index_at(c, x, y);
    // libpng leaves out a tRNS longer than the palette: every entry is opaque then.
    const bool has_trns = !c.alphas.empty() && c.alphas.size() <= static_cast<std::size_t>(c.entries);
    const std::uint32_t alpha = has_trns && static_cast<std::size_t>(j) < c.alphas.size() ? c.alphas[j] : 255;
    const auto rgb = entry_color(j);
    return word(rgb[0], rgb[1], rgb[2], alpha);
}

Bytes written_on_zlib(const Case& c, unsigned parts = AUTOMATIC_PARTS) {
    Bytes bytes;
    write_png_on_zlib(c.width, c.height, format_of(c), [&](std::uint32_t y, std::uint8_t* row) { fill_row(c, y, row); },
                      [&](std::span<const std::uint8_t> piece) { bytes.insert(bytes.end(), piece.begin(), piece.end()); },
                      parts);
    return bytes;
}

Bytes written_by_libpng(const Case& c) {
    return encode_png_with_libpng(c.width, c.height, format_of(c), [&](std::uint32_t y, std::uint8_t* row) { fill_row(c, y, row); });
}

bool one_chunk(const Case& c) { return c.height <= png_chunk_rows(c.width, format_of(c)); }

// The chunks of a PNG in order, each its type and data, the run of IDAT chunks as one.
std::vector<std::pair<std::string, Bytes>> chunks_of(const Bytes& png) {
    std::vector<std::pair<std::string, Bytes>> chunks;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::size_t length = std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 | std::size_t{png[at + 2]} << 8 | png[at + 3];
        const std::string type(png.begin() + static_cast<std::ptrdiff_t>(at) + 4, png.begin() + static_cast<std::ptrdiff_t>(at) + 8);
        const auto data = png.begin() + static_cast<std::ptrdiff_t>(at) + 8;
        if (type == "IDAT" && !chunks.empty() && chunks.back().first == "IDAT") {
            chunks.back().second.clear();  // the compressed bytes may differ between writers
        } else {
            chunks.emplace_back(type, type == "IDAT" ? Bytes{} : Bytes(data, data + static_cast<std::ptrdiff_t>(length)));
        }
        at += 12 + length;
    }
    return chunks;
}

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ZlibWriter : public ::testing::TestWithParam<Case> {};

// What every decoder reads of `png` is case c's picture.
void expect_read_back(const Case& c, const Bytes& png) {
    for (const Decoder& decoder : DECODERS) {
        SCOPED_TRACE(decoder.name);
        const PictureRead read = decoder.read(png, "out.png");
        ASSERT_EQ(read.picture.width(), c.width);
        ASSERT_EQ(read.picture.height(), c.height);
        for (std::uint32_t y = 0; y < c.height; ++y) {
            for (std::uint32_t x = 0; x < c.width; ++x) {
                ASSERT_EQ(read.picture.pixel(x, y), expected_pixel(c, x, y)) << "at " << x << ", " << y;
            }
        }
        ASSERT_EQ(read.indexed.has_value(), c.entries > 0);
        if (c.entries == 0) continue;
        ASSERT_EQ(read.indexed->palette.size(), static_cast<std::size_t>(c.entries));
        for (std::uint32_t y = 0; y < c.height; ++y) {
            for (std::uint32_t x = 0; x < c.width; ++x) {
                ASSERT_EQ(read.indexed->indices[std::size_t{y} * c.width + x], index_at(c, x, y)) << "at " << x << ", " << y;
            }
        }
    }
}

TEST_P(ZlibWriter, EveryDecoderReadsBackWhatItWasGiven) {
    const Case& c = GetParam();
    const Bytes png = written_on_zlib(c);
    expect_read_back(c, png);
    if (*c.software) {
        EXPECT_EQ(png_text_before_pixels(png, "Software"), std::string_view(c.software));
    } else {
        EXPECT_FALSE(png_text_before_pixels(png, "Software"));
    }
}

TEST_P(ZlibWriter, WritesTheBytesOfLibpngsWriter) {
    if (!LIBPNG_WRITER) GTEST_SKIP() << NO_LIBPNG_WRITER;
    const Case& c = GetParam();
    const Bytes ours = written_on_zlib(c);
    const Bytes theirs = written_by_libpng(c);
    EXPECT_EQ(chunks_of(ours), chunks_of(theirs));
    // One deflated chunk is deflated as libpng deflates the whole; many are deflated apart.
    if (one_chunk(c)) {
        EXPECT_TRUE(ours == theirs) << "the compressed data differs";
    }
}

TEST_P(ZlibWriter, WritesTheSameBytesOnAnyNumberOfParts) {
    const Case& c = GetParam();
    const Bytes on_one = written_on_zlib(c, 1);
    for (const unsigned parts : {2u, 3u, 7u, AUTOMATIC_PARTS}) {
        EXPECT_TRUE(written_on_zlib(c, parts) == on_one) << parts << " parts";
    }
}

const Bytes NO_ALPHA;
const Case CASES[] = {
    {"rgba_1x1", 1, 1, 8, 0, NO_ALPHA, "tpl2png"},
    {"rgba_1x9_every_alpha", 1, 9, 8, 0, NO_ALPHA, "tpl2png"},
    {"rgba_13x1", 13, 1, 8, 0, NO_ALPHA, "tpl2png"},
    {"rgba_7x5_unmarked", 7, 5, 8, 0, NO_ALPHA, ""},
    {"rgba_33x17", 33, 17, 8, 0, NO_ALPHA, "tpl2png"},
    // Many IDAT chunks and sink pieces; two deflated chunks.
    {"rgba_401x301", 401, 301, 8, 0, NO_ALPHA, "tpl2png"},
    // Deflated chunks of 40, 41 and 232 rows, the last of them short.
    {"rgba_1600x333", 1600, 333, 8, 0, NO_ALPHA, "tpl2png"},
    {"indexed_6393x170_8bit", 6393, 170, 8, 200, {0}, "tpl2png"},
    {"indexed_9000x1000_1bit", 9000, 1000, 1, 2, {0}, "tpl2png"},
    {"indexed_1x1_1bit", 1, 1, 1, 2, {0}, "tpl2png"},
    {"indexed_9x3_1bit", 9, 3, 1, 2, NO_ALPHA, "tpl2png"},
    {"indexed_5x4_2bit_three_entries", 5, 4, 2, 3, {0}, "tpl2png"},
    {"indexed_7x3_4bit", 7, 3, 4, 16, {0}, ""},
    {"indexed_3x2_4bit_every_alpha", 3, 2, 4, 9, {0, 1, 127, 128, 254, 255, 200, 64, 0}, "tpl2png"},
    {"indexed_31x9_8bit", 31, 9, 8, 256, NO_ALPHA, "tpl2png"},
    {"indexed_500x300_8bit", 500, 300, 8, 200, {0}, "tpl2png"},
    {"indexed_alphas_beyond_the_palette", 4, 4, 2, 2, {0, 0, 0}, "tpl2png"},
};
INSTANTIATE_TEST_SUITE_P(Pictures, ZlibWriter, ::testing::ValuesIn(CASES),
                         [](const auto& row) { return std::string(row.param.name); });

// Every small size, at every kind: the choice of filters and of the window claimed turn on the
// width, the height and the stream's size.
TEST(ZlibWriterSizes, WriteTheBytesOfLibpngsWriter) {
    if (!LIBPNG_WRITER) GTEST_SKIP() << NO_LIBPNG_WRITER;
    struct Kind {
        int bit_depth, entries;
    };
    for (const Kind kind : {Kind{8, 0}, Kind{1, 2}, Kind{2, 4}, Kind{4, 11}, Kind{8, 256}}) {
        for (std::uint32_t width = 1; width <= 17; ++width) {
            for (const std::uint32_t height : {1u, 2u, 3u, 8u, 70u}) {
                const Case c{"", width, height, kind.bit_depth, kind.entries, {0, 128}, "tpl2png"};
                const Bytes theirs = written_by_libpng(c);
                EXPECT_TRUE(written_on_zlib(c) == theirs) << width << " x " << height << ", " << kind.entries << " entries";
                // One colour all over: what deflates best shows the strategy zlib was given.
                const std::size_t row_bytes = kind.entries == 0 ? 4 * std::size_t{width} : width;
                const auto flat = [&](std::uint32_t, std::uint8_t* row) { std::fill_n(row, row_bytes, 0); };
                Bytes ours;
                write_png_on_zlib(width, height, format_of(c), flat,
                                  [&](std::span<const std::uint8_t> piece) { ours.insert(ours.end(), piece.begin(), piece.end()); });
                EXPECT_TRUE(ours == encode_png_with_libpng(width, height, format_of(c), flat))
                    << width << " x " << height << ", " << kind.entries << " entries, one colour";
            }
        }
    }
}

// A picture libpng refuses, refused with its message by both writers; nothing reaches the sink.
TEST(ZlibWriterRefuses, AsLibpngDoes) {
    struct Refusal {
        const char* name;
        std::uint32_t width, height;
        int bit_depth, entries;
        const char* message;
    };
    const Refusal refusals[] = {
        {"no width", 0, 3, 8, 0, "Invalid IHDR data"},
        {"no height", 3, 0, 8, 4, "Invalid IHDR data"},
        {"too wide", PNG_MAX_SIDE + 1, 1, 8, 0, "Invalid IHDR data"},
        {"too high", 1, PNG_MAX_SIDE + 1, 8, 0, "Invalid IHDR data"},
        {"a depth of 3 bits", 4, 4, 3, 4, "Invalid IHDR data"},
        {"five entries of 2 bits", 4, 4, 2, 5, "Invalid palette length"},
        {"257 entries", 4, 4, 8, 257, "Invalid palette length"},
    };
    for (const Refusal& r : refusals) {
        const Case c{r.name, r.width, r.height, r.bit_depth, r.entries, NO_ALPHA, "tpl2png"};
        const std::string expected = std::string("Error : cannot encode the PNG: ") + r.message + "\n";
        bool sunk = false;
        const auto fill = [&](std::uint32_t y, std::uint8_t* row) { fill_row(c, y, row); };
        const auto sink = [&](std::span<const std::uint8_t>) { sunk = true; };
        const auto own = [](std::uint32_t width, std::uint32_t height, const PngFormat& kind, const PngRowSource& rows,
                            const PngSink& to) { write_png_on_zlib(width, height, kind, rows, to); };
        for (const auto write : {+own, write_png, write_png_with_libpng}) {
            if (write == write_png_with_libpng && !LIBPNG_WRITER) continue;
            try {
                write(c.width, c.height, format_of(c), fill, sink);
                ADD_FAILURE() << r.name << ": written";
            } catch (const Error& e) {
                EXPECT_EQ(e.what(), expected) << r.name;
            }
        }
        EXPECT_FALSE(sunk) << r.name;
    }
}

TEST(ZlibWriterRefuses, PassesOnWhatTheSinkThrows) {
    const Case c{"rgba", 1001, 1001, 8, 0, NO_ALPHA, "tpl2png"};
    int pieces = 0;
    EXPECT_THROW(write_png_on_zlib(c.width, c.height, format_of(c), [&](std::uint32_t y, std::uint8_t* row) { fill_row(c, y, row); },
                                   [&](std::span<const std::uint8_t>) {
                                       if (++pieces == 2) throw std::runtime_error("disk full");
                                   }),
                 std::runtime_error);
    EXPECT_EQ(pieces, 2);
}

}  // namespace
}  // namespace paltex::test
