/*
 * Feeds TGA files built in memory to the TGA reader and holds the results against literal values.
 * A table of damaged or unsupported files pairs each one with its whole error text, so a new
 * wording or a different order of checks fails here. Other tests compare decoded pixels, top row
 * first, with the list given to make_tga, which the reader takes as bottom row first unless the
 * descriptor sets another origin. Two tests go on to the key-colour functions, which turn one RGB
 * value transparent in pixels or in palette entries.
 */
#include "image/tga.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error.hpp"
#include "support/tga_builder.hpp"
#include "support/reader_checks.hpp"

namespace paltex {
namespace {

using test::make_tga;
using test::TgaOptions;

using test::pixels_of;

// Only the refusal matters, so the picture read_tga returns is dropped; the text comes back whole
// for an exact comparison.
std::string failure_of(const std::vector<std::uint8_t>& file) {
    return test::refusal_of([&] { read_tga(file); });
}

struct RefusalCase {
    const char* name;
    std::vector<std::uint8_t> file;
    std::string message;
};

// The file is taken by value, so the caller's bytes stay as they were and one good file can serve
// several cases. The index is not checked and must lie inside the file.
std::vector<std::uint8_t> with_byte(std::vector<std::uint8_t> file, std::size_t at, std::uint8_t value) {
    file[at] = value;
    return file;
}

// A size above the file's own would pad it with zeros instead of cutting it, so the cases pass
// smaller ones.
std::vector<std::uint8_t> cut(std::vector<std::uint8_t> file, std::size_t size) {
    file.resize(size);
    return file;
}

TEST(CheckTgaHeader, RefusesWhatItCannotConvertWithTheExactMessage) {
    // 18 header bytes and four pixels of 4 bytes make 34, the length the truncation cases below
    // count from.
    const std::vector<std::uint8_t> good = make_tga(2, 2, {test::RED, test::GREEN, test::BLUE, test::WHITE});
    TgaOptions huffman;
    huffman.image_type = 32;
    TgaOptions rgb8;
    rgb8.depth = 8;
    // Type 33 and depth 24 would each be refused alone; the expected message names the type, which
    // pins the order of the two checks.
    TgaOptions both_wrong;
    both_wrong.image_type = 33;
    both_wrong.depth = 24;
    TgaOptions grey32;
    grey32.image_type = 11;
    TgaOptions mapped24;
    mapped24.image_type = 1;
    mapped24.depth = 24;
    mapped24.color_map_length = 2;
    TgaOptions no_map;
    no_map.image_type = 9;
    no_map.depth = 8;
    TgaOptions map12;
    // The 8-bit indices and the map of 2 entries are acceptable here, which leaves the 12-bit
    // entry size as the one thing to refuse.
    map12.image_type = 1;
    map12.depth = 8;
    map12.color_map_length = 2;
    map12.color_map_entry_bits = 12;
    // The whole file is 18 + 12 + 16 = 46 bytes, the expected length in the message once it is cut
    // to 40.
    TgaOptions with_map;
    with_map.color_map_length = 4;  // 12 bytes of colour map
    const std::vector<RefusalCase> cases = {
        {"Huffman-coded colour map (type 32)", make_tga(1, 1, {test::RED}, huffman),
         "Error : TGA is not RGB mode (TGA mode = 32)\n"},
        {"no image (type 0)", with_byte(good, 2, 0), "Error : TGA is not RGB mode (TGA mode = 0)\n"},
        {"8-bit true colour", make_tga(1, 1, {test::RED}, rgb8),
         "Error : TGA has not pixels in RGBA (32bits) (TGA depth = 8)\n"},
        {"type and depth wrong: only the type is named", make_tga(1, 1, {test::RED}, both_wrong),
         "Error : TGA is not RGB mode (TGA mode = 33)\n"},
        {"32-bit greyscale", make_tga(1, 1, {test::RED}, grey32),
         "Error : TGA greyscale pixels have 32 bits (paltex reads 8 or 16)\n"},
        {"24-bit colour-map indices", make_tga(1, 1, {test::RED}, mapped24),
         "Error : TGA colour-mapped pixels have 24 bits (paltex reads 8 or 16)\n"},
        {"colour-mapped without a colour map", make_tga(1, 1, {test::RED}, no_map),
         "Error : TGA is colour-mapped (TGA mode = 9) but has no colour map\n"},
        {"colour map of 12-bit entries", make_tga(1, 1, {test::RED}, map12),
         "Error : TGA colour map has 12-bit entries (paltex reads 15, 16, 24 or 32)\n"},
        {"type byte above 127 is unsigned", with_byte(good, 2, 200),
         "Error : TGA is not RGB mode (TGA mode = 200)\n"},
        {"empty", {}, "Error : TGA is too short for its header (0 bytes, the header has 18)\n"},
        {"header cut", cut(good, 17),
         "Error : TGA is too short for its header (17 bytes, the header has 18)\n"},
        {"pixels cut", cut(good, 33), "Error : TGA is truncated (expected 34 bytes, found 33)\n"},
        {"header only", cut(good, 18), "Error : TGA is truncated (expected 34 bytes, found 18)\n"},
        {"image ID runs past the end", with_byte(good, 0, 200),
         "Error : TGA is truncated (expected 234 bytes, found 34)\n"},
        {"colour map runs past the end", cut(make_tga(2, 2, {1, 2, 3, 4}, with_map), 40),
         "Error : TGA is truncated (expected 46 bytes, found 40)\n"},
        {"65535 x 65535 announced by 20 bytes",
         [] {
             // Bytes 12 to 15 hold width and height, low byte first. 65535 x 65535 is 4294836225
             // pixels, and at 4 bytes each the size no longer fits 32 bits. The expected message
             // is about the size, not about truncation, so the pixel limit has to be tested before
             // the file's length.
             auto f = make_tga(0, 0, {});
             f[12] = f[13] = f[14] = f[15] = 0xFF;
             f.resize(20);
             return f;
         }(),
         "Error : TGA is too large (65535 x 65535 pixels, at most 268435456 pixels)\n"},
        {"16385 x 16384 is one row too many",
         [] {
             // Width 0x4001 is 16385 and height 0x4000 is 16384: 268451840 pixels, 16384 more than
             // the limit.
             auto f = make_tga(0, 0, {});
             f[12] = 0x01, f[13] = 0x40, f[14] = 0x00, f[15] = 0x40;
             return f;
         }(),
         "Error : TGA is too large (16385 x 16384 pixels, at most 268435456 pixels)\n"},
        {"16384 x 16384 is allowed but must be all there",
         [] {
             // 0x4000 both ways gives exactly 268435456 pixels, which the limit still admits. The
             // length check then asks for 18 + 4 * 268435456 = 1073741842 bytes.
             auto f = make_tga(0, 0, {});
             f[13] = 0x40, f[15] = 0x40;
             return f;
         }(),
         "Error : TGA is truncated (expected 1073741842 bytes, found 18)\n"},
    };
    for (const RefusalCase& c : cases) {
        EXPECT_EQ(failure_of(c.file), c.message) << c.name;
    }
}

TEST(ReadTga, TakesPixelsBehindTheImageIdAndColourMapAndIgnoresTrailingData) {
    TgaOptions options;
    options.image_id = {'h', 'e', 'l', 'l', 'o'};
    options.color_map_length = 3;
    options.color_map_entry_bits = 15;  // 2 bytes an entry
    options.trailer = std::vector<std::uint8_t>(26, 0x77);  // a TGA 2.0 footer
    // The first pixel lies at 18 + 5 + 3 * 2 = 29: header, image ID, then three entries whose 15
    // bits take 2 bytes each. The two pixels end at 37, and the 26 bytes after them must not
    // disturb the result.
    std::vector<std::uint8_t> file = make_tga(2, 1, {test::RED, test::BLUE}, options);
    const Picture picture = read_tga(file);
    EXPECT_EQ(picture.width(), 2u);
    EXPECT_EQ(picture.height(), 1u);
    EXPECT_EQ(pixels_of(picture), (std::vector<Pixel32>{test::RED, test::BLUE}));
}

TEST(ReadTga, ShowsEveryOriginTopRowFirstLeftToRight) {
    // Picture, top row first:  A B C
    //                          D E F
    const Pixel32 A = 0xFF000001, B = 0xFF000002, C = 0xFF000003;
    const Pixel32 D = 0xFF000004, E = 0xFF000005, F = 0xFF000006;
    const std::vector<Pixel32> expected = {A, B, C, D, E, F};
    struct OriginCase {
        std::uint8_t descriptor;
        std::vector<Pixel32> stored;
    };
    // Bit 0x20 says the rows start at the top and bit 0x10 that each row runs from the right. With
    // 0x10 alone the file begins with the bottom row reversed, F E D, and then C B A.
    const OriginCase cases[] = {
        {0x00, {D, E, F, A, B, C}},  // bottom left, the usual file
        {0x20, {A, B, C, D, E, F}},  // top left
        {0x10, {F, E, D, C, B, A}},  // bottom right
        {0x30, {C, B, A, F, E, D}},  // top right
        {0x28, {A, B, C, D, E, F}},  // alpha bits in the descriptor do not matter
    };
    for (const OriginCase& c : cases) {
        TgaOptions options;
        options.descriptor = c.descriptor;
        std::vector<std::uint8_t> file = make_tga(3, 2, c.stored, options);
        // The braces turn the byte into an int; streamed as it is, it would print as a character.
        EXPECT_EQ(pixels_of(read_tga(file)), expected) << "descriptor " << int{c.descriptor};
    }
}

TEST(ReadTga, TopFirstWithOddHeightKeepsTheMiddleRow) {
    TgaOptions options;
    options.descriptor = 0x20;
    // With three rows the middle one keeps its place whichever end the file starts from, while the
    // outer two must not be exchanged here.
    std::vector<std::uint8_t> file = make_tga(1, 3, {0xFF000001, 0xFF000002, 0xFF000003}, options);
    EXPECT_EQ(pixels_of(read_tga(file)), (std::vector<Pixel32>{0xFF000001, 0xFF000002, 0xFF000003}));
}

TEST(ReadTga, FindsPixelsBelowHalfOpacityAndLeavesTheFileAsItIs) {
    struct Case {
        const char* name;
        std::vector<Pixel32> pixels;
        bool has_transparency;
    };
    const Case cases[] = {
        {"alpha 127", {test::RED, 0x7FFFFFFF}, true},
        {"white at alpha 100", {0x64FFFFFF, test::RED}, true},
        {"alpha 0", {test::RED, 0x00000000}, true},
        {"alpha 128 is opaque", {test::RED, 0x80000000, test::WHITE}, false},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> file =
            make_tga(static_cast<std::uint16_t>(c.pixels.size()), 1, c.pixels);
        // Kept for comparison after the read, which must not alter the bytes it was given.
        const std::vector<std::uint8_t> before = file;
        const Picture picture = read_tga(file);
        EXPECT_EQ(picture.has_transparency(), c.has_transparency) << c.name;
        // Reading reports transparency but does not clear anything: a pixel of alpha 100 keeps
        // both its alpha and its colour.
        EXPECT_EQ(pixels_of(picture), c.pixels) << c.name;
        EXPECT_EQ(file, before) << c.name;
    }
}

TEST(WithKeyColor, MakesPixelsOfTheKeyTransparentWhateverTheirAlpha) {
    // Stored bottom row first: the copy is top row first.
    const std::vector<std::uint8_t> file =
        make_tga(2, 2, {0xFFFF00FF, test::RED, 0x80FF00FF, 0xFFFE00FF});
    const Picture picture = read_tga(file);
    // The comparison leaves out the alpha byte, so 0xFFFF00FF and 0x80FF00FF both become 0, while
    // 0xFFFE00FF differs by one in red and stays.
    const Picture keyed = with_key_color(picture, 0xFF00FF);
    EXPECT_TRUE(keyed.has_transparency());
    EXPECT_EQ(pixels_of(keyed), (std::vector<Pixel32>{0, 0xFFFE00FF, 0, test::RED}));
    EXPECT_FALSE(with_key_color(picture, 0x123456).has_transparency());
}

// The key is written red first, RRGGBB: of two colours that are each other's channels
// reversed, each key takes its own, among the pixels and a kept palette's entries alike.
TEST(WithKeyColor, TakesTheKeyRedFirstForPixelsAndPaletteEntriesAlike) {
    const std::vector<Pixel32> words = {0xFF102030, 0xFF302010, 0x40102030, 0xFF102031, 0xFF201030, 0x00302010};
    // Stored bottom row first: the picture's top row is the second half. Shown in place.
    const std::vector<std::uint8_t> file = make_tga(3, 2, {words[3], words[4], words[5], words[0], words[1], words[2]});
    const Picture picture = read_tga(file);
    const struct {
        std::uint32_t key;
        std::vector<Pixel32> pixels;   // top row first
        std::vector<Pixel32> entries;  // in the order of `words`
    } cases[] = {
        {0x102030,
         {0, 0xFF302010, 0, 0xFF102031, 0xFF201030, 0x00302010},
         {0x00102030, 0xFF302010, 0x00102030, 0xFF102031, 0xFF201030, 0x00302010}},
        {0x302010,
         {0xFF102030, 0, 0x40102030, 0xFF102031, 0xFF201030, 0},
         {0xFF102030, 0x00302010, 0x40102030, 0xFF102031, 0xFF201030, 0x00302010}},
    };
    // with_key_color returns a new picture, so one source serves both keys. The entries are
    // changed in place and need a fresh copy each time. A matching pixel becomes 0 as a whole, but
    // a matching entry loses just its alpha: 0xFF102030 turns into 0x00102030.
    for (const auto& c : cases) {
        EXPECT_EQ(pixels_of(with_key_color(picture, c.key)), c.pixels) << std::hex << c.key;
        std::vector<Pixel32> entries = words;
        make_key_entries_transparent(entries, c.key);
        EXPECT_EQ(entries, c.entries) << std::hex << c.key;
    }
}

TEST(ReadTga, RefusesAPictureOfNoPixels) {
    TgaOptions options;
    options.trailer = {0x78, 0x56, 0x34, 0x12};  // a word where the first pixel would be
    const struct {
        std::vector<std::uint8_t> file;
        const char* message;
    } cases[] = {
        {make_tga(0, 5, {}, options), "Error : TGA has no pixels (0 x 5); a texture needs at least one\n"},
        {make_tga(7, 0, {}), "Error : TGA has no pixels (7 x 0); a texture needs at least one\n"},
        {make_tga(0, 0, {}), "Error : TGA has no pixels (0 x 0); a texture needs at least one\n"},
    };
    for (const auto& c : cases) {
        // Both ways of reading must refuse with the same text, the one that keeps palette indices
        // included.
        EXPECT_EQ(test::refusal_of([&] { read_tga(c.file); }), c.message);
        EXPECT_EQ(test::refusal_of([&] { read_tga_keeping_indices(c.file); }), c.message);
    }
}

}  // namespace
}  // namespace paltex
