// The TGA kinds beyond the uncompressed 32-bit file: each gives the texture of the same
// picture stored as that file, and each kind's faults are refused with their message.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "color/pixel_rows.hpp"
#include "convert/build_palette.hpp"
#include "convert/pipeline.hpp"
#include "convert/write_texture.hpp"
#include "error.hpp"
#include "image/tga.hpp"
#include "support/tga_builder.hpp"
#include "support/reader_checks.hpp"

namespace paltex::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A pixel whose channels are 5-bit values widened, so that 15- and 16-bit files hold it exactly.
Pixel32 exact(std::uint32_t red5, std::uint32_t green5, std::uint32_t blue5, bool opaque_pixel = true) {
    // A transparent pixel keeps its colour and has alpha 0: exact(31, 0, 0, false) is red with a
    // zero top byte. The channels sit as alpha, red, green, blue from the top byte down, which
    // store() relies on when it takes the bytes off from the low end.
    return (opaque_pixel ? 0xFF000000u : 0u) | widen_channel(red5) << 16 | widen_channel(green5) << 8 |
           widen_channel(blue5);
}

// 7 x 3, top row first, with runs that cross row ends and colours that come back.
std::vector<Pixel32> sample(bool transparent) {
    const Pixel32 a = exact(31, 0, 0), b = exact(0, 31, 0), c = exact(3, 17, 30), d = exact(16, 16, 16);
    // The last colour is black either way and differs in its alpha alone, so a kind without alpha
    // gets an opaque black pixel where the other kinds get a transparent one.
    const Pixel32 t = transparent ? exact(0, 0, 0, false) : exact(0, 0, 0);
    return {a, a, a, b, c, c, c,  //
            c, c, d, t, t, a, b,  //
            b, b, b, b, d, d, t};
}

// A grey picture of 7 x 3; with alpha, some pixels transparent.
std::vector<Pixel32> grey_sample(bool transparent) {
    std::vector<Pixel32> pixels;
    for (std::uint32_t i = 0; i < 21; ++i) {
        // The levels are 0 for pixels 0 to 7, 200 for 8 to 10, then 132 up to 240 in steps of 12.
        // The largest, 20 * 12 = 240, still fits a byte, and the product with 0x010101 copies the
        // level into the three colour channels without a carry.
        const std::uint32_t g = i < 8 ? 0 : i < 11 ? 200 : i * 12;
        // Pixels 1, 6, 11 and 16 get alpha 0x20 and not 0, so that a grey file's alpha byte must
        // be carried over and judged, not just tested for zero.
        const std::uint32_t alpha = transparent && i % 5 == 1 ? 0x20 : 0xFF;
        pixels.push_back(alpha << 24 | g * 0x010101u);
    }
    return pixels;
}

// The stored bytes of one pixel: 32 BGRA, 24 BGR, 16 or 15 a word arrrrrgg gggbbbbb.
void store(Bytes& out, Pixel32 p, int bits) {
    if (bits == 15 || bits == 16) {
        // The channels are taken out one by one because the two 15-bit layouts differ: a texture
        // colour has red in its low bits, a TGA word has blue there. Opaque red becomes 31 << 10 |
        // 0x8000 = 0xFC00 and is stored as the bytes 00 FC. Bit 15 is set for opaque pixels at
        // depth 15 too, where it must have no effect on what is read.
        const Color15 c = to_color15(p);
        const std::uint32_t word = static_cast<std::uint32_t>(blue_of(c) | green_of(c) << 5 | red_of(c) << 10) |
                                   (is_transparent(p) ? 0u : 0x8000u);
        out.push_back(static_cast<std::uint8_t>(word));
        out.push_back(static_cast<std::uint8_t>(word >> 8));
        return;
    }
    // Taking bytes from the low end gives blue, green, red and then alpha. At 24 bits the loop
    // stops after three and the alpha is lost, so a picture stored that way has to be opaque if it
    // is to come back the same.
    for (int k = 0; k < bits / 8; ++k) out.push_back(static_cast<std::uint8_t>(p >> (8 * k)));
}

// One storage form of a picture. The fields must agree with each other: transparent decides which
// sample is stored, so it may be true only where the depth, map entries and descriptor let alpha
// through. A 16-bit kind needs descriptor bit 0 for that. Kinds without a colour map leave
// map_bits and map_first at 0.
struct Kind {
    const char* name;
    std::uint8_t image_type;
    std::uint8_t depth;
    std::uint8_t map_bits;     // colour-mapped kinds
    std::uint16_t map_first;   // colour-mapped kinds
    std::uint8_t descriptor;   // alpha bits and origin
    bool grey;
    bool transparent;          // the kind holds alpha
};

// The picture (top row first, w x h) stored as a TGA of the given kind.
Bytes stored_as(const Kind& kind, const std::vector<Pixel32>& top_first, std::uint16_t w = 7, std::uint16_t h = 3) {
    // The rows in the order of the descriptor: bottom first unless bit 5, right to left with bit 4.
    std::vector<Pixel32> order;
    for (std::size_t k = 0; k < h; ++k) {
        // Here k counts stored rows and y counts picture rows from the top. With h = 3 and bit 5
        // clear, the stored rows 0, 1, 2 are the picture rows 2, 1, 0.
        const std::size_t y = kind.descriptor & TGA_TOP_FIRST ? k : h - 1 - k;
        for (std::size_t i = 0; i < w; ++i) {
            const std::size_t x = kind.descriptor & TGA_RIGHT_TO_LEFT ? w - 1 - i : i;
            order.push_back(top_first[y * w + x]);
        }
    }
    TgaParts parts{.image_type = kind.image_type, .depth = kind.depth, .descriptor = kind.descriptor,
                   .width = w, .height = h};
    Bytes stored;
    // The low three bits give the basic type with the run-length flag taken off: types 1 and 9
    // both give 1 and count as colour-mapped, while 10 gives 2 and 11 gives 3.
    const bool mapped = (kind.image_type & 7) == TGA_TYPE_COLOR_MAPPED;
    if (mapped) {
        // The map holds each distinct pixel value once, alpha included, so a transparent and an
        // opaque black take two entries.
        std::vector<Pixel32> colors;
        for (const Pixel32 p : order) {
            if (std::find(colors.begin(), colors.end(), p) == colors.end()) colors.push_back(p);
        }
        std::reverse(colors.begin(), colors.end());  // not in order of appearance
        for (const Pixel32 c : colors) store(parts.map, c, kind.map_bits);
        parts.map_first = kind.map_first;
        parts.map_length = static_cast<std::uint16_t>(colors.size());
        parts.map_bits = kind.map_bits;
        for (const Pixel32 p : order) {
            // A pixel stores its place in the map plus map_first, low byte first. With map_first
            // 300 the first entry is index 300 = 0x012C, stored as 2C 01. At depth 8 the high byte
            // is dropped, so map_first plus the number of colours must not exceed 256.
            const auto index = kind.map_first + (std::find(colors.begin(), colors.end(), p) - colors.begin());
            stored.push_back(static_cast<std::uint8_t>(index));
            if (kind.depth == 16) stored.push_back(static_cast<std::uint8_t>(index >> 8));
        }
    } else if (kind.grey) {
        // The level is read from the low byte, blue, and the other two channels are ignored. A
        // pixel whose channels differ is therefore stored as the grey of its blue channel, which
        // matters for parted_sample().
        for (const Pixel32 p : order) {
            stored.push_back(static_cast<std::uint8_t>(p));
            if (kind.depth == 16) stored.push_back(static_cast<std::uint8_t>(p >> 24));
        }
    } else {
        for (const Pixel32 p : order) store(stored, p, kind.depth);
    }
    // Packets count whole pixels, so the encoder needs the bytes per pixel, rounded up: depth 15
    // gives (15 + 7) / 8 = 2, depth 24 gives 3. For colour-mapped kinds the depth is that of an
    // index, not of a map entry.
    parts.data = kind.image_type & TGA_TYPE_RUN_LENGTH ? run_length_encode(stored, (kind.depth + 7u) / 8u) : stored;
    return make_tga_of_parts(parts);
}

// Reads and converts in one step with a palette built from the picture. Comparing these bytes
// compares size, transparency, palette and indices together, but not differences lost when colours
// are reduced to 15 bits.
Bytes texture_of(const Bytes& file, unsigned parts = AUTOMATIC_PARTS) {
    return write_texture_with_built_palette(read_tga(file, parts))->file.to_vector();
}

// Every kind read, each origin and both directions of rows among them.
constexpr Kind KINDS[] = {
    {"true colour 24", 2, 24, 0, 0, 0x00, false, false},
    {"true colour 24, top first", 2, 24, 0, 0, 0x20, false, false},
    {"true colour 16 with the alpha bit", 2, 16, 0, 0, 0x01, false, true},
    {"true colour 16, no alpha bits: opaque", 2, 16, 0, 0, 0x00, false, false},
    {"true colour 15", 2, 15, 0, 0, 0x00, false, false},
    {"true colour 32, right to left", 2, 32, 0, 0, 0x18, false, true},
    {"run-length 32", 10, 32, 0, 0, 0x08, false, true},
    {"run-length 32, top right", 10, 32, 0, 0, 0x38, false, true},
    {"run-length 24", 10, 24, 0, 0, 0x00, false, false},
    {"run-length 16 with the alpha bit, top first", 10, 16, 0, 0, 0x21, false, true},
    {"mapped, 24-bit entries", 1, 8, 24, 0, 0x00, false, false},
    {"mapped, 32-bit entries from index 10", 1, 8, 32, 10, 0x08, false, true},
    {"mapped, 16-bit entries with the alpha bit", 1, 8, 16, 0, 0x01, false, true},
    {"mapped, 15-bit entries, top first", 1, 8, 15, 3, 0x20, false, false},
    {"mapped, 16-bit indices from index 300", 1, 16, 24, 300, 0x00, false, false},
    {"run-length mapped, 24-bit entries", 9, 8, 24, 0, 0x00, false, false},
    {"run-length mapped, 32-bit entries, right to left", 9, 8, 32, 1, 0x18, false, true},
    {"grey 8", 3, 8, 0, 0, 0x00, true, false},
    {"grey and alpha 16, top first", 3, 16, 0, 0, 0x28, true, true},
    {"run-length grey 8", 11, 8, 0, 0, 0x00, true, false},
    {"run-length grey and alpha 16", 11, 16, 0, 0, 0x08, true, true},
};

TEST(TgaKinds, EachGivesTheTextureOfTheSamePictureAsAnUncompressed32BitFile) {
    for (const Kind& kind : KINDS) {
        // The sample has to be one the kind can hold. The reference below is made from the same
        // sample, so a kind without alpha is compared with an opaque picture and not with one it
        // could never give back.
        const std::vector<Pixel32> picture = kind.grey ? grey_sample(kind.transparent) : sample(kind.transparent);
        const Kind classic{"classic", 2, 32, 0, 0, 0x20, false, true};
        const Bytes expected = texture_of(stored_as(classic, picture));
        EXPECT_EQ(texture_of(stored_as(kind, picture)), expected) << kind.name;
    }
}

TEST(TgaKinds, SixteenBitColoursAreTheirOwnFiveBitValues) {
    // Every word, in one row: the attribute bit set on odd words; no alpha bits announced.
    Bytes data;
    // The loop covers the 32768 values of the low 15 bits, and bit 15 copies bit 0: word 1 is
    // stored as 0x8001, word 2 as 0x0002. If the attribute bit were taken for alpha here, the even
    // words would turn transparent and has_transparency() would show it.
    for (std::uint32_t word = 0; word < 0x8000; ++word) {
        const std::uint32_t stored = word | (word & 1) << 15;
        data.push_back(static_cast<std::uint8_t>(stored));
        data.push_back(static_cast<std::uint8_t>(stored >> 8));
    }
    for (const std::uint8_t depth : {std::uint8_t{15}, std::uint8_t{16}}) {
        const Bytes file = make_tga_of_parts({.image_type = 2, .depth = depth, .width = 0x8000, .height = 1, .data = data});
        const Picture picture = read_tga(file);
        EXPECT_FALSE(picture.has_transparency());
        for (std::uint32_t word = 0; word < 0x8000; ++word) {
            const Color15 c = to_color15(picture.pixel(word, 0));
            // The colour is put back into TGA order, blue lowest, before the comparison. This
            // shows that widening to 8 bits and reducing to 5 again loses nothing.
            const std::uint32_t as_stored = static_cast<std::uint32_t>(blue_of(c) | green_of(c) << 5 | red_of(c) << 10);
            // FAIL() leaves the test at the first wrong word, so that one mistake in the widening
            // does not print thousands of lines.
            if (as_stored != word) FAIL() << std::hex << "word 0x" << word << " came back as 0x" << as_stored;
        }
    }
    // With one alpha bit announced the attribute bit is alpha.
    const Bytes with_alpha = make_tga_of_parts(
        {.image_type = 2, .depth = 16, .descriptor = 0x01, .width = 2, .height = 1, .data = {0x1F, 0x80, 0x1F, 0x00}});
    // The two words are 0x801F and 0x001F, both pure blue. The second becomes transparent but
    // keeps its blue, so the colour is not cleared with the alpha.
    const Picture picture = read_tga(with_alpha);
    EXPECT_TRUE(picture.has_transparency());
    EXPECT_EQ(picture.pixel(0, 0), 0xFF0000FFu);
    EXPECT_EQ(picture.pixel(1, 0), 0x000000FFu);
}

TEST(TgaKinds, TheUncompressed32BitFileIsShownInPlace) {
    for (const std::uint8_t descriptor : {std::uint8_t{0x00}, std::uint8_t{0x20}}) {
        const Bytes file = make_tga(3, 2, {RED, GREEN, BLUE, WHITE, BLACK, RED}, {.descriptor = descriptor});
        const Picture picture = read_tga(file);
        for (std::uint32_t y = 0; y < 2; ++y) {
            // A row of 3 pixels takes 12 bytes, and both of its ends must lie behind the 18-byte
            // header and within the file's bytes. The picture therefore points into the vector,
            // which has to outlive it.
            EXPECT_GE(picture.row(y), file.data() + 18) << int{descriptor};
            EXPECT_LE(picture.row(y) + 12, file.data() + file.size()) << int{descriptor};
        }
        // The first row given is the picture's top one. Stored top first that is the row starting
        // with RED, stored bottom first it is the second stored row, which starts with WHITE.
        EXPECT_EQ(picture.pixel(0, 0), descriptor ? RED : WHITE);
    }
}

// Gives the message of the refusal, or "(accepted)" when nothing was refused. The fault has to
// show while read_tga() runs, as the picture it returns is dropped unread.
std::string failure_of(const Bytes& file, unsigned parts = AUTOMATIC_PARTS) {
    return test::refusal_of([&] { read_tga(file, parts); });
}

TEST(TgaKinds, RefusesBrokenRunLengthDataAndIndicesOutsideTheMap) {
    const Bytes red = {0x00, 0x00, 0xFF};  // one 24-bit pixel
    auto rle24 = [&](std::uint16_t w, std::uint16_t h, Bytes data) {
        return make_tga_of_parts({.image_type = 10, .depth = 24, .width = w, .height = h, .data = std::move(data)});
    };
    // Two pixels in one row and a map of two entries of three bytes, so the valid indices are
    // first and first + 1. The indices are passed on as they are: for type 9 the caller must
    // supply them already in packets.
    auto mapped = [](std::uint8_t type, std::uint16_t first, Bytes indices) {
        return make_tga_of_parts({.image_type = type, .depth = 8, .width = 2, .height = 1, .map_first = first,
                                  .map_length = 2, .map_bits = 24, .map = Bytes(6, 0x40), .data = std::move(indices)});
    };
    struct Case {
        const char* name;
        Bytes file;
        std::string message;
    };
    // A count byte holds the packet's length less one in its low 7 bits, and its top bit marks a
    // run: 0x82 is a run of 3, 0x02 is 3 raw pixels. One packet covers at most 128 pixels, so
    // 16384 x 16384 pixels need 2097152 packets of 4 bytes, the 8388608 of the message. The cases
    // that end early hold at least that minimum for their size (12 bytes for 260 pixels), or they
    // would get that message instead. The truncated map expects 18 + 300 * 3 = 918 bytes.
    const Case cases[] = {
        {"a run of 3 where 2 pixels are left", rle24(2, 1, {0x82, 0, 0, 0xFF, 0x80, 0, 0, 0}),
         "Error : TGA run-length packet of 3 pixels runs past the last pixel (at pixel 0 of 2)\n"},
        {"a raw packet past the end", rle24(4, 1, {0x81, 0, 0, 0xFF, 0x02, 1, 2, 3, 4, 5, 6, 7, 8, 9}),
         "Error : TGA run-length packet of 3 pixels runs past the last pixel (at pixel 2 of 4)\n"},
        {"the data ends after a whole packet", rle24(130, 2, {0xFF, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0x00, 0, 0, 0xFF}),
         "Error : TGA run-length data ends after 257 of 260 pixels\n"},
        {"the data ends inside a raw packet", rle24(130, 1, {0x7F, 0, 0, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8}),
         "Error : TGA run-length data ends after 3 of 130 pixels\n"},
        {"too short for any coding of the pixels", rle24(16384, 16384, red),
         "Error : TGA run-length data is too short for 16384 x 16384 pixels (3 bytes, at least 8388608 needed)\n"},
        {"the colour map runs past the end", make_tga_of_parts({.image_type = 9, .depth = 8, .width = 1, .height = 1,
                                                                .map_length = 300, .map_bits = 24, .map = red}),
         "Error : TGA is truncated (expected 918 bytes, found 21)\n"},
        {"an index above the map", mapped(1, 0, {1, 2}),
         "Error : TGA pixel has colour-map index 2, outside the map (entries 0 to 1)\n"},
        {"an index below the first entry", mapped(1, 5, {5, 4}),
         "Error : TGA pixel has colour-map index 4, outside the map (entries 5 to 6)\n"},
        {"an index outside the map in a run", mapped(9, 0, {0x81, 7}),
         "Error : TGA pixel has colour-map index 7, outside the map (entries 0 to 1)\n"},
        {"uncompressed 24-bit cut short", make_tga_of_parts({.image_type = 2, .depth = 24, .width = 2, .height = 1, .data = red}),
         "Error : TGA is truncated (expected 24 bytes, found 21)\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(failure_of(c.file), c.message) << c.name;
}

// 37 x 23, top row first: runs of 1 to 90 pixels, crossing row ends and parts' first rows,
// over 40 colours (5-bit values widened, so that 15- and 16-bit files hold them; grey levels
// for the grey kinds), every fifth run transparent where the kind holds alpha.
constexpr std::uint16_t PARTED_W = 37, PARTED_H = 23;
std::vector<Pixel32> parted_sample(bool grey, bool transparent) {
    std::vector<Pixel32> pixels;
    // A fixed start value and unsigned arithmetic, which wraps, give the same runs on every
    // platform. The run length and the colour are taken from higher bits of the state, as the low
    // bits of such a generator repeat quickly.
    std::uint32_t state = 99;
    for (std::uint32_t run = 0; pixels.size() < std::size_t{PARTED_W} * PARTED_H; ++run) {
        state = state * 1103515245u + 12345u;
        const std::uint32_t length = 1 + (state >> 16) % 90, c = (state >> 8) % 40;
        const bool clear = transparent && run % 5 == 4;
        const Pixel32 p = grey ? (clear ? 0x20000000u : 0xFF000000u) | widen_channel(c % 32) * 0x010101u
                               : exact(c % 32, (c * 7) % 32, (c * 13) % 32, !clear);
        // Every other run is of distinct neighbours: raw packets.
        for (std::uint32_t i = 0; i < length; ++i) pixels.push_back(run % 2 == 0 ? p : p ^ (i % 3) << 3);
    }
    // The last run usually goes past the end, and the surplus is cut to leave exactly 37 * 23 =
    // 851 pixels.
    pixels.resize(std::size_t{PARTED_W} * PARTED_H);
    return pixels;
}

// With 23 rows, 2, 3 and 5 parts cannot be of equal height, 23 parts come to one row each, and 64
// asks for more parts than there are rows.
constexpr unsigned PART_COUNTS[] = {2, 3, 5, 23, 64};

TEST(TgaParts, EveryKindDecodedInPartsGivesThePixelsOfOnePart) {
    for (const Kind& kind : KINDS) {
        const Bytes file = stored_as(kind, parted_sample(kind.grey, kind.transparent), PARTED_W, PARTED_H);
        const Picture one = read_tga(file, 1);
        const Kind classic{"classic", 2, 32, 0, 0, 0x20, false, true};
        // The decode in one part is checked first against an uncompressed file made of its own
        // pixels. The comparisons below rest on it: parts that agree with a wrong decode would
        // prove nothing.
        ASSERT_EQ(texture_of(file, 1), texture_of(stored_as(classic, pixels_of(one), PARTED_W, PARTED_H)))
            << kind.name;
        for (const unsigned parts : PART_COUNTS) {
            const Picture many = read_tga(file, parts);
            EXPECT_EQ(pixels_of(many), pixels_of(one)) << kind.name << ", " << parts << " parts";
            EXPECT_EQ(many.known_transparency(), one.known_transparency()) << kind.name << ", " << parts << " parts";
        }
    }
}

bool maps_colors(const Kind& kind) { return (kind.image_type & 7) == TGA_TYPE_COLOR_MAPPED; }

// The rows [first, end) of a picture on demand, as its source decodes them, and whether it
// said one of them is transparent.
std::pair<std::vector<Pixel32>, bool> decoded_rows(const Picture& picture, std::uint32_t first, std::uint32_t end) {
    // The vector is sized for exactly the band asked for. decode_rows() fills it with four bytes a
    // pixel in the order blue, green, red, alpha, which read as Pixel32 on a little-endian
    // machine. Callers first make sure that the picture is not in memory.
    std::vector<Pixel32> rows(std::size_t{picture.width()} * (end - first));
    const bool transparent =
        picture.row_source()->decode_rows(first, end, reinterpret_cast<std::uint8_t*>(rows.data()));
    return {rows, transparent};
}

TEST(TgaOnDemand, EveryKindOnDemandDecodesTheRowsOfTheWholeDecodeFromAnyRow) {
    for (const Kind& kind : KINDS) {
        const Bytes file = stored_as(kind, parted_sample(kind.grey, kind.transparent), PARTED_W, PARTED_H);
        const Picture whole = read_tga(file, 1);
        const std::vector<Pixel32> pixels = pixels_of(whole);
        const Picture picture = read_tga(file, 1, Decoding::on_demand);
        // A colour-mapped file may hold an index outside its map, which is refused as it is read.
        ASSERT_EQ(picture.in_memory(), maps_colors(kind)) << kind.name;
        // Pictures already in memory have no bands to decode, so their pixels are compared and the
        // rest of the loop is passed over.
        if (picture.in_memory()) {
            EXPECT_EQ(pixels_of(picture), pixels) << kind.name;
            continue;
        }
        // This has to be asked before has_transparency() and before a band is decoded: at this
        // point no pixel has been looked at, so the answer must be "not known" and not a guess of
        // false.
        EXPECT_EQ(picture.known_transparency(), std::nullopt) << kind.name;
        EXPECT_EQ(picture.has_transparency(), *whole.known_transparency()) << kind.name;
        // Bands that start and end in every place, rows 11 to 13 among them the run's middle.
        for (const auto& [first, end] : {std::pair{0u, 23u}, {0u, 1u}, {11u, 14u}, {22u, 23u}, {5u, 22u}}) {
            const auto [rows, transparent] = decoded_rows(picture, first, end);
            const std::vector<Pixel32> expected(pixels.begin() + first * PARTED_W, pixels.begin() + end * PARTED_W);
            EXPECT_EQ(rows, expected) << kind.name << ", rows " << first << " to " << end;
            // The flag speaks of the rows asked for, not of the picture: a band without
            // transparent pixels must report false even when other rows have some.
            EXPECT_EQ(transparent, std::any_of(expected.begin(), expected.end(), is_transparent))
                << kind.name << ", rows " << first << " to " << end;
        }
        for (const unsigned parts : PART_COUNTS) {
            const Picture decoded = picture.whole(parts);
            // whole() decodes the same on-demand picture again for each count of parts, after
            // bands have been taken from it, so earlier decodes must leave nothing behind that
            // changes later ones.
            EXPECT_EQ(pixels_of(decoded), pixels) << kind.name << ", " << parts << " parts";
            EXPECT_EQ(decoded.known_transparency(), whole.known_transparency()) << kind.name << ", " << parts << " parts";
        }
    }
}

TEST(TgaOnDemand, UncompressedTwentyFourBitRowsAreGivenWhereTheyLieAndFullAlphaIsKnown) {
    // Every kind, and 24-bit rows stored right to left, which must be decoded to be read.
    std::vector<Kind> kinds(std::begin(KINDS), std::end(KINDS));
    kinds.push_back({"true colour 24, right to left", 2, 24, 0, 0, 0x10, false, false});
    kinds.push_back({"true colour 24, top right", 2, 24, 0, 0, 0x30, false, false});
    for (const Kind& kind : kinds) {
        const Bytes file = stored_as(kind, parted_sample(kind.grey, kind.transparent), PARTED_W, PARTED_H);
        const Picture picture = read_tga(file, 1, Decoding::on_demand);
        if (picture.in_memory()) continue;
        // Rows can be handed out as stored when they are uncompressed, three bytes a pixel and run
        // left to right. The order of the rows does not matter, as a row is found by its number:
        // top-first and bottom-first files both qualify.
        const bool in_place = kind.image_type == 2 && kind.depth == 24 && (kind.descriptor & TGA_RIGHT_TO_LEFT) == 0;
        // Full alpha is known from the format alone, for 24-bit colour and 8-bit grey, run-length
        // coded or not. False does not mean that there is transparency: 15-bit files decode as
        // opaque too, yet are not reported here.
        const bool full = (!kind.grey && kind.depth == 24) || (kind.grey && kind.depth == 8);
        EXPECT_EQ(picture.alpha_known_full(), full) << kind.name;
        const std::vector<Pixel32> pixels = decoded_rows(picture, 0, PARTED_H).first;
        if (full) {
            EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](Pixel32 p) { return alpha_of(p) == 255; }))
                << kind.name;
        }
        for (std::uint32_t y = 0; y < PARTED_H; ++y) {
            const std::uint8_t* row = picture.row_source()->stored_bgr_row(y);
            ASSERT_EQ(row != nullptr, in_place) << kind.name << ", row " << y;
            // A null row is the expected answer for a kind that must be decoded, and the line
            // above has checked it. There are no stored bytes to compare then.
            if (!row) continue;
            for (std::uint32_t x = 0; x < PARTED_W; ++x)
                ASSERT_EQ(bgr_word(row + 3 * std::size_t{x}), pixels[std::size_t{y} * PARTED_W + x])
                    << kind.name << ", pixel " << x << ", " << y;
        }
    }
}

TEST(TgaOnDemand, EveryPlanConvertsAPictureOnDemandAsItsWholeDecode) {
    // 4096 pixels wide: a band of 4 rows, so that the built palette's parts read several.
    constexpr std::uint16_t w = 4096, h = 11;
    std::vector<Pixel32> pixels;
    for (std::uint32_t i = 0; i < std::uint32_t{w} * h; ++i) {
        // Runs of 5 pixels over 31 colours, shifted by 3 colours from row to row so that the rows
        // differ. Colour 4 is the transparent one: 24-bit files drop that alpha, so the third kind
        // is opaque throughout.
        const std::uint32_t c = (i / 5 * 7 + i / 4096 * 3) % 31;
        pixels.push_back(exact(c, (c * 5) % 32, 31 - c, c != 4));
    }
    const Kind kinds[] = {{"run-length 32, top right", 10, 32, 0, 0, 0x38, false, true},
                          {"run-length 16 with the alpha bit", 10, 16, 0, 0, 0x01, false, true},
                          {"true colour 24", 2, 24, 0, 0, 0x00, false, false}};
    // The forced palette comes from the 24-bit file, where the 31 colours are opaque, so it holds
    // the colour of every pixel in the three files. Both conversions of a pair are given the same
    // palette object.
    PlanPalette forced(*build_palette(read_tga(stored_as(kinds[2], pixels, w, h))));
    // A reduction of more colours than the picture's keeps its own (their check and index
    // pass read bands); of fewer, its histogram and mapping read them; dithered, it is whole.
    const Plan plans[] = {{.source = PaletteSource::built},
                          {.source = PaletteSource::built, .min_bits = 8},
                          {.source = PaletteSource::reduced, .colors = 16, .dither = Dither::diffusion},
                          {.source = PaletteSource::reduced, .colors = 4, .dither = Dither::ordered},
                          {.source = PaletteSource::reduced, .colors = 256},
                          {.source = PaletteSource::reduced, .colors = 16},
                          {.source = PaletteSource::reduced, .colors = 2, .min_bits = 8},
                          {.source = PaletteSource::forced}};
    for (const Kind& kind : kinds) {
        const Bytes file = stored_as(kind, pixels, w, h);
        const Picture whole = read_tga(file);
        const Picture picture = read_tga(file, AUTOMATIC_PARTS, Decoding::on_demand);
        ASSERT_FALSE(picture.in_memory()) << kind.name;
        for (const Plan& plan : plans) {
            const Conversion expected = convert(whole, plan, &forced);
            // Two conversions that both gave no texture would compare as equal, so the reference
            // must have produced one.
            ASSERT_FALSE(expected.texture.to_vector().empty()) << kind.name;
            const Conversion got = convert(picture, plan, &forced);
            EXPECT_EQ(got.texture.to_vector(), expected.texture.to_vector()) << kind.name;
            EXPECT_EQ(got.palette, expected.palette) << kind.name;
        }
        for (const unsigned parts : {1u, 3u}) {
            EXPECT_EQ(write_texture_with_built_palette(picture, parts)->file.to_vector(), texture_of(file))
                << kind.name << ", " << parts << " parts";
            // 256 is more than the picture's 31 colours, so its own are kept; 16 is fewer, so the
            // histogram and the mapping run. The reference is the in-memory picture in one part,
            // which tests the banded reading and the division into parts at once.
            for (const int colors : {256, 16}) {
                EXPECT_EQ(write_reduced_texture(picture, colors, Dither::none, {}, parts).file.to_vector(),
                          write_reduced_texture(whole, colors, Dither::none, {}, 1).file.to_vector())
                    << kind.name << ", " << colors << " colours, " << parts << " parts";
            }
        }
        // Pixel 7 has colour 7, an opaque one, so the key colour really adds transparency to what
        // colour 4 may have. The mask removes the alpha, leaving red, green and blue as the key.
        const Picture keyed = with_key_color(picture, pixels[7] & 0xFFFFFF);
        EXPECT_EQ(pixels_of(keyed), pixels_of(with_key_color(whole, pixels[7] & 0xFFFFFF))) << kind.name;
    }
}

// The count bytes of run-length data: the offset of each packet's.
std::vector<std::size_t> packet_offsets(const Bytes& data, std::size_t pixel_bytes) {
    std::vector<std::size_t> offsets;
    for (std::size_t at = 0; at < data.size();) {
        // Each step goes from one count byte to the next. For 24-bit pixels 0x85 is a run of 6 and
        // takes 1 + 3 = 4 bytes, while 0x02 is 3 raw pixels and takes 1 + 9 = 10. The data must be
        // undamaged, as a wrong count byte would put the later offsets inside pixel data.
        offsets.push_back(at);
        const std::size_t n = (data[at] & 0x7Fu) + 1;
        at += 1 + (data[at] & 0x80 ? 1 : n) * pixel_bytes;
    }
    return offsets;
}

TEST(TgaParts, DamagedDataIsRefusedInPartsWithTheMessageOfOnePart) {
    // Run-length 24-bit and colour-mapped data of the parted sample, damaged in several places.
    std::vector<std::uint8_t> stored;
    const std::vector<Pixel32> pixels = parted_sample(false, false);
    for (const Pixel32 p : pixels) store(stored, p, 24);
    const Bytes data = run_length_encode(stored, 3);
    const std::vector<std::size_t> packets = packet_offsets(data, 3);
    // The damage below is placed at the middle packet, the one after it and the last. Enough
    // packets are needed for these to be different ones that fall into different parts.
    ASSERT_GT(packets.size(), 20u);
    auto rle24 = [](Bytes bytes) {
        return make_tga_of_parts(
            {.image_type = 10, .depth = 24, .width = PARTED_W, .height = PARTED_H, .data = std::move(bytes)});
    };
    auto changed = [&](std::size_t at, std::uint8_t byte) {
        Bytes bytes = data;
        bytes[at] = byte;
        return bytes;
    };
    auto cut = [&](std::size_t size) { return Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size)); };
    // Colour-mapped: 40 entries, an index past them at the given pixels of the stored order.
    Bytes indices;
    // Runs of 7 equal indices from 0 to 39, which fit the 40 map entries, so that a refusal comes
    // from the damage added in mapped() and not from these.
    for (std::size_t i = 0; i < pixels.size(); ++i) indices.push_back(static_cast<std::uint8_t>(i / 7 % 40));
    auto mapped = [&](std::vector<std::size_t> outside, bool damaged_late) {
        Bytes bad = indices;
        // Entries run from 0 to 39, so 41 is outside. With 37 pixels a row, pixel 20 lies in the
        // first stored row, 400 in row 10, 700 in row 18 and 840 in row 22, the last.
        for (const std::size_t i : outside) bad[i] = 41;
        Bytes encoded = run_length_encode(bad, 1);
        // Dropping the last two bytes leaves the data short of the last pixel. Together with a bad
        // index the file then has two faults, and the message must be the one that reading from
        // the start gives, whichever part finds its fault first.
        if (damaged_late) encoded.resize(encoded.size() - 2);
        return make_tga_of_parts({.image_type = 9, .depth = 8, .width = PARTED_W, .height = PARTED_H,
                                  .map_length = 40, .map_bits = 24, .map = Bytes(120, 0x40),
                                  .data = std::move(encoded)});
    };
    const std::size_t middle = packets[packets.size() / 2], last = packets.back();
    struct Case {
        const char* name;
        Bytes file;
    };
    const Case cases[] = {
        {"cut inside the last packet", rle24(cut(data.size() - 1))},
        {"cut at a count byte in the middle", rle24(cut(middle))},
        {"cut just behind a count byte in the middle", rle24(cut(middle + 1))},
        {"the last packet runs past the last pixel", rle24(changed(last, 0xFF))},
        {"a raw packet in the middle made a run", rle24(changed(middle, data[middle] | 0x80))},
        {"a run in the middle made a raw packet", rle24(changed(packets[packets.size() / 2 + 1], 0x7F))},
        {"the first packet made a run of 128", rle24(changed(0, 0xFF))},
        {"an index outside the map in a late part", mapped({700}, false)},
        {"indices outside the map in the first part and a late one", mapped({20, 700}, false)},
        {"an index outside the map, and the data cut short behind it", mapped({400}, true)},
        {"the data cut short, an index outside the map in the last row", mapped({840}, true)},
    };
    for (const Case& c : cases) {
        const std::string one = failure_of(c.file, 1);
        // Without this check a damaged file that is accepted both ways would pass as a match, and
        // the comparison of messages would test nothing.
        EXPECT_NE(one, "(accepted)") << c.name;
        for (const unsigned parts : PART_COUNTS) EXPECT_EQ(failure_of(c.file, parts), one) << c.name << ", " << parts << " parts";
        // Read on demand, data the walk finds damaged is decoded whole, and refused as it is read.
        EXPECT_EQ(test::refusal_of([&] { read_tga(c.file, AUTOMATIC_PARTS, Decoding::on_demand); }), one) << c.name;
    }
}

// A run-length file rewritten in place while a picture on demand still decodes from its bytes
// (a mapped file another program writes into): a band whose packets disagree with the walk
// made when the picture was read is refused in the file's name, or as the damage a decode
// from the start meets, and never decoded for ever; a band the rewrite does not reach is the
// file's as it was.
TEST(TgaOnDemand, ABandWhosePacketsDisagreeWithTheFirstWalkIsRefused) {
    // 4 x 4, top row first, 24 bits: a run of 6 (rows 0 and 1), 3 raw pixels (to row 2's
    // first), a run of 5 (to row 3's second) and 2 raw pixels; 25 bytes. The walk finds the
    // rows in the packets at offsets 0, 0, 4 and 14.
    const Bytes data = {0x85, 0x30, 0x20, 0x10,                                      // 0: pixels 0-5
                        0x02, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,  // 4: pixels 6-8
                        0x84, 0x60, 0x50, 0x40,                                      // 14: pixels 9-13
                        0x01, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};                   // 18: pixels 14-15
    // File bytes are blue, green, red: the run's 30 20 10 is 0xFF102030, and the third raw pixel's
    // 07 08 09 is 0xFF090807. Pixel 8 is the last of its packet and the first of row 2, so
    // decoding row 2 has to skip two pixels of the packet at offset 4.
    const Pixel32 run6 = 0xFF102030, raw8 = 0xFF090807, run5 = 0xFF405060, raw14 = 0xFF0C0B0A, raw15 = 0xFF0F0E0D;
    const std::vector<Pixel32> row_0(4, run6), rows_2_and_3 = {raw8, run5, run5, run5, run5, run5, raw14, raw15};
    const std::string changed = "Error : art.tga changed while it was read\n";
    using Rewrite = std::vector<std::pair<std::size_t, std::uint8_t>>;
    // A rewrite is a list of offsets into the packet data, without the header, and new bytes. With
    // 3 pixels in the first run the packet ends before pixel 4, where row 1 begins, and the
    // packets hold 13 pixels in total instead of 16.
    const Rewrite shorter_run = {{0, 0x82}};  // the first run now 3 pixels
    // Two runs of 8 pixels at offsets 0 and 4 now fill the 16 pixels with 8 bytes, and the old
    // packets behind them are left over. The count of pixels is right, so the change shows only
    // when packet places are compared with those of the first walk.
    const Rewrite fewer_packets = {{0, 0x87}, {1, 1}, {2, 2}, {3, 3}, {4, 0x87}, {5, 4}, {6, 5}, {7, 6}};
    const struct {
        const char* name;
        Rewrite rewrite;
        std::uint32_t first, end;    // the band decoded
        // A band is checked at both ends. Its first packet must still reach the band's first
        // pixel, and its last pixel must lie in the packet where the walk put the next band's
        // start. With the raw packet cut to 2 pixels, row 1 still gets its pixels 4 to 7, but the
        // packet no longer reaches into row 2, so it is refused.
        std::string refusal;         // "(accepted)": then the rows it gives
        std::vector<Pixel32> rows = {};
    } cases[] = {
        {"the band's first packet now ends before the band", shorter_run, 1, 2, changed},
        {"the band's packets now end elsewhere than the next band's start", shorter_run, 0, 1, changed},
        {"a rewrite before the band", shorter_run, 2, 4, "(accepted)", rows_2_and_3},
        {"a rewrite behind the band", {{18, 0x03}}, 0, 1, "(accepted)", row_0},
        {"a decode from the start meets the bytes as they now are", shorter_run, 0, 4,
         "Error : TGA run-length data ends after 13 of 16 pixels\n"},
        {"a raw packet now shorter than the walk found it", {{4, 0x01}}, 2, 3, changed},
        {"a raw packet behind the band's first now shorter", {{4, 0x01}}, 1, 2, changed},
        {"the last band's last packet now runs past the last pixel", {{18, 0x03}}, 3, 4,
         "Error : TGA run-length packet of 4 pixels runs past the last pixel (at pixel 14 of 16)\n"},
        {"a run now a raw packet longer than the data", {{14, 0x04}}, 3, 4,
         "Error : TGA run-length data ends after 12 of 16 pixels\n"},
        {"fewer packets now, the rest left over", fewer_packets, 1, 2, changed},
        {"fewer packets now, a band from the second", fewer_packets, 2, 3, changed},
    };
    for (const auto& c : cases) {
        Bytes file = make_tga_of_parts({.image_type = 10, .depth = 24, .descriptor = 0x20, .width = 4, .height = 4, .data = data});
        const Picture picture = read_tga(file, 1, Decoding::on_demand, "art.tga");
        ASSERT_FALSE(picture.in_memory()) << c.name;
        // Decoding two rows before the rewrite shows that the picture was good when it was read,
        // so a later refusal is due to the changed bytes.
        ASSERT_EQ(decoded_rows(picture, 2, 4).first, rows_2_and_3) << c.name;
        // The bytes are changed without resizing the vector, so the picture's view of them stays
        // valid and sees the new values.
        for (const auto& [at, byte] : c.rewrite) file[TGA_HEADER_SIZE + at] = byte;
        std::vector<Pixel32> rows;
        // When the decode is refused the assignment does not happen and rows stays empty, which is
        // what the refused cases expect through their default empty list.
        const std::string refusal = test::refusal_of([&] { rows = decoded_rows(picture, c.first, c.end).first; });
        EXPECT_EQ(refusal, c.refusal) << c.name;
        EXPECT_EQ(rows, c.rows) << c.name;
    }
    // Decoded whole in parts, the lowest part's refusal, whichever band meets it.
    const struct {
        Rewrite rewrite;
        // The number of parts decides which message comes. One part reads from pixel 0 to the end
        // and meets the missing pixels; with 2 or 4 parts the first band already ends in another
        // packet than the walk recorded. A change at offset 18 touches the last row alone, so
        // there the last part's own message comes through.
        unsigned parts;
        std::string refusal;
    } whole_cases[] = {
        {shorter_run, 1, "Error : TGA run-length data ends after 13 of 16 pixels\n"},
        {shorter_run, 2, changed},
        {shorter_run, 4, changed},
        {{{4, 0x01}}, 4, changed},
        {{{18, 0x03}}, 4, "Error : TGA run-length packet of 4 pixels runs past the last pixel (at pixel 14 of 16)\n"},
    };
    for (const auto& c : whole_cases) {
        Bytes file = make_tga_of_parts({.image_type = 10, .depth = 24, .descriptor = 0x20, .width = 4, .height = 4, .data = data});
        const Picture picture = read_tga(file, 1, Decoding::on_demand, "art.tga");
        for (const auto& [at, byte] : c.rewrite) file[TGA_HEADER_SIZE + at] = byte;
        EXPECT_EQ(test::refusal_of([&] { picture.whole(c.parts); }), c.refusal) << c.parts << " parts";
    }
}

TEST(TgaKinds, AnEmptyPictureOfAnyKindIsRefused) {
    for (const int type : {1, 2, 3, 9, 10, 11}) {
        for (const auto& [width, height] : {std::pair{0, 4}, std::pair{4, 0}}) {
            // Mapped types get a map of one whole entry, so that the missing pixels are the file's
            // one fault and the refusal cannot come from the map.
            const bool mapped = type == 1 || type == 9;
            const Bytes file = make_tga_of_parts({.image_type = static_cast<std::uint8_t>(type),
                                                  .depth = static_cast<std::uint8_t>(type == 2 || type == 10 ? 24 : 8),
                                                  .width = static_cast<std::uint16_t>(width),
                                                  .height = static_cast<std::uint16_t>(height),
                                                  .map_length = static_cast<std::uint16_t>(mapped ? 1 : 0),
                                                  .map_bits = static_cast<std::uint8_t>(mapped ? 24 : 0),
                                                  .map = mapped ? Bytes{1, 2, 3} : Bytes{}});
            const std::string message = "Error : TGA has no pixels (" + std::to_string(width) + " x " +
                                        std::to_string(height) + "); a texture needs at least one\n";
            // The three ways of reading must give the same message: decoding at once, on demand,
            // and keeping the file's indices. On demand the refusal has to come from reading the
            // file, not from a first request for rows.
            EXPECT_EQ(refusal_of([&] { read_tga(file); }), message) << type;
            EXPECT_EQ(refusal_of([&] { read_tga(file, AUTOMATIC_PARTS, Decoding::on_demand); }), message) << type;
            EXPECT_EQ(refusal_of([&] { read_tga_keeping_indices(file); }), message) << type;
        }
    }
}

}  // namespace
}  // namespace paltex::test
