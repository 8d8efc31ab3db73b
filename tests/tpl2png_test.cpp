// tpl2png end to end: pictures made here, converted by paltex, rendered by tpl2png and read
// back with libpng.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/tpl2png_cli.hpp"
#include "files/file_names.hpp"
#include "convert/render.hpp"
#include "error.hpp"
#include "image/png_checks.hpp"
#include "image/png_writer.hpp"
#include "support/png_builder.hpp"
#include "support/png_pixels.hpp"
#include "support/build_promises.hpp"
#include "support/links.hpp"
#include "support/process.hpp"
#include "support/texture_builder.hpp"
#include "support/tga_builder.hpp"

namespace paltex::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Pixels lie row after row, so (x, y) is at y * width + x. The lookup checks no bounds; a default
// Png is 0 x 0, and tests assert the size before they call it.
struct Png {
    std::uint32_t width = 0, height = 0;
    std::vector<Rgba> pixels;  // top row first
    Rgba at(std::uint32_t x, std::uint32_t y) const { return pixels[y * width + x]; }
};

// A PNG tpl2png wrote, read with the build's PNG reader.
Png read_png(const fs::path& path) {
    try {
        const RgbaPng read = read_rgba_png(read_file(path));
        Png png{read.width, read.height, {}};
        for (std::size_t k = 0; k + 4 <= read.rgba.size(); k += 4) {
            png.pixels.push_back({read.rgba[k], read.rgba[k + 1], read.rgba[k + 2], read.rgba[k + 3]});
        }
        return png;
    } catch (const Error& e) {
        // A reading error is recorded as a failure without ending the test, since a function that
        // returns a value cannot use the fatal macros. The empty picture returned then trips the
        // caller's size assertion before a pixel is looked up.
        ADD_FAILURE() << "cannot read " << path << ": " << e.what();
        return {};
    }
}

// What a source pixel looks like after the trip: 5-bit channels widened, alpha 0 or 255.
Rgba expected_color(Pixel32 p) {
    // A source pixel below the threshold loses its colour too, because the converter's transparent
    // entry is shown as 0, 0, 0, 0.
    if (alpha_of(p) < ALPHA_THRESHOLD) return {0, 0, 0, 0};
    const Color15 c = to_color15(p);
    auto widened = [](int v) { return static_cast<std::uint8_t>(widen_channel(static_cast<std::uint32_t>(v))); };
    return {widened(red_of(c)), widened(green_of(c)), widened(blue_of(c)), 255};
}

// An indexed PNG as stored, palette and indices not expanded.
using IndexedPng = StoredPng;

// Reads the header fields and the stored samples of RGBA pictures too, where the tests look at the
// colour type, the depth and the Software text.
IndexedPng read_indexed_png(const fs::path& path) {
    try {
        return read_stored_png(read_file(path));
    } catch (const Error& e) {
        ADD_FAILURE() << "cannot read " << path << ": " << e.what();
        return {};
    }
}

// Index k of a texture file, unpacked here by the layout's rule: the first pixel in the low
// bits of each byte.
unsigned index_in(const Bytes& texture, int bits, std::size_t k) {
    // The 8 skipped bytes are the texture header. At 2 bits, index 5 starts at bit 10, so it is in
    // byte 9 of the file, shifted down by 2 and masked with 3. The shift binds tighter than the
    // mask. Widths of 2, 4 and 8 divide a byte, so an index never straddles two.
    const std::size_t bit = k * static_cast<std::size_t>(bits);
    return texture[8 + bit / 8] >> (bit % 8) & ((1u << bits) - 1);
}

// Gives the colour alone: a 15-bit word says nothing about transparency here, which comes from the
// texture's flag and index 0.
std::array<std::uint8_t, 3> widened_word(Color15 c) {
    const auto widened = [](int v) { return static_cast<std::uint8_t>(widen_channel(static_cast<std::uint32_t>(v))); };
    return {widened(red_of(c)), widened(green_of(c)), widened(blue_of(c))};
}

// Lists the direct entries of a folder. Sorting is needed because a directory iterator has no
// fixed order, and the lists are compared with earlier ones or with literals.
std::vector<std::string> TempDirNames(const fs::path& path) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Each test gets its own temporary directory, and the programs run inside it. That is why the
// arguments and the expected messages can use bare relative names.
class Tpl2pngRun : public ::testing::Test {
protected:
    // Death by a signal is noted here for each run, so a crash is reported as such and not merely
    // as a wrong status. The check does not stop the test; callers judge status and output
    // themselves.
    ProcessResult run(const std::string& program, const std::vector<std::string>& args) {
        ProcessResult result = run_process(program, args, {.directory = dir.path()});
        EXPECT_EQ(result.signal, 0) << program << " was killed by a signal";
        return result;
    }
    ProcessResult tpl2png(const std::vector<std::string>& args) { return run(TPL2PNG_BINARY, args); }

    // Writes `name`.tga from pixels given top row first, converts it and renders it.
    void convert_and_render(const std::string& name, std::uint16_t w, std::uint16_t h,
                            const std::vector<Pixel32>& top_first) {
        // make_tga's default origin is the bottom left, so the rows are copied last to first. For
        // 3 x 2 pixels the first copied range is 3 to 5, then 0 to 2.
        std::vector<Pixel32> stored;
        // The counter is a signed int because the loop ends when y falls to -1; an unsigned one
        // would wrap and never end.
        for (int y = h - 1; y >= 0; --y) {
            stored.insert(stored.end(), top_first.begin() + y * w, top_first.begin() + (y + 1) * w);
        }
        write_file(dir / (name + ".tga"), make_tga(w, h, stored));
        // A fatal assertion inside this helper returns from the helper alone. The calling test
        // carries on and then fails on the file it cannot read.
        ASSERT_EQ(run(PALTEX_BINARY, {name + ".tga"}).status, 0);
        const ProcessResult result = tpl2png({name + ".TPL"});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "wrote " + name + ".png\n");
    }

    TempDir dir;
};

// A picture of each index layout, with and without transparent pixels.
struct LayoutCase {
    const char* name;
    std::uint16_t w, h;
    // The pixel loops give pixel i colour i % colors, so this is an upper bound: a picture of 6 x
    // 5 pixels with 200 here shows 30 different colours.
    int colors;
    bool transparent;
};

TEST_F(Tpl2pngRun, ShowsTheSourceColoursAndTransparencyForEachLayout) {
    const LayoutCase cases[] = {
        {"two_bit", 5, 3, 4, false},     {"two_bit_clear", 7, 2, 3, true},
        {"four_bit", 3, 3, 16, false},   {"four_bit_clear", 5, 1, 9, true},
        {"eight_bit", 6, 5, 200, false}, {"eight_bit_clear", 9, 3, 40, true},
    };
    for (const LayoutCase& c : cases) {
        // Every pixel differs from its mirror images; red and blue differ too.
        std::vector<Pixel32> top_first;
        for (int i = 0; i < c.w * c.h; ++i) {
            const int k = i % c.colors;
            // Red rises while blue falls: colour 5 is built from 5, 0 and 26. Green moves on once
            // every 32 colours, which keeps colour 32 apart from colour 0.
            top_first.push_back(opaque(k % 32, (k / 32) * 4, 31 - k % 32));
        }
        // Two kinds of transparent pixel go in, one with a colour under a low alpha and one that
        // is CLEAR. Both must come back as 0, 0, 0, 0.
        if (c.transparent) top_first[1] = 0x20FF00FF, top_first.back() = CLEAR;
        convert_and_render(c.name, c.w, c.h, top_first);

        const Png png = read_png(dir / (std::string(c.name) + ".png"));
        // These two must be fatal: the loops below look up pixels by the source's size, and a
        // smaller picture would be read past its end.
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
    const LayoutCase cases[] = {
        {"two_bit", 5, 3, 4, false},     {"two_bit_clear", 7, 2, 3, true},
        {"four_bit", 3, 5, 16, false},   {"four_bit_clear", 5, 2, 9, true},
        {"eight_bit", 16, 16, 256, false}, {"eight_bit_clear", 20, 10, 200, true},
    };
    for (const LayoutCase& c : cases) {
        // Colours anywhere in the 8-bit range, most of them between the 5-bit steps.
        std::vector<Pixel32> top_first;
        for (int i = 0; i < c.w * c.h; ++i) {
            const std::uint32_t k = static_cast<std::uint32_t>(i % c.colors);
            // The product wraps at 32 bits, and its upper 24 bits become the colour: k = 1 gives
            // 0x9E3779, k = 0 gives black. The same k gives the same colour again, so the pattern
            // repeats after c.colors pixels.
            top_first.push_back(0xFF000000u | (k * 2654435761u >> 8 & 0xFFFFFF));
        }
        // One pixel is fully transparent with a colour left in it, the other has alpha 127, just
        // below half.
        if (c.transparent) top_first[2] = 0x00123456, top_first.back() = 0x7FFFFFFF;
        convert_and_render(c.name, c.w, c.h, top_first);
        const std::string name = c.name;
        const Bytes first = read_file(dir / (name + ".TPL"));
        // Without this removal, a second run that wrote nothing would leave the first texture in
        // place and the comparison would still hold.
        fs::remove(dir / (name + ".TPL"));
        // This time the input is the rendered PNG, not the TGA. Widened channels must therefore
        // round back to the 5-bit values they came from, and the palette must come out in the same
        // order.
        const ProcessResult again = run(PALTEX_BINARY, {name + ".png"});
        ASSERT_EQ(again.status, 0) << c.name << ": " << again.out;
        EXPECT_EQ(read_file(dir / (name + ".TPL")), first) << c.name;
    }
}

TEST_F(Tpl2pngRun, EnlargesWithoutSmoothingAndWritesTheSwatch) {
    const std::vector<Pixel32> top_first = {RED, GREEN, CLEAR, BLUE, WHITE, RED};
    convert_and_render("small", 3, 2, top_first);
    // Both outputs are named, so the default small.png is left alone; the two report lines come in
    // the order picture, then swatch.
    const ProcessResult result = tpl2png({"--scale", "4", "-o", "big.png", "--palette", "pal.png", "small.TPL"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "wrote big.png\nwrote pal.png\n");

    const Png big = read_png(dir / "big.png");
    ASSERT_EQ(big.width, 12u);
    ASSERT_EQ(big.height, 8u);
    for (std::uint32_t y = 0; y < 8; ++y) {
        for (std::uint32_t x = 0; x < 12; ++x) {
            // Each source pixel covers a block of 4 x 4. At (9, 5) the lookup is 5 / 4 * 3 + 9 / 4
            // = 5, the last source pixel; a smoothed edge would differ from it.
            EXPECT_EQ(big.at(x, y), expected_color(top_first[y / 4 * 3 + x / 4])) << x << ", " << y;
        }
    }
    // The values may be written into their options, as paltex's are.
    const ProcessResult attached = tpl2png({"--scale=4", "-obig2.png", "--palette=pal2.png", "small.TPL"});
    ASSERT_EQ(attached.status, 0) << attached.err;
    EXPECT_EQ(attached.out, "wrote big2.png\nwrote pal2.png\n");
    // The attached spelling has to give the same bytes as the separate one, for the scale as well
    // as for the names.
    EXPECT_EQ(read_file(dir / "big2.png"), read_file(dir / "big.png"));
    EXPECT_EQ(read_file(dir / "pal2.png"), read_file(dir / "pal.png"));

    // Entries in stored order, bottom row first: 0 (transparent, shown so), blue, white, red,
    // green; 5 entries take the 4-bit layout of 16.
    const Png swatch = read_png(dir / "pal.png");
    // An entry is a square of 16 pixels, so 16 entries side by side are 256 wide and entry e
    // starts at x = 16 * e.
    ASSERT_EQ(swatch.width, 16u * 16u);
    ASSERT_EQ(swatch.height, 16u);
    EXPECT_EQ(swatch.at(0, 0), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(swatch.at(16 + 15, 15), expected_color(BLUE));
    EXPECT_EQ(swatch.at(2 * 16, 0), expected_color(WHITE));
    EXPECT_EQ(swatch.at(4 * 16 + 7, 3), expected_color(GREEN));
    // Offset (0, 8) in the square avoids both diagonals, where the swatch draws a cross over
    // entries that no pixel uses; what shows is the stored word 0 as opaque black.
    EXPECT_EQ(swatch.at(5 * 16, 8), (Rgba{0, 0, 0, 255}));  // unused entry
}

TEST_F(Tpl2pngRun, DescribesTheWorkedExample) {
    // The list starts with the bottom row, so red, green and blue are met in that order and become
    // entries 0, 1 and 2.
    write_file(dir / "ex.tga", make_tga(4, 2, {RED, RED, GREEN, GREEN, BLUE, BLUE, RED, RED}));
    ASSERT_EQ(run(PALTEX_BINARY, {"ex.tga"}).status, 0);
    const ProcessResult result = tpl2png({"--info", "ex.TPL"});
    EXPECT_EQ(result.status, 0);
    // The 42 bytes are 8 of header, 2 of indices (8 pixels of 2 bits) and 16 stored words of 2
    // bytes. The layout can address 4 of those words, and the pixels name 3. Red sits in the low
    // five bits of a word, so 0x001F is full red.
    EXPECT_EQ(result.out,
              "format        4 (2 bits an index, up to 4 colours)\n"
              "transparency  0 (every pixel is opaque)\n"
              "width         4\n"
              "height        2\n"
              "file length   42 bytes (the layout takes 42)\n"
              "indices       at offset 8, 2 bytes\n"
              "palette       at offset 10, 16 entries stored, 4 in use\n"
              "pixels use    3 of the 4 entries\n"
              "index  word    red green blue\n"
              "    0  0x001F   31    0    0\n"
              "    1  0x03E0    0   31    0\n"
              "    2  0x7C00    0    0   31\n"
              "    3  0x0000    0    0    0\n");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"ex.TPL", "ex.tga"})) << "--info writes nothing";
}

TEST_F(Tpl2pngRun, RefusesBrokenTexturesAndLeavesNoPng) {
    write_file(dir / "empty.TPL", {});
    // The first byte is read as the format code, 9, which is none of the three known ones; the
    // rest is just there to pass the header's length check.
    write_file(dir / "code.TPL", Bytes(40, 0x09));
    // Width 4 and height 2 at 2 bits need 8 + 2 bytes, and the four entries the layout can address
    // need 8 more: 18 in all. A file without the unused palette words is therefore not called
    // truncated, but one of 11 bytes is.
    Bytes cut = {4, 0, 0, 0, 4, 0, 2, 0, 0x0A, 0x50, 0x1F};
    write_file(dir / "cut.TPL", cut);
    // Width 0 and height 5. With no index bytes, 8 + 8 = 16 bytes are long enough for the header
    // and four entries, so the missing pixels are what gets refused.
    write_file(dir / "none.TPL", {4, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // Pictures given for textures: a JPEG's first byte, 255, is a format code.
    write_file(dir / "photo.png", encode_png_of({.width = 2, .height = 1, .color_type = 2, .bit_depth = 8,
                                                 .rows = {{1, 2, 3, 4, 5, 6}}}));
    write_file(dir / "anim.gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'});
    // Taken as a texture, bytes 4 to 7 would give a width of 0x1000 and a height of 0x464A, far
    // more than 64 bytes hold. The expected message names the JPEG, so the picture test has to
    // come before the length check.
    Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0};
    jpeg.resize(64, 0);
    write_file(dir / "shot.jpg", jpeg);
    write_file(dir / "art.tga", make_tga(2, 1, {RED, GREEN}));
    const struct {
        std::string file;
        std::string message;
    } cases[] = {
        {"missing.TPL", "tpl2png: cannot open missing.TPL for reading\n"},
        {"empty.TPL", "tpl2png: empty.TPL is too short for a texture file (0 bytes, the header has 8)\n"},
        {"code.TPL", "tpl2png: code.TPL has an unknown texture format code 9 (expected 4, 16 or 255)\n"},
        {"cut.TPL", "tpl2png: cut.TPL is truncated (expected 18 bytes, found 11)\n"},
        {"none.TPL", "tpl2png: none.TPL has no pixels (0 x 5); a PNG needs at least one\n"},
        {"photo.png", "tpl2png: photo.png is a PNG picture, not a texture file\n"},
        {"anim.gif", "tpl2png: anim.gif is a GIF picture, not a texture file\n"},
        {"shot.jpg", "tpl2png: shot.jpg is a JPEG picture, not a texture file\n"},
        {"art.tga", "tpl2png: art.tga is a TGA picture, not a texture file\n"},
    };
    // Taken after the input files are written, so that the final comparison shows any output or
    // leftover file the refused runs made.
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
    // With the picture gone, the listing below also shows whether the --palette case wrote t.png
    // before it was refused.
    fs::remove(dir / "t.png");
    fs::copy_file(dir / "t.TPL", dir / "t.gpl");  // a texture named like a palette file
    const Bytes texture = read_file(dir / "t.TPL");
    const std::vector<std::string> before = dir.names();
    // The two options that name an output are each pointed at the input. The refusal must come
    // before anything is opened for writing, so the texture's bytes and the directory are compared
    // as well.
    for (const auto& [args, name] : {std::pair<std::vector<std::string>, std::string>{{"-o", "t.TPL", "t.TPL"}, "t.TPL"},
                                     {{"--palette", "t.gpl", "t.gpl"}, "t.gpl"}}) {
        const ProcessResult result = tpl2png(args);
        EXPECT_EQ(result.err, "tpl2png: " + name + " would replace the texture itself\n");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(read_file(dir / name), texture);
        EXPECT_EQ(dir.names(), before);
    }
}

TEST_F(Tpl2pngRun, AnswersAWrongCommandLineWithStatus2) {
    // No texture exists in this test's directory. A complaint about the command line therefore
    // shows that the arguments are judged before a file is looked for. The scale cases take the
    // values just outside 1 to 64, a number with a letter behind it, and one too large for 32
    // bits.
    const struct {
        std::vector<std::string> args;
        std::string what;
    } cases[] = {
        {{}, "no texture file named"},
        {{"-o", "x.png", "a.TPL", "b.TPL"}, "-o names the PNG of one texture; -d DIR takes several"},
        {{"-o", "x.png", "-d", "out", "a.TPL"}, "-o and -d exclude each other"},
        {{"-d", "", "a.TPL"}, "-d needs a non-empty name"},
        {{"--palette", "p.gpl", "a.TPL", "b.TPL"}, "--palette names the palette file of one texture"},
        {{"--palette", "p.bmp", "a.TPL"},
         "--palette writes the format its name's extension says (.png, .gpl, .pal, .act, .hex, .ase), not p.bmp"},
        {{"--palette", "palette", "a.TPL"},
         "--palette writes the format its name's extension says (.png, .gpl, .pal, .act, .hex, .ase), not palette"},
        {{"--frobnicate", "a.TPL"}, "unknown option --frobnicate"},
        {{"--rbga", "a.TPL"}, "unknown option --rbga; did you mean --rgba?"},  // the option table of both programs
        {{"a.TPL", "-o"}, "-o needs a value"},
        {{"--scale", "0", "a.TPL"}, "--scale takes a number from 1 to 64"},
        {{"--scale", "65", "a.TPL"}, "--scale takes a number from 1 to 64"},
        {{"--scale", "4x", "a.TPL"}, "--scale takes a number from 1 to 64"},
        {{"--scale", "99999999999", "a.TPL"}, "--scale takes a number from 1 to 64"},
        {{"-o", "same.png", "--palette", "same.png", "a.TPL"},
         "the picture and the palette swatch need different names"},
        {{"--json", "a.TPL"}, "--json goes with --info"},
        {{"--scale=0", "a.TPL"}, "--scale takes a number from 1 to 64"},
        {{"--info=yes", "a.TPL"}, "--info takes no value"},
    };
    for (const auto& c : cases) {
        const ProcessResult result = tpl2png(c.args);
        // Wrong usage has its own form: the hint line follows the message, and the status is 2,
        // where a texture that cannot be rendered gives 1.
        EXPECT_EQ(result.err, "tpl2png: " + c.what + "\nTry 'tpl2png --help'.\n");
        EXPECT_EQ(result.status, 2);
    }
    const ProcessResult help = tpl2png({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, TPL2PNG_USAGE);
    EXPECT_EQ(tpl2png({"--version"}).out, "tpl2png " PALTEX_VERSION "\n");
}

TEST_F(Tpl2pngRun, RefusesTwoOutputsThatAreOneFileBeforeReadingAnything) {
    convert_and_render("s", 1, 1, {RED});
    fs::remove(dir / "s.png");
    fs::create_directory(dir / "sub");
    if (POSIX_SYSTEM) fs::create_directory_symlink(".", dir / "here");  // Windows: NO_SYMLINKS, its case left out
    write_file(dir / "broken.TPL", {1});  // not even read
    if (POSIX_SYSTEM) {
        // A link is a plain name whose target is a stream of the process itself. Comparing the
        // spelled names would miss that screen.png and - end in the same place.
        fs::create_symlink("/dev/stdout", dir / "screen.png");
        fs::create_symlink("/proc/self/fd/2", dir / "errors.gpl");
    }
    // The fields png and swatch repeat the names as they are spelled on the command line, or the
    // default picture name where -o is absent; the message must quote them unchanged.
    const struct {
        std::vector<std::string> args;
        std::string png, swatch;
        bool posix_only = false;
    } cases[] = {
        {{"-o", "p.png", "--palette", "./p.png", "s.TPL"}, "p.png", "./p.png"},
        {{"--palette", "./s.png", "s.TPL"}, "s.png", "./s.png"},
        {{"-o", "p.png", "--palette", "here/p.png", "s.TPL"}, "p.png", "here/p.png", true},
        {{"-o", "sub/../p.png", "--palette", "p.png", "broken.TPL"}, "sub/../p.png", "p.png"},
        // Names of standard output: both PNGs would go into one stream.
        {{"-o", "/dev/stdout", "--palette", "-", "s.TPL"}, "/dev/stdout", "-", true},
        {{"-o", "-", "--palette", "screen.png", "s.TPL"}, "-", "screen.png", true},
        {{"-o", "/dev/fd/1", "--palette", "-", "broken.TPL"}, "/dev/fd/1", "-", true},
        {{"-o", "/dev/stderr", "--palette", "errors.gpl", "s.TPL"}, "/dev/stderr", "errors.gpl", true},
    };
    const std::vector<std::string> before = dir.names();
    for (const auto& c : cases) {
        if (!POSIX_SYSTEM && c.posix_only) continue;
        const ProcessResult result = tpl2png(c.args);
        // One of the textures named here is a single byte long. The same message and status 2 for
        // it show that the outputs are compared before the input is read.
        EXPECT_EQ(result.err, "tpl2png: " + c.png + " and " + c.swatch +
                                  " are one file; the picture and the palette swatch need different "
                                  "names\nTry 'tpl2png --help'.\n");
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(dir.names(), before);
    }
}

TEST_F(Tpl2pngRun, UndoesThePictureWhenTheSwatchCannotBePutInPlace) {
#ifdef _WIN32
    GTEST_SKIP() << NO_USERS;
#else
    // Changing a file's owner and running the program as another user both need root, so an
    // ordinary account skips the test instead of failing it.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to set up files of another user";
    // In a sticky directory another user may not replace the swatch's file, though it is
    // writable; the picture's rename succeeds first and must be undone.
    constexpr uid_t NOBODY = 65534;
    convert_and_render("s", 2, 1, {RED, BLUE});
    // The program runs as another user and has to enter this directory and read the texture in it.
    fs::permissions(dir.path(), fs::perms::all);
    fs::create_directory(dir / "shared");
    fs::permissions(dir / "shared", fs::perms::all | fs::perms::sticky_bit);
    write_file(dir / "shared/pal.png", {1, 1});
    // Everyone may write into this file, yet it stays root's. In a sticky directory just the owner
    // of the file, the owner of the directory or root may rename something over it.
    fs::permissions(dir / "shared/pal.png", static_cast<fs::perms>(0666));
    // The first round has no picture there, so undoing means removing the new one. The second has
    // an old picture, so undoing means bringing its bytes back.
    for (const bool old_picture : {false, true}) {
        if (old_picture) {
            write_file(dir / "shared/pic.png", {2, 2});
            // The old picture is handed to the user the program runs as, since the sticky bit
            // would otherwise stop the picture's own rename and the failure would come too early.
            ASSERT_EQ(chown((dir / "shared/pic.png").c_str(), NOBODY, NOBODY), 0);
        }
        const std::vector<std::string> before = TempDirNames(dir / "shared");
        const ProcessResult result =
            run_process(TPL2PNG_BINARY, {"-o", "shared/pic.png", "--palette", "shared/pal.png", "s.TPL"},
                        {.directory = dir.path(), .user = NOBODY});
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.err, "tpl2png: cannot write shared/pal.png\n");
        EXPECT_EQ(result.out, "") << "nothing reported as written";
        EXPECT_EQ(result.status, 1);
        // The same listing as before shows that neither the new picture nor a helper file is left
        // in the shared directory.
        EXPECT_EQ(TempDirNames(dir / "shared"), before) << (old_picture ? "old picture" : "new picture");
        EXPECT_EQ(read_file(dir / "shared/pal.png"), (Bytes{1, 1}));
        if (old_picture) {
            EXPECT_EQ(read_file(dir / "shared/pic.png"), (Bytes{2, 2})) << "the old picture is back";
        }
    }
#endif
}

// 255 bytes is the limit for one name on the usual file systems. A run that put a helper file
// beside its output under a longer name would fail near that limit although the final name fits.
TEST_F(Tpl2pngRun, TakesTheLongestNamesThatAPlainCreateTakes) {
    // Texture and PNG names of the same length, up to the longest a directory entry holds.
    for (std::size_t length = 240; length <= 255; ++length) {
        // The extensions .tga, .TPL, .png and .pal each take 4 characters, so a stem of length - 4
        // gives names of exactly that length.
        const std::string stem(length - 4, 'n');
        write_file(dir / (stem + ".tga"), make_tga(1, 1, {GREEN}));
        ASSERT_EQ(run(PALTEX_BINARY, {stem + ".tga"}).status, 0) << length;
        // The first round creates the picture and the palette, and the two after it replace what
        // an earlier round left.
        for (int repeat = 0; repeat < 3; ++repeat) {
            const ProcessResult result = tpl2png({"--palette", stem + ".pal", stem + ".TPL"});
            EXPECT_EQ(result.err, "") << length;
            EXPECT_EQ(result.status, 0) << length;
            EXPECT_TRUE(fs::exists(dir / (stem + ".png"))) << length;
        }
        fs::remove(dir / (stem + ".tga"));
        fs::remove(dir / (stem + ".TPL"));
        fs::remove(dir / (stem + ".png"));
        fs::remove(dir / (stem + ".pal"));
        // With the four known files removed the directory must be empty, which would show a helper
        // file forgotten under some other name.
        EXPECT_EQ(dir.names(), std::vector<std::string>{}) << "nothing else left, length " << length;
    }
}

TEST_F(Tpl2pngRun, RefusesPipesAndDevicesAsTexturesWithoutWaiting) {
#ifdef _WIN32
    GTEST_SKIP() << NO_FIFOS_OR_DEVICES;
#else
    // Opening a pipe for reading waits until someone opens it for writing, and nobody does here.
    // /dev/zero opens at once but never ends. The kind of file has to be checked before either is
    // read.
    ASSERT_EQ(mkfifo((dir / "fifo.TPL").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero.TPL");
    const struct {
        std::vector<std::string> args;
        std::string name;
    } cases[] = {
        {{"fifo.TPL"}, "fifo.TPL"}, {{"--info", "fifo.TPL"}, "fifo.TPL"},
        {{"/dev/zero"}, "/dev/zero"}, {{"--info", "zero.TPL"}, "zero.TPL"},
    };
    const std::vector<std::string> before = dir.names();
    for (const auto& c : cases) {
        // The time limit turns a hang into a failure: a program that has to be stopped from
        // outside ends by a signal, which the next check reports.
        const ProcessResult result = run_process(TPL2PNG_BINARY, c.args, {.directory = dir.path(), .timeout_seconds = 20});
        EXPECT_EQ(result.signal, 0) << testing::PrintToString(c.args) << " did not end by itself";
        EXPECT_EQ(result.err, "tpl2png: " + c.name + " is not a regular file (a pipe, a device or a socket)\n");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(dir.names(), before);
    }
#endif
}

TEST_F(Tpl2pngRun, WritesThePngToStandardOutputAndFailsWhenThatFails) {
    convert_and_render("s", 3, 1, {RED, CLEAR, BLUE});
    // The file version serves as the reference: the bytes sent to standard output must be the
    // same, with no report line mixed in.
    const Bytes file = read_file(dir / "s.png");
    fs::remove(dir / "s.png");

    const ProcessResult piped = tpl2png({"-o", "-", "s.TPL"});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(Bytes(piped.out.begin(), piped.out.end()), file);

    const ProcessResult with_swatch = tpl2png({"-o", "-", "--palette", "pal.png", "s.TPL"});
    EXPECT_EQ(with_swatch.status, 0);
    // Report lines normally go to standard output. Once the picture takes that stream they move to
    // standard error, and a line about the picture itself is left out.
    EXPECT_EQ(with_swatch.err, "wrote pal.png\n") << "standard output carries the PNG";
    EXPECT_EQ(Bytes(with_swatch.out.begin(), with_swatch.out.end()), file);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"pal.png", "s.TPL", "s.tga"}));
    fs::remove(dir / "pal.png");

    for (const std::vector<std::string>& args : {std::vector<std::string>{"--info", "s.TPL"},
                                                 {"--info", "--json", "s.TPL"}, {"-o", "-", "s.TPL"}}) {
        // Writes to /dev/full fail as on a full disk. Since output may be buffered, the error can
        // first appear at the final flush, so the status must still turn to 1 after the last line
        // was produced.
        const ProcessResult full =
            run_process(TPL2PNG_BINARY, args, {.directory = dir.path(), .stdout_path = "/dev/full"});
        EXPECT_EQ(full.signal, 0);
        EXPECT_EQ(full.err, "tpl2png: cannot write standard output\n") << testing::PrintToString(args);
        EXPECT_EQ(full.status, 1) << testing::PrintToString(args);
    }
    // Neither the failed runs nor the one that wrote to the stream may leave a PNG behind.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"s.TPL", "s.tga"}));
}

TEST_F(Tpl2pngRun, WritesASpecialFileDirectly) {
#ifdef _WIN32
    GTEST_SKIP() << NO_FIFOS_OR_DEVICES;
#else
    convert_and_render("s", 1, 1, {RED});
    fs::create_symlink("/dev/zero", dir / "zero.png");
    // A finished file renamed into place would put a regular file where the device or the link
    // was. These targets have to be opened and written as they stand; both devices accept the
    // bytes and discard them.
    const ProcessResult result = tpl2png({"-o", "/dev/null", "--palette", "zero.png", "s.TPL"});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "wrote /dev/null\nwrote zero.png\n");
    EXPECT_EQ(result.status, 0);
    // Run as root, a rename could really replace the system's device, so the test checks that it
    // is still one.
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_TRUE(fs::is_symlink(dir / "zero.png")) << "written through, not replaced";
    // The s.png in this list comes from the set-up, which renders the texture under its default
    // name first.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"s.TPL", "s.png", "s.tga", "zero.png"}));
#endif
}

TEST_F(Tpl2pngRun, DescribesTheWorkedExampleAsJson) {
    write_file(dir / "ex.tga", make_tga(4, 2, {RED, RED, GREEN, GREEN, BLUE, BLUE, RED, RED}));
    ASSERT_EQ(run(PALTEX_BINARY, {"ex.tga"}).status, 0);
    const ProcessResult result = tpl2png({"--info", "--json", "ex.TPL"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // The numbers are those of the text description, with the words in decimal because JSON has no
    // hexadecimal: 992 is 0x03E0 and 31744 is 0x7C00. Entry 3 is listed but marked unused, which
    // agrees with entries_used being 3.
    EXPECT_EQ(result.out,
              "{\"format\": 4, \"bits_per_index\": 2, \"colours\": 4, \"transparency\": 0, "
              "\"width\": 4, \"height\": 2, \"file_length\": 42, \"layout_length\": 42, "
              "\"index_offset\": 8, \"index_bytes\": 2, \"palette_offset\": 10, \"entries_stored\": 16, "
              "\"entries_used\": 3, \"palette\": ["
              "{\"index\": 0, \"word\": 31, \"red\": 31, \"green\": 0, \"blue\": 0, \"used\": true}, "
              "{\"index\": 1, \"word\": 992, \"red\": 0, \"green\": 31, \"blue\": 0, \"used\": true}, "
              "{\"index\": 2, \"word\": 31744, \"red\": 0, \"green\": 0, \"blue\": 31, \"used\": true}, "
              "{\"index\": 3, \"word\": 0, \"red\": 0, \"green\": 0, \"blue\": 0, \"used\": false}]}\n");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"ex.TPL", "ex.tga"}));
}

TEST_F(Tpl2pngRun, DescribesSeveralTexturesAsJsonLinesNamedByTheirKey) {
    write_file(dir / "a.tga", make_tga(4, 2, {RED, RED, GREEN, GREEN, BLUE, BLUE, RED, RED}));
    write_file(dir / "b.tga", make_tga(3, 1, {WHITE, BLUE, WHITE}));
    ASSERT_EQ(run(PALTEX_BINARY, {"-q", "a.tga", "b.tga"}).status, 0);
    // Each texture is described alone first. The combined output is then built from these texts,
    // so the test repeats no field of the description.
    const std::string a = tpl2png({"--info", "--json", "a.TPL"}).out, b = tpl2png({"--info", "--json", "b.TPL"}).out;
    // The expected text drops the first character and puts two new keys in its place, which is
    // right only if that character is the opening brace.
    ASSERT_EQ(a.front(), '{');
    // The unreadable texture stands in the middle. It must get its own line in the same position,
    // with the message that also goes to standard error, and b.TPL must still be described; the
    // exit status is 1 all the same.
    const ProcessResult result = tpl2png({"--info", "--json", "a.TPL", "gone.TPL", "b.TPL"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "{\"texture\": \"a.TPL\", \"status\": 0, " + a.substr(1) +
                              "{\"texture\": \"gone.TPL\", \"status\": 1, \"messages\": "
                              "[\"tpl2png: gone.TPL: cannot open gone.TPL for reading\"]}\n"
                              "{\"texture\": \"b.TPL\", \"status\": 0, " + b.substr(1));
    EXPECT_EQ(result.err, "tpl2png: gone.TPL: cannot open gone.TPL for reading\n");
    // Described as text, several are still prefixed by their names.
    const ProcessResult text = tpl2png({"--info", "a.TPL", "b.TPL"});
    // Seven characters are the name a.TPL, the colon and the space.
    EXPECT_EQ(text.out.substr(0, 7), "a.TPL: ");
}

TEST_F(Tpl2pngRun, CountsTheEntriesThePixelsUse) {
    // 5 pixels at 4 bits: indices 1, 1, 3, 1, 15 in bytes 0x11 0x13 0x0F; the last byte's
    // high bits are not a pixel and would add entry 0. At 2 bits: 2, 2, 2 in 0x2A.
    const std::vector<Color15> palette16(16, 0x1234), palette4(16, 0x0421);
    // Five indices of 4 bits are 20 bits, which take 3 bytes and leave half a byte over.
    Bytes four_bit = make_texture(16, 0, 5, 1, 3, palette16);
    // Read low half first, the bytes give 1, 1, 1, 3 and 15, so three different entries are in
    // use.
    four_bit[8] = 0x11, four_bit[9] = 0x31, four_bit[10] = 0x0F;
    Bytes two_bit = make_texture(4, 0, 3, 1, 1, palette4);
    // 0x2A is 00 10 10 10 in pairs of bits. The three low pairs all say 2, and the top pair lies
    // beyond the third pixel.
    two_bit[8] = 0x2A;
    Bytes eight_bit = make_texture(255, 1, 2, 2, 4, std::vector<Color15>(256, 0x7FFF));
    // One byte an index: 0, 255, 0 and 128 are three entries, with the repeated 0 counted once.
    eight_bit[8] = 0, eight_bit[9] = 255, eight_bit[10] = 0, eight_bit[11] = 128;
    const struct {
        const char* name;
        Bytes file;
        std::string line;
    } cases[] = {
        {"four.TPL", four_bit, "pixels use    3 of the 16 entries\n"},
        {"two.TPL", two_bit, "pixels use    1 of the 4 entries\n"},
        {"eight.TPL", eight_bit, "pixels use    3 of the 256 entries\n"},
    };
    for (const auto& c : cases) {
        write_file(dir / c.name, c.file);
        const ProcessResult result = tpl2png({"--info", c.name});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.out.find(c.line), std::string::npos) << c.name << ":\n" << result.out;
    }
}

TEST_F(Tpl2pngRun, MarksTheSwatchEntriesNoPixelUses) {
    // Pixels use entries 0 and 1; 2 (light) and 3 (dark) are crossed, in the palette's darkest
    // entry (3) and its lightest (1): the swatch holds the palette's colours alone.
    const Color15 light = 0x7FFF, dark = 0x0010, mid = 0x3DEF;
    // The index byte 0x04 holds 0 in its lowest two bits and 1 in the next two, the two pixels of
    // the picture. Entry 2 repeats entry 1's colour but is not named by a pixel, so it must still
    // be crossed.
    write_file(dir / "t.TPL", make_texture(4, 0, 2, 1, 1, {mid, light, light, dark}, 0x04));
    ASSERT_EQ(tpl2png({"-o", "p.png", "--palette", "pal.png", "t.TPL"}).status, 0);
    const Png swatch = read_png(dir / "pal.png");
    ASSERT_EQ(swatch.width, 4u * 16u);
    const auto widened = [](int v) { return static_cast<std::uint8_t>(widen_channel(static_cast<std::uint32_t>(v))); };
    const auto color_of = [&](Color15 c) {
        return Rgba{widened(red_of(c)), widened(green_of(c)), widened(blue_of(c)), 255};
    };
    for (std::uint32_t entry = 0; entry < 4; ++entry) {
        const Color15 word = std::vector<Color15>{mid, light, light, dark}[entry];
        for (std::uint32_t y = 0; y < 16; ++y) {
            for (std::uint32_t x = 0; x < 16; ++x) {
                // The cross is the two diagonals of the square: (3, 3) is on one and (3, 12) on
                // the other.
                const bool on_cross = x == y || x + y == 15;
                Rgba expected = color_of(word);
                // The light square is crossed in the palette's dark colour and the dark one in its
                // light colour, so the cross stands out on both.
                if (entry == 2 && on_cross) expected = color_of(dark);
                if (entry == 3 && on_cross) expected = color_of(light);
                EXPECT_EQ(swatch.at(entry * 16 + x, y), expected) << "entry " << entry << " at " << x << ", " << y;
            }
        }
    }
}

// Textures of each layout, made byte by byte: pseudo-random indices, palettes with a repeated
// colour, and both values of the flag.
struct TextureCase {
    const char* name;
    std::uint8_t code;
    // These must agree with the code: 4 goes with 2 bits and 4 entries, 16 with 4 bits and 16, and
    // 255 with 8 bits and 256. The builder below does not check it.
    int bits, entries;
    std::uint16_t w, h;
    std::uint8_t flag;
};

Bytes texture_of(const TextureCase& c) {
    const std::size_t pixels = std::size_t{c.w} * c.h;
    // Rounds up to whole bytes over the picture as a whole, not row by row: 5 x 3 pixels at 2 bits
    // are 30 bits, so 4 bytes.
    const std::size_t index_bytes = (pixels * static_cast<std::size_t>(c.bits) + 7) / 8;
    // A 2-bit texture stores 16 words as well, although its indices reach 4 of them; the remaining
    // 12 stay 0.
    std::vector<Color15> block(c.entries <= 16 ? 16 : 256, 0);
    // The mask keeps the word within 15 bits, five for each channel. Entry 0 is 531 and entry 1
    // would be 3500 before the next line replaces it.
    for (int j = 0; j < c.entries; ++j) block[static_cast<std::size_t>(j)] = static_cast<Color15>((j * 2969 + 531) & 0x7FFF);
    block[1] = block[2];  // two entries of one colour stay two entries
    Bytes file = make_texture(c.code, c.flag, c.w, c.h, index_bytes, block);
    // Overwrites the indices that start behind the 8 header bytes. The cast keeps the low byte, so
    // the run begins 77, 228, 123. Any value is a valid index, since each layout has an entry for
    // each bit pattern.
    for (std::size_t b = 0; b < index_bytes; ++b) file[8 + b] = static_cast<std::uint8_t>(b * 151 + 77);
    return file;
}

// The chunks of a PNG, each whole (length, type, data, CRC), the signature left out.
std::vector<Bytes> chunks_of(const Bytes& png) {
    std::vector<Bytes> chunks;
    // A chunk is 12 bytes (length, type, CRC) plus its data, and the walk starts behind the 8-byte
    // signature. The length is not compared with what is left, so the PNG has to be complete.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        // PNG lengths are stored with the highest byte first, the other way round from the words
        // of a texture file.
        const std::size_t length = std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 |
                                   std::size_t{png[at + 2]} << 8 | png[at + 3];
        chunks.emplace_back(png.begin() + static_cast<std::ptrdiff_t>(at),
                            png.begin() + static_cast<std::ptrdiff_t>(at + 12 + length));
        at += 12 + length;
    }
    return chunks;
}

Bytes png_of_chunks(const std::vector<Bytes>& chunks) {
    // Puts back the signature that chunks_of skips, so splitting a PNG and joining its chunks
    // gives the same bytes again.
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const Bytes& chunk : chunks) png.insert(png.end(), chunk.begin(), chunk.end());
    return png;
}

bool chunk_is(const Bytes& chunk, std::string_view type, std::string_view keyword = "") {
    // Skips the 4 length bytes and leaves out the 4 CRC bytes, so the view is the type followed by
    // the data. The keyword is compared as a prefix of the data, and the empty default accepts any
    // chunk of the type. The view points into the chunk and must not outlive it.
    const std::string_view text(reinterpret_cast<const char*>(chunk.data()) + 4, chunk.size() - 8);
    return text.starts_with(type) && text.substr(4).starts_with(keyword);
}

// The PNG without its digest chunk, as a tpl2png that wrote no digest made it.
Bytes without_digest(const Bytes& png) {
    std::vector<Bytes> chunks = chunks_of(png);
    // Erases the chunk whole with its length and CRC, so the chunks around it stay valid as they
    // are.
    std::erase_if(chunks, [](const Bytes& c) { return chunk_is(c, "tEXt", "tpl2png digest"); });
    return png_of_chunks(chunks);
}

TEST_F(Tpl2pngRun, WritesTheTexturesOwnIndicesAndPaletteAsAnIndexedPng) {
    const TextureCase cases[] = {
        {"two", 4, 2, 4, 5, 3, 0},   {"two_clear", 4, 2, 4, 7, 2, 1},  {"four", 16, 4, 16, 3, 5, 0},
        {"four_clear", 16, 4, 16, 5, 1, 1}, {"eight", 255, 8, 256, 9, 4, 0}, {"eight_clear", 255, 8, 256, 6, 5, 1},
    };
    for (const TextureCase& c : cases) {
        const Bytes texture = texture_of(c);
        write_file(dir / (std::string(c.name) + ".TPL"), texture);
        for (const std::uint32_t scale : {1u, 3u}) {
            const std::string label = std::string(c.name) + " at scale " + std::to_string(scale);
            const ProcessResult result =
                tpl2png({"--force", "--scale", std::to_string(scale), std::string(c.name) + ".TPL"});
            ASSERT_EQ(result.status, 0) << label << ": " << result.err;
            const IndexedPng png = read_indexed_png(dir / (std::string(c.name) + ".png"));
            EXPECT_EQ(png.color_type, PNG_PALETTE) << label;
            // The PNG keeps the texture's own depth of 2, 4 or 8 bits, all of which the format
            // allows for a palette picture.
            EXPECT_EQ(png.bit_depth, c.bits) << label;
            EXPECT_EQ(png.software, "tpl2png") << label;
            ASSERT_EQ(png.width, c.w * scale) << label;
            ASSERT_EQ(png.height, c.h * scale) << label;
            // A 2-bit picture must carry 4 entries and not the 16 words its texture stores.
            ASSERT_EQ(png.palette.size(), static_cast<std::size_t>(c.entries)) << label;
            for (int j = 0; j < c.entries; ++j) {
                // The palette block is the last 32 or 512 bytes of the file. For the 5 x 3 texture
                // at 2 bits the size is 8 + 4 + 32 = 44, so entry 0 is at 8 + 4 = 12.
                const std::size_t at = 8 + (texture.size() - 8 - (c.entries <= 16 ? 32 : 512)) + 2 * static_cast<std::size_t>(j);
                const Color15 word = static_cast<Color15>(texture[at] | texture[at + 1] << 8);
                EXPECT_EQ(png.palette[static_cast<std::size_t>(j)], widened_word(word)) << label << " entry " << j;
            }
            // One alpha value is enough: in a palette PNG the entries beyond the end of the alpha
            // list are opaque.
            EXPECT_EQ(png.alphas, c.flag ? Bytes{0} : Bytes{}) << label << ": entry 0 alone transparent";
            for (std::uint32_t y = 0; y < png.height; ++y) {
                for (std::uint32_t x = 0; x < png.width; ++x) {
                    // Dividing by the scale leads back to the source pixel. The texture's rows run
                    // top first like the PNG's, so no row is turned round here.
                    const std::size_t k = std::size_t{y / scale} * c.w + x / scale;
                    EXPECT_EQ(png.indices[y * png.width + x], index_in(texture, c.bits, k))
                        << label << " at " << x << ", " << y;
                }
            }
        }
    }
}

// Textures whose PNGs are deflated in many chunks of rows: the bytes on one processor and on
// every processor are the same, and the build's reader (libpng where it is linked) reads the
// texture's indices and palette, or its colours, back from them. Windows runs cannot be held
// to one processor: both runs there take every processor.
TEST_F(Tpl2pngRun, WritesTheSameBytesOnOneProcessorAsOnEvery) {
    // The odd width of 1501 matters at 4 bits: a row is 750 and a half bytes, and the next one
    // starts in mid-byte in the texture, while a PNG row begins on a whole byte.
    const TextureCase cases[] = {{"eight_clear", 255, 8, 256, 1100, 700, 1}, {"four", 16, 4, 16, 1501, 903, 0}};
    for (const TextureCase& c : cases) {
        const Bytes texture = texture_of(c);
        const std::string name = c.name;
        write_file(dir / (name + ".TPL"), texture);
        for (const bool rgba : {false, true}) {
            for (const std::uint32_t scale : {1u, 2u}) {
                const std::string label = name + (rgba ? " as RGBA" : "") + " at scale " + std::to_string(scale);
                Args args = {"--force", "--scale", std::to_string(scale), name + ".TPL"};
                if (rgba) args.insert(args.begin(), "--rgba");
                // Slot 0 holds the run on one processor and slot 1 the unrestricted run.
                Bytes written[2];
                for (const bool one : {true, false}) {
                    ProcessOptions options{.directory = dir.path()};
                    if (one && POSIX_SYSTEM) options.processors = 1;
                    const ProcessResult result = run_process(TPL2PNG_BINARY, args, options);
                    ASSERT_EQ(result.status, 0) << label << ": " << result.err;
                    // Both runs write the same file name, so the bytes must be taken before the
                    // next run replaces them.
                    written[one ? 0 : 1] = read_file(dir / (name + ".png"));
                }
                EXPECT_TRUE(written[0] == written[1]) << label << ": the bytes differ";
                const std::uint32_t w = c.w * scale, h = c.h * scale;
                // The expected index of each output pixel, worked out once from the texture and
                // used for either kind of PNG.
                std::vector<unsigned> indices(std::size_t{w} * h);
                for (std::uint32_t y = 0; y < h; ++y) {
                    for (std::uint32_t x = 0; x < w; ++x) {
                        indices[std::size_t{y} * w + x] = index_in(texture, c.bits, std::size_t{y / scale} * c.w + x / scale);
                    }
                }
                const auto color = [&](unsigned index) {
                    // Counts the palette's start back from the file's end, as the block has 16 or
                    // 256 words whatever the number of index bytes before it.
                    const std::size_t at = 8 + (texture.size() - 8 - (c.entries <= 16 ? 32 : 512)) + 2 * std::size_t{index};
                    return widened_word(static_cast<Color15>(texture[at] | texture[at + 1] << 8));
                };
                if (rgba) {
                    const Png png = read_png(dir / (name + ".png"));
                    ASSERT_EQ(png.width, w) << label;
                    ASSERT_EQ(png.height, h) << label;
                    std::vector<Rgba> expected;
                    for (const unsigned index : indices) {
                        const auto rgb = color(index);
                        // A transparent pixel keeps the colour of entry 0 and loses just its
                        // alpha. In these textures that entry is not black, so expected_color
                        // would not fit here.
                        expected.push_back({rgb[0], rgb[1], rgb[2], static_cast<std::uint8_t>(c.flag && index == 0 ? 0 : 255)});
                    }
                    EXPECT_TRUE(png.pixels == expected) << label;
                } else {
                    const IndexedPng png = read_indexed_png(dir / (name + ".png"));
                    ASSERT_EQ(png.width, w) << label;
                    ASSERT_EQ(png.height, h) << label;
                    // The form with four iterators also fails when the lengths differ, so a
                    // missing row cannot pass.
                    EXPECT_TRUE(std::equal(indices.begin(), indices.end(), png.indices.begin(), png.indices.end())) << label;
                    ASSERT_EQ(png.palette.size(), static_cast<std::size_t>(c.entries)) << label;
                    for (int j = 0; j < c.entries; ++j) {
                        EXPECT_EQ(png.palette[static_cast<std::size_t>(j)], color(static_cast<unsigned>(j))) << label << " entry " << j;
                    }
                    EXPECT_EQ(png.alphas, c.flag ? Bytes{0} : Bytes{}) << label;
                }
            }
        }
    }
}

TEST_F(Tpl2pngRun, WritesTheRgbaPictureWhenAsked) {
    // 5 x 3 pixels at 4 bits are 60 bits and take 8 bytes. The palette therefore starts at 8 + 8 =
    // 16, which the lookup below uses.
    const TextureCase c{"t", 16, 4, 16, 5, 3, 1};
    const Bytes texture = texture_of(c);
    write_file(dir / "t.TPL", texture);
    const ProcessResult result = tpl2png({"--rgba", "--scale", "2", "t.TPL"});
    ASSERT_EQ(result.status, 0) << result.err;
    const IndexedPng header = read_indexed_png(dir / "t.png");
    EXPECT_EQ(header.color_type, PNG_RGBA);
    EXPECT_EQ(header.bit_depth, 8);
    EXPECT_EQ(header.software, "tpl2png");
    const Png png = read_png(dir / "t.png");
    ASSERT_EQ(png.width, 10u);
    ASSERT_EQ(png.height, 6u);
    for (std::uint32_t y = 0; y < png.height; ++y) {
        for (std::uint32_t x = 0; x < png.width; ++x) {
            const unsigned index = index_in(texture, 4, std::size_t{y / 2} * 5 + x / 2);
            const std::size_t at = 8 + 8 + 2 * std::size_t{index};
            const auto rgb = widened_word(static_cast<Color15>(texture[at] | texture[at + 1] << 8));
            // The flag is set in this texture, so index 0 is the transparent one and any other
            // index is opaque.
            const Rgba expected{rgb[0], rgb[1], rgb[2], static_cast<std::uint8_t>(index == 0 ? 0 : 255)};
            EXPECT_EQ(png.at(x, y), expected) << x << ", " << y;
        }
    }
}

TEST_F(Tpl2pngRun, WritesThePaletteInTheFormatItsNameSays) {
    // Entries red 16 (widened to 131), green 31, blue 31, grey 1 (8); then 12 unused words.
    const std::vector<Color15> block = {0x0010, 0x03E0, 0x7C00, 0x0421, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The two textures differ in the flag alone. The index byte 0x0C holds 0 and then 3, so
    // entries 1 and 2 are written to the palette files although no pixel uses them.
    write_file(dir / "clear.TPL", make_texture(4, 1, 2, 1, 1, block, 0x0C));
    write_file(dir / "solid.TPL", make_texture(4, 0, 2, 1, 1, block, 0x0C));
    std::vector<Color15> big(256);
    // The largest word is 255 * 127 = 32385, which still fits 15 bits, so all 256 words are
    // different.
    for (std::size_t j = 0; j < big.size(); ++j) big[j] = static_cast<Color15>(j * 127);
    write_file(dir / "big.TPL", make_texture(255, 0, 1, 1, 1, big, 0));
    const auto text = [](std::string_view t) { return Bytes(t.begin(), t.end()); };
    // An ACT file is 256 colours of 3 bytes, 768 in all, followed by two 16-bit numbers with the
    // high byte first: the count of colours and the index of the transparent one. Places beyond
    // the fourth colour stay 0.
    Bytes act_of_four(772, 0);
    const std::uint8_t four_rgb[] = {131, 0, 0, 0, 255, 0, 0, 0, 255, 8, 8, 8};
    std::copy(std::begin(four_rgb), std::end(four_rgb), act_of_four.begin());
    act_of_four[768] = 0, act_of_four[769] = 4;  // 4 entries
    Bytes act_clear = act_of_four, act_solid = act_of_four;
    act_clear[770] = 0, act_clear[771] = 0;        // entry 0 transparent
    act_solid[770] = 0xFF, act_solid[771] = 0xFF;  // none
    // The name line is the palette file's name without folder and extension, which is why
    // sub/pal.GPL below expects the same text. The flag does not show in this format, so both
    // textures give it.
    const Bytes gpl = text(
        "GIMP Palette\nName: pal\nColumns: 4\n#\n"
        "131   0   0\tIndex 0\n  0 255   0\tIndex 1\n  0   0 255\tIndex 2\n  8   8   8\tIndex 3\n");
    // JASC files end their lines with carriage return and line feed, unlike the other two text
    // formats here.
    const Bytes jasc = text("JASC-PAL\r\n0100\r\n4\r\n131 0 0\r\n0 255 0\r\n0 0 255\r\n8 8 8\r\n");
    // A transparent texture's: every entry with its alpha, entry 0's 0.
    const Bytes jasc_alpha = text("JASC-PAL\r\n0100\r\n4\r\n131 0 0 0\r\n0 255 0 255\r\n0 0 255 255\r\n8 8 8 255\r\n");
    const Bytes hex = text("830000\n00ff00\n0000ff\n080808\n");
    const struct {
        const char* texture;
        std::string palette;
        Bytes expected;
    } cases[] = {
        {"clear.TPL", "pal.gpl", gpl},   {"solid.TPL", "pal.gpl", gpl},       {"clear.TPL", "pal.pal", jasc_alpha},
        {"solid.TPL", "pal.pal", jasc},
        {"clear.TPL", "pal.hex", hex},   {"clear.TPL", "pal.act", act_clear}, {"solid.TPL", "pal.act", act_solid},
        {"solid.TPL", "sub/pal.GPL", text("GIMP Palette\nName: pal\nColumns: 4\n#\n131   0   0\tIndex 0\n"
                                          "  0 255   0\tIndex 1\n  0   0 255\tIndex 2\n  8   8   8\tIndex 3\n")},
    };
    fs::create_directory(dir / "sub");
    for (const auto& c : cases) {
        const std::string label = std::string(c.texture) + " as " + c.palette;
        // The cases share names such as pal.gpl, and the default picture is written again each
        // time, so each run has to be allowed to replace what is there.
        const ProcessResult result = tpl2png({"--force", "--palette", c.palette, c.texture});
        ASSERT_EQ(result.status, 0) << label << ": " << result.err;
        EXPECT_EQ(result.out, "wrote " + png_name_for(c.texture) + "\nwrote " + c.palette + "\n") << label;
        EXPECT_EQ(read_file(dir / c.palette), c.expected) << label;
    }

    // 256 entries: the ACT's count is 256, GIMP's rows 16 wide, one line an entry.
    ASSERT_EQ(tpl2png({"--palette", "big.act", "big.TPL"}).status, 0);
    ASSERT_EQ(tpl2png({"--force", "--palette", "big.gpl", "big.TPL"}).status, 0);
    ASSERT_EQ(tpl2png({"--force", "--palette", "big.hex", "big.TPL"}).status, 0);
    const Bytes act = read_file(dir / "big.act");
    ASSERT_EQ(act.size(), 772u);
    // 0x0100 is 256 entries, and 0xFFFF says that none of them is transparent.
    EXPECT_EQ(Bytes(act.end() - 4, act.end()), (Bytes{0x01, 0x00, 0xFF, 0xFF}));
    const auto last = widened_word(big[255]);
    // Entry 255 starts at 255 * 3 = 765 and is the last colour before the count.
    EXPECT_EQ(Bytes(act.begin() + 765, act.begin() + 768), Bytes(last.begin(), last.end()));
    const Bytes gimp = read_file(dir / "big.gpl");
    const std::string gimp_text(gimp.begin(), gimp.end());
    EXPECT_TRUE(gimp_text.starts_with("GIMP Palette\nName: big\nColumns: 16\n#\n")) << gimp_text.substr(0, 60);
    // Four lines of heading and one line for each entry.
    EXPECT_EQ(std::count(gimp.begin(), gimp.end(), '\n'), 4 + 256);
    EXPECT_NE(gimp_text.find("\tIndex 255\n"), std::string::npos);
    const Bytes hex_list = read_file(dir / "big.hex");
    // A line is six hexadecimal digits and a line feed, 7 bytes.
    EXPECT_EQ(hex_list.size(), 256u * 7u);

    // The swatch by its extension, in any letter case.
    ASSERT_EQ(tpl2png({"--force", "--palette", "swatch.PNG", "clear.TPL"}).status, 0);
    EXPECT_EQ(read_png(dir / "swatch.PNG").width, 4u * 16u);
}

TEST_F(Tpl2pngRun, ReplacesOnlyPicturesItWroteUnlessTold) {
    const Bytes texture = texture_of({"t", 4, 2, 4, 3, 2, 0});
    const Bytes artist = encode_png_of(
        {.width = 1, .height = 1, .color_type = 2, .bit_depth = 8, .rows = {{1, 2, 3}}});
    const std::string refusal =
        "tpl2png: hero.png exists and tpl2png did not write it; -o NAME writes the picture elsewhere, "
        "--force replaces it\n";
    // tpl2png's PNG edited by Pillow, its text chunks kept (tests/data/make_edited_png.sh).
    const Bytes edited = read_file(fs::path(PALTEX_TEST_DATA) / "tpl2png_edited.png");
    write_file(dir / "hero.TPL", texture);
    ASSERT_EQ(tpl2png({"-o", "earlier.png", "hero.TPL"}).status, 0);
    // Stands for a picture that has the Software text but no digest. It must still count as
    // tpl2png's own and may be replaced.
    const Bytes earlier = without_digest(read_file(dir / "earlier.png"));
    fs::remove(dir / "earlier.png");
    enum class Then { refused, replaced };
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string picture;  // where the existing file is
        // Empty content and no content are different cases: an empty Bytes is a file of 0 bytes,
        // which must be refused, while nullopt has the program make the picture itself.
        std::optional<Bytes> existing;  // nothing: the PNG tpl2png wrote before
        Then then;
    } cases[] = {
        {"the artist's picture", {"hero.TPL"}, "hero.png", artist, Then::refused},
        {"an empty file", {"hero.TPL"}, "hero.png", Bytes{}, Then::refused},
        {"in -d's directory", {"-d", "out", "hero.TPL"}, "out/hero.png", artist, Then::refused},
        {"a picture of tpl2png's", {"hero.TPL"}, "hero.png", std::nullopt, Then::replaced},
        {"tpl2png's picture edited by Pillow", {"hero.TPL"}, "hero.png", edited, Then::refused},
        {"in -d's directory, edited", {"-d", "out", "hero.TPL"}, "out/hero.png", edited, Then::refused},
        {"a picture of a tpl2png without digests", {"hero.TPL"}, "hero.png", earlier, Then::replaced},
        {"--force", {"--force", "hero.TPL"}, "hero.png", artist, Then::replaced},
        {"-o", {"-o", "hero.png", "hero.TPL"}, "hero.png", artist, Then::replaced},
    };
    for (const auto& c : cases) {
        // Each case starts from the same state, since a replaced or refused picture of the case
        // before would decide the outcome of the next.
        fs::remove_all(dir / "out");
        fs::remove(dir / "hero.png");
        fs::create_directory(dir / "out");
        write_file(dir / "hero.TPL", texture);
        // Naming the picture with -o makes the program write it with its digest, exactly where the
        // run under test will look.
        if (!c.existing) ASSERT_EQ(tpl2png({"-o", c.picture, "hero.TPL"}).status, 0);
        else write_file(dir / c.picture, *c.existing);
        const Bytes before = read_file(dir / c.picture);
        // Taken once the existing picture is in place. The run may replace that file or leave it,
        // but must add no name in either outcome.
        const std::vector<std::string> names = dir.names();
        const ProcessResult result = tpl2png(c.args);
        if (c.then == Then::refused) {
            std::string message = refusal;
            // Exchanges the 8 characters of hero.png at the start of the message for the path of
            // this case; the later words do not contain that name.
            message.replace(message.find("hero.png"), 8, c.picture);
            EXPECT_EQ(result.err, message) << c.what;
            EXPECT_EQ(result.out, "") << c.what;
            EXPECT_EQ(result.status, 1) << c.what;
            // A refusal has to leave the bytes untouched, not merely report the problem.
            EXPECT_EQ(read_file(dir / c.picture), before) << c.what;
        } else {
            EXPECT_EQ(result.err, "") << c.what;
            EXPECT_EQ(result.out, "wrote " + c.picture + "\n") << c.what;
            EXPECT_EQ(result.status, 0) << c.what;
            EXPECT_EQ(read_indexed_png(dir / c.picture).software, "tpl2png") << c.what;
        }
        EXPECT_EQ(dir.names(), names) << c.what;
        EXPECT_EQ(TempDirNames(dir / "out"), c.picture.starts_with("out/") ? std::vector<std::string>{"hero.png"}
                                                                            : std::vector<std::string>{})
            << c.what;
    }
}

TEST_F(Tpl2pngRun, RendersSeveralTexturesWithPaltexsRulesForNames) {
    fs::create_directory(dir / "x");
    fs::create_directory(dir / "y");
    fs::create_directory(dir / "out");
    write_file(dir / "x/a.TPL", texture_of({"a", 4, 2, 4, 2, 2, 0}));
    write_file(dir / "y/b.TPL", texture_of({"b", 16, 4, 16, 3, 1, 1}));
    write_file(dir / "y/a.TPL", texture_of({"a", 4, 2, 4, 1, 1, 0}));
    write_file(dir / "b.TPL", texture_of({"b", 4, 2, 4, 1, 2, 0}));
    write_file(dir / "c.TPL", texture_of({"c", 4, 2, 4, 2, 1, 0}));
    link_name("c.TPL", dir / "b.png");  // b.TPL's picture would be written over c.TPL
    // The last two cases expect no output at all. A clash between two pictures, or between a
    // picture and a texture, is found over the whole list before the first one is rendered. A
    // missing texture is different: the others are still written and the status is 1.
    const struct {
        std::vector<std::string> args;
        std::string out, err;
        int status;
        std::vector<std::string> written;  // in out/ or beside the textures
    } cases[] = {
        {{"-d", "out", "x/a.TPL", "y/b.TPL"}, "x/a.TPL: wrote out/a.png\ny/b.TPL: wrote out/b.png\n", "", 0,
         {"out/a.png", "out/b.png"}},
        {{"x/a.TPL", "y/b.TPL", "--rgba"}, "x/a.TPL: wrote x/a.png\ny/b.TPL: wrote y/b.png\n", "", 0,
         {"x/a.png", "y/b.png"}},
        {{"-d", "out/", "x/a.TPL", "missing.TPL", "y/b.TPL"},
         "x/a.TPL: wrote out/a.png\ny/b.TPL: wrote out/b.png\n",
         "tpl2png: missing.TPL: cannot open missing.TPL for reading\n", 1, {"out/a.png", "out/b.png"}},
        {{"-d", "out", "x/a.TPL", "y/b.TPL", "y/a.TPL"}, "",
         "tpl2png: x/a.TPL and y/a.TPL would both write the picture out/a.png\n", 1, {}},
        {{"b.TPL", "c.TPL"}, "", "tpl2png: the picture b.png of b.TPL would replace the texture c.TPL\n", 1, {}},
    };
    for (const auto& c : cases) {
        const std::string label = testing::PrintToString(c.args);
        const ProcessResult result = tpl2png(c.args);
        EXPECT_EQ(result.out, c.out) << label;
        EXPECT_EQ(result.err, c.err) << label;
        EXPECT_EQ(result.status, c.status) << label;
        for (const std::string& name : c.written) {
            EXPECT_EQ(read_indexed_png(dir / name).software, "tpl2png") << label << ": " << name;
        }
        // Counts the pictures in the three folders, so one that was written without being expected
        // is noticed too. The comparison adds 1 for a name ending in .png and 0 otherwise.
        std::size_t pngs = 0;
        for (const char* folder : {"out", "x", "y"}) {
            for (const std::string& name : TempDirNames(dir / folder)) pngs += name.ends_with(".png");
        }
        EXPECT_EQ(pngs, c.written.size()) << label;
        // Removes the pictures so that the next case starts without them. The listing is a
        // finished copy, which makes deleting during the loop harmless to it.
        for (const char* folder : {"out", "x", "y"}) {
            for (const std::string& name : TempDirNames(dir / folder)) {
                if (name.ends_with(".png")) fs::remove(dir / folder / name);
            }
        }
    }
    // Descriptions too, each line behind its texture's name.
    const ProcessResult info = tpl2png({"--info", "x/a.TPL", "y/b.TPL"});
    EXPECT_EQ(info.status, 0);
    EXPECT_TRUE(info.out.starts_with("x/a.TPL: format        4 (2 bits an index, up to 4 colours)\n")) << info.out;
    EXPECT_NE(info.out.find("\ny/b.TPL: format        16 (4 bits an index, up to 16 colours)\n"), std::string::npos);
    // Entry 15 is the last line of the description, so its prefix shows that the name is not put
    // before the first line alone.
    EXPECT_NE(info.out.find("\ny/b.TPL:    15  0x"), std::string::npos) << "every line prefixed";
}

TEST_F(Tpl2pngRun, SaysOnceBeforeReadingAnyTextureThatDashDCannotTakeThePictures) {
    write_file(dir / "a.TPL", texture_of({"a", 4, 2, 4, 2, 2, 0}));
    write_file(dir / "broken.TPL", {1});  // not even read
    write_file(dir / "plain", {7});
    // The directory is shared by the whole run, so its refusal stands once and carries no
    // texture's name, even with two textures given. In the last case a.TPL is named twice, and the
    // missing directory is still the one complaint.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-d", "nodir", "a.TPL", "broken.TPL"}, "tpl2png: the directory nodir does not exist\n"},
        {{"-d", "nodir/deeper", "broken.TPL"}, "tpl2png: the directory nodir/deeper does not exist\n"},
        {{"--directory", "plain", "a.TPL"}, "tpl2png: plain is not a directory\n"},
        {{"-d", "plain/sub", "a.TPL", "a.TPL"}, "tpl2png: the directory plain/sub does not exist\n"},
    };
    const std::vector<std::string> before = dir.names();
    for (const auto& c : cases) {
        const std::string label = testing::PrintToString(c.args);
        const ProcessResult result = tpl2png(c.args);
        EXPECT_EQ(result.err, c.err) << label;
        EXPECT_EQ(result.out, "") << label;
        EXPECT_EQ(result.status, 1) << label;
        // The missing directory must not be created as a side effect.
        EXPECT_EQ(dir.names(), before) << label;
    }
}

TEST(PngTextBeforePixels, FindsTheKeywordsTextAheadOfTheFirstIdat) {
    const auto chunk = [](std::string_view type, std::string_view data) {
        // Only the lowest of the four length bytes is filled in, so the data must stay below 256
        // bytes.
        Bytes c = {0, 0, 0, static_cast<std::uint8_t>(data.size())};
        c.insert(c.end(), type.begin(), type.end());
        c.insert(c.end(), data.begin(), data.end());
        c.insert(c.end(), 4, 0);  // the CRC, not checked
        return c;
    };
    const Bytes signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto png = [&](std::initializer_list<Bytes> chunks) {
        Bytes all = signature;
        for (const Bytes& c : chunks) all.insert(all.end(), c.begin(), c.end());
        return all;
    };
    using namespace std::string_view_literals;
    // The length 13 is given because the zeros would end a plain C string at once. The bytes say 1
    // x 1 pixel, depth 8 (octal 10) and colour type 2.
    const Bytes header = chunk("IHDR", std::string_view("\0\0\0\1\0\0\0\1\10\2\0\0\0", 13));
    // The sv suffix keeps the zero between keyword and text; without it the chunk would end after
    // Software.
    const Bytes ours = chunk("tEXt", "Software\0tpl2png"sv);
    Bytes cut = png({header, ours});
    // Takes away the 4 CRC bytes and the last 2 letters of the text, so the chunk's length points
    // past the end of the data.
    cut.resize(cut.size() - 6);
    const struct {
        const char* what;
        Bytes bytes;
        std::optional<std::string> text;
    } cases[] = {
        {"before IDAT", png({header, ours, chunk("IDAT", "x"), chunk("IEND", "")}), "tpl2png"},
        {"behind another text", png({header, chunk("tEXt", "Title\0hero"sv), ours, chunk("IDAT", "x")}), "tpl2png"},
        {"behind IDAT", png({header, chunk("IDAT", "x"), ours, chunk("IEND", "")}), std::nullopt},
        {"another program", png({header, chunk("tEXt", "Software\0GIMP 2.10"sv)}), "GIMP 2.10"},
        {"a longer keyword", png({header, chunk("tEXt", "Softwarez\0tpl2png"sv)}), std::nullopt},
        {"a compressed text", png({header, chunk("zTXt", "Software\0\0x"sv)}), std::nullopt},
        {"cut inside the chunk", cut, std::nullopt},
        {"not a PNG", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
        {"nothing", Bytes{}, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<std::string_view> text = png_text_before_pixels(c.bytes, "Software");
        // The result is a view, copied into a string here so that it can be compared with the
        // expected optional.
        EXPECT_EQ(text ? std::optional<std::string>(*text) : std::nullopt, c.text) << c.what;
        // None of these PNGs has a digest, so the mark rests on the Software text alone: it has to
        // be exactly tpl2png and lie before the pixels.
        EXPECT_EQ(carries_png_mark(c.bytes), c.text == "tpl2png") << c.what;
    }
}

TEST(PngMark, BindsThePicturesBytesSoThatAnEditedPngIsNotTpl2pngs) {
    const Bytes texture = texture_of({"t", 16, 4, 16, 5, 3, 1});
    const TextureView view = read_texture(texture, "t.TPL");
    const std::vector<Bytes> written = chunks_of(texture_to_png(view, 1, "t.TPL"));
    // These two fix the order at the end of the file, digest and then IEND. The changes below
    // address the digest by its position and would hit another chunk otherwise.
    ASSERT_TRUE(chunk_is(written.back(), "IEND"));
    ASSERT_TRUE(chunk_is(written[written.size() - 2], "tEXt", "tpl2png digest"));
    // Gives the position of the first matching chunk. Without a match it gives the number of
    // chunks, which must not be used as an index.
    const auto where = [&](std::string_view type, std::string_view keyword = "") {
        return static_cast<std::size_t>(std::find_if(written.begin(), written.end(), [&](const Bytes& c) {
                                            return chunk_is(c, type, keyword);
                                        }) - written.begin());
    };
    const std::size_t palette = where("PLTE"), pixels = where("IDAT"), digest = written.size() - 2;
    // Each change works on a fresh copy of the chunks, so the cases do not add up.
    const auto changed = [&](auto&& change) {
        std::vector<Bytes> chunks = written;
        change(chunks);
        return png_of_chunks(chunks);
    };
    // A chunk's data starts at byte 8, behind length and type. In the palette, 8 + 4 is the green
    // of entry 1. In the digest chunk, 8 + 15 is the first byte of the digest itself, since the
    // keyword has 14 letters and a zero follows. Each change flips a bit and leaves the CRC as it
    // was.
    const struct {
        const char* what;
        Bytes png;
        bool tpl2pngs;
    } cases[] = {
        {"as written", png_of_chunks(written), true},
        {"every RGBA picture as written", texture_to_png(view, 3, "t.TPL", PngPixels::rgba), true},
        {"the swatch as written", palette_to_png(view), true},
        {"without its digest, as a tpl2png that wrote none", without_digest(png_of_chunks(written)), true},
        {"a palette entry changed", changed([&](std::vector<Bytes>& c) { c[palette][8 + 4] ^= 0x10; }), false},
        {"a byte of the pixels changed", changed([&](std::vector<Bytes>& c) { c[pixels][8 + 3] ^= 0x01; }), false},
        {"the digest changed", changed([&](std::vector<Bytes>& c) { c[digest][8 + 15] ^= 0x01; }), false},
        {"the digest moved ahead of the pixels",
         changed([&](std::vector<Bytes>& c) { std::rotate(c.begin() + pixels, c.begin() + digest, c.begin() + digest + 1); }),
         false},
        {"a chunk added behind the digest",
         changed([&](std::vector<Bytes>& c) { c.insert(c.end() - 1, chunks_of(png_of_chunks(written))[palette]); }), false},
        {"bytes behind IEND", changed([&](std::vector<Bytes>& c) { c.push_back({0}); }), false},
        {"without IEND", changed([&](std::vector<Bytes>& c) { c.pop_back(); }), false},
        {"the Software text dropped",
         changed([&](std::vector<Bytes>& c) { c.erase(c.begin() + where("tEXt", "Software")); }), false},
    };
    for (const auto& c : cases) EXPECT_EQ(carries_png_mark(c.png), c.tpl2pngs) << c.what;
    // carries_png_mark accepts both of these pictures; this function tells a digest that matches
    // from one that is not there.
    EXPECT_EQ(check_png_digest(png_of_chunks(written), PNG_DIGEST_KEYWORD), PngDigest::holds);
    EXPECT_EQ(check_png_digest(without_digest(png_of_chunks(written)), PNG_DIGEST_KEYWORD), PngDigest::absent);
}

TEST(PngNameFor, ReplacesOrAddsTheExtensionOfTheFileName) {
    // Only the last part of the path is searched for a dot, so maps.old keeps its own. A dot at
    // the very end counts as an empty extension and is not doubled.
    const std::pair<std::string, std::string> cases[] = {
        {"sprite.TPL", "sprite.png"}, {"a.b.TPL", "a.b.png"}, {"maps.old/tex", "maps.old/tex.png"},
        {"plain", "plain.png"}, {"dir/name.", "dir/name.png"}};
    for (const auto& [texture, png] : cases) EXPECT_EQ(png_name_for(texture), png) << texture;
}

TEST(WidenChannel, ReplicatesTheTopBitsWhereTheRoundingGivesTheValueBack) {
    EXPECT_EQ(widen_channel(0), 0u);
    EXPECT_EQ(widen_channel(1), 8u);
    EXPECT_EQ(widen_channel(15), 123u);
    // Repeating the top bits gives 15 * 8 + 3 = 123 for 15, but for 16 it would give 128 + 4 = 132
    // and for 30 it would give 240 + 7 = 247. From 16 on the added part must stay at 3 to round
    // back, hence 131 and 243 here; 31 still reaches the full 255.
    EXPECT_EQ(widen_channel(16), 131u);  // 132 would round to 17
    EXPECT_EQ(widen_channel(30), 243u);
    EXPECT_EQ(widen_channel(31), 255u);
}

}  // namespace
}  // namespace paltex::test
