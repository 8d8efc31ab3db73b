// End-to-end runs of paltex on pictures large enough for its pixel pass to run in parts.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "color/palette_lookup.hpp"
#include "convert/build_palette.hpp"
#include "convert/forced_palette.hpp"
#include "convert/write_texture.hpp"
#include "image/tga.hpp"
#include "support/build_promises.hpp"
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

// A reduction writes the same bytes on one processor as on all of them, and on two: its colour
// choice and its passes over the pixels run in parts and in tasks fixed by the data, not by the
// processors. Pictures of 1024 x 1024, four parts of the reduction where there are processors
// enough, each with other bins and colour counts.
TEST_F(PaltexLargeRun, ReducesToTheSameBytesOnAnyNumberOfProcessors) {
    if (!POSIX_SYSTEM) GTEST_SKIP() << "the processors a process runs on are set on POSIX systems";
    constexpr std::uint16_t SIDE = 1024;
    std::uint32_t state = 2027;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    struct PictureCase {
        const char* name;
        std::function<Pixel32(std::uint32_t x, std::uint32_t y)> pixel;
    };
    const PictureCase pictures[] = {
        {"photograph", [&](std::uint32_t x, std::uint32_t y) {
             const std::uint32_t noise = next() & 0x070707;
             return (0xFF000000u | (x / 4) << 16 | (y / 4) << 8 | ((x + y) / 8)) + noise;
         }},
        {"sprite", [&](std::uint32_t x, std::uint32_t y) {
             if ((x / 16 + y / 16) % 7 == 3) return CLEAR;
             const int c = static_cast<int>((x / 32 * 5 + y / 32 * 3) % 40);
             return opaque(c % 31, (c * 7) % 31, (c * 3) % 31);
         }},
        {"noise", [&](std::uint32_t, std::uint32_t) { return 0xFF000000u | next(); }},
    };
    const std::vector<std::string> option_sets[] = {
        {"--colors", "16"}, {"--colors", "256"}, {"--colors", "4", "--dither"}, {"--colors", "64", "--dither=ordered"}};
    for (const PictureCase& picture : pictures) {
        std::vector<Pixel32> stored(std::size_t{SIDE} * SIDE);
        for (std::uint32_t y = 0; y < SIDE; ++y)
            for (std::uint32_t x = 0; x < SIDE; ++x) stored[std::size_t{y} * SIDE + x] = picture.pixel(x, y);
        write_file(dir / "big.tga", make_tga(SIDE, SIDE, stored));
        for (const std::vector<std::string>& options : option_sets) {
            std::vector<std::string> args = options;
            args.push_back("big.tga");
            std::string label = picture.name;
            for (const std::string& option : options) label += " " + option;
            Bytes written[3];
            const std::optional<unsigned> processors[] = {1u, 2u, std::nullopt};
            for (int k = 0; k < 3; ++k) {
                ProcessOptions run_options{.directory = dir.path()};
                run_options.processors = processors[k];
                const ProcessResult result = run_process(PALTEX_BINARY, args, run_options);
                ASSERT_EQ(result.status, 0) << label << ": " << result.err;
                written[k] = read_file(dir / "big.TPL");
            }
            EXPECT_TRUE(written[0] == written[2]) << label << ": one processor and all write other bytes";
            EXPECT_TRUE(written[1] == written[2]) << label << ": two processors and all write other bytes";
        }
    }
}

}  // namespace
}  // namespace paltex::test
