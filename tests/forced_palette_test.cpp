// Conversions with a palette taken from another texture file, in-process.
#include <gtest/gtest.h>

#include <vector>

#include "color/histogram.hpp"
#include "color/palette_lookup.hpp"
#include "convert/build_palette.hpp"
#include "convert/convert_file.hpp"
#include "convert/forced_palette.hpp"
#include "convert/write_texture.hpp"
#include "image/tga.hpp"
#include "texture/texture_file.hpp"
#include "support/texture_builder.hpp"
#include "support/tga_builder.hpp"

namespace paltex {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::opaque;

// A palette file of the given layout: 3 x 1 pixels, entries as given, the rest 0.
Bytes palette_file(std::uint8_t code, bool flag, std::vector<Color15> entries) {
    const TextureLayout layout = texture_layout(static_cast<TextureFormat>(code), 3);
    // Resizing pads a short list with 0, which is black, and cuts a long one. Each entry takes two
    // bytes, so the block's bytes are halved. For the 2-bit format the block has room for 16
    // entries though only the first four are mapped to, which lets a case put a fifth colour
    // there.
    entries.resize(layout.palette_block_bytes / 2, 0);
    return test::make_texture(code, flag ? 1 : 0, 3, 1, layout.index_bytes, entries, 0);
}

// One row of the table: the palette file to make, the pixels to map through it, and the index
// expected for each pixel in the same order.
struct ForcedCase {
    const char* name;
    std::uint8_t code;
    bool flag;
    // May be shorter than the palette; palette_file fills the rest.
    std::vector<Color15> entries;
    std::vector<Pixel32> pixels;  // one row
    std::vector<unsigned> indices;
};

// Palette words hold red in the low five bits, green in the next five and blue above them. The
// test:: colours of the same names are 32-bit pixels.
const Color15 BLACK = 0x0000, WHITE = 0x7FFF, RED = 0x001F, GREEN = 0x03E0, BLUE = 0x7C00;

TEST(ForcedPalette, MapsEveryPixelToTheExactOrNearestEntryOfTheFile) {
    // The opaque() components are 5-bit steps. In the tie case (15, 0, 15) is 16 and 15 steps from
    // RED and 15 and 16 from BLUE, so entry 0 wins. With the flag, entry 0 is kept for clear
    // pixels: opaque black skips the exact match there and goes to entry 1, the first of three
    // equally distant colours. In the 256-entry case black lands on 2, the first padded entry.
    const ForcedCase cases[] = {
        {"2-bit, exact and nearest", 4, false, {RED, GREEN, BLUE, WHITE},
         {test::BLUE, opaque(25, 2, 1), test::WHITE, opaque(20, 20, 20)}, {2, 0, 3, 3}},
        {"2-bit, tie keeps the lower index", 4, false, {RED, BLUE, GREEN, WHITE},
         {opaque(15, 0, 15), opaque(0, 15, 15)}, {0, 1}},
        {"2-bit, entries 4-15 of the block are not used", 4, false,
         {RED, GREEN, BLUE, WHITE, BLACK}, {test::BLACK}, {0}},
        {"2-bit, flag: clear to 0, black from entry 1", 4, true, {BLACK, RED, GREEN, BLUE},
         {test::CLEAR, test::BLACK, test::RED}, {0, 1, 1}},
        {"2-bit, flag, opaque picture", 4, true, {BLACK, RED, GREEN, BLUE},
         {test::BLUE, test::BLACK}, {3, 1}},
        {"2-bit, no flag: clear to black", 4, false, {RED, WHITE, BLACK, GREEN},
         {test::CLEAR, 0x40FFFFFF}, {2, 2}},
        {"2-bit, no flag: clear to nearest black", 4, false, {WHITE, GREEN, RED, BLUE},
         {test::CLEAR}, {1}},
        {"4-bit, 16 entries", 16, false,
         {WHITE, RED, GREEN, BLUE, 0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007,
          0x0008, 0x0009, 0x000A, 0x000B, 0x000C},
         {opaque(12, 0, 0), opaque(11, 0, 1), test::GREEN}, {15, 14, 2}},
        {"4-bit, flag", 16, true, {BLACK, BLACK, WHITE}, {test::CLEAR, test::BLACK, test::WHITE},
         {0, 1, 2}},
        {"4-bit, unused entries are black", 16, false, {WHITE}, {test::RED}, {1}},
        {"8-bit, 256 entries", 255, false, {RED, GREEN}, {test::GREEN, test::BLACK}, {1, 2}},
        {"8-bit, flag", 255, true, {BLACK, RED}, {test::CLEAR, test::RED, test::BLACK}, {0, 1, 2}},
    };
    for (const ForcedCase& c : cases) {
        Bytes tga = test::make_tga(static_cast<std::uint16_t>(c.pixels.size()), 1, c.pixels);
        const Picture picture = read_tga(tga);
        PaletteLookup lookup(load_forced_palette(palette_file(c.code, c.flag, c.entries), "p.TPL"));
        const Bytes texture = write_texture(picture, lookup).to_vector();
        const TextureView view = read_texture(texture, "out");

        // The format follows the palette file, however few colours the picture has.
        EXPECT_EQ(view.header.format_code, c.code) << c.name;
        // Set only where the palette keeps entry 0 for the picture's transparent pixels.
        EXPECT_EQ(view.header.transparency, picture.has_transparency() && c.flag ? 1 : 0) << c.name;
        std::vector<unsigned> indices;
        for (std::size_t k = 0; k < c.pixels.size(); ++k) indices.push_back(view.index_at(k));
        EXPECT_EQ(indices, c.indices) << c.name;
        // The second bound matters for the case with five entries: a 2-bit palette has only four
        // to read back.
        for (std::size_t j = 0; j < c.entries.size() && j < static_cast<std::size_t>(view.layout.palette_entries); ++j) {
            EXPECT_EQ(view.palette_entry(static_cast<int>(j)), c.entries[j]) << c.name << ", entry " << j;
        }
    }
}

TEST(ForcedPalette, EveryTextureWrittenServesAsAPalette) {
    // Sizes that do not fill whole bytes place the palette block behind ceil(n / 4) bytes.
    std::vector<Pixel32> pixels = {test::RED, test::GREEN, test::BLUE, test::WHITE, test::RED,
                                   test::RED, test::GREEN};
    // Seven 2-bit indices need ceil(7 / 4) = 2 bytes, the last one partly filled. The four
    // distinct colours fill the palette.
    Bytes tga = test::make_tga(7, 1, pixels);
    const Picture picture = read_tga(tga);
    PaletteLookup built(*build_palette(picture));
    const Bytes texture = write_texture(picture, built).to_vector();

    PaletteLookup forced(load_forced_palette(texture, "t.TPL"));
    EXPECT_EQ(forced.palette().count, 4);
    // Equal bytes need the loaded palette to keep its entry order, since any reordering would
    // change the indices too.
    EXPECT_EQ(write_texture(picture, forced).to_vector(), texture);
}

// --update-palette with --colors may reduce the picture's new colours: its share of a run's
// memory counts the histogram and the choice of colours beside the mapping.
TEST(UpdateMemoryShare, AnUpdateWithColorsCountsTheHistogramOfItsReduction) {
    const PictureSides sides{.width = 512, .height = 256};
    FileRequest updated;
    updated.plan.source = PaletteSource::forced;
    updated.update_palette = true;
    // Copied from the plain update so that the two requests differ in update_colors alone.
    FileRequest reduced = updated;
    reduced.update_colors = 16;
    // A lower bound, as the reduction may need more than the histogram's cells.
    EXPECT_GE(conversion_memory(1000, sides, reduced), conversion_memory(1000, sides, updated) + Histogram::cells_bytes());
}

}  // namespace
}  // namespace paltex
