// The PNG reader: every colour type at every bit depth, interlaced or not, with tRNS; broken
// and hostile files refused with their message.
#include "image/png_reader.hpp"
#include "image/png_checks.hpp"
#include "image/png_decoder.hpp"
#ifndef PALTEX_NO_LIBPNG
#include "image/libpng_reader.hpp"
#endif

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "error.hpp"
#include "support/png_builder.hpp"
#include "support/reader_checks.hpp"

namespace paltex::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Each case runs on every PNG decoder of the build: libpng's where it is linked, and paltex's
// own, which must give the same pixels and the same messages.
struct PngDecoder {
    // Ends up in the name of each test instance, so it has to be unique and made of letters,
    // digits or underscores.
    const char* name;
    // Both decoders share this signature: the bytes of the whole file, then the file name that
    // their messages quote.
    Picture (*read)(std::span<const std::uint8_t>, std::string_view);
};

// GoogleTest finds this overload through the argument's namespace and prints the decoder's name
// for a failing parameter; without it the report would show the raw bytes of the two pointers.
void PrintTo(const PngDecoder& decoder, std::ostream* out) { *out << decoder.name; }

class ReadPng : public ::testing::TestWithParam<PngDecoder> {};

// At 1 bit a grey row is 11 bits, so 2 bytes with 5 bits of padding. Interlaced, the first pass
// holds 2 x 1 pixels, the second 1 x 1 and the last 11 x 3.
constexpr std::uint32_t W = 11, H = 7;  // odd sides: partial bytes at low depths, uneven passes

// Samples stored per pixel, by PNG colour type. A palette picture stores one index per pixel, so
// it counts as one channel; the default case serves type 6, colour with alpha.
int channels_of(int color_type) {
    switch (color_type) {
        case 0: case 3: return 1;
        case 4: return 2;
        case 2: return 3;
        default: return 4;
    }
}

// A raw sample of `depth` bits at (x, y) for channel c: spread over the whole range.
std::uint32_t sample(std::uint32_t x, std::uint32_t y, int c, int depth) {
    // The unsigned product wraps around, which is well defined. Taking bits from 9 up leaves 23 of
    // them, enough for the deepest sample of 16. At (0, 0) for channel 0 the result is 0 at every
    // depth.
    const std::uint32_t mixed = (x * 7919u + y * 104729u + static_cast<std::uint32_t>(c) * 15485863u) * 2654435761u;
    return (mixed >> 9) & ((1u << depth) - 1);
}

// 8 bits from `depth` bits: low depths scale exactly, 16 bits round.
std::uint32_t to_8_bits(std::uint32_t v, int depth) {
    // Adding half of the divisor rounds to the nearest value: 128 gives 65407 / 65535 = 0, and 129
    // gives 65662 / 65535 = 1. The largest product, 65535 * 255, still fits in 32 bits.
    if (depth == 16) return (v * 255 + 32767) / 65535;
    // The largest sample, 1, 3, 15 or 255, divides 255, so nothing is lost: a 4-bit 10 becomes 10
    // * 255 / 15 = 170.
    return v * 255 / ((1u << depth) - 1);
}

// The factors are odd, so within 256 entries no two share a red, a green or a blue, and a wrong
// index shows up as a wrong colour. Entry 3 is (111, 17, 39).
PngColor palette_entry(std::uint32_t i) { return {static_cast<std::uint16_t>(i * 37 % 256), static_cast<std::uint16_t>(i * 91 % 256), static_cast<std::uint16_t>(i * 13 % 256), 0}; }

// A PNG and the pixels it must decode to, both derived from the same samples, so that the
// expectation does not depend on a decoder.
struct Made {
    Bytes file;
    std::vector<Pixel32> expected;  // top row first
};

Made make(int color_type, int depth, bool interlaced, bool with_trns, std::uint32_t width = W, std::uint32_t height = H) {
    PngParts parts{.width = width, .height = height, .color_type = color_type, .bit_depth = depth, .interlaced = interlaced};
    const int channels = channels_of(color_type);
    const std::uint32_t palette_size = 1u << std::min(depth, 8);
    if (color_type == 3) {
        for (std::uint32_t i = 0; i < palette_size; ++i) parts.palette.push_back(palette_entry(i));
        if (with_trns) {
            for (std::uint32_t i = 0; i < (palette_size + 1) / 2; ++i) parts.palette_alpha.push_back(static_cast<std::uint8_t>(i * 100 % 256));
        }
    } else if (with_trns) {
        // The colour of pixel (0, 0) is transparent, wherever else it comes back.
        parts.transparent = PngColor{static_cast<std::uint16_t>(sample(0, 0, 0, depth)), static_cast<std::uint16_t>(sample(0, 0, 1, depth)),
                                    static_cast<std::uint16_t>(sample(0, 0, 2, depth)), static_cast<std::uint16_t>(sample(0, 0, 0, depth))};
    }
    Made made;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::size_t bits = std::size_t{width} * channels * depth;
        Bytes row((bits + 7) / 8, 0);
        std::size_t at = 0;
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint32_t raw[4];
            for (int c = 0; c < channels; ++c) {
                raw[c] = sample(x, y, c, depth);
                if (color_type == 3) raw[c] %= palette_size;
                if (depth == 16) {
                    row[at / 8] = static_cast<std::uint8_t>(raw[c] >> 8);
                    row[at / 8 + 1] = static_cast<std::uint8_t>(raw[c]);
                } else {
                    row[at / 8] |= static_cast<std::uint8_t>(raw[c] << (8 - depth - at % 8));
                }
                at += static_cast<std::size_t>(depth);
            }
            std::uint32_t r, g, b, a = 255;
            if (color_type == 3) {
                const PngColor c = palette_entry(raw[0]);
                r = c.red, g = c.green, b = c.blue;
                if (raw[0] < parts.palette_alpha.size()) a = parts.palette_alpha[raw[0]];
            } else if (color_type == 0 || color_type == 4) {
                r = g = b = to_8_bits(raw[0], depth);
                if (color_type == 4) a = to_8_bits(raw[1], depth);
                if (parts.transparent && raw[0] == parts.transparent->grey) a = 0;
            } else {
                r = to_8_bits(raw[0], depth), g = to_8_bits(raw[1], depth), b = to_8_bits(raw[2], depth);
                if (color_type == 6) a = to_8_bits(raw[3], depth);
                if (parts.transparent && raw[0] == parts.transparent->red && raw[1] == parts.transparent->green &&
                    raw[2] == parts.transparent->blue) {
                    a = 0;
                }
            }
            made.expected.push_back(a << 24 | r << 16 | g << 8 | b);
        }
        parts.rows.push_back(row);
    }
    made.file = encode_png_of(parts);
    return made;
}

using test::pixels_of;

// Runs through 52 files per decoder: 20 grey, 8 RGB, 16 palette, 4 grey with alpha and 4 RGB with
// alpha. The name built for each tells which combination failed.
TEST_P(ReadPng, ReadsEveryColourTypeAndBitDepthInterlacedOrNotWithTransparency) {
    struct Type {
        int color_type;
        std::vector<int> depths;
        bool trns;  // tRNS allowed
    };
    const Type types[] = {{0, {1, 2, 4, 8, 16}, true}, {2, {8, 16}, true}, {3, {1, 2, 4, 8}, true},
                          {4, {8, 16}, false}, {6, {8, 16}, false}};
    for (const Type& type : types) {
        for (const int depth : type.depths) {
            for (const bool interlaced : {false, true}) {
                for (const bool trns : {false, true}) {
                    // Types 4 and 6 carry their own alpha, and a tRNS chunk beside it makes the
                    // file one to refuse, which another test covers.
                    if (trns && !type.trns) continue;
                    const Made made = make(type.color_type, depth, interlaced, trns);
                    const std::string name = "type " + std::to_string(type.color_type) + ", " + std::to_string(depth) +
                                             " bits" + (interlaced ? ", interlaced" : "") + (trns ? ", tRNS" : "");
                    const Picture picture = GetParam().read(made.file, "p.png");
                    // A wrong size ends the test here, before the pixel lists are compared.
                    ASSERT_EQ(picture.width(), W) << name;
                    ASSERT_EQ(picture.height(), H) << name;
                    EXPECT_EQ(pixels_of(picture), made.expected) << name;
                    bool any_transparent = false;
                    // The flag is derived from the expected pixels rather than from trns, since a
                    // file without a tRNS chunk can have transparent pixels through its alpha
                    // channel.
                    for (const Pixel32 p : made.expected) any_transparent |= is_transparent(p);
                    EXPECT_EQ(picture.has_transparency(), any_transparent) << name;
                }
            }
        }
    }
}

// The CRC of a PNG chunk covers its type and data but not its length, so callers start at the
// type, 4 bytes into the chunk.
std::uint32_t crc_of(const Bytes& file, std::size_t from, std::size_t length) {
    return static_cast<std::uint32_t>(crc32(0, file.data() + from, static_cast<uInt>(length)));
}

void put_u32(Bytes& file, std::size_t at, std::uint32_t v) {
    // Most significant byte first, as PNG stores its lengths, sizes and CRCs. The four bytes must
    // already exist, as nothing is appended.
    for (int k = 0; k < 4; ++k) file[at + k] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
}

// A chunk of the given type and data, its length and CRC around them.
Bytes chunk_of(const char* type, const Bytes& data) {
    // The 12 bytes besides the data are the length, the type and the CRC, 4 each.
    Bytes chunk(12 + data.size());
    put_u32(chunk, 0, static_cast<std::uint32_t>(data.size()));
    std::copy(type, type + 4, chunk.begin() + 4);
    std::copy(data.begin(), data.end(), chunk.begin() + 8);
    // Has to follow both copies, since it reads the type and data from the chunk itself. For 3
    // bytes of data it covers bytes 4 to 10 and is stored at 11.
    put_u32(chunk, 8 + data.size(), crc_of(chunk, 4, 4 + data.size()));
    return chunk;
}

// The file with a chunk of the given type and data inserted behind IHDR.
Bytes with_chunk(Bytes file, const char* type, const Bytes& data) {
    const Bytes chunk = chunk_of(type, data);
    // The signature takes 8 bytes and the IHDR chunk 25 (4 length, 4 type, 13 data, 4 CRC), so the
    // next chunk starts at 33. Repeated calls therefore leave the chunk added last in front.
    file.insert(file.begin() + 33, chunk.begin(), chunk.end());
    return file;
}

// The file with its IHDR's width and height replaced, the CRC made right again.
Bytes with_size(Bytes file, std::uint32_t width, std::uint32_t height) {
    // Within the file the IHDR's type is at 12, its data at 16 and its CRC at 29, which covers 17
    // bytes: the type and 13 of data. The compressed pixels stay as they were, so they no longer
    // match the size announced.
    put_u32(file, 16, width);
    put_u32(file, 20, height);
    put_u32(file, 29, crc_of(file, 12, 17));
    return file;
}

Bytes zlib_of(const Bytes& raw) {
    // The variable goes in as the room available and comes back as the bytes used, so the buffer
    // is first made large enough for the worst case and then cut to the real length.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9);
    out.resize(size);
    return out;
}

// The chunks of a file between IHDR and IEND, each whole.
std::vector<Bytes> chunks_of(const Bytes& file) {
    std::vector<Bytes> chunks;
    // Steps from chunk to chunk by the stored lengths, so the file must be well formed. The
    // condition leaves room for the smallest chunk, 12 bytes without data.
    for (std::size_t at = 33; at + 12 <= file.size();) {
        const std::size_t length = std::size_t{file[at]} << 24 | std::size_t{file[at + 1]} << 16 |
                                   std::size_t{file[at + 2]} << 8 | file[at + 3];
        const auto begin = file.begin() + static_cast<std::ptrdiff_t>(at);
        if (!std::equal(begin + 4, begin + 8, "IEND")) chunks.emplace_back(begin, begin + static_cast<std::ptrdiff_t>(12 + length));
        at += 12 + length;
    }
    return chunks;
}

// A chunk's data.
Bytes data_of(const Bytes& chunk) { return Bytes(chunk.begin() + 8, chunk.end() - 4); }

// The file's signature and IHDR, then the given chunks, then IEND.
Bytes with_chunks_after_ihdr(const Bytes& file, const std::vector<Bytes>& chunks) {
    // The IHDR is taken over unchanged, so the new chunks have to suit its size and colour type.
    // An IEND is added even when the given chunks contain one; a case about a misplaced IEND thus
    // has two.
    Bytes out(file.begin(), file.begin() + 33);
    for (const Bytes& chunk : chunks) out.insert(out.end(), chunk.begin(), chunk.end());
    const Bytes iend = chunk_of("IEND", {});
    out.insert(out.end(), iend.begin(), iend.end());
    return out;
}

// A 1 x 1 grey PNG whose one IDAT holds `raw` compressed.
Bytes grey_pixel_png(const Bytes& raw) {
    // An 8-bit grey row of one pixel is 2 bytes, the filter type and the sample. The pixels made
    // for the larger picture are dropped, and raw alone decides whether there is too little or too
    // much data.
    return with_chunks_after_ihdr(with_size(make(0, 8, false, false).file, 1, 1), {chunk_of("IDAT", zlib_of(raw))});
}

std::string failure_of(const PngDecoder& decoder, const Bytes& file) {
    // The name given here is the one that the expected messages of the tests begin with.
    return test::refusal_of([&] { decoder.read(file, "hero.png"); });
}

// As libpng does, the IDAT chunks right after the one where the compressed data ends are
// skipped, whatever they hold; bytes after that end in its own chunk are damage, and so is an
// IDAT chunk after another chunk.
TEST_P(ReadPng, SkipsTheIdatChunksAfterTheOneWhereTheCompressedDataEnds) {
    const Made made = make(2, 8, false, false);
    const std::vector<Bytes> chunks = chunks_of(made.file);
    // An RGB file without tRNS has no other chunk between IHDR and IEND. The cases below also need
    // the compressed data in one piece, so that they can split it themselves.
    ASSERT_EQ(chunks.size(), 1u);
    const Bytes data = data_of(chunks[0]);
    ASSERT_GT(data.size(), 8u);
    // The cut comes after the 2-byte zlib header and 3 bytes of deflate data, so the stream runs
    // across the chunk border and the decoder has to carry its state over.
    const Bytes head(data.begin(), data.begin() + 5), tail(data.begin() + 5, data.end());
    const Bytes junk = {'j', 'u', 'n', 'k'};
    Bytes data_and_junk = data;
    data_and_junk.insert(data_and_junk.end(), junk.begin(), junk.end());
    Bytes tail_and_junk = tail;
    tail_and_junk.insert(tail_and_junk.end(), junk.begin(), junk.end());
    const Bytes idat = chunk_of("IDAT", data);
    struct Skipped {
        const char* name;
        std::vector<Bytes> chunks;
    };
    const Skipped skipped[] = {
        {"the data again", {idat, idat}},
        {"bytes that are no compressed data", {idat, chunk_of("IDAT", junk), chunk_of("IDAT", junk)}},
        {"the data over two chunks, then more", {chunk_of("IDAT", head), chunk_of("IDAT", tail), chunk_of("IDAT", junk)}},
        {"an empty chunk", {idat, chunk_of("IDAT", {})}},
    };
    // Each list holds the complete compressed data before the surplus chunks, so the pixels must
    // be the same as for the plain file.
    for (const Skipped& c : skipped) {
        EXPECT_EQ(pixels_of(GetParam().read(with_chunks_after_ihdr(made.file, c.chunks), "p.png")), made.expected)
            << c.name;
    }
    const std::string extra = "Error : hero.png is a damaged PNG (IDAT: Extra compressed data)\n";
    // The surplus bytes share a chunk with the end of the data, first in a single IDAT and then in
    // the second of two. Each chunk's CRC is right, so the refusal comes from the surplus itself.
    EXPECT_EQ(failure_of(GetParam(), with_chunks_after_ihdr(made.file, {chunk_of("IDAT", data_and_junk)})), extra);
    EXPECT_EQ(failure_of(GetParam(), with_chunks_after_ihdr(made.file, {chunk_of("IDAT", head),
                                                                        chunk_of("IDAT", tail_and_junk)})),
              extra);
    // The tEXt chunk ends the run of IDAT chunks, so the same repeated data that is skipped above
    // is refused here.
    EXPECT_EQ(failure_of(GetParam(), with_chunks_after_ihdr(made.file, {idat, chunk_of("tEXt", {'a', 0, 'b'}), idat})),
              "Error : hero.png is a damaged PNG (IDAT: ..Too many IDATs found)\n");
}

// Before IHDR an ancillary chunk is skipped, as libpng skips it; the signature's first four
// bytes right and the rest changed is libpng's mark of a file sent as text.
TEST_P(ReadPng, SkipsAncillaryChunksBeforeIhdrAndRefusesTheOthers) {
    const Made made = make(2, 8, false, false);
    const Bytes signature(made.file.begin(), made.file.begin() + 8), rest(made.file.begin() + 8, made.file.end());
    // Puts chunks between the 8-byte signature and the IHDR, leaving everything from the IHDR on
    // as it was.
    const auto before_ihdr = [&](const std::vector<Bytes>& chunks) {
        Bytes file = signature;
        for (const Bytes& chunk : chunks) file.insert(file.end(), chunk.begin(), chunk.end());
        file.insert(file.end(), rest.begin(), rest.end());
        return file;
    };
    const Bytes text = chunk_of("tEXt", {'a', 0, 'b'});
    EXPECT_EQ(pixels_of(GetParam().read(before_ihdr({text, text}), "p.png")), made.expected);
    struct Case {
        const char* name;
        Bytes file;
        const char* reason;
    };
    Bytes text_sent_as_text = made.file;
    text_sent_as_text[4] = '\n';  // "\r\n" become "\n\n"
    const Case cases[] = {
        {"IDAT before IHDR", before_ihdr({chunks_of(made.file).at(0)}), "IDAT: Missing IHDR before IDAT"},
        {"IEND before IHDR", before_ihdr({chunk_of("IEND", {})}), "IEND: out of place"},
        {"PLTE before IHDR", before_ihdr({chunk_of("PLTE", {1, 2, 3})}), "PLTE: missing IHDR"},
        {"an unknown critical chunk before IHDR", before_ihdr({chunk_of("ABCD", {})}), "ABCD: unhandled critical chunk"},
        {"the signature's line ends changed", text_sent_as_text, "PNG file corrupted by ASCII conversion"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failure_of(GetParam(), c.file), std::string("Error : hero.png is a damaged PNG (") + c.reason + ")\n")
            << c.name;
    }
}

// A grey or RGB key is compared in the bits of the depth alone, as libpng compares it: bits
// above them change nothing.
TEST_P(ReadPng, ComparesOnlyTheBitsOfTheDepthOfAKey) {
    for (const auto& [color_type, depth] : {std::pair{0, 4}, std::pair{0, 8}, std::pair{2, 8}}) {
        const Made made = make(color_type, depth, false, true);
        std::vector<Bytes> chunks = chunks_of(made.file);
        // Confirms the order that the indices below rely on: chunk 0 is replaced as the key, chunk
        // 1 carries the pixels.
        ASSERT_EQ(chunks.size(), 2u);  // tRNS, IDAT
        Bytes key = data_of(chunks[0]);
        // Key values are 16 bits each, high byte first, so a step of 2 visits the high bytes and
        // sets bit 15 of every value.
        for (std::size_t s = 0; s < key.size(); s += 2) key[s] |= 0x80;  // above 8 bits and any lower depth
        // Bit 4 is the lowest one above a 4-bit sample. The grey key 0x0000 becomes 0x8010, whose
        // low 4 bits are still 0 and still match.
        if (depth == 4) key[1] |= 0x10;
        chunks[0] = chunk_of("tRNS", key);
        const Picture picture = GetParam().read(with_chunks_after_ihdr(made.file, chunks), "p.png");
        EXPECT_EQ(pixels_of(picture), made.expected) << "type " << color_type << ", " << depth << " bits";
        // Pixel (0, 0) has the key's colour, so a decoder that compared all 16 bits would find no
        // transparent pixel and fail here as well.
        EXPECT_TRUE(picture.has_transparency()) << "type " << color_type << ", " << depth << " bits";
    }
}

// The chunks libpng reads itself (PLTE, tRNS, IHDR and IEND) in the wrong place, twice or
// where the colour type has no use for them: refused, with libpng's words, what it would only
// warn of included.
TEST_P(ReadPng, RefusesChunksThatLibpngRefusesWithItsWords) {
    const Made palette = make(3, 2, false, false), grey = make(0, 8, false, false), rgb = make(2, 8, false, false),
               grey_alpha = make(4, 8, false, false);
    const std::vector<Bytes> palette_chunks = chunks_of(palette.file);  // PLTE, IDAT
    ASSERT_EQ(palette_chunks.size(), 2u);
    const Bytes& plte = palette_chunks[0];
    const Bytes& palette_idat = palette_chunks[1];
    const Bytes grey_idat = chunks_of(grey.file).at(0), rgb_idat = chunks_of(rgb.file).at(0);
    const Bytes entry_alpha = chunk_of("tRNS", {0, 128});
    const Bytes grey_key = chunk_of("tRNS", {0, 10}), rgb_key = chunk_of("tRNS", {0, 10, 0, 20, 0, 30});
    // Compressed data whose stream never ends: every row, but no end of the data after them.
    Bytes unfinished = data_of(rgb_idat);
    unfinished.resize(unfinished.size() - 4);  // the Adler-32 of the rows
    // A 20 x 20 grey picture, black but for its first row and its 16th, which repeats the first
    // 315 bytes back, in compressed data whose header names a window of 256 bytes.
    const Made grey_20 = {with_size(grey.file, 20, 20), {}};
    Bytes far_back = [] {
        Bytes rows(20 * 21, 0);
        for (std::size_t i = 1; i < 21; ++i) rows[i] = static_cast<std::uint8_t>(i * 37 + 11);
        std::copy(rows.begin(), rows.begin() + 21, rows.begin() + 15 * 21);
        return zlib_of(rows);
    }();
    far_back[0] = 0x08;  // a window of 256 bytes
    far_back[1] = 0x1D;  // the header's check bits for it
    const auto bad_crc_idat_of = [](const Bytes& data) {
        Bytes idat = chunk_of("IDAT", data);
        idat.back() ^= 0x01;
        return idat;
    };
    struct Case {
        const char* name;
        const Made& made;
        std::vector<Bytes> chunks;
        const char* reason;
    };
    const Case cases[] = {
        {"a second PLTE", palette, {plte, plte, palette_idat}, "PLTE: duplicate"},
        {"a PLTE after the pixels", palette, {plte, palette_idat, plte}, "PLTE: duplicate"},
        {"a PLTE after the pixels of a picture without one", rgb, {rgb_idat, plte}, "PLTE: out of place"},
        {"a PLTE in a grey picture", grey, {plte, grey_idat}, "PLTE: ignored in grayscale PNG"},
        {"an empty PLTE", rgb, {chunk_of("PLTE", {}), rgb_idat}, "Invalid palette"},
        {"a PLTE after the tRNS", rgb, {rgb_key, plte, rgb_idat}, "PLTE: tRNS must be after"},
        {"a second tRNS", grey, {grey_key, grey_key, grey_idat}, "tRNS: duplicate"},
        {"a tRNS after the pixels", grey, {grey_idat, grey_key}, "tRNS: out of place"},
        {"a palette's tRNS before its PLTE", palette, {entry_alpha, plte, palette_idat}, "tRNS: out of place"},
        {"an empty tRNS of a palette", palette, {plte, chunk_of("tRNS", {}), palette_idat}, "tRNS: invalid"},
        {"a tRNS with an alpha channel", grey_alpha, {grey_key, chunks_of(grey_alpha.file).at(0)},
         "tRNS: invalid with alpha channel"},
        {"a second IHDR", rgb, {Bytes(rgb.file.begin() + 8, rgb.file.begin() + 33), rgb_idat}, "IHDR: out of place"},
        {"IEND before the pixels", rgb, {chunk_of("IEND", {}), rgb_idat}, "IEND: out of place"},
        {"data in IEND", rgb, {rgb_idat, chunk_of("IEND", {1})}, "IEND: invalid"},
        {"compressed data that never ends", rgb, {chunk_of("IDAT", unfinished)}, "Not enough image data"},
        // Compressed data that ends before the rows do, in a chunk of a wrong CRC: ending inside
        // a row, it is refused before the CRC is read; ending where the first row does, the CRC
        // is read first, as libpng reads on for the next row.
        {"compressed data that ends inside the first row", rgb, {bad_crc_idat_of(zlib_of(Bytes(33, 0)))},
         "Not enough image data"},
        {"compressed data that ends with the first row", rgb, {bad_crc_idat_of(zlib_of(Bytes(34, 0)))}, "IDAT: CRC error"},
        {"compressed data that ends with the first row, an IDAT after it", rgb,
         {chunk_of("IDAT", zlib_of(Bytes(34, 0))), chunk_of("IDAT", {0})}, "IDAT: Extra compressed data"},
        {"compressed data that ends with the first row, IEND after it", rgb, {chunk_of("IDAT", zlib_of(Bytes(34, 0)))},
         "Not enough image data"},
        // A zlib header of a window of 64 KiB (whose check bits are wrong too), which libpng
        // judges before zlib does.
        {"compressed data of a window above 32 KiB", rgb, {chunk_of("IDAT", {0x88, 0x00, 0x03, 0x00})},
         "IDAT: invalid window size (libpng)"},
        {"a distance past the window the zlib header names", grey_20, {chunk_of("IDAT", far_back)},
         "IDAT: invalid distance too far back"},
        // A zlib header asking for a preset dictionary (FDICT), for which zlib has no message.
        {"compressed data that needs a dictionary", rgb, {chunk_of("IDAT", {0x78, 0xBB, 0, 0, 0, 1, 0x03, 0x00})},
         "IDAT: missing LZ dictionary"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failure_of(GetParam(), with_chunks_after_ihdr(c.made.file, c.chunks)),
                  std::string("Error : hero.png is a damaged PNG (") + c.reason + ")\n")
            << c.name;
    }
}


// A file with alpha whose pixels are all at 128 or above has no transparent pixel; one pixel
// at 127 makes it transparent, wherever it is and in whichever pass of an interlaced file.
TEST_P(ReadPng, HasTransparencyOnlyWhereAPixelIsBelow128) {
    constexpr std::uint32_t w = 9, h = 7;
    for (const bool interlaced : {false, true}) {
        for (const int clear_at : {-1, 0, 40, static_cast<int>(w * h) - 1}) {
            for (const int color_type : {6, 4, 3}) {
                test::PngParts parts;
                parts.width = w, parts.height = h, parts.color_type = color_type, parts.interlaced = interlaced;
                if (color_type == 3) {
                    parts.palette = {{10, 20, 30, 0}, {40, 50, 60, 0}};
                    parts.palette_alpha = {128, 255};
                }
                for (std::uint32_t y = 0; y < h; ++y) {
                    Bytes row;
                    for (std::uint32_t x = 0; x < w; ++x) {
                        const bool clear = static_cast<int>(y * w + x) == clear_at;
                        const auto alpha = static_cast<std::uint8_t>(clear ? 127 : 128 + (x * 7 + y) % 128);
                        if (color_type == 6) row.insert(row.end(), {200, 100, 50, alpha});
                        if (color_type == 4) row.insert(row.end(), {90, alpha});
                        if (color_type == 3) row.push_back((x + y) % 2 == 0 ? 0 : 1);
                    }
                    parts.rows.push_back(row);
                }
                if (color_type == 3 && clear_at >= 0) parts.palette_alpha[1] = 127;
                const Picture picture = GetParam().read(test::encode_png_of(parts), "a.png");
                EXPECT_EQ(picture.has_transparency(), clear_at >= 0)
                    << "type " << color_type << (interlaced ? ", interlaced" : "") << ", clear at " << clear_at;
            }
        }
    }
}
TEST_P(ReadPng, RefusesDamagedTruncatedOversizedAndBombFilesWithTheirMessage) {
    const Bytes good = make(6, 8, false, false).file;
    Bytes bad_crc = good;
    bad_crc[good.size() - 13] ^= 0x01;  // the IDAT's CRC, in front of the 12 bytes of IEND
    Bytes bad_ihdr_crc = good;
    bad_ihdr_crc[29] ^= 0x01;
    auto cut = [&](std::size_t size) { return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size)); };
    Bytes bomb_raw(10'000'000, 0);  // a 1 x 1 picture needs 2 bytes of it
    struct Case {
        const char* name;
        Bytes file;
        std::string message;
    };
    const Case cases[] = {
        {"a bad CRC in IDAT", bad_crc, "Error : hero.png is a damaged PNG (IDAT: CRC error)\n"},
        {"a bad CRC in IHDR", bad_ihdr_crc, "Error : hero.png is a damaged PNG (IHDR: CRC error)\n"},
        {"a bad CRC in an ancillary chunk", [&] {
             Bytes f = with_chunk(good, "tEXt", {'a', 0, 'b'});
             f[33 + 12] ^= 0x01;
             return f;
         }(),
         "Error : hero.png is a damaged PNG (tEXt: CRC error)\n"},
        {"the signature alone", cut(8), "Error : hero.png is truncated (the PNG ends after 8 bytes)\n"},
        {"cut inside IHDR", cut(20), "Error : hero.png is truncated (the PNG ends after 20 bytes)\n"},
        // Its length is judged before its data is read: a length other than 13 is named, however
        // short the file.
        {"an IHDR of 125 bytes in a file of 40", [&] {
             Bytes f = good;
             f[11] = 125;
             f.resize(40);
             return f;
         }(),
         "Error : hero.png is a damaged PNG (IHDR: invalid)\n"},
        {"cut inside IDAT", cut(good.size() - 30),
         "Error : hero.png is truncated (the PNG ends after " + std::to_string(good.size() - 30) + " bytes)\n"},
        {"no IEND", cut(good.size() - 12),
         "Error : hero.png is truncated (the PNG ends after " + std::to_string(good.size() - 12) + " bytes)\n"},
        {"wider than a texture", with_size(good, 65536, 1),
         "Error : hero.png is too large (65536 x 1 pixels, at most 65535 a side and 268435456 in all)\n"},
        {"more pixels than the limit", with_size(good, 16385, 16384),
         "Error : hero.png is too large (16385 x 16384 pixels, at most 65535 a side and 268435456 in all)\n"},
        {"a side above 2^31", with_size(good, 0x80000000u, 1),
         "Error : hero.png is too large (2147483648 x 1 pixels, at most 65535 a side and 268435456 in all)\n"},
        {"16384 x 16384 announced by a small file", with_size(good, 16384, 16384),
         "Error : hero.png is truncated (" + std::to_string(good.size()) +
             " bytes of PNG cannot hold 16384 x 16384 pixels)\n"},
        {"zero width", with_size(good, 0, 7), "Error : hero.png is a damaged PNG (Invalid IHDR data)\n"},
        {"compressed data far beyond the last row", grey_pixel_png(bomb_raw),
         "Error : hero.png is a damaged PNG (IDAT: Too much image data)\n"},
        {"the compressed data damaged", [&] {
             Bytes f = good;
             f[good.size() - 20] ^= 0x01;
             put_u32(f, good.size() - 16, crc_of(f, 37, good.size() - 16 - 37));
             return f;
         }(),
         "Error : hero.png is a damaged PNG (IDAT: incorrect data check)\n"},
        {"too little compressed data", grey_pixel_png({0}), "Error : hero.png is a damaged PNG (Not enough image data)\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(failure_of(GetParam(), c.file), c.message) << c.name;
}

// Compressed data that inflates far past the last row (64 MiB of zeros for a picture of 2
// bytes) is refused at the first byte too many, whatever follows it: its end cut off, a wrong
// check value, a wrong CRC, the file cut short. Each decoder says what the own decoder, which
// stops there, says; libpng, left alone, inflated all of it first and then named whatever it
// met at the end. Sound files whose skipped IDAT chunks hold more than a few bytes are read.
TEST_P(ReadPng, RefusesDataPastTheLastRowAtTheFirstByteTooMany) {
    static const Bytes bomb = zlib_of(Bytes(64u << 20, 0));
    const Bytes pixel = with_size(make(0, 8, false, false).file, 1, 1);
    Bytes interlaced_pixel = pixel;
    interlaced_pixel[28] = 1;
    put_u32(interlaced_pixel, 29, crc_of(interlaced_pixel, 12, 17));
    const auto idat_of = [](const Bytes& data) { return chunk_of("IDAT", data); };
    const auto pieces_of = [&](const Bytes& data, std::size_t count) {
        std::vector<Bytes> chunks;
        const std::size_t step = data.size() / count + 1;
        for (std::size_t at = 0; at < data.size(); at += step) {
            chunks.push_back(idat_of(Bytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                                           data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), at + step)))));
        }
        return chunks;
    };
    Bytes bad_check = bomb;
    bad_check.back() ^= 0x01;
    Bytes bad_crc = idat_of(bomb);
    bad_crc.back() ^= 0x01;
    const Bytes whole = with_chunks_after_ihdr(pixel, {idat_of(bomb)});
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
    const std::string too_much = "Error : hero.png is a damaged PNG (IDAT: Too much image data)\n";
    struct Case {
        const char* name;
        Bytes file;
        std::string message;
    };
    const Case cases[] = {
        {"in one chunk", whole, too_much},
        {"over 16 chunks", with_chunks_after_ihdr(pixel, pieces_of(bomb, 16)), too_much},
        {"interlaced", with_chunks_after_ihdr(interlaced_pixel, {idat_of(bomb)}), too_much},
        {"its end cut off", with_chunks_after_ihdr(pixel, {idat_of(Bytes(bomb.begin(), bomb.begin() + 20000))}), too_much},
        {"a wrong check value", with_chunks_after_ihdr(pixel, {idat_of(bad_check)}), too_much},
        {"a wrong CRC", with_chunks_after_ihdr(pixel, {bad_crc}), "Error : hero.png is a damaged PNG (IDAT: CRC error)\n"},
        {"the file cut inside it", cut,
         "Error : hero.png is truncated (the PNG ends after " + std::to_string(cut.size()) + " bytes)\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(failure_of(GetParam(), c.file), c.message) << c.name;

    const Made made = make(2, 8, true, false);
    const Bytes data = data_of(chunks_of(made.file)[0]);
    const Bytes junk(5000, 'j');
    std::vector<Bytes> split_then_junk = pieces_of(data, 3);
    split_then_junk.push_back(idat_of(junk));
    const std::vector<Bytes> sound[] = {{idat_of(data), idat_of(junk)}, split_then_junk, {idat_of(data), idat_of(bomb)}};
    for (const std::vector<Bytes>& chunks : sound) {
        EXPECT_EQ(pixels_of(GetParam().read(with_chunks_after_ihdr(made.file, chunks), "p.png")), made.expected);
    }
}

TEST_P(ReadPng, TakesValuesAsStoredAndSkipsAncillaryChunks) {
    const Made made = make(2, 8, false, false);
    // Gamma 1.0 and an sRGB intent would change nothing in a reader that applied them; a
    // text chunk that decompresses to 20 MB must not be decompressed at all.
    const Bytes gamma = {0x00, 0x01, 0x86, 0xA0};  // 100000: gamma 1.0
    const Bytes text = [] {
        Bytes t = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
        const Bytes z = zlib_of(Bytes(20'000'000, 'x'));
        t.insert(t.end(), z.begin(), z.end());
        return t;
    }();
    const Bytes file = with_chunk(with_chunk(with_chunk(made.file, "gAMA", gamma), "zTXt", text), "prVt", {1, 2, 3});
    EXPECT_EQ(pixels_of(GetParam().read(file, "p.png")), made.expected);
}

// The own decoder with its rows unfiltered on a thread beside the inflation, whatever the
// picture's size (from 0 bytes of rows on), against the same decoder without one: every kind
// of picture, small and tall enough for the ring of rows to wrap many times, whole and damaged
// late (a bad filter byte, a flipped byte of compressed data, a bad CRC, a wrong check value,
// cut short), with the same pixels, indices and words.
TEST(OwnPngDecoder, GivesTheSamePixelsAndWordsWithItsRowsUnfilteredOnAThread) {
    const PngDecoding threaded{.pipelined_from = 0}, alone{.pipelined_from = ~std::uint64_t{0}};
    const auto outcome = [](const Bytes& file, const PngDecoding& how) {
        return test::refusal_of([&] {
            const Picture picture = decode_png(file, "p.png", how);
            const std::vector<Pixel32> pixels = pixels_of(picture);
            const PictureRead indexed = decode_png_keeping_indices(file, "p.png", how);
            std::string indices;
            if (indexed.indexed) indices.assign(indexed.indexed->indices.begin(), indexed.indexed->indices.end());
            throw Error::plain(Reason::none, std::to_string(picture.width()) + "x" + std::to_string(picture.height()) +
                                   (picture.has_transparency() ? " transparent " : " opaque ") +
                                   std::to_string(crc32(0, reinterpret_cast<const Bytef*>(pixels.data()),
                                                        static_cast<uInt>(4 * pixels.size()))) +
                                   " indices " +
                                   std::to_string(crc32(0, reinterpret_cast<const Bytef*>(indices.data()),
                                                        static_cast<uInt>(indices.size()))));
        });
    };
    // The file with its IDAT chunks' data inflated, changed by `change` and compressed again
    // into one IDAT chunk.
    const auto with_rows = [](const Bytes& file, const auto& change) {
        std::vector<Bytes> chunks;
        Bytes data;
        for (const Bytes& chunk : chunks_of(file)) {
            if (!std::equal(chunk.begin() + 4, chunk.begin() + 8, "IDAT")) {
                chunks.push_back(chunk);
                continue;
            }
            const Bytes piece = data_of(chunk);
            data.insert(data.end(), piece.begin(), piece.end());
        }
        Bytes rows(std::size_t{1} << 20);
        uLongf length = static_cast<uLongf>(rows.size());
        EXPECT_EQ(uncompress(rows.data(), &length, data.data(), static_cast<uLong>(data.size())), Z_OK);
        rows.resize(length);
        change(rows);
        chunks.push_back(chunk_of("IDAT", zlib_of(rows)));
        return with_chunks_after_ihdr(file, chunks);
    };
    struct Kind {
        int color_type, depth;
        bool interlaced, trns;
    };
    const Kind kinds[] = {{0, 1, false, false}, {0, 4, true, true},  {0, 16, false, true}, {2, 8, false, false},
                          {2, 8, true, true},   {2, 16, false, false}, {3, 2, false, true}, {3, 8, true, false},
                          {4, 8, false, false}, {4, 16, true, false},  {6, 8, false, false}, {6, 8, true, false},
                          {6, 16, false, false}};
    struct Side {
        std::uint32_t width, height;
    };
    int compared = 0;
    for (const Kind& kind : kinds) {
        for (const Side side : {Side{W, H}, Side{37, 300}}) {
            const Made made = make(kind.color_type, kind.depth, kind.interlaced, kind.trns, side.width, side.height);
            const std::string name = "type " + std::to_string(kind.color_type) + ", " + std::to_string(kind.depth) +
                                     " bits" + (kind.interlaced ? ", interlaced" : "") + (kind.trns ? ", tRNS" : "") +
                                     ", " + std::to_string(side.width) + " x " + std::to_string(side.height);
            const Picture picture = decode_png(made.file, "p.png", threaded);
            EXPECT_EQ(pixels_of(picture), made.expected) << name;
            bool transparent = false;
            for (const Pixel32 p : made.expected) transparent |= is_transparent(p);
            EXPECT_EQ(picture.has_transparency(), transparent) << name;
            // The last row of the picture, or of Adam7's last pass, is a whole row of the picture.
            const std::size_t stride = 1 + (std::size_t{side.width} * channels_of(kind.color_type) * kind.depth + 7) / 8;
            const Bytes bad_filter = with_rows(made.file, [&](Bytes& rows) { rows[rows.size() - stride] = 5; });
            EXPECT_NE(outcome(bad_filter, alone).find("(bad adaptive filter value)"), std::string::npos) << name;
            // The data of the last IDAT chunk, which IEND follows.
            const std::size_t idat = made.file.size() - 12 - chunks_of(made.file).back().size() + 8;
            Bytes flipped = made.file;
            flipped[idat + (made.file.size() - 12 - idat) * 3 / 4] ^= 0x5A;
            const Bytes cut(made.file.begin(), made.file.end() - static_cast<std::ptrdiff_t>(made.file.size() - idat) / 3);
            Bytes bad_crc = made.file;
            bad_crc[made.file.size() - 13] ^= 1;
            // The last byte of the compressed data is the check value's: the sum of the rows is
            // found wrong before the chunk's CRC.
            Bytes bad_check = made.file;
            bad_check[made.file.size() - 17] ^= 1;
            EXPECT_NE(outcome(bad_check, alone).find("(IDAT: incorrect data check)"), std::string::npos) << name;
            EXPECT_NE(outcome(bad_check, threaded).find("(IDAT: incorrect data check)"), std::string::npos) << name;
            using Case = std::pair<const char*, const Bytes*>;
            for (const auto& [what, file] : {Case{"whole", &made.file}, Case{"bad filter", &bad_filter},
                                             Case{"flipped", &flipped}, Case{"cut", &cut},
                                             Case{"bad CRC", &bad_crc}, Case{"bad check value", &bad_check}}) {
                EXPECT_EQ(outcome(*file, threaded), outcome(*file, alone)) << name << ", " << what;
                ++compared;
            }
        }
    }
    EXPECT_EQ(compared, 156);
}

#ifndef PALTEX_NO_LIBPNG
// What a decoder gives for a file: its pixels and whether it saw transparency, or its message.
std::string outcome_of(Picture (*read)(std::span<const std::uint8_t>, std::string_view), const Bytes& file) {
    std::string outcome = test::refusal_of([&] {
        const Picture picture = read(file, "shipped.png");
        throw Error::plain(Reason::none, std::to_string(picture.width()) + "x" + std::to_string(picture.height()) +
                    (picture.has_transparency() ? " transparent " : " opaque ") +
                    std::to_string(crc32(0, reinterpret_cast<const Bytef*>(pixels_of(picture).data()),
                                         static_cast<uInt>(4 * picture.pixel_count()))));
    });
    return outcome;
}

std::string indices_of(const Bytes& file, PictureRead (*read)(std::span<const std::uint8_t>, std::string_view)) {
    return test::refusal_of([&] {
        const PictureRead read_back = read(file, "shipped.png");
        if (!read_back.indexed) throw Error::plain(Reason::none, "no indices");
        const IndexedPixels& indexed = *read_back.indexed;
        throw Error::plain(Reason::none, std::to_string(indexed.palette.size()) + " entries " +
                    std::to_string(crc32(0, indexed.indices.data(), static_cast<uInt>(indexed.indices.size()))) + " " +
                    std::to_string(crc32(0, reinterpret_cast<const Bytef*>(indexed.palette.data()),
                                         static_cast<uInt>(4 * indexed.palette.size()))));
    });
}

// Every PNG the tests and the fuzz corpus ship, whole and cut short: paltex's own decoder
// against libpng's.
TEST(OwnPngDecoder, ReadsEveryShippedPngAsLibpngDoes) {
    int compared = 0;
    for (const char* folder : {PALTEX_TEST_DATA, PALTEX_CORPUS "/picture", PALTEX_CORPUS "/forced"}) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            std::ifstream in(entry.path(), std::ios::binary);
            const Bytes whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (whole.size() < 8 || std::memcmp(whole.data(), PNG_SIGNATURE, 8) != 0) continue;
            for (const std::size_t size : {whole.size(), whole.size() - whole.size() / 3, std::size_t{40}}) {
                const Bytes file(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(std::min(size, whole.size())));
                const std::string what = entry.path().filename().string() + " in " + std::to_string(file.size()) + " bytes";
                EXPECT_EQ(outcome_of(decode_png, file), outcome_of(libpng_read_png, file)) << what;
                EXPECT_EQ(indices_of(file, decode_png_keeping_indices), indices_of(file, libpng_read_png_keeping_indices)) << what;
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 30);
}
#endif

// rounding16.png (tests/data/make_rounding_png.py): 16-bit samples that are not multiples of
// 257, rows unfiltered. Each decoder rounds them to 8 bits as libpng's png_set_scale_16 does,
// where cutting them (v >> 8) gives other bytes for every one.
TEST_P(ReadPng, RoundsSixteenBitSamplesThatAreNotMultiplesOf257) {
    std::ifstream in(PALTEX_TEST_DATA "/rounding16.png", std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(file.size(), 33u);
    const std::uint32_t width = read_u32_big_endian(file.data() + 16), height = read_u32_big_endian(file.data() + 20);
    ASSERT_EQ(file[24], 16);  // bit depth
    ASSERT_EQ(file[25], 6);   // RGBA
    const std::vector<Bytes> chunks = chunks_of(file);
    ASSERT_EQ(chunks.size(), 1u);  // IDAT alone between IHDR and IEND
    const Bytes compressed = data_of(chunks[0]);
    const std::size_t row = 1 + 8 * std::size_t{width};
    Bytes rows(row * height);
    uLongf size = static_cast<uLongf>(rows.size());
    ASSERT_EQ(uncompress(rows.data(), &size, compressed.data(), static_cast<uLong>(compressed.size())), Z_OK);
    ASSERT_EQ(size, rows.size());
    std::vector<Pixel32> rounded;
    int differing = 0, samples = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        ASSERT_EQ(rows[y * row], 0) << "row " << y << " is filtered";
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint32_t channel[4];
            for (int c = 0; c < 4; ++c) {
                const std::uint8_t* at = rows.data() + y * row + 1 + 8 * x + 2 * c;
                const std::uint32_t v = std::uint32_t{at[0]} << 8 | at[1];
                channel[c] = to_8_bits(v, 16);
                differing += channel[c] != v >> 8;
                ++samples;
            }
            rounded.push_back(channel[3] << 24 | channel[0] << 16 | channel[1] << 8 | channel[2]);
        }
    }
    EXPECT_EQ(differing, samples);  // the fixture tells rounding from cutting in every sample
    EXPECT_EQ(pixels_of(GetParam().read(file, "rounding16.png")), rounded);
}

#ifdef PALTEX_NO_LIBPNG
INSTANTIATE_TEST_SUITE_P(Decoders, ReadPng, ::testing::Values(PngDecoder{"own", decode_png}),
                         [](const auto& test_info) { return std::string(test_info.param.name); });
#else
INSTANTIATE_TEST_SUITE_P(Decoders, ReadPng,
                         ::testing::Values(PngDecoder{"libpng", libpng_read_png}, PngDecoder{"own", decode_png}),
                         [](const auto& test_info) { return std::string(test_info.param.name); });
#endif

}  // namespace
}  // namespace paltex::test
