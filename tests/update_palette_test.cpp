// --update-palette, end to end: every colour the old palette holds keeps its entry, new colours
// take free entries (behind the old ones within their layout, then old entries no pixel uses,
// the last first), notes say what was added and what was given up, a picture converted with its
// own texture's palette comes out the same, and the refusals.
#include <gtest/gtest.h>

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

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

constexpr Pixel32 A = 0xFF102030, B = 0xFF405060, C = 0xFF708090, D = 0xFFA0B0C0, X = 0xFFF80000, Y = 0xFF00F800;

Color15 word_of(Pixel32 p) { return to_color15(p); }

// The entry word each pixel shows, in the order of the TGA's pixels (bottom row first).
std::vector<Color15> words_of(const Bytes& texture) {
    const TextureView view = read_texture(texture, "t");
    std::vector<Color15> words;
    const std::size_t w = view.header.width;
    for (std::size_t y = view.header.height; y-- > 0;) {
        for (std::size_t x = 0; x < w; ++x) words.push_back(view.palette_entry(static_cast<int>(view.index_at(y * w + x))));
    }
    return words;
}

std::vector<unsigned> indices_of(const Bytes& texture) {
    const TextureView view = read_texture(texture, "t");
    std::vector<unsigned> indices;
    const std::size_t w = view.header.width;
    for (std::size_t y = view.header.height; y-- > 0;) {
        for (std::size_t x = 0; x < w; ++x) indices.push_back(view.index_at(y * w + x));
    }
    return indices;
}

TEST(UpdatePalette, KeepsEveryOldColoursEntryAndGivesNewOnesFreeEntries) {
    TempDir dir;
    write_file(dir / "four.gpl", text("GIMP Palette\n16 32 48\n64 80 96\n112 128 144\n160 176 192\n"));
    write_file(dir / "three.gpl", text("GIMP Palette\n16 32 48\n64 80 96\n112 128 144\n"));
    struct Case {
        const char* what;
        std::string old;
        std::vector<Pixel32> pixels;  // 4 x 1, as stored
        std::vector<unsigned> indices;
        std::string notes;  // behind "paltex: a.tga: "
    };
    const Case cases[] = {
        {"all old colours", "four.gpl", {D, B, A, B}, {3, 1, 0, 1}, ""},
        {"one new colour: the last unused old entry", "four.gpl", {B, X, D, B}, {1, 2, 3, 1},
         "1 colour not in four.gpl took entry 2\npaltex: a.tga: entry 2 of four.gpl, which no pixel used, went to new "
         "colours\n"},
        {"two new colours: behind the old ones within 4, then an unused one", "three.gpl", {A, X, C, Y}, {0, 3, 2, 1},
         "2 colours not in three.gpl took entries 3 and 1\npaltex: a.tga: entry 1 of three.gpl, which no pixel used, "
         "went to new colours\n"},
    };
    for (const Case& c : cases) {
        write_file(dir / "a.tga", make_tga(4, 1, c.pixels));
        fs::remove(dir / "a.TPL");
        const ProcessResult run = run_process(PALTEX_BINARY, {"a.tga", "--update-palette", c.old}, {.directory = dir.path()});
        ASSERT_EQ(run.status, 0) << c.what << ": " << run.out;
        EXPECT_EQ(run.err, c.notes.empty() ? "" : "paltex: a.tga: " + c.notes) << c.what;
        const Bytes texture = read_file(dir / "a.TPL");
        EXPECT_EQ(indices_of(texture), c.indices) << c.what;
        std::vector<Color15> shown;
        for (const Pixel32 p : c.pixels) shown.push_back(word_of(p));
        EXPECT_EQ(words_of(texture), shown) << c.what;
        EXPECT_EQ(read_texture(texture, "a.TPL").header.format_code, 4) << c.what;  // still 2 bits
    }
}

TEST(UpdatePalette, LeavesAFrameThatChangedOnePixelNumberedAsTheFrameBefore) {
    TempDir dir;
    // 8 x 4 pixels of 6 colours and transparency; the next frame has one pixel of a new colour.
    const Pixel32 colours[] = {A, B, C, D, X, Y, 0};
    std::vector<Pixel32> first;
    for (std::uint32_t k = 0; k < 32; ++k) first.push_back(colours[(k * 5 + k / 8) % 7]);
    std::vector<Pixel32> second = first;
    second[13] = 0xFF3070F0;
    write_file(dir / "f0.tga", make_tga(8, 4, first));
    write_file(dir / "f1.tga", make_tga(8, 4, second));
    ASSERT_EQ(run_process(PALTEX_BINARY, {"-q", "f0.tga"}, {.directory = dir.path()}).status, 0);
    const Bytes before = read_file(dir / "f0.TPL");
    // Its own texture as the old palette: the same bytes.
    ASSERT_EQ(run_process(PALTEX_BINARY, {"-q", "f0.tga", "--update-palette", "f0.TPL", "-o", "again.TPL"},
                          {.directory = dir.path()})
                  .status,
              0);
    EXPECT_EQ(read_file(dir / "again.TPL"), before);
    const ProcessResult run =
        run_process(PALTEX_BINARY, {"-q", "f1.tga", "--update-palette", "f0.TPL"}, {.directory = dir.path()});
    ASSERT_EQ(run.status, 0) << run.out;
    const std::vector<unsigned> old_indices = indices_of(before), new_indices = indices_of(read_file(dir / "f1.TPL"));
    for (std::size_t k = 0; k < 32; ++k) {
        if (k != 13) { EXPECT_EQ(new_indices[k], old_indices[k]) << "pixel " << k; }
    }
    // A texture's palette holds its layout's 16 entries: the new colour takes the last, unused.
    EXPECT_EQ(new_indices[13], 15u);
    EXPECT_EQ(run.err, "paltex: f1.tga: 1 colour not in f0.TPL took entry 15\npaltex: f1.tga: entry 15 of f0.TPL, which "
                       "no pixel used, went to new colours\n");
}

TEST(UpdatePalette, IsRefusedWhereThePaletteCannotStay) {
    TempDir dir;
    write_file(dir / "four.gpl", text("GIMP Palette\n16 32 48\n64 80 96\n112 128 144\n160 176 192\n"));
    write_file(dir / "clear.gpl", text("GIMP Palette\nChannels: RGBA\n0 0 0 0\n16 32 48 255\n"));
    write_file(dir / "clear.tga", make_tga(2, 1, {A, 0}));
    std::vector<Pixel32> many, most;
    for (std::uint32_t k = 0; k < 257; ++k) many.push_back(0xFF000000u | (k % 32) << 19 | (k / 32) << 11);
    for (std::uint32_t k = 0; k < 256; ++k) most.push_back(0xFF000000u | (k % 16) << 19 | (k / 16) << 11);
    write_file(dir / "many.tga", make_tga(257, 1, many));
    write_file(dir / "most.tga", make_tga(256, 1, most));
    const std::string try_help = "Try 'paltex --help'.\n";
    struct Case {
        Args args;
        int status;
        std::string out, err;
    };
    const Case cases[] = {
        {{"clear.tga", "--update-palette", "four.gpl"}, 1,
         "Error : clear.tga has transparent pixels and four.gpl no transparent entry; --zero-transparent makes its "
         "entry 0 the transparent entry\n",
         ""},
        {{"many.tga", "--update-palette", "four.gpl"}, 1, "Error : many.tga has more than 256 colours, more than four.gpl can hold\n", ""},
        {{"most.tga", "--update-palette", "clear.gpl"}, 1,
         "Error : most.tga has 256 colours, and clear.gpl keeps entry 0 for transparency: a texture holds 255 beside it\n", ""},
        {{"clear.tga", "--update-palette", "missing.gpl"}, 1, "Error : Can not find palette file missing.gpl\n", ""},
        {{"clear.tga", "--update-palette", "four.gpl", "--shared"}, 2, "",
         "paltex: --update-palette takes the palette of OLD and the picture's colours; it is not taken with -fp, "
         "--shared, --keep-palette, --dither, --pin or --sort\n" + try_help},
        {{"clear.tga", "--update-palette", "four.gpl", "--colors", "3"}, 1,
         "Error : four.gpl has 4 entries, more than --colors 3, and each of them keeps its place: --colors 4 holds them\n",
         ""},
        {{"clear.tga", "--update-palette", "four.gpl", "--colors", "8"}, 1,
         "Error : clear.tga has transparent pixels and four.gpl no transparent entry; --zero-transparent makes its "
         "entry 0 the transparent entry\n",
         ""},
    };
    for (const Case& c : cases) {
        const ProcessResult run = run_process(PALTEX_BINARY, c.args, {.directory = dir.path()});
        EXPECT_EQ(run.status, c.status) << c.args[0] << " " << c.args[2];
        EXPECT_EQ(run.out, c.out) << c.args[0] << " " << c.args[2];
        EXPECT_EQ(run.err, c.err) << c.args[0] << " " << c.args[2];
    }
    // The cure the first names.
    const ProcessResult cured =
        run_process(PALTEX_BINARY, {"clear.tga", "--update-palette", "four.gpl", "--zero-transparent"}, {.directory = dir.path()});
    EXPECT_EQ(cured.status, 0) << cured.out;
}

// --update-palette OLD --colors N: every colour of the picture OLD holds keeps its entry; the
// new ones take free entries as without --colors while each finds one within N entries, else
// they are reduced into the free entries (behind OLD's within its layout, then OLD's entries no
// pixel uses, the last first, then entries up to N), and the pixels go to their nearest entry.
TEST(UpdatePalette, ReducesTheNewColoursIntoTheFreeEntriesWithColors) {
    TempDir dir;
    write_file(dir / "four.gpl", text("GIMP Palette\n16 32 48\n64 80 96\n112 128 144\n160 176 192\n"));
    write_file(dir / "three.gpl", text("GIMP Palette\n16 32 48\n64 80 96\n112 128 144\n"));
    write_file(dir / "clear.gpl", text("GIMP Palette\nChannels: RGBA\n0 0 0 0\n16 32 48 255\n"));
    write_file(dir / "dark.gpl", text("GIMP Palette\n0 0 0\n8 0 0\n"));
    // Pairs of new colours a step of 8 apart, far from each other and from OLD's.
    constexpr Pixel32 X2 = 0xFFF80800, Y2 = 0xFF08F800, Z = 0xFF0000F8;
    std::vector<Pixel32> many;  // 257 colours, black and (8, 0, 0) first
    for (std::uint32_t k = 0; k < 257; ++k) many.push_back(0xFF000000u | (k % 32) << 19 | (k / 32) << 11);
    struct Case {
        const char* what;
        std::string old;
        int colors;
        std::vector<Pixel32> pixels;  // a row, as stored
        std::vector<unsigned> kept;   // the entries of the first pixels, OLD's colours
        int entries;                  // the palette's entries in all (Number of colors)
        std::string notes;            // behind "paltex: a.tga: "; empty: not checked
    };
    const Case cases[] = {
        {"new colours that fit: as without --colors", "three.gpl", 4, {A, C, X, Y}, {0, 2, 3, 1}, 4,
         "2 colours not in three.gpl took entries 3 and 1\npaltex: a.tga: entry 1 of three.gpl, which no pixel used, "
         "went to new colours\n"},
        {"four new colours, three free entries", "four.gpl", 5, {A, B, X, X2, Y, Z, A}, {0, 1}, 5,
         "4 colours not in four.gpl were reduced to 3, which took entries 3, 2 and 4\npaltex: a.tga: entries 3 and 2 "
         "of four.gpl, which no pixel used, went to new colours\n"},
        {"within the layout first", "three.gpl", 16, {B, X, X2, Y, Y2, Z, 0xFF804020, 0xFF208040, 0xFF402080,
                                                      0xFFF0F0F0, 0xFF101010, 0xFF606060, 0xFFA0A000, 0xFF00A0A0,
                                                      0xFFA000A0, 0xFFC06030, 0xFF3060C0, 0xFF60C030},
         {1}, 16, ""},
        {"no free entry", "four.gpl", 4, {A, B, C, D, X}, {0, 1, 2, 3}, 4,
         "1 colour not in four.gpl went to its nearest entries: --colors 4 leaves no free entry\n"},
        {"transparent pixels", "clear.gpl", 3, {0, A, X, X2, Y}, {0, 1}, 3,
         "3 colours not in clear.gpl were reduced to 1, which took entry 2\n"},
        {"more than 256 colours", "dark.gpl", 16, many, {0, 1}, 16,
         "255 colours not in dark.gpl were reduced to 14, which took entries 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, "
         "14 and 15\n"},
    };
    for (const Case& c : cases) {
        write_file(dir / "a.tga", make_tga(static_cast<std::uint16_t>(c.pixels.size()), 1, c.pixels));
        fs::remove(dir / "a.TPL");
        const ProcessResult run = run_process(
            PALTEX_BINARY, {"a.tga", "--update-palette", c.old, "--colors", std::to_string(c.colors)}, {.directory = dir.path()});
        ASSERT_EQ(run.status, 0) << c.what << ": " << run.out;
        EXPECT_EQ(run.out, "Number of colors : " + std::to_string(c.entries) + "\n") << c.what;
        if (!c.notes.empty()) {
            EXPECT_EQ(run.err, "paltex: a.tga: " + c.notes) << c.what;
        }
        const Bytes texture = read_file(dir / "a.TPL");
        const TextureView view = read_texture(texture, "a.TPL");
        EXPECT_EQ(view.layout.palette_entries, c.entries <= 4 ? 4 : c.entries <= 16 ? 16 : 256) << c.what;
        const std::vector<unsigned> indices = indices_of(texture);
        const std::vector<Color15> words = words_of(texture);
        for (std::size_t k = 0; k < c.kept.size(); ++k) {
            EXPECT_EQ(indices[k], c.kept[k]) << c.what << ", pixel " << k;
            if (c.pixels[k] >> 24 != 0) {
                EXPECT_EQ(words[k], word_of(c.pixels[k])) << c.what << ", pixel " << k;
            }
        }
        for (std::size_t k = 0; k < indices.size(); ++k) EXPECT_LT(indices[k], static_cast<unsigned>(c.entries)) << c.what;
    }
    // The closest new colours share an entry where fewer entries are free than new colours.
    write_file(dir / "a.tga", make_tga(7, 1, {A, B, X, X2, Y, Z, A}));
    ASSERT_EQ(run_process(PALTEX_BINARY, {"-q", "a.tga", "--update-palette", "four.gpl", "--colors", "5"}, {.directory = dir.path()})
                  .status,
              0);
    const std::vector<unsigned> indices = indices_of(read_file(dir / "a.TPL"));
    EXPECT_EQ(indices[2], indices[3]);
    EXPECT_NE(indices[2], indices[4]);
    EXPECT_NE(indices[4], indices[5]);
    EXPECT_EQ(indices[6], 0u);
    // Within --colors 256, a picture whose new colours fit gets the bytes it gets without it.
    for (const int colors : {256, 16, 5}) {
        write_file(dir / "a.tga", make_tga(4, 1, {B, X, D, B}));
        ASSERT_EQ(run_process(PALTEX_BINARY, {"a.tga", "--update-palette", "four.gpl", "-o", "plain.TPL"}, {.directory = dir.path()}).status, 0);
        ASSERT_EQ(run_process(PALTEX_BINARY, {"a.tga", "--update-palette", "four.gpl", "-o", "n.TPL", "--colors", std::to_string(colors)},
                              {.directory = dir.path()})
                      .status,
                  0);
        EXPECT_EQ(read_file(dir / "n.TPL"), read_file(dir / "plain.TPL")) << colors;
    }
}

}  // namespace
}  // namespace paltex::test
