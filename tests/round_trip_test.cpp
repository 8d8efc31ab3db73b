// The round trips an artist makes: a texture rendered by tpl2png converts back with
// --keep-palette to the very same bytes, however paltex wrote it, and every palette file
// tpl2png writes gives the texture's palette back through -fp.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/tga_builder.hpp"

namespace paltex::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// 7 x 5, its top and bottom, left and right, red and blue all different, with transparent
// pixels and more colours than 16.
Bytes picture(int shift) {
    std::vector<Pixel32> pixels;
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 7; ++x) {
            pixels.push_back((x + y) % 6 == 5 ? 0 : opaque((x * 4 + shift) % 32, y * 6, (x * y + shift) % 32));
        }
    }
    return make_tga(7, 5, pixels);
}

class RoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(dir / "a.tga", picture(0));
        write_file(dir / "b.tga", picture(3));
        ASSERT_EQ(run("paltex", {"-q", "-o", "pal.TPL", "--colors", "9", "b.tga"}).status, 0);
    }
    ProcessResult run(const std::string& program, const Args& args) {
        return run_process(program == "paltex" ? PALTEX_BINARY : TPL2PNG_BINARY, args, {.directory = dir.path()});
    }
    TempDir dir;
};

TEST_F(RoundTrip, EveryTextureComesBackFromItsPngThroughKeepPalette) {
    const Args ways[] = {
        {},
        {"--colors", "4"},
        {"--colors", "16", "--dither"},
        {"--colors", "12", "--dither=ordered"},
        {"--shared", "--colors", "40"},
        {"-fp", "pal.TPL"},
        {"-fp", "pal.TPL", "--dither"},
        {"--bits", "8", "--colors", "3"},
        {"--bits", "4", "--colors", "4"},
        {"--transparent", "000000"},
    };
    for (const Args& way : ways) {
        const std::string what = testing::PrintToString(way);
        fs::remove_all(dir / "t");
        fs::create_directories(dir / "t");
        ASSERT_EQ(run("paltex", Args{"-q", "-d", "t"} + way + Args{"a.tga", "b.tga"}).status, 0) << what;
        for (const char* texture : {"t/a.TPL", "t/b.TPL"}) {
            ASSERT_EQ(run("tpl2png", {"-o", "t/look.png", texture}).status, 0) << what;
            const ProcessResult back = run("paltex", {"-q", "--keep-palette", "-o", "t/back.TPL", "t/look.png"});
            ASSERT_EQ(back.status, 0) << what << back.out << back.err;
            EXPECT_EQ(read_file(dir / "t/back.TPL"), read_file(dir / texture)) << what << ", " << texture;
        }
    }
}

TEST_F(RoundTrip, EveryPaletteFileGivesThePaletteBackThroughForcePalette) {
    for (const Args& way : {Args{"--colors", "16"}, Args{"--colors", "200"}, Args{"--colors", "4", "--bits", "4"}}) {
        ASSERT_EQ(run("paltex", Args{"-q", "-o", "t.TPL"} + way + Args{"a.tga"}).status, 0);
        const Bytes texture = read_file(dir / "t.TPL");
        for (const char* extension : {"gpl", "pal", "act", "hex", "png"}) {
            // The swatch under a name of its own: "palette.png" would be the picture's.
            const std::string palette = std::string("swatch.") + extension;
            const std::string what = testing::PrintToString(way) + " " + palette;
            ASSERT_EQ(run("tpl2png", {"-o", "look.png", "--palette", palette, "t.TPL"}).status, 0) << what;
            // The texture's own picture, forced to the palette read back: the same bytes. An ACT
            // and the swatch say which entry is transparent; the other kinds cannot, and are told.
            Args args{"-q", "-fp", palette, "-o", "again.TPL", "look.png"};
            const std::string kind = extension;
            if (texture[1] != 0 && kind != "act" && kind != "png") args.push_back("--zero-transparent");
            const ProcessResult forced = run("paltex", args);
            ASSERT_EQ(forced.status, 0) << what << forced.out << forced.err;
            EXPECT_EQ(read_file(dir / "again.TPL"), texture) << what;
        }
    }
}

}  // namespace
}  // namespace paltex::test
