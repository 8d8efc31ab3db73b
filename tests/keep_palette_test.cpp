// --keep-palette end to end: indexed pictures written by Pillow and ImageMagick keep the
// palette and indices those programs read from them, every entry in order, duplicates and
// unused entries included; each way an indexed file marks transparency; the options it
// cannot go with. And GIF pictures without it, and palette files of art tools under -fp.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/gif_builder.hpp"
#include "support/png_builder.hpp"
#include "support/build_promises.hpp"
#include "support/process.hpp"
#include "support/tga_builder.hpp"
#include "texture/texture_file.hpp"

namespace paltex::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const fs::path DATA = PALTEX_TEST_DATA;

Color15 word_of_hex(const std::string& rrggbb) {
    return to_color15(0xFF000000u | static_cast<Pixel32>(std::stoul(rrggbb, nullptr, 16)));
}

struct Kept {
    ProcessResult run;
    Bytes texture;  // empty when none was written
};

Kept keep(const TempDir& dir, const std::string& picture, const Args& more = {}) {
    Kept kept{.run = run_process(PALTEX_BINARY, Args{"--keep-palette", picture} + more, {.directory = dir.path()})};
    const fs::path texture = dir / (fs::path(picture).stem().string() + ".TPL");
    if (fs::exists(texture)) kept.texture = read_file(texture);
    return kept;
}

std::vector<Color15> palette_of(const TextureView& view) {
    std::vector<Color15> words;
    for (int j = 0; j < view.layout.palette_entries; ++j) words.push_back(view.palette_entry(j));
    return words;
}

std::vector<unsigned> indices_of(const TextureView& view) {
    std::vector<unsigned> indices;
    for (std::size_t k = 0; k < std::size_t{view.header.width} * view.header.height; ++k) {
        indices.push_back(view.index_at(k));
    }
    return indices;
}

// Each indexed file of tests/data against what Pillow reads from it (indexed_pictures.txt,
// written by make_fixtures.sh): its entries as words in order, and its indices.
TEST(KeepPalette, KeepsThePaletteAndIndicesOtherProgramsReadFromTheFile) {
    std::ifstream list(DATA / "indexed_pictures.txt");
    std::string header, pixels;
    int files = 0;
    while (std::getline(list, header) && std::getline(list, pixels)) {
        std::istringstream head(header);
        std::string name, hex;
        int width = 0, height = 0, transparent = -1;
        head >> name >> width >> height >> transparent;
        std::vector<Color15> entries;
        while (head >> hex) entries.push_back(word_of_hex(hex));
        std::istringstream rest(pixels);
        std::vector<unsigned> indices;
        for (unsigned index; rest >> index;) indices.push_back(index);
        ++files;

        TempDir dir;
        fs::copy_file(DATA / name, dir / name);
        const Kept kept = keep(dir, name);
        EXPECT_EQ(kept.run.signal, 0) << name;
        if (!GIF_PICTURES && name.ends_with(".gif")) {
            EXPECT_EQ(kept.run.out, gif_refused(name));
            continue;
        }
        if (transparent > 0) {  // ImageMagick's GIF marks its transparent entry 9
            EXPECT_EQ(kept.run.status, 1) << name;
            EXPECT_EQ(kept.run.out, "Error : " + name + " has a transparent entry " + std::to_string(transparent) +
                                        "; the texture format reserves entry 0 for transparency\n");
            EXPECT_TRUE(kept.texture.empty()) << name;
            continue;
        }
        ASSERT_EQ(kept.run.status, 0) << name << ": " << kept.run.out;
        const TextureView view = read_texture(kept.texture, name);
        EXPECT_EQ(view.header.width, width) << name;
        EXPECT_EQ(view.header.height, height) << name;
        EXPECT_EQ(view.header.transparency, transparent == 0 ? 1 : 0) << name;
        EXPECT_EQ(indices_of(view), indices) << name;
        // A GIF's table holds a power of two entries, which Pillow may list fewer of; the
        // count line says how many the file holds.
        const std::vector<Color15> words = palette_of(view);
        const bool gif = name.ends_with(".gif");
        ASSERT_GE(words.size(), entries.size()) << name;
        EXPECT_EQ(std::vector<Color15>(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(entries.size())), entries)
            << name;
        if (!gif) {
            EXPECT_EQ(kept.run.out, "Number of colors : " + std::to_string(entries.size()) + "\n") << name;
        }
    }
    EXPECT_GE(files, 10);
}

TEST(KeepPalette, TheArtistsRampsDuplicatesAndSpareEntriesStayWhereTheyAre) {
    // art_p.png: entry 10 is entry 1's colour, 11 and 12-15 no pixel uses.
    TempDir dir;
    fs::copy_file(DATA / "art_p.png", dir / "art_p.png");
    const Kept kept = keep(dir, "art_p.png");
    ASSERT_EQ(kept.run.status, 0) << kept.run.out;
    const TextureView view = read_texture(kept.texture, "art_p.TPL");
    EXPECT_EQ(view.header.format_code, 16);
    const std::vector<Color15> words = palette_of(view);
    EXPECT_EQ(words[1], words[10]);
    EXPECT_EQ(words[12], word_of_hex("010203"));
    EXPECT_EQ(words[15], word_of_hex("0A0B0C"));
    EXPECT_EQ(words[0], 0);  // entry 0 keeps its own word: black here
    const std::vector<unsigned> indices = indices_of(view);
    EXPECT_EQ(std::vector<unsigned>(indices.begin() + 14, indices.begin() + 18), (std::vector<unsigned>{7, 6, 5, 4}));
}

struct TransparencyCase {
    const char* name;
    std::string file;  // its name says its kind to nobody: paltex tells by content
    Bytes bytes;
    Args options;
    int flag;                // -1: refused
    Color15 entry0 = 0;      // the word of entry 0 when written
    std::string message = {};  // when refused
};

Bytes palette_png(std::vector<std::uint8_t> alpha) {
    return encode_png_of({.width = 3, .height = 1, .color_type = 3, .bit_depth = 8, .rows = {{0, 1, 2}},
                          .palette = {{.red = 255, .blue = 255}, {.red = 200}, {.green = 200}},
                          .palette_alpha = std::move(alpha)});
}

// Entries 0 and 1 each other's channels reversed, for the key's channel order.
Bytes reversed_pair_png() {
    return encode_png_of({.width = 3, .height = 1, .color_type = 3, .bit_depth = 8, .rows = {{0, 1, 2}},
                          .palette = {{.red = 0x10, .green = 0x20, .blue = 0x30}, {.red = 0x30, .green = 0x20, .blue = 0x10},
                                      {.green = 200}}});
}

Bytes mapped_tga(std::uint8_t map_bits, std::uint8_t descriptor, Bytes map) {
    return make_tga_of_parts({.image_type = 1, .depth = 8, .descriptor = static_cast<std::uint8_t>(descriptor | 0x20),
                              .width = 3, .height = 1, .map_length = 3, .map_bits = map_bits, .map = std::move(map),
                              .data = {0, 1, 2}});
}

Bytes palette_gif(std::optional<std::uint8_t> transparent) {
    return encode_gif_of({.width = 3, .height = 1, .global_table = {{255, 0, 255}, {200, 0, 0}, {0, 200, 0}, {1, 1, 1}},
                          .frames = {{.width = 3, .height = 1, .indices = {0, 1, 2}, .transparent = transparent}}});
}

TEST(KeepPalette, EntryZeroAloneMayBeTransparentAndThenSetsTheFlag) {
    const Color15 magenta = to_color15(0xFFFF00FF);
    const std::string refused1 = "has a transparent entry 1; the texture format reserves entry 0 for transparency\n";
    const TransparencyCase cases[] = {
        {"PNG, tRNS 0 on entry 0", "a.png", palette_png({0}), {}, 1, magenta},
        {"PNG, tRNS 127 on entry 0", "a.png", palette_png({127}), {}, 1, magenta},
        {"PNG, tRNS 128 on entry 0: opaque", "a.png", palette_png({128}), {}, 0, magenta},
        {"PNG, no tRNS", "a.png", palette_png({}), {}, 0, magenta},
        {"PNG, no tRNS, --zero-transparent", "a.png", palette_png({}), {"--zero-transparent"}, 1, magenta},
        {"PNG, tRNS on entry 1", "a.png", palette_png({255, 0}), {}, -1, 0, refused1},
        {"PNG, tRNS on entry 1 under --zero-transparent", "a.png", palette_png({255, 0}), {"--zero-transparent"}, -1, 0,
         refused1},
        {"PNG, --transparent names entry 0's colour", "a.png", palette_png({}), {"--transparent", "FF00FF"}, 1, magenta},
        {"PNG, --transparent names entry 1's colour", "a.png", palette_png({}), {"--transparent", "C80000"}, -1, 0,
         refused1},
        {"PNG, --transparent names entry 0's colour, red first", "a.png", reversed_pair_png(), {"--transparent", "102030"},
         1, to_color15(0xFF102030)},
        {"PNG, --transparent names entry 1's colour, red first", "a.png", reversed_pair_png(), {"--transparent", "302010"},
         -1, 0, refused1},
        {"GIF, transparent index 0", "a.gif", palette_gif(0), {}, 1, magenta},
        {"GIF, none", "a.gif", palette_gif(std::nullopt), {}, 0, magenta},
        {"GIF, transparent index 3, which no pixel uses", "a.gif", palette_gif(3), {}, -1, 0,
         "has a transparent entry 3; the texture format reserves entry 0 for transparency\n"},
        {"TGA, 32-bit map, entry 0 of alpha 0", "a.tga", mapped_tga(32, 8, {255, 0, 255, 0, 0, 0, 200, 255, 0, 200, 0, 255}),
         {}, 1, magenta},
        {"TGA, 32-bit map, all opaque", "a.tga",
         mapped_tga(32, 8, {255, 0, 255, 255, 0, 0, 200, 255, 0, 200, 0, 255}), {}, 0, magenta},
        {"TGA, 16-bit map with alpha bits, entry 0 clear", "a.tga", mapped_tga(16, 1, {0x1F, 0x7C, 0x00, 0xE4, 0x00, 0x83}),
         {}, 1, magenta},
        {"TGA, 24-bit map, --zero-transparent", "a.tga", mapped_tga(24, 0, {255, 0, 255, 0, 0, 200, 0, 200, 0}),
         {"--zero-transparent"}, 1, magenta},
        {"TGA, 32-bit map, entry 2 of alpha 0", "a.tga",
         mapped_tga(32, 8, {255, 0, 255, 255, 0, 0, 200, 255, 0, 200, 0, 0}), {}, -1, 0,
         "has a transparent entry 2; the texture format reserves entry 0 for transparency\n"},
    };
    for (const TransparencyCase& c : cases) {
        TempDir dir;
        write_file(dir / c.file, c.bytes);
        const Kept kept = keep(dir, c.file, c.options);
        EXPECT_EQ(kept.run.signal, 0) << c.name;
        if (!GIF_PICTURES && c.file.ends_with(".gif")) {
            EXPECT_EQ(kept.run.out, gif_refused(c.file)) << c.name;
            continue;
        }
        if (c.flag < 0) {
            EXPECT_EQ(kept.run.status, 1) << c.name;
            EXPECT_EQ(kept.run.out, "Error : " + c.file + " " + c.message) << c.name;
            EXPECT_TRUE(kept.texture.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(kept.run.status, 0) << c.name << ": " << kept.run.out;
        const TextureView view = read_texture(kept.texture, c.file);
        EXPECT_EQ(view.header.transparency, c.flag) << c.name;
        EXPECT_EQ(view.palette_entry(0), c.entry0) << c.name;
        EXPECT_EQ(indices_of(view), (std::vector<unsigned>{0, 1, 2})) << c.name;
    }
}

TEST(KeepPalette, TheLayoutFollowsTheEntriesAndBitsWidensIt) {
    TempDir dir;
    fs::copy_file(DATA / "art_p4.png", dir / "art_p4.png");
    const Kept narrow = keep(dir, "art_p4.png");
    ASSERT_EQ(narrow.run.status, 0);
    EXPECT_EQ(read_texture(narrow.texture, "n").header.format_code, 4);
    for (const auto& [bits, code] : {std::pair{"4", 16}, std::pair{"8", 255}}) {
        const Kept wide = keep(dir, "art_p4.png", {"--bits", bits});
        ASSERT_EQ(wide.run.status, 0);
        const TextureView view = read_texture(wide.texture, "w");
        EXPECT_EQ(view.header.format_code, code);
        EXPECT_EQ(indices_of(view), indices_of(read_texture(narrow.texture, "n")));
        const std::vector<Color15> words = palette_of(view);
        EXPECT_EQ(std::vector<Color15>(words.begin(), words.begin() + 4), palette_of(read_texture(narrow.texture, "n")));
    }
}

TEST(KeepPalette, OptionsThatGiveAnotherPaletteAreUsageErrors) {
    const std::pair<Args, std::string> cases[] = {
        {{"--keep-palette", "-fp", "pal.TPL"}, "--keep-palette and -fp each give the palette; use one"},
        {{"--keep-palette", "--colors", "16"}, "--keep-palette keeps the picture's colours; --colors chooses others"},
        {{"--keep-palette", "--shared"}, "--keep-palette and --shared each give the palette; use one"},
        {{"--keep-palette", "--dither"}, "--keep-palette keeps the picture's indices; --dither would change them"},
        {{"--zero-transparent"}, "--zero-transparent needs -fp or --keep-palette"},
        {{"--zero-transparent", "--colors", "16"}, "--zero-transparent needs -fp or --keep-palette"},
    };
    for (const auto& [options, message] : cases) {
        TempDir dir;
        const ProcessResult result = run_process(PALTEX_BINARY, options + Args{"art.png"}, {.directory = dir.path()});
        EXPECT_EQ(result.status, 2) << message;
        EXPECT_EQ(result.err, "paltex: " + message + "\nTry 'paltex --help'.\n");
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(dir.names().empty());
    }
}

TEST(GifPictures, TheFirstFrameOfAnAnimationIsConvertedWithANote) {
    if (!GIF_PICTURES) GTEST_SKIP() << NO_GIF_PICTURES;
    TempDir dir;
    for (const std::string name : {"art_anim.gif", "art_p.gif"}) fs::copy_file(DATA / name, dir / name);
    const ProcessResult anim = run_process(PALTEX_BINARY, {"art_anim.gif"}, {.directory = dir.path()});
    const ProcessResult still = run_process(PALTEX_BINARY, {"art_p.gif"}, {.directory = dir.path()});
    EXPECT_EQ(anim.status, 0);
    EXPECT_EQ(anim.err, "paltex: art_anim.gif: 2 of its 3 frames left out: paltex converts the first frame of a GIF\n");
    EXPECT_EQ(still.err, "");
    EXPECT_EQ(read_file(dir / "art_anim.TPL"), read_file(dir / "art_p.TPL"));
}

TEST(ArtPalettes, AGimpPaletteForcesEveryPictureOfARun) {
    TempDir dir;
    write_file(dir / "four.gpl", [] {
        const std::string text = "GIMP Palette\nName: four\nColumns: 4\n#\n255   0   0\tred\n  0 255   0\tgreen\n"
                                 "  0   0 255\tblue\n255 255 255\twhite\n";
        return Bytes(text.begin(), text.end());
    }());
    write_file(dir / "a.tga", make_tga(2, 1, {0xFFF00000, 0xFF0000F0}));
    write_file(dir / "b.tga", make_tga(2, 1, {0xFFFFFFFF, 0xFF00FF00}));
    const ProcessResult result =
        run_process(PALTEX_BINARY, {"-q", "-fp", "four.gpl", "--dither", "a.tga", "b.tga"}, {.directory = dir.path()});
    ASSERT_EQ(result.status, 0) << result.out;
    const Bytes a = read_file(dir / "a.TPL"), b = read_file(dir / "b.TPL");
    const TextureView va = read_texture(a, "a"), vb = read_texture(b, "b");
    EXPECT_EQ(va.header.format_code, 4);
    EXPECT_EQ(palette_of(va), (std::vector<Color15>{0x001F, 0x03E0, 0x7C00, 0x7FFF}));
    EXPECT_EQ(indices_of(va), (std::vector<unsigned>{0, 2}));  // the TGA's bottom row is stored first
    EXPECT_EQ(indices_of(vb), (std::vector<unsigned>{3, 1}));
}

}  // namespace
}  // namespace paltex::test
