/*
 * Checks how palettes are built, loaded and searched, with expected words and indices written out
 * by hand. Pixels are first encoded as a one-row TGA and read back, so the builder gets its
 * pictures the way the converter does; lookups get small palettes made directly, and forced
 * palettes come from texture files assembled in memory. One rule runs through all of it: when
 * transparent_slot is set, entry 0 stands for transparency alone and opaque colours are searched
 * from entry 1.
 */
#include "color/palette.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "color/palette_lookup.hpp"
#include "convert/build_palette.hpp"
#include "convert/convert_file.hpp"
#include "convert/forced_palette.hpp"
#include "error.hpp"
#include "image/tga.hpp"
#include "support/pixel_index.hpp"
#include "support/texture_builder.hpp"
#include "support/tga_builder.hpp"

namespace paltex {
namespace {

using test::BLACK;
using test::BLUE;
using test::CLEAR;
using test::GREEN;
using test::RED;
using test::WHITE;

// A picture of one row holding `pixels`, read from a TGA as the converter reads it.
struct OneRow {
    // Must stay declared before picture: members are initialised in this order, and picture is
    // read from these bytes.
    std::vector<std::uint8_t> file;
    Picture picture;

    explicit OneRow(const std::vector<Pixel32>& pixels)
        : file(test::make_tga(static_cast<std::uint16_t>(pixels.size()), 1, pixels)),
          picture(read_tga(file)) {}
};

// Copies only the entries in use, so whatever the array holds beyond count plays no part in a
// comparison.
std::vector<Color15> entries_of(const Palette& palette) {
    return {palette.entries.begin(), palette.entries.begin() + palette.count};
}

// Counts through red and then green in five-bit steps, so colours stay distinct up to 1024: i = 33
// gives red 1, green 1, and i = 299 gives red 11, green 9. Blue 7 keeps them all apart from black.
std::vector<Pixel32> distinct_colors(int count) {
    std::vector<Pixel32> pixels;
    for (int i = 0; i < count; ++i) pixels.push_back(test::opaque(i % 32, i / 32, 7));
    return pixels;
}

Palette palette_of(std::vector<Color15> entries, bool transparent_slot) {
    Palette palette;
    for (const Color15 c : entries) palette.entries[palette.count++] = c;
    palette.transparent_slot = transparent_slot;
    return palette;
}

TEST(BuildPalette, EntersColoursInOrderOfFirstAppearance) {
    struct Case {
        const char* name;
        std::vector<Pixel32> pixels;
        std::vector<Color15> entries;
        bool transparent_slot;
    };
    // Reduction can merge different pixels: channels of 8 and 11 both become 1, giving 0x0421. A
    // transparent pixel puts 0x0000 at entry 0 even when it comes second, and its own colour,
    // white in 0x10FFFFFF, is dropped. Opaque black then needs an entry of its own, hence two
    // equal words.
    const Case cases[] = {
        {"one colour", {RED, RED, RED}, {0x001F}, false},
        {"runs and repeats", {BLUE, BLUE, RED, BLUE, GREEN, RED}, {0x7C00, 0x001F, 0x03E0}, false},
        {"same Color15 from different words", {0xFF080808, 0x800B0B0B, WHITE}, {0x0421, 0x7FFF}, false},
        {"transparent entry first", {RED, 0x10FFFFFF, GREEN, RED}, {0x0000, 0x001F, 0x03E0}, true},
        {"opaque black beside transparency", {CLEAR, BLACK, CLEAR, BLACK}, {0x0000, 0x0000}, true},
        {"black without transparency", {BLACK, WHITE}, {0x0000, 0x7FFF}, false},
    };
    for (const Case& c : cases) {
        OneRow row(c.pixels);
        const Palette palette = *build_palette(row.picture);
        EXPECT_EQ(entries_of(palette), c.entries) << c.name;
        EXPECT_EQ(palette.transparent_slot, c.transparent_slot) << c.name;
    }
}

TEST(BuildPalette, AcceptsExactly256ColoursWithTheTransparentEntry) {
    std::vector<Pixel32> full = distinct_colors(256);
    EXPECT_EQ(build_palette(OneRow(full).picture)->count, 256);

    // The transparent pixel comes last, when 255 colours are already entered, and must still get
    // its entry.
    std::vector<Pixel32> with_clear = distinct_colors(255);
    with_clear.push_back(CLEAR);
    EXPECT_EQ(build_palette(OneRow(with_clear).picture)->count, 256);
}

TEST(BuildPalette, RefusesTheColourBeyond256) {
    // 256 colours fit on their own; the transparent entry makes 257.
    std::vector<Pixel32> with_clear = distinct_colors(256);
    with_clear.push_back(CLEAR);
    for (const std::vector<Pixel32>& pixels : {distinct_colors(257), distinct_colors(300), with_clear}) {
        OneRow row(pixels);
        EXPECT_FALSE(build_palette(row.picture)) << pixels.size() << " pixels accepted";
    }
    // The message takes no count and names 257 for a picture of 300 colours too.
    EXPECT_EQ(too_many_colors_message(),
              "Warning More than 256 colors ... stop\n"
              "Number of colors : 257\n"
              "Texture can not be paletized. Please reduce color number and retry\n");
}

TEST(BuildPalette, EmptyPictureEntersTheWordAtTheFirstPixelPosition) {
    Picture picture = Picture::view(0, 2, nullptr, 0);
    picture.set_empty_stand_in(0x12345678);  // its alpha plays no part
    // Channels 0x34, 0x56 and 0x78 reduce to 7, 11 and 15, and 15 * 1024 + 11 * 32 + 7 is 0x3D67.
    // The alpha of 0x12 would make an ordinary pixel transparent.
    EXPECT_EQ(entries_of(*build_palette(picture)), std::vector<Color15>{0x3D67});
    EXPECT_EQ(entries_of(*build_palette(Picture{})), std::vector<Color15>{0x0000});
}

TEST(PaletteLookup, MapsExactNearestAndTransparentPixels) {
    struct Case {
        const char* name;
        std::vector<Color15> entries;
        bool transparent_slot;
        Pixel32 pixel;
        int expected;
    };
    const Color15 black = 0x0000, white = 0x7FFF, red = 0x001F, blue = 0x7C00;
    // Grey 15 is 15 steps from black and 16 from white in each channel. The ties compare 15, 0, 15
    // with red and blue at 31: the differences are 16 and 15 one way, 15 and 16 the other. An
    // equal word wins over an earlier one at distance 0, which is why 0x801F loses to 0x001F.
    const Case cases[] = {
        {"exact", {black, red, blue}, false, BLUE, 2},
        {"first of repeated entries", {red, blue, blue}, false, BLUE, 1},
        {"mid grey nearer black", {black, white}, false, test::opaque(15, 15, 15), 0},
        {"tie keeps the lower index", {red, blue}, false, test::opaque(15, 0, 15), 0},
        {"tie keeps the lower index, reversed", {blue, red}, false, test::opaque(15, 0, 15), 0},
        {"slot: transparent word", {black, red, black}, true, CLEAR, 0},
        {"slot: opaque black searched from entry 1", {black, red, black}, true, BLACK, 2},
        {"slot: opaque black nearest from entry 1", {black, white, red}, true, BLACK, 2},
        {"slot: only entry 0", {black}, true, BLACK, 0},
        {"no slot: transparent word is black", {white, red, black}, false, CLEAR, 2},
        {"no slot: transparent word nearest black", {white, red}, false, CLEAR, 1},
        {"slot: any alpha below 128 is transparent", {black, white}, true, 0x7FFFFFFF, 0},
        {"no slot: white at alpha 127 is black", {white, black}, false, 0x7FFFFFFF, 1},
        {"empty palette", {}, false, RED, 0},
        {"entry with bit 15 is at distance 0 but not equal", {0x801F, red}, false, RED, 1},
        {"entry with bit 15 is nearest", {0x801F, white}, false, test::opaque(30, 0, 0), 0},
    };
    for (const Case& c : cases) {
        PaletteLookup lookup(palette_of(c.entries, c.transparent_slot));
        EXPECT_EQ(test::index_of(lookup, c.pixel), c.expected) << c.name;
        // Asks again, since a remembered answer must equal the one worked out first.
        EXPECT_EQ(test::index_of(lookup, c.pixel), c.expected) << c.name << " (cached)";
    }
}

TEST(PaletteLookup, ContainsSearchesOnlyTheEntriesInUse) {
    // Entry 0 holds the same word as opaque black, so finding 0x0000 here would mistake the
    // transparent entry for a colour.
    const PaletteLookup lookup(palette_of({0x0000, 0x001F}, true));
    EXPECT_TRUE(lookup.contains(0x001F));
    EXPECT_FALSE(lookup.contains(0x0000));  // entry 0 is not searched
    EXPECT_FALSE(lookup.contains(0x7C00));
}

TEST(PaletteBuilder, FindsEachColourAtItsFirstEntry) {
    // With the slot requested the builder starts with entry 0 taken, so the first appended colour
    // gets index 1.
    PaletteBuilder builder(true);
    EXPECT_EQ(builder.find(TRANSPARENT_KEY), 0);
    EXPECT_EQ(builder.find(0x0000), NO_INDEX);  // the transparent entry is not opaque black
    EXPECT_EQ(builder.append(0x0000), 1);
    EXPECT_EQ(builder.append(0x001F), 2);
    EXPECT_EQ(builder.find(0x0000), 1);
    EXPECT_EQ(builder.palette(), palette_of({0x0000, 0x0000, 0x001F}, true));
}

TEST(LoadForcedPalette, TakesTheEntriesOfEachLayout) {
    std::vector<Color15> block16;
    for (int i = 0; i < 16; ++i) block16.push_back(static_cast<Color15>(0x100 + i));
    std::vector<Color15> block256;
    for (int i = 0; i < 256; ++i) block256.push_back(static_cast<Color15>(0x7FFF - i));

    // 3 x 3 pixels: 3 index bytes at 2 bits, 5 at 4 bits, 9 at 8 bits.
    const Palette four = load_forced_palette(test::make_texture(4, 0, 3, 3, 3, block16), "p.TPL");
    EXPECT_EQ(four.count, 4);
    EXPECT_FALSE(four.transparent_slot);
    EXPECT_EQ(entries_of(four), (std::vector<Color15>{0x100, 0x101, 0x102, 0x103}));

    const Palette sixteen = load_forced_palette(test::make_texture(16, 1, 3, 3, 5, block16), "p.TPL");
    EXPECT_EQ(sixteen.count, 16);
    EXPECT_TRUE(sixteen.transparent_slot);
    EXPECT_EQ(entries_of(sixteen), block16);

    const Palette full = load_forced_palette(test::make_texture(255, 7, 3, 3, 9, block256), "p.TPL");
    EXPECT_EQ(full.count, 256);
    EXPECT_TRUE(full.transparent_slot);  // any flag other than 0
    EXPECT_EQ(entries_of(full), block256);
}

TEST(LoadForcedPalette, RefusesABrokenFile) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        std::string message;
    };
    // The expected size is 8 header bytes, the index area and two bytes per entry: 4 by 4 pixels
    // at code 255 need 8 + 16 + 512 = 536. At 65535 by 65535 the sum passes the largest signed
    // 32-bit number, so it must be computed in a wider or unsigned type.
    const Case cases[] = {
        {"empty", {}, "Error : p.TPL is too short for a texture file (0 bytes, the header has 8)\n"},
        {"header cut", {4, 0, 0, 0, 1, 0, 1},
         "Error : p.TPL is too short for a texture file (7 bytes, the header has 8)\n"},
        {"unknown code", test::make_texture(8, 0, 1, 1, 1, std::vector<Color15>(16)),
         "Error : p.TPL has an unknown texture format code 8 (expected 4, 16 or 255)\n"},
        {"code 0", test::make_texture(0, 0, 1, 1, 1, std::vector<Color15>(16)),
         "Error : p.TPL has an unknown texture format code 0 (expected 4, 16 or 255)\n"},
        {"palette cut", test::make_texture(255, 0, 4, 4, 16, std::vector<Color15>(100)),
         "Error : p.TPL is truncated (expected 536 bytes, found 224)\n"},
        {"index area cut", test::make_texture(16, 0, 100, 100, 10, {}),
         "Error : p.TPL is truncated (expected 5040 bytes, found 18)\n"},
        {"huge announced size", test::make_texture(255, 0, 65535, 65535, 0, {}),
         "Error : p.TPL is truncated (expected 4294836745 bytes, found 8)\n"},
    };
    for (const Case& c : cases) {
        try {
            load_forced_palette(c.file, "p.TPL");
            ADD_FAILURE() << c.name << " accepted";
        } catch (const Error& error) {
            EXPECT_EQ(error.what(), c.message) << c.name;
            EXPECT_EQ(error.status(), 1) << c.name;
        }
    }
}

TEST(LoadForcedPalette, NeedsOnlyTheEntriesInUseOfTheBlock) {
    // 2 x 2 at 2 bits: 1 index byte, then 4 entries of the 16-entry block.
    const Palette palette =
        load_forced_palette(test::make_texture(4, 0, 2, 2, 1, {0x1, 0x2, 0x3, 0x4}), "p.TPL");
    EXPECT_EQ(entries_of(palette), (std::vector<Color15>{0x1, 0x2, 0x3, 0x4}));
}

}  // namespace
}  // namespace paltex
