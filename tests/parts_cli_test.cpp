// End-to-end runs of paltex on pictures large enough for its pixel pass to run in parts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "color/palette_lookup.hpp"
#include "convert/build_palette.hpp"
#include "convert/forced_palette.hpp"
#include "convert/write_texture.hpp"
#include "image/tga.hpp"
#include "support/process.hpp"
#include "support/tga_builder.hpp"

namespace paltex::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// 2048 x 1024 pixels: two parts or more with a built palette, eight or more with a forced one.
constexpr std::uint16_t W = 2048, H = 1024;

// Stored rows in two halves, each with `colors` colours of its own (the second half's after
// the first's), a transparent pixel now and then.
Bytes halves_tga(int colors) {
    std::vector<Pixel32> stored(std::size_t{W} * H);
    for (std::size_t i = 0; i < stored.size(); ++i) {
        const int c = static_cast<int>(i * 7919 % static_cast<std::size_t>(colors)) +
                      (i < stored.size() / 2 ? 0 : colors);
        stored[i] = i % 1000 == 999 ? CLEAR : opaque(c & 31, (c >> 5) & 31, 3);
    }
    return make_tga(W, H, stored);
}

class PaltexLargeRun : public ::testing::Test {
protected:
    ProcessResult paltex(const std::vector<std::string>& args) {
        ProcessResult result = run_process(PALTEX_BINARY, args, {.directory = dir.path()});
        EXPECT_EQ(result.signal, 0) << "paltex was killed by a signal";
        return result;
    }

    TempDir dir;
};

TEST_F(PaltexLargeRun, ConvertsInPartsTheBytesOfOnePart) {
    const Bytes tga = halves_tga(100);
    write_file(dir / "big.tga", tga);
    const Picture picture = read_tga(tga);
    const BuiltTexture one = *write_texture_with_built_palette(picture, 1);

    ProcessResult result = paltex({"big.tga"});
    EXPECT_EQ(result.out, "Number of colors : 201\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(dir / "big.TPL"), one.file.to_vector());

    // Forced onto the palette of a small texture whose colours are a few of the picture's.
    std::vector<Pixel32> few;
    for (int c = 0; c < 40; c += 3) few.push_back(opaque(c & 31, (c >> 5) & 31, 3));
    const Bytes small_tga = make_tga(static_cast<std::uint16_t>(few.size()), 1, few);
    const Picture small = read_tga(small_tga);
    PaletteLookup small_lookup(*build_palette(small));
    const Bytes palette_file = write_texture(small, small_lookup).to_vector();
    write_file(dir / "pal.TPL", palette_file);
    PaletteLookup lookup(load_forced_palette(palette_file, "pal.TPL"));
    const Bytes forced = write_texture(picture, lookup, 1).to_vector();

    result = paltex({"big.tga", "-fp", "pal.TPL"});
    EXPECT_EQ(result.out, "Force Palette mode activated\nNumber of colors : 16\n");
    EXPECT_EQ(result.err,
              "paltex: big.tga: 186 colours are not in the palette pal.TPL and went to the nearest entry\n"
              "paltex: big.tga: 2097 transparent pixels went to an opaque entry: pal.TPL has no transparent entry\n"
              "paltex: big.tga: --zero-transparent makes entry 0 of pal.TPL the transparent entry\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(dir / "big.TPL"), forced);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"big.TPL", "big.tga", "pal.TPL"}));
}

TEST_F(PaltexLargeRun, RefusesColoursBeyond256SpreadOverItsParts) {
    // 150 colours in each half: each part fits a palette, the picture does not.
    write_file(dir / "big.tga", halves_tga(150));
    const ProcessResult result = paltex({"big.tga"});
    EXPECT_EQ(result.out,
              "Warning More than 256 colors ... stop\nNumber of colors : 257\n"
              "Texture can not be paletized. Please reduce color number and retry\n");
    EXPECT_EQ(result.err, "paltex: big.tga has more than 256 colours: --colors 256 reduces them\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"big.tga"});
}

}  // namespace
}  // namespace paltex::test
