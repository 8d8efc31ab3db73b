// Pictures written by the programs people use (tests/data, made by make_fixtures.sh with
// Pillow 9 and ImageMagick 6), converted end to end: every file of a group holds the same
// picture and must give the same texture, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "image/tga.hpp"
#include "support/png_builder.hpp"
#include "support/build_promises.hpp"
#include "support/process.hpp"
#include "support/tga_builder.hpp"

namespace paltex::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const fs::path DATA = PALTEX_TEST_DATA;

class PictureFiles : public ::testing::Test {
protected:
    // Converts `name` (already in the directory) and gives its texture; empty on failure.
    Bytes convert(const std::string& name) {
        const ProcessResult result = run_process(PALTEX_BINARY, {name}, {.directory = dir.path()});
        EXPECT_EQ(result.signal, 0) << name;
        EXPECT_EQ(result.status, 0) << name << ": " << result.out;
        EXPECT_EQ(result.out.rfind("Number of colors : ", 0), 0u) << name << ": " << result.out;
        const fs::path texture = dir / (fs::path(name).stem().string() + ".TPL");
        if (!fs::exists(texture)) return {};
        Bytes bytes = read_file(texture);
        fs::remove(texture);
        return bytes;
    }
    Bytes convert_fixture(const std::string& name) {
        fs::copy_file(DATA / name, dir / name, fs::copy_options::overwrite_existing);
        return convert(name);
    }

    TempDir dir;
};

TEST_F(PictureFiles, EveryFileOfAPictureGivesTheSameTexture) {
    const std::vector<std::vector<std::string>> groups = {
        // RGBA with transparency: PNG, Pillow's TGA (bottom left) and its run-length TGA,
        // ImageMagick's TGAs marked top left, its palette, 16-bit and interlaced PNGs, and the
        // GIFs of both programs (transparent entries 6 and 9: without --keep-palette any entry
        // may be).
        {"pil_rgba.png", "pil_rgba.tga", "pil_rgba_rle.tga", "im_rgba_top_left.tga", "im_rgba_rle.tga",
         "im_palette.png", "im_rgba16.png", "im_interlaced.png", "pil_rgba.gif", "im_palette.gif"},
        // Opaque: 24-bit TGAs, run-length and colour-mapped ones.
        {"pil_rgb.png", "pil_rgb.tga", "pil_rgb_rle.tga", "im_rgb.tga", "im_mapped.tga", "im_mapped_rle.tga"},
        // A palette picture: PNG, colour-mapped TGA, run-length colour-mapped TGA, GIF.
        {"pil_p.png", "pil_p.tga", "pil_p_rle.tga", "pil_p.gif"},
        // An artist's palette picture, entry 0 transparent, duplicates and unused entries: the
        // PNG and the GIF; its TGAs, whose 24-bit map has no transparency.
        {"art_p.png", "art_p.gif"},
        {"art_p.tga", "art_p_rle.tga"},
        // Grey: 8-bit, run-length, 16-bit PNG.
        {"pil_l.png", "pil_l.tga", "pil_l_rle.tga", "pil_l16.png", "im_grey.tga"},
        {"pil_la.png", "pil_la.tga"},
        {"im_bilevel.png", "im_bilevel.tga"},
        // ImageMagick 6 stores rows top first but marks the file bottom-left; the mark is
        // what a TGA reader has to go by, so the picture comes out upside down.
        {"pil_rgba_flipped.png", "im_rgba.tga"},
    };
    std::set<Bytes> textures;
    for (const auto& group : groups) {
        const Bytes first = convert_fixture(group[0]);
        ASSERT_FALSE(first.empty()) << group[0];
        textures.insert(first);
        for (std::size_t i = 1; i < group.size(); ++i) {
            EXPECT_EQ(convert_fixture(group[i]), first) << group[i];
        }
    }
    EXPECT_EQ(textures.size(), groups.size()) << "the groups hold different pictures";
}

TEST_F(PictureFiles, ImageMagicks16BitTgaKeepsItsFiveBitColours) {
    // The words of the file, red and blue swapped into colour words, are the palette.
    const Bytes file = read_file(DATA / "im_rgb16.tga");
    std::set<Color15> stored;
    for (std::size_t at = TGA_HEADER_SIZE; at + 1 < file.size(); at += 2) {
        const unsigned word = (file[at] | file[at + 1] << 8) & 0x7FFF;
        stored.insert(static_cast<Color15>((word >> 10) | (word & 0x3E0) | (word & 0x1F) << 10));
    }
    const Bytes texture = convert_fixture("im_rgb16.tga");
    ASSERT_EQ(texture[0], 16);  // up to 16 colours: a block of 16 words behind 48 index bytes
    std::set<Color15> palette;
    for (std::size_t j = 0; j < stored.size(); ++j) {
        palette.insert(static_cast<Color15>(texture[8 + 48 + 2 * j] | texture[8 + 48 + 2 * j + 1] << 8));
    }
    EXPECT_EQ(palette, stored);
}

TEST_F(PictureFiles, APngAndABottomLeftTgaOfTheSamePictureGiveTheSameTexture) {
    // 256 colours, a few of them transparent, 24 x 16.
    const std::uint32_t w = 24, h = 16;
    PngParts png{.width = w, .height = h, .color_type = 6, .bit_depth = 8};
    std::vector<Pixel32> bottom_first(w * h);
    for (std::uint32_t y = 0; y < h; ++y) {
        Bytes row;
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t k = (y * w + x) % 256;
            const Pixel32 p = (k % 50 == 7 ? 0x10u : 0xFFu) << 24 | (k * 2654435761u >> 8 & 0xFFFFFF);
            row.insert(row.end(), {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                                   static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 24)});
            bottom_first[(h - 1 - y) * w + x] = p;
        }
        png.rows.push_back(row);
    }
    write_file(dir / "art.png", encode_png_of(png));
    write_file(dir / "art.tga", make_tga(w, h, bottom_first));
    const Bytes from_png = convert("art.png");
    EXPECT_EQ(from_png[0], 255);
    EXPECT_EQ(from_png[1], 1);
    EXPECT_EQ(convert("art.tga"), from_png);
}

}  // namespace
}  // namespace paltex::test
