// tpl2png end to end: pictures made here, converted by paltex, rendered by tpl2png and read
// back with libpng.
#include <png.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/tpl2png_cli.hpp"
#include "files/file_names.hpp"
#include "convert/render.hpp"
#include "support/process.hpp"
#include "support/tga_builder.hpp"

namespace paltex::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct Png {
    std::uint32_t width = 0, height = 0;
    std::vector<Rgba> pixels;  // top row first
    Rgba at(std::uint32_t x, std::uint32_t y) const { return pixels[y * width + x]; }
};

Png read_png(const fs::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        ADD_FAILURE() << "libpng cannot read " << path << ": " << image.message;
        return {};
    }
    image.format = PNG_FORMAT_RGBA;
    Png png;
    png.width = image.width;
    png.height = image.height;
    png.pixels.resize(std::size_t{image.width} * image.height);
    if (!png_image_finish_read(&image, nullptr, png.pixels.data(), 0, nullptr)) {
        ADD_FAILURE() << "libpng cannot decode " << path << ": " << image.message;
    }
    return png;
}

// What a source pixel looks like after the trip: 5-bit channels widened, alpha 0 or 255.
Rgba expected_color(Pixel32 p) {
    if (alpha_of(p) < ALPHA_THRESHOLD) return {0, 0, 0, 0};
    const Color15 c = to_color15(p);
    auto widened = [](int v) { return static_cast<std::uint8_t>(widen_channel(static_cast<std::uint32_t>(v))); };
    return {widened(red_of(c)), widened(green_of(c)), widened(blue_of(c)), 255};
}

class Tpl2pngRun : public ::testing::Test {
protected:
    ProcessResult run(const std::string& program, const std::vector<std::string>& args) {
        ProcessResult result = run_process(program, args, {.directory = dir.path()});
        EXPECT_EQ(result.signal, 0) << program << " was killed by a signal";
        return result;
    }
    ProcessResult tpl2png(const std::vector<std::string>& args) { return run(TPL2PNG_BINARY, args); }

    // Writes `name`.tga from pixels given top row first, converts it and renders it.
    void convert_and_render(const std::string& name, std::uint16_t w, std::uint16_t h,
                            const std::vector<Pixel32>& top_first) {
        std::vector<Pixel32> stored;
        for (int y = h - 1; y >= 0; --y) {
            stored.insert(stored.end(), top_first.begin() + y * w, top_first.begin() + (y + 1) * w);
        }
        write_file(dir / (name + ".tga"), make_tga(w, h, stored));
        ASSERT_EQ(run(PALTEX_BINARY, {name + ".tga"}).status, 0);
        const ProcessResult result = tpl2png({name + ".TPL"});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "wrote " + name + ".png\n");
    }

    TempDir dir;
};

TEST_F(Tpl2pngRun, ShowsTheSourceColoursAndTransparencyForEachLayout) {
    struct Case {
        const char* name;
        std::uint16_t w, h;
        int colors;
        bool transparent;
    };
    const Case cases[] = {
        {"two_bit", 5, 3, 4, false},     {"two_bit_clear", 7, 2, 3, true},
        {"four_bit", 3, 3, 16, false},   {"four_bit_clear", 5, 1, 9, true},
        {"eight_bit", 6, 5, 200, false}, {"eight_bit_clear", 9, 3, 40, true},
    };
    for (const Case& c : cases) {
        // Every pixel differs from its mirror images; red and blue differ too.
        std::vector<Pixel32> top_first;
        for (int i = 0; i < c.w * c.h; ++i) {
            const int k = i % c.colors;
            top_first.push_back(opaque(k % 32, (k / 32) * 4, 31 - k % 32));
        }
        if (c.transparent) top_first[1] = 0x20FF00FF, top_first.back() = CLEAR;
        convert_and_render(c.name, c.w, c.h, top_first);

        const Png png = read_png(dir / (std::string(c.name) + ".png"));
        ASSERT_EQ(png.width, c.w) << c.name;
        ASSERT_EQ(png.height, c.h) << c.name;
        for (std::uint32_t y = 0; y < c.h; ++y) {
            for (std::uint32_t x = 0; x < c.w; ++x) {
                EXPECT_EQ(png.at(x, y), expected_color(top_first[y * c.w + x]))
                    << c.name << " at " << x << ", " << y;
            }
        }
    }
}

TEST_F(Tpl2pngRun, ThePreviewConvertsBackToTheSameTexture) {
    struct Case {
        const char* name;
        std::uint16_t w, h;
        int colors;
        bool transparent;
    };
    const Case cases[] = {
        {"two_bit", 5, 3, 4, false},     {"two_bit_clear", 7, 2, 3, true},
        {"four_bit", 3, 5, 16, false},   {"four_bit_clear", 5, 2, 9, true},
        {"eight_bit", 16, 16, 256, false}, {"eight_bit_clear", 20, 10, 200, true},
    };
    for (const Case& c : cases) {
        // Colours anywhere in the 8-bit range, most of them between the 5-bit steps.
        std::vector<Pixel32> top_first;
        for (int i = 0; i < c.w * c.h; ++i) {
            const std::uint32_t k = static_cast<std::uint32_t>(i % c.colors);
            top_first.push_back(0xFF000000u | (k * 2654435761u >> 8 & 0xFFFFFF));
        }
        if (c.transparent) top_first[2] = 0x00123456, top_first.back() = 0x7FFFFFFF;
        convert_and_render(c.name, c.w, c.h, top_first);
        const std::string name = c.name;
        const Bytes first = read_file(dir / (name + ".TPL"));
        fs::remove(dir / (name + ".TPL"));
        const ProcessResult again = run(PALTEX_BINARY, {name + ".png"});
        ASSERT_EQ(again.status, 0) << c.name << ": " << again.out;
        EXPECT_EQ(read_file(dir / (name + ".TPL")), first) << c.name;
    }
}

TEST_F(Tpl2pngRun, EnlargesWithoutSmoothingAndWritesTheSwatch) {
    const std::vector<Pixel32> top_first = {RED, GREEN, CLEAR, BLUE, WHITE, RED};
    convert_and_render("small", 3, 2, top_first);
    const ProcessResult result = tpl2png({"--scale", "4", "-o", "big.png", "--palette", "pal.png", "small.TPL"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "wrote big.png\nwrote pal.png\n");

    const Png big = read_png(dir / "big.png");
    ASSERT_EQ(big.width, 12u);
    ASSERT_EQ(big.height, 8u);
    for (std::uint32_t y = 0; y < 8; ++y) {
        for (std::uint32_t x = 0; x < 12; ++x) {
            EXPECT_EQ(big.at(x, y), expected_color(top_first[y / 4 * 3 + x / 4])) << x << ", " << y;
        }
    }

    // Entries in stored order, bottom row first: 0 (transparent, shown as its colour), blue,
    // white, red, green; 5 entries take the 4-bit layout of 16.
    const Png swatch = read_png(dir / "pal.png");
    ASSERT_EQ(swatch.width, 16u * 16u);
    ASSERT_EQ(swatch.height, 16u);
    EXPECT_EQ(swatch.at(0, 0), (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(swatch.at(16 + 15, 15), expected_color(BLUE));
    EXPECT_EQ(swatch.at(2 * 16, 0), expected_color(WHITE));
    EXPECT_EQ(swatch.at(4 * 16 + 7, 3), expected_color(GREEN));
    EXPECT_EQ(swatch.at(5 * 16, 8), (Rgba{0, 0, 0, 255}));  // unused entry
}

TEST_F(Tpl2pngRun, DescribesTheWorkedExample) {
    write_file(dir / "ex.tga", make_tga(4, 2, {RED, RED, GREEN, GREEN, BLUE, BLUE, RED, RED}));
    ASSERT_EQ(run(PALTEX_BINARY, {"ex.tga"}).status, 0);
    const ProcessResult result = tpl2png({"--info", "ex.TPL"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out,
              "format        4 (2 bits an index, up to 4 colours)\n"
              "transparency  0 (every pixel is opaque)\n"
              "width         4\n"
              "height        2\n"
              "file length   42 bytes (the layout takes 42)\n"
              "indices       at offset 8, 2 bytes\n"
              "palette       at offset 10, 16 entries stored, 4 in use\n"
              "index  word    red green blue\n"
              "    0  0x001F   31    0    0\n"
              "    1  0x03E0    0   31    0\n"
              "    2  0x7C00    0    0   31\n"
              "    3  0x0000    0    0    0\n");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"ex.TPL", "ex.tga"})) << "--info writes nothing";
}

TEST_F(Tpl2pngRun, RefusesBrokenTexturesAndLeavesNoPng) {
    write_file(dir / "empty.TPL", {});
    write_file(dir / "code.TPL", Bytes(40, 0x09));
    Bytes cut = {4, 0, 0, 0, 4, 0, 2, 0, 0x0A, 0x50, 0x1F};
    write_file(dir / "cut.TPL", cut);
    write_file(dir / "none.TPL", {4, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    const struct {
        std::string file;
        std::string message;
    } cases[] = {
        {"missing.TPL", "Error : cannot open missing.TPL for reading\n"},
        {"empty.TPL", "Error : empty.TPL is too short for a texture file (0 bytes, the header has 8)\n"},
        {"code.TPL", "Error : code.TPL has an unknown texture format code 9 (expected 4, 16 or 255)\n"},
        {"cut.TPL", "Error : cut.TPL is truncated (expected 18 bytes, found 11)\n"},
        {"none.TPL", "Error : none.TPL has no pixels (0 x 5); a PNG needs at least one\n"},
    };
    const std::vector<std::string> before = dir.names();
    for (const auto& c : cases) {
        const ProcessResult result = tpl2png({c.file});
        EXPECT_EQ(result.err, c.message) << c.file;
        EXPECT_EQ(result.out, "") << c.file;
        EXPECT_EQ(result.status, 1) << c.file;
    }
    EXPECT_EQ(dir.names(), before);
}

TEST_F(Tpl2pngRun, NeverWritesOverTheTexture) {
    convert_and_render("t", 1, 1, {RED});
    const Bytes texture = read_file(dir / "t.TPL");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-o", "t.TPL", "t.TPL"}, {"--palette", "t.TPL", "t.TPL"}}) {
        const ProcessResult result = tpl2png(args);
        EXPECT_EQ(result.err, "Error : t.TPL would replace the texture itself\n");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(read_file(dir / "t.TPL"), texture);
    }
}

TEST_F(Tpl2pngRun, AnswersAWrongCommandLineWithStatus2) {
    const struct {
        std::vector<std::string> args;
        std::string what;
    } cases[] = {
        {{}, "no texture file named"},
        {{"a.TPL", "b.TPL"}, "only one texture file, please"},
        {{"--frobnicate", "a.TPL"}, "unknown option --frobnicate"},
        {{"a.TPL", "-o"}, "-o needs a value"},
        {{"--scale", "0", "a.TPL"}, "--scale takes a number from 1 to 64"},
        {{"--scale", "65", "a.TPL"}, "--scale takes a number from 1 to 64"},
        {{"--scale", "4x", "a.TPL"}, "--scale takes a number from 1 to 64"},
        {{"--scale", "99999999999", "a.TPL"}, "--scale takes a number from 1 to 64"},
        {{"-o", "same.png", "--palette", "same.png", "a.TPL"},
         "the picture and the palette swatch need different names"},
    };
    for (const auto& c : cases) {
        const ProcessResult result = tpl2png(c.args);
        EXPECT_EQ(result.err, "tpl2png: " + c.what + "\nTry 'tpl2png --help'.\n");
        EXPECT_EQ(result.status, 2);
    }
    const ProcessResult help = tpl2png({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, TPL2PNG_USAGE);
    EXPECT_EQ(tpl2png({"--version"}).out, "tpl2png " PALTEX_VERSION "\n");
}

TEST(PngNameFor, ReplacesOrAddsTheExtensionOfTheFileName) {
    const std::pair<std::string, std::string> cases[] = {
        {"sprite.TPL", "sprite.png"}, {"a.b.TPL", "a.b.png"}, {"maps.old/tex", "maps.old/tex.png"},
        {"plain", "plain.png"}, {"dir/name.", "dir/name.png"}};
    for (const auto& [texture, png] : cases) EXPECT_EQ(png_name_for(texture), png) << texture;
}

TEST(WidenChannel, ReplicatesTheTopBitsWhereTheRoundingGivesTheValueBack) {
    EXPECT_EQ(widen_channel(0), 0u);
    EXPECT_EQ(widen_channel(1), 8u);
    EXPECT_EQ(widen_channel(15), 123u);
    EXPECT_EQ(widen_channel(16), 131u);  // 132 would round to 17
    EXPECT_EQ(widen_channel(30), 243u);
    EXPECT_EQ(widen_channel(31), 255u);
}

}  // namespace
}  // namespace paltex::test
