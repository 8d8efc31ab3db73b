#include "texture/texture_file.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "color/palette_lookup.hpp"
#include "convert/build_palette.hpp"
#include "convert/write_texture.hpp"
#include "image/tga.hpp"
#include "support/tga_builder.hpp"

namespace paltex {
namespace {

using test::BLUE;
using test::CLEAR;
using test::GREEN;
using test::RED;
using Bytes = std::vector<std::uint8_t>;

// Converts a picture given in file order with a palette built from it.
Bytes convert(std::uint16_t w, std::uint16_t h, const std::vector<Pixel32>& pixels) {
    // The vector is named so that it outlives the picture, which for an uncompressed 32-bit file
    // points into these bytes instead of copying them.
    Bytes tga = test::make_tga(w, h, pixels);
    const Picture picture = read_tga(tga);
    PaletteLookup lookup(*build_palette(picture));
    return write_texture(picture, lookup).to_vector();
}

// Both ends must lie inside the vector, as nothing here checks them.
Bytes slice(const Bytes& bytes, std::size_t from, std::size_t count) {
    return {bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + count)};
}

// Small files come from the heap, large ones from a mapping aligned to large pages and cut
// to their size: every byte of either holds what is written and the file keeps its length.
TEST(TextureBytes, HoldEveryByteAtSizesAroundTheMappedOnes) {
    constexpr std::size_t MIB = std::size_t{1} << 20;
    for (const std::size_t size : {std::size_t{1}, 4 * MIB - 1, 4 * MIB, 4 * MIB + 1, 6 * MIB + 4095, 9 * MIB + 776}) {
        TextureBytes file(size);
        ASSERT_NE(file.data(), nullptr) << size;
        // i * 7 alone repeats every 256 bytes and would make all blocks of 4096 bytes alike; i /
        // 4096 sets neighbouring blocks apart, so bytes that land in the wrong one show. Byte 0
        // holds 0, byte 4096 holds 1.
        for (std::size_t i = 0; i < size; ++i) file.data()[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
        const Bytes copy = file.to_vector();
        ASSERT_EQ(copy.size(), size);
        // A step of 509 still tests each full block of 4096 bytes at least eight times, without an
        // assertion for each of millions of bytes. The last byte is tested apart, since the step
        // seldom lands on it.
        for (std::size_t i = 0; i < size; i += 509) {
            ASSERT_EQ(copy[i], static_cast<std::uint8_t>(i * 7 + i / 4096)) << size << ", byte " << i;
        }
        EXPECT_EQ(copy.back(), static_cast<std::uint8_t>((size - 1) * 7 + (size - 1) / 4096)) << size;
        TextureBytes moved = std::move(file);
        EXPECT_EQ(moved.size(), size);
    }
}

TEST(WriteTexture, WorkedExampleComesOutByteForByte) {
    // Stored rows: red red green green / blue blue red red.
    const Bytes file = convert(4, 2, {RED, RED, GREEN, GREEN, BLUE, BLUE, RED, RED});
    // Red, green and blue have entries 0, 1 and 2. The top row is the second one stored, indices 2
    // 2 0 0, packed as 2 | 2 << 2 = 0x0A; the bottom row 0 0 1 1 gives 1 << 4 | 1 << 6 = 0x50.
    Bytes expected = {0x04, 0x00, 0x00, 0x00, 0x04, 0x00, 0x02, 0x00, 0x0A, 0x50,
                      0x1F, 0x00, 0xE0, 0x03, 0x00, 0x7C};
    // 8 header bytes, 2 index bytes and 16 entries of 2 bytes make 42; the 13 entries without a
    // colour are zero.
    expected.resize(42, 0x00);
    EXPECT_EQ(file, expected);
}

TEST(WriteTexture, ChoosesTheLayoutFromTheColourCount) {
    struct Case {
        int colors;
        std::uint8_t code;
        std::size_t index_bytes;
        std::size_t length;
    };
    // 64 pixels take 16, 32 or 64 index bytes at 2, 4 or 8 bits. With the header and a block of 32
    // or 512 bytes that gives 8 + 16 + 32 = 56, 72 and 584. The counts stand on both sides of each
    // change of layout: 4 and 5, 16 and 17.
    const Case cases[] = {{3, 4, 16, 56}, {4, 4, 16, 56}, {5, 16, 32, 72},
                          {10, 16, 32, 72}, {16, 16, 32, 72}, {17, 255, 64, 584}, {20, 255, 64, 584}};
    for (const Case& c : cases) {
        std::vector<Pixel32> pixels(64);
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            pixels[i] = test::opaque(static_cast<int>(i % static_cast<std::size_t>(c.colors)), 3, 9);
        }
        const Bytes file = convert(8, 8, pixels);
        ASSERT_EQ(file.size(), c.length) << c.colors << " colours";
        EXPECT_EQ(file[0], c.code) << c.colors << " colours";
        // The palette block follows the index area directly.
        const std::size_t block = 8 + c.index_bytes;
        // Entries are stored low byte first, and the shift binds before the or. An index area of
        // another length would move both the first and the last colour.
        EXPECT_EQ(file[block] | file[block + 1] << 8, to_color15(test::opaque(0, 3, 9)));
        EXPECT_EQ(file[block + 2 * (c.colors - 1)] | file[block + 2 * (c.colors - 1) + 1] << 8,
                  to_color15(test::opaque(c.colors - 1, 3, 9)));
    }
}

TEST(PackIndices, PlacesTheFirstPixelInTheLowBitsAtEachDepth) {
    struct Case {
        int bits;
        std::vector<unsigned> indices;
        Bytes packed;
    };
    // 1 2 3 0 packs as 1 | 2 << 2 | 3 << 4 = 0x39, and at 4 bits 5 10 packs as 5 | 10 << 4 = 0xA5.
    // At 8 bits the bytes stay as they are.
    const Case cases[] = {
        {2, {1, 2, 3, 0}, {0x39}},
        {2, {1, 2, 3, 0, 3, 1}, {0x39, 0x07}},  // last byte: unused bits 0
        {4, {5, 10}, {0xA5}},
        {4, {5, 10, 15}, {0xA5, 0x0F}},
        {8, {7, 200, 255}, {7, 200, 255}},
    };
    for (const Case& c : cases) {
        Bytes area(c.indices.begin(), c.indices.end());  // one byte an index, packed in place
        pack_indices(area.data(), area.size(), c.bits);
        // Packing shortens the content but not the vector: the bytes behind the packed ones are
        // left over and must be cut off before the comparison.
        area.resize(c.packed.size());
        EXPECT_EQ(area, c.packed) << c.bits << " bits, " << c.indices.size() << " pixels";
    }
}

// Long runs are packed many bytes a step: every byte must still be the one packed alone,
// across the steps' ends and in a last step cut short.
TEST(PackIndices, PacksLongRunsAsByteByByte) {
    for (const int bits : {2, 4}) {
        const std::size_t per_byte = 8 / static_cast<std::size_t>(bits);
        for (const std::size_t n : {std::size_t{255}, std::size_t{256}, std::size_t{257}, std::size_t{1031}}) {
            Bytes area(n);
            for (std::size_t i = 0; i < n; ++i) area[i] = static_cast<std::uint8_t>((i * 7 + i / 5) % (1u << bits));
            Bytes expected((n + per_byte - 1) / per_byte, 0);
            // Worked out before the call below, which overwrites the indices in area. At 2 bits
            // index 6 goes to byte 1, shifted by 4.
            for (std::size_t i = 0; i < n; ++i) expected[i / per_byte] |= static_cast<std::uint8_t>(area[i] << (i % per_byte * bits));
            pack_indices(area.data(), n, bits);
            area.resize(expected.size());
            EXPECT_EQ(area, expected) << bits << " bits, " << n << " indices";
        }
    }
}

// Each pixel's colour is taken from its position counted from the top left, so index k of the
// texture must be k modulo the colour count. Where a row does not fill whole bytes, turning the
// rows over byte by byte would fail.
TEST(WriteTexture, ReversesRowsByPixelPositionForEveryWidth) {
    // Widths and heights that do not fill whole bytes, and odd heights.
    struct Case {
        std::uint16_t w, h;
        int colors;
    };
    const Case cases[] = {{3, 3, 4}, {5, 2, 4}, {1, 7, 4}, {7, 1, 4}, {8, 2, 4},
                          {3, 5, 16}, {1, 3, 16}, {9, 2, 16}, {3, 3, 256}, {5, 1, 256}};
    for (const Case& c : cases) {
        // Channels of 0-3 reduce to 5-bit 0, so give each index its own distinct colour.
        std::vector<Pixel32> stored;
        for (int y = c.h - 1; y >= 0; --y) {
            for (int x = 0; x < c.w; ++x) stored.push_back(test::opaque((y * c.w + x) % c.colors % 32, (y * c.w + x) % c.colors / 32, 1));
        }
        Bytes tga = test::make_tga(c.w, c.h, stored);
        const Picture picture = read_tga(tga);
        // A palette made by hand fixes both the index of each colour and the layout: the depth
        // follows the palette's count, so 3 x 3 pixels with 256 entries still get 8-bit indices.
        Palette palette;
        palette.count = c.colors;
        for (int j = 0; j < c.colors; ++j) palette.entries[j] = to_color15(test::opaque(j % 32, j / 32, 1));
        PaletteLookup lookup(palette);
        const Bytes file = write_texture(picture, lookup).to_vector();

        const std::size_t n = std::size_t{c.w} * c.h;
        const int bits = c.colors == 4 ? 2 : c.colors == 16 ? 4 : 8;
        const std::size_t per_byte = 8 / static_cast<std::size_t>(bits);
        const std::size_t index_bytes = (n + per_byte - 1) / per_byte;
        ASSERT_EQ(file.size(), 8 + index_bytes + (bits == 8 ? 512 : 32)) << c.w << " x " << c.h;
        const TextureView view = read_texture(file, "t");
        for (std::size_t k = 0; k < n; ++k) {
            EXPECT_EQ(view.index_at(k), k % static_cast<std::size_t>(c.colors)) << c.w << " x " << c.h << " at " << k;
        }
        // 9 pixels at 2 bits leave one index in the third byte: 2 bits are used and the 6 above
        // them must be 0.
        if (n % per_byte != 0) {
            const unsigned used_bits = static_cast<unsigned>(n % per_byte) * static_cast<unsigned>(bits);
            EXPECT_EQ(file[8 + index_bytes - 1] >> used_bits, 0) << "unused bits of the last byte";
        }
        EXPECT_EQ(view.palette_entry(1), to_color15(test::opaque(1, 0, 1)));
    }
}

TEST(WriteTextureWithBuiltPalette, GivesTheBytesOfTheTwoStages) {
    // Sizes that do not fill bytes, runs, transparency, black beside transparency, each layout.
    struct Case {
        std::uint16_t w, h;
        int colors;
        bool transparency;
    };
    const Case cases[] = {{1, 1, 1, false}, {5, 3, 3, true}, {7, 2, 4, false}, {3, 3, 4, true},
                          {9, 5, 16, false}, {5, 5, 16, true}, {17, 3, 200, false},
                          {31, 9, 255, true}, {4, 0, 1, false}, {0, 4, 1, false}};
    for (const Case& c : cases) {
        std::vector<Pixel32> stored;
        for (int i = 0; i < c.w * c.h; ++i) {
            const int k = (i * 7 / 3) % c.colors;  // runs of equal pixels, out of order
            stored.push_back(k == 1 ? test::BLACK : test::opaque(k % 32, k / 32, 5));
        }
        if (c.transparency) stored[stored.size() / 2] = 0x40FFFFFF, stored.back() = CLEAR;
        Bytes tga = test::make_tga(c.w, c.h, stored);
        // No reader gives a picture of no pixels; the stages take one all the same.
        const Picture picture = c.w * c.h == 0 ? Picture::view(c.w, c.h, nullptr, 0) : read_tga(tga);
        const Palette palette = *build_palette(picture);
        PaletteLookup lookup(palette);
        const BuiltTexture built = *write_texture_with_built_palette(picture);
        EXPECT_EQ(built.file, write_texture(picture, lookup)) << c.w << " x " << c.h;
        EXPECT_EQ(built.palette, palette) << c.w << " x " << c.h;
    }
}

TEST(WriteTexture, EightByTwoPutsTheSecondStoredRowFirst) {
    std::vector<Pixel32> stored(16, RED);
    for (int i = 8; i < 16; ++i) stored[static_cast<std::size_t>(i)] = GREEN;
    const Bytes file = convert(8, 2, stored);
    // Green, stored second, is the top row: four indices of 1 make 0x55, and eight pixels fill two
    // bytes. Red has index 0.
    EXPECT_EQ(slice(file, 8, 4), (Bytes{0x55, 0x55, 0x00, 0x00}));
}

TEST(WriteTexture, MarksTransparencyAndReservesEntryZero) {
    // 0x05FFFFFF is white with a low alpha: the alpha decides and not the colour, so it shares
    // index 0 with CLEAR.
    const Bytes file = convert(2, 2, {RED, CLEAR, GREEN, 0x05FFFFFF});
    EXPECT_EQ(slice(file, 0, 4), (Bytes{0x04, 0x01, 0x00, 0x00}));
    // Stored rows red clear / green clear: top row first gives indices 2 0 1 0.
    EXPECT_EQ(file[8], 0x12);
    // Entry 0 stays 0x0000 for the transparent pixels, which moves red and green up to entries 1
    // and 2.
    EXPECT_EQ(slice(file, 9, 6), (Bytes{0x00, 0x00, 0x1F, 0x00, 0xE0, 0x03}));
    EXPECT_EQ(slice(file, 15, 26), Bytes(26, 0x00));
    EXPECT_EQ(file.size(), 41u);
}

TEST(WriteTexture, EmptyPictureIsHeaderAndPaletteBlock) {
    // Width 0 leaves no pixels behind the null pointer. The header still keeps height 3, and 8 +
    // 32 bytes make 40.
    const Picture picture = Picture::view(0, 3, nullptr, 0);
    PaletteLookup lookup(*build_palette(picture));
    const Bytes file = write_texture(picture, lookup).to_vector();
    Bytes expected = {0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00};
    expected.resize(40, 0x00);
    EXPECT_EQ(file, expected);
}

}  // namespace
}  // namespace paltex
