// --pin, end to end: pinned colours kept as the first entries (behind the transparent one), in
// the pinned order, used or not, from a list or any palette file -fp reads; a rare colour the
// reduction loses kept when pinned; and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/build_promises.hpp"
#include "support/process.hpp"
#include "support/tga_builder.hpp"
#include "texture/texture_file.hpp"

namespace paltex::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const fs::path DATA = PALTEX_TEST_DATA;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Color15 word_of(std::uint32_t rgb) { return to_color15(0xFF000000u | rgb); }

struct Pinned {
    ProcessResult run;
    Bytes texture;
};

Pinned pin(const TempDir& dir, const std::string& picture, const Args& args) {
    fs::remove(dir / "out.TPL");
    Pinned pinned{.run = run_process(PALTEX_BINARY, Args{picture, "-o", "out.TPL"} + args, {.directory = dir.path()})};
    if (fs::exists(dir / "out.TPL")) pinned.texture = read_file(dir / "out.TPL");
    return pinned;
}

TEST(Pin, KeepsThePinnedColoursInFrontInTheirOrderFromAListOrAPaletteFile) {
    TempDir dir;
    // Photographs and art as Pillow and ImageMagick wrote them; one with transparent pixels.
    for (const char* name : {"pil_rgb.png", "im_rgb.tga", "pil_rgba.png"}) fs::copy(DATA / name, dir / name);
    write_file(dir / "pins.gpl", text("GIMP Palette\nName: pins\n#\n255 0 255 Magenta\n  0  0  0 Black\n18 52 86\n"));
    write_file(dir / "pins.pal", text("JASC-PAL\r\n0100\r\n3\r\n255 0 255\r\n0 0 0\r\n18 52 86\r\n"));
    // Aseprite's palette with a transparent entry 0, which is no colour to pin.
    write_file(dir / "alpha.gpl",
               text("GIMP Palette\nChannels: RGBA\n0 0 0 0 Clear\n255 0 255 255\n0 0 0 255\n18 52 86 255\n"));
    const std::vector<Color15> pins = {word_of(0xFF00FF), word_of(0x000000), word_of(0x123456)};
    struct Case {
        const char* what;
        Args args;
    };
    const Case cases[] = {
        {"a list", {"--colors", "8", "--pin", "#FF00FF,#000000,#123456"}},
        {"a list, repeated and in lower case", {"--colors", "8", "--pin", "#ff00ff,#000000,#FF00FF,#123456"}},
        {"a GIMP palette", {"--pin", "pins.gpl", "--colors", "8"}},
        {"a JASC-PAL palette", {"--pin", "pins.pal", "--colors", "8"}},
        {"an RGBA GIMP palette with a transparent entry", {"--pin", "alpha.gpl", "--colors", "8"}},
        {"16 colours, diffused", {"--colors", "16", "--dither", "--pin", "#FF00FF,#000000,#123456"}},
        {"256 colours", {"--colors", "256", "--pin", "pins.gpl"}},
    };
    for (const char* picture : {"pil_rgb.png", "im_rgb.tga", "pil_rgba.png"}) {
        for (const Case& c : cases) {
            const std::string what = std::string(picture) + ", " + c.what;
            const Pinned pinned = pin(dir, picture, c.args);
            ASSERT_EQ(pinned.run.status, 0) << what << ": " << pinned.run.out << pinned.run.err;
            const TextureView view = read_texture(pinned.texture, "out.TPL");
            const int first = view.header.transparency != 0 ? 1 : 0;
            EXPECT_EQ(first, std::string(picture) == "pil_rgba.png" ? 1 : 0) << what;
            ASSERT_GE(view.layout.palette_entries, first + 3) << what;
            for (int k = 0; k < 3; ++k) EXPECT_EQ(view.palette_entry(first + k), pins[k]) << what << ", pin " << k;
            // The others: none repeats a pin, and the palette holds no more than --colors.
            const int colors = std::stoi(c.args[std::find(c.args.begin(), c.args.end(), "--colors") - c.args.begin() + 1]);
            const std::string count_line = pinned.run.out.substr(pinned.run.out.find(": ") + 2);
            EXPECT_LE(std::stoi(count_line), colors) << what;
            for (int j = first + 3; j < std::stoi(count_line); ++j) {
                EXPECT_EQ(std::find(pins.begin(), pins.end(), view.palette_entry(j)), pins.end()) << what << ", entry " << j;
            }
            for (std::size_t i = 0; i < std::size_t{view.header.width} * view.header.height; ++i) {
                ASSERT_LT(static_cast<int>(view.index_at(i)), std::stoi(count_line)) << what;
            }
        }
    }
}

TEST(Pin, KeepsARareColourTheReductionLoses) {
    // A ramp of reds and greens over 64 x 64 pixels, from near black, with a black outline on
    // the left half of the bottom row (stored first): 32 black pixels of 4096, too few for 4
    // colours to give them an entry of their own.
    std::vector<Pixel32> pixels;
    for (std::uint32_t y = 0; y < 64; ++y) {
        for (std::uint32_t x = 0; x < 64; ++x) {
            pixels.push_back(y == 0 && x < 32 ? 0xFF000000u : 0xFF000000u | (4 * x) << 16 | (4 * y) << 8 | 40);
        }
    }
    constexpr std::size_t BOTTOM_ROW = 63 * 64;  // the texture's first index of its bottom row
    TempDir dir;
    write_file(dir / "ramp.tga", make_tga(64, 64, pixels));
    const auto outline_entry = [](const Bytes& texture) {
        const TextureView view = read_texture(texture, "out.TPL");
        return view.palette_entry(static_cast<int>(view.index_at(BOTTOM_ROW)));
    };
    const Pinned plain = pin(dir, "ramp.tga", {"--colors", "4"});
    ASSERT_EQ(plain.run.status, 0);
    EXPECT_NE(outline_entry(plain.texture), word_of(0x000000)) << "the fixture no longer loses its outline";
    const Pinned pinned = pin(dir, "ramp.tga", {"--colors", "4", "--pin", "#000000"});
    ASSERT_EQ(pinned.run.status, 0) << pinned.run.out << pinned.run.err;
    const TextureView view = read_texture(pinned.texture, "out.TPL");
    EXPECT_EQ(view.palette_entry(0), word_of(0x000000));
    for (std::size_t x = 0; x < 32; ++x) EXPECT_EQ(view.index_at(BOTTOM_ROW + x), 0u) << "outline pixel " << x;
}

TEST(Pin, IsRefusedWhereItCannotBeKept) {
    TempDir dir;
    write_file(dir / "a.tga", make_tga(3, 1, {RED, CLEAR, BLUE}));
    std::string many = "GIMP Palette\n";
    for (int i = 0; i < 256; ++i) many += std::to_string(i % 32 * 8) + " " + std::to_string(i / 32 * 8) + " 7\n";
    write_file(dir / "many.gpl", text(many));
    struct Case {
        Args args;
        int status;
        std::string out, err;
    };
    const std::string try_help = "Try 'paltex --help'.\n";
    const Case cases[] = {
        {{"--pin", "#000000"}, 2, "", "paltex: --pin needs --colors: the other colours are chosen around the pinned ones\n" + try_help},
        {{"--colors", "2", "--pin", "#000000,#FFFFFF,#00FF00"}, 2, "",
         "paltex: --pin gives 3 distinct colours, more than the 2 of --colors\n" + try_help},
        {{"--colors", "2", "--shared", "--pin", "#000000,#FFFFFF"}, 1,
         "Error : the pictures have transparent pixels, whose entry leaves room for 1 of the 2 pinned colours; "
         "--colors 3 holds them all\n",
         ""},
        {{"--colors", "256", "--shared", "--pin", "many.gpl"}, 1,
         "Error : the pictures have transparent pixels, whose entry leaves room for 255 of the 256 pinned colours; "
         "pin at most 255 colours\n",
         ""},
        {{"--colors", "2", "--pin", "#000000,#FFFFFF"}, 1,
         "Error : a.tga has transparent pixels, whose entry leaves room for 1 of the 2 pinned colours; --colors 3 holds "
         "them all\n",
         ""},
        // A file's colours are counted once it is read, before any picture.
        {{"--colors", "255", "--pin", "many.gpl"}, 2, "",
         "paltex: --pin gives 256 distinct colours, more than the 255 of --colors\n" + try_help},
        {{"--colors", "4", "--pin", "missing.gpl"}, 1, "Error : Can not find palette file missing.gpl\n", ""},
        {{"--colors", "4", "--pin", ""}, 2, "", "paltex: --pin needs a non-empty name\n" + try_help},
    };
    for (const Case& c : cases) {
        const ProcessResult run = run_process(PALTEX_BINARY, Args{"a.tga"} + c.args, {.directory = dir.path()});
        const std::string what = c.args.back();
        EXPECT_EQ(run.status, c.status) << what;
        EXPECT_EQ(run.out, c.out) << what;
        EXPECT_EQ(run.err, c.err) << what;
        EXPECT_FALSE(fs::exists(dir / "a.TPL")) << what;
    }
}

// --pin with --shared: the pinned colours are the first entries (behind the transparent one) of
// the one palette every picture gets, in the pinned order, used or not, even where the pictures'
// own colours would fit, and a pixel of a pinned colour takes its entry.
TEST(Pin, PinnedColoursAreTheFirstEntriesOfTheSharedPaletteOfEveryPicture) {
    TempDir dir;
    for (const char* name : {"pil_rgb.png", "im_rgb.tga", "pil_rgba.png"}) fs::copy(DATA / name, dir / name);
    // Few colours of their own: a reduction would keep them without pins.
    write_file(dir / "few.tga", make_tga(3, 1, {RED, BLUE, opaque(0, 0, 0)}));
    write_file(dir / "clear.tga", make_tga(2, 2, {CLEAR, GREEN, RED, CLEAR}));
    write_file(dir / "pins.gpl", text("GIMP Palette\nName: pins\n#\n255 0 255 Magenta\n  0  0  0 Black\n18 52 86\n"));
    const std::vector<Color15> pins = {word_of(0xFF00FF), word_of(0x000000), word_of(0x123456)};
    struct Case {
        const char* what;
        std::vector<std::string> pictures;
        Args args;
    };
    const Case cases[] = {
        {"photographs, a list", {"pil_rgb.png", "im_rgb.tga"}, {"--colors", "16", "--pin", "#FF00FF,#000000,#123456"}},
        {"with transparent pixels, a file", {"pil_rgba.png", "pil_rgb.png"}, {"--colors", "8", "--pin", "pins.gpl"}},
        {"own colours that fit", {"few.tga", "clear.tga"}, {"--colors", "8", "--pin", "#FF00FF,#000000,#123456"}},
        {"every entry pinned but the transparent one", {"clear.tga", "few.tga"}, {"--colors", "4", "--pin", "pins.gpl"}},
        {"diffused", {"im_rgb.tga", "few.tga"}, {"--colors", "32", "--dither", "--pin", "pins.gpl"}},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir / "out");
        fs::create_directory(dir / "out");
        const ProcessResult run =
            run_process(PALTEX_BINARY, Args{"--shared", "-j", "1", "-d", "out"} + c.args + c.pictures, {.directory = dir.path()});
        ASSERT_EQ(run.status, 0) << c.what << run.out << run.err;
        std::vector<Color15> first_palette;
        for (const std::string& picture : c.pictures) {
            const Bytes texture = read_file(dir / "out" / (fs::path(picture).stem().string() + ".TPL"));
            const TextureView view = read_texture(texture, picture);
            std::vector<Color15> palette;
            for (int j = 0; j < view.layout.palette_entries; ++j) palette.push_back(view.palette_entry(j));
            if (first_palette.empty()) first_palette = palette;
            EXPECT_EQ(palette, first_palette) << c.what << ", " << picture;
            const std::size_t start = view.header.transparency != 0 ? 1 : 0;
            ASSERT_GE(palette.size(), start + pins.size()) << c.what;
            EXPECT_EQ(std::vector<Color15>(palette.begin() + static_cast<std::ptrdiff_t>(start),
                                           palette.begin() + static_cast<std::ptrdiff_t>(start + pins.size())),
                      pins)
                << c.what << ", " << picture;
        }
        // few.tga's black pixel takes the pinned black.
        if (std::find(c.pictures.begin(), c.pictures.end(), "few.tga") != c.pictures.end()) {
            const Bytes texture = read_file(dir / "out" / "few.TPL");
            const TextureView view = read_texture(texture, "few.TPL");
            EXPECT_EQ(view.palette_entry(static_cast<int>(view.index_at(2))), word_of(0x000000)) << c.what;
        }
    }
}

}  // namespace
}  // namespace paltex::test
