// -fp with the palettes artists have at hand, end to end: the palette of an indexed picture
// (GIF, colour-mapped TGA, PNG of colour type 3) written by Pillow and ImageMagick, Aseprite's
// GIMP palette with alpha, Adobe Swatch Exchange and Photoshop swatches built here from the
// formats' documentation, a picture that holds no palette named as what it is, and tpl2png's
// palette files read back.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/texture_contents.hpp"
#include "support/indexed_fixtures.hpp"
#include "support/build_promises.hpp"
#include "support/process.hpp"
#include "support/tga_builder.hpp"
#include "convert/palette_files.hpp"
#include "texture/texture_file.hpp"

namespace paltex::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const fs::path DATA = PALTEX_TEST_DATA;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Color15 word_of(std::uint32_t rgb) { return to_color15(0xFF000000u | rgb); }

std::vector<Color15> palette_of(const Bytes& texture) { return test::palette_of(read_texture(texture, "t")); }

struct Forced {
    ProcessResult run;
    Bytes texture;  // empty when none was written
};

// -fp `palette` on a 2 x 1 picture of a red and a transparent pixel.
Forced force(const TempDir& dir, const std::string& palette, const Args& more = {}) {
    write_file(dir / "pic.tga", make_tga(2, 1, {0xFFC80000, 0x00000000}));
    fs::remove(dir / "pic.TPL");
    Forced forced{.run = run_process(PALTEX_BINARY, Args{"-fp", palette, "pic.tga"} + more, {.directory = dir.path()})};
    if (fs::exists(dir / "pic.TPL")) forced.texture = read_file(dir / "pic.TPL");
    return forced;
}

// --- Adobe Swatch Exchange and Photoshop swatches, as their documentation lays them out ------

void put16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
void put32(Bytes& b, std::uint32_t v) {
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}
void put_name(Bytes& b, const std::string& name) {  // UTF-16 units, the terminating zero counted
    put16(b, static_cast<std::uint32_t>(name.size() + 1));
    for (const char c : name) put16(b, static_cast<std::uint8_t>(c));
    put16(b, 0);
}

struct AseBlock {
    std::uint16_t type;           // 0x0001 colour, 0xC001 group start, 0xC002 group end
    std::string name;
    std::string model;            // "RGB ", "CMYK", "LAB ", "Gray"
    std::vector<float> values;
};

Bytes ase(const std::vector<AseBlock>& blocks) {
    Bytes file = text("ASEF");
    put16(file, 1);
    put16(file, 0);
    put32(file, static_cast<std::uint32_t>(blocks.size()));
    for (const AseBlock& block : blocks) {
        Bytes body;
        if (block.type != 0xC002) put_name(body, block.name);
        if (block.type == 0x0001) {
            body.insert(body.end(), block.model.begin(), block.model.end());
            for (const float v : block.values) {
                std::uint32_t bits = 0;
                std::memcpy(&bits, &v, 4);
                put32(body, bits);
            }
            put16(body, 2);  // a normal colour
        }
        put16(file, block.type);
        put32(file, static_cast<std::uint32_t>(body.size()));
        file.insert(file.end(), body.begin(), body.end());
    }
    return file;
}

AseBlock ase_rgb(const std::string& name, float r, float g, float b) { return {0x0001, name, "RGB ", {r, g, b}}; }

struct AcoEntry {
    std::uint16_t space;  // 0 RGB, 2 CMYK, 7 Lab, 8 grey
    std::uint16_t w, x, y, z;
    std::string name;
};

// Version 1, and with `names` the version 2 of the same entries behind it.
Bytes aco(const std::vector<AcoEntry>& entries, bool names) {
    Bytes file;
    for (const std::uint32_t version : names ? std::vector<std::uint32_t>{1, 2} : std::vector<std::uint32_t>{1}) {
        put16(file, version);
        put16(file, static_cast<std::uint32_t>(entries.size()));
        for (const AcoEntry& e : entries) {
            for (const std::uint32_t v : {std::uint32_t{e.space}, std::uint32_t{e.w}, std::uint32_t{e.x},
                                          std::uint32_t{e.y}, std::uint32_t{e.z}}) {
                put16(file, v);
            }
            if (version == 2) {
                put16(file, 0);  // the name's length is 32 bits
                put_name(file, e.name);
            }
        }
    }
    return file;
}

// A colour-mapped TGA of 256 entries with an image ID of 4 bytes, which also reads as a texture
// (code 4, 0 x 6144 pixels): a texture it was, and stays.
Bytes mapped_tga_that_is_a_texture() {
    Bytes file = make_tga_of_parts({.image_type = 1, .depth = 8, .width = 1, .height = 1, .map_length = 256,
                                    .map_bits = 24, .map = Bytes(768, 0x42), .data = {3}});
    file[0] = 4;
    file.insert(file.begin() + 18, {9, 8, 7, 6});
    return file;
}

std::vector<Color15> words_of_texture(const Bytes& file) {
    const TextureView view = read_texture(file, "t");
    std::vector<Color15> words;
    for (int j = 0; j < view.layout.palette_entries; ++j) words.push_back(view.palette_entry(j));
    return words;
}

// Each indexed file of tests/data (written by Pillow and ImageMagick) forces its palette in
// order, the entries Pillow reads from it (indexed_pictures.txt, make_fixtures.sh).
TEST(ArtPalettes, AnIndexedPictureGivesItsPaletteInOrder) {
    const std::vector<test::IndexedFixture> fixtures = test::indexed_fixtures(DATA / "indexed_pictures.txt");
    for (const auto& [name, width, height, transparent, entries, indices] : fixtures) {
        TempDir dir;
        fs::copy_file(DATA / name, dir / name);
        const Forced forced = force(dir, name);
        if (transparent > 0) {  // ImageMagick's GIF: its transparent entry 9 cannot stand for transparency; the
                                // refusal names the cure
            EXPECT_EQ(forced.run.out, "Force Palette mode activated\nError : " + name + " has a transparent entry " +
                                          std::to_string(transparent) +
                                          "; the texture format reserves entry 0 for transparency; --keep-palette "
                                          "of it writes a texture with that entry at 0, which -fp reads\n")
                << name;
            continue;
        }
        ASSERT_EQ(forced.run.status, 0) << name << ": " << forced.run.out;
        const std::vector<Color15> words = palette_of(forced.texture);
        ASSERT_GE(words.size(), entries.size()) << name;
        EXPECT_EQ(std::vector<Color15>(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(entries.size())),
                  entries)
            << name;
        EXPECT_EQ(read_texture(forced.texture, "t").header.transparency, transparent == 0 ? 1 : 0) << name;
    }
    EXPECT_GE(fixtures.size(), 10u);
}

TEST(ArtPalettes, EveryFormatGivesItsEntriesAndSaysWhatItRefuses) {
    struct Case {
        const char* name;
        std::string file;
        Bytes bytes;
        std::vector<Color15> words;  // empty: refused
        int flag = 0;
        std::string refusal = {};    // behind "Error : FILE "
    };
    const std::string aseprite = "GIMP Palette\nName: sprite\nChannels: RGBA\nColumns: 16\n#\n"
                                 "  0   0   0   0\tClear\n200   0   0 255\tRed\n  0   0 255 128\tBlue\n";
    const Case cases[] = {
        {"Aseprite's GIMP palette with alpha", "a.gpl", text(aseprite),
         {word_of(0x000000), word_of(0xC80000), word_of(0x0000FF), 0}, 1},
        {"Aseprite's palette, an entry of alpha 0 behind entry 0", "b.gpl",
         text("GIMP Palette\nChannels: RGBA\n200 0 0 255 Red\n0 0 0 0 Clear\n"), {}, 0,
         "has a transparent entry 1; the texture format reserves entry 0 for transparency\n"},
        {"a GIMP palette of RGB, told so", "c.gpl", text("GIMP Palette\nChannels: RGB\n200 0 0 Red\n9 9 9\n"),
         {word_of(0xC80000), word_of(0x090909), 0, 0}},
        {"ASE of RGB entries in groups", "s.ase",
         ase({{0xC001, "warm", "", {}}, ase_rgb("red", 200 / 255.0f, 0, 0), ase_rgb("orange", 1, 0.5f, 0),
              {0xC002, "", "", {}}, ase_rgb("sky", 0, 0, 1)}),
         {word_of(0xC80000), word_of(0xFF8000), word_of(0x0000FF), 0}},
        {"ASE with a CMYK entry", "s.ase", ase({ase_rgb("red", 1, 0, 0), {0x0001, "ink", "CMYK", {0, 1, 1, 0}}}), {},
         0,
         "holds a colour in CMYK (entry 1); -fp reads the RGB colours of a swatch file: convert them to RGB in the "
         "art tool\n"},
        {"ASE with a LAB entry first", "s.ase", ase({{0x0001, "lab", "LAB ", {50, 0, 0}}}), {}, 0,
         "holds a colour in LAB (entry 0); -fp reads the RGB colours of a swatch file: convert them to RGB in the "
         "art tool\n"},
        {"ASE cut inside a block", "s.ase",
         [] {
             Bytes b = ase({ase_rgb("red", 1, 0, 0)});
             b.resize(b.size() - 3);
             return b;
         }(),
         {}, 0, "is a damaged palette file (byte 12: a block runs past the end of the file)\n"},
        {"ACO version 1", "s.aco", aco({{0, 0xC8C8, 0, 0, 0, ""}, {0, 0, 0xFFFF, 0x8080, 0, ""}}, false),
         {word_of(0xC80000), word_of(0x00FF80), 0, 0}},
        {"ACO versions 1 and 2", "s.aco",
         aco({{0, 0xC8C8, 0, 0, 0, "red"}, {0, 0, 0xFFFF, 0x8080, 0, "mint"}, {0, 0x0909, 0x0909, 0x0909, 0, "ink"}},
             true),
         {word_of(0xC80000), word_of(0x00FF80), word_of(0x090909), 0}},
        {"ACO with a CMYK entry", "s.aco", aco({{0, 0xC8C8, 0, 0, 0, ""}, {2, 0, 0xFFFF, 0xFFFF, 0, ""}}, false), {},
         0,
         "holds a colour in CMYK (entry 1); -fp reads the RGB colours of a swatch file: convert them to RGB in the "
         "art tool\n"},
        {"a colour-mapped TGA that also reads as a texture", "m.tga", mapped_tga_that_is_a_texture(),
         words_of_texture(mapped_tga_that_is_a_texture()), 1},
        {"a colour-mapped TGA", "m.tga",
         make_tga_of_parts({.image_type = 1, .depth = 8, .width = 2, .height = 1, .map_length = 3, .map_bits = 32,
                            .map = {0, 0, 200, 0, 9, 9, 9, 255, 255, 0, 0, 255}, .data = {0, 1}}),
         {word_of(0xC80000), word_of(0x090909), word_of(0x0000FF), 0}, 1},
        {"a JPEG", "x.jpg", text(std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20)),
         {}, 0,
         "is a JPEG picture, which holds no palette; -fp reads a palette file, a texture or an indexed picture (PNG "
         "of colour type 3, GIF, colour-mapped TGA)\n"},
        {"a BMP", "x.bmp", [] {
             Bytes b = text("BM" + std::string(52, '\0'));
             b[14] = 40;
             return b;
         }(),
         {}, 0,
         "is a BMP picture, which holds no palette; -fp reads a palette file, a texture or an indexed picture (PNG "
         "of colour type 3, GIF, colour-mapped TGA)\n"},
        {"a true-colour TGA", "t.tga", make_tga(2, 1, {0xFF102030, 0xFF405060}), {}, 0,
         "is a TGA picture without a colour map, which holds no palette; -fp reads a palette file, a texture or an "
         "indexed picture (PNG of colour type 3, GIF, colour-mapped TGA)\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir / c.file, c.bytes);
        const Forced forced = force(dir, c.file);
        if (c.words.empty()) {
            EXPECT_EQ(forced.run.status, 1) << c.name;
            EXPECT_EQ(forced.run.out, "Force Palette mode activated\nError : " + c.file + " " + c.refusal) << c.name;
            EXPECT_TRUE(forced.texture.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(forced.run.status, 0) << c.name << ": " << forced.run.out;
        const std::vector<Color15> words = palette_of(forced.texture);
        EXPECT_EQ(std::vector<Color15>(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(c.words.size())),
                  c.words)
            << c.name;
        EXPECT_EQ(read_texture(forced.texture, "t").header.transparency, c.flag) << c.name;
    }
}

// tpl2png's palette files give paltex the texture's palette back, its transparency with it
// where the format holds it (JASC-PAL's alpha column).
TEST(ArtPalettes, Tpl2pngsPaletteFilesReadBackAsTheTexturesPalette) {
    TempDir dir;
    fs::copy_file(DATA / "pil_rgba.png", dir / "art.png");
    ASSERT_EQ(run_process(PALTEX_BINARY, {"art.png"}, {.directory = dir.path()}).status, 0);
    const Bytes texture = read_file(dir / "art.TPL");
    ASSERT_EQ(read_texture(texture, "art").header.transparency, 1);
    for (const std::string palette : {"art.ase", "art.pal", "art.gpl", "art.act", "art.hex"}) {
        ASSERT_EQ(run_process(TPL2PNG_BINARY, {"--palette", palette, "-o", "shown.png", "--force", "art.TPL"},
                              {.directory = dir.path()})
                      .status,
                  0)
            << palette;
        const ProcessResult back = run_process(PALTEX_BINARY, {"-q", "-fp", palette, "-o", "back.TPL", "art.png"},
                                               {.directory = dir.path()});
        ASSERT_EQ(back.status, 0) << palette << ": " << back.out;
        const Bytes again = read_file(dir / "back.TPL");
        EXPECT_EQ(palette_of(again), palette_of(texture)) << palette;
        // Those that say which entry is transparent give the texture back byte for byte.
        if (palette == "art.pal" || palette == "art.act") {
            EXPECT_EQ(again, texture) << palette;
        }
    }
    // The swatch exchange file is the documented layout of the hex list's colours, named "Index N".
    const Bytes hex = read_file(dir / "art.hex");
    std::istringstream lines(std::string(hex.begin(), hex.end()));
    std::vector<AseBlock> blocks;
    for (std::string line; std::getline(lines, line);) {
        const auto rgb = static_cast<std::uint32_t>(std::stoul(line, nullptr, 16));
        blocks.push_back(ase_rgb("Index " + std::to_string(blocks.size()), static_cast<float>(rgb >> 16) / 255.0f,
                                 static_cast<float>(rgb >> 8 & 0xFF) / 255.0f, static_cast<float>(rgb & 0xFF) / 255.0f));
    }
    EXPECT_EQ(blocks.size(), 16u);
    EXPECT_EQ(read_file(dir / "art.ase"), ase(blocks));
    const Bytes jasc = read_file(dir / "art.pal");
    const std::string jasc_text(jasc.begin(), jasc.end());
    EXPECT_TRUE(jasc_text.starts_with("JASC-PAL\r\n0100\r\n16\r\n0 0 0 0\r\n")) << jasc_text.substr(0, 40);
    EXPECT_NE(jasc_text.find(" 255\r\n"), std::string::npos);
}

}  // namespace
// The palette kinds are tried in order and some files are claimed by more than one: for a file
// of each kind, every row that claims it. A row that starts to claim another kind's files (or
// stops claiming its own) changes a line here.
TEST(ArtPalettes, EachKindIsClaimedByTheRowsItsOrderExpects) {
    using Names = std::vector<std::string_view>;
    std::string gimp_768 = "GIMP Palette\n255 0 0\tred\n#";
    gimp_768 += std::string(ACT_SIZE - gimp_768.size() - 1, ' ') + "\n";
    Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0};
    jpeg.resize(64, 0);
    const struct {
        const char* what;
        Bytes file;
        Names claiming;
    } cases[] = {
        {"an indexed PNG", read_file(DATA / "art_p.png"), {"PNG", "no palette"}},
        {"a GIMP palette", text("GIMP Palette\n255 0 0\tred\n"), {"GIMP"}},
        {"a GIMP palette of an ACT's size", text(gimp_768), {"GIMP", "ACT"}},
        {"a JASC-PAL palette", text("JASC-PAL\r\n0100\r\n1\r\n255 0 0\r\n"), {"JASC-PAL"}},
        {"a GIF", read_file(DATA / "art_p.gif"), {"GIF", "no palette"}},
        {"an ASE file, whose A is a hex digit", ase({ase_rgb("red", 1, 0, 0)}), {"ASE", "hex"}},
        {"an ACT table", Bytes(ACT_SIZE, 0x10), {"ACT"}},
        {"an ACT table with its count", Bytes(ACT_WITH_COUNT_SIZE, 0x10), {"ACT"}},
        {"a colour-mapped TGA", read_file(DATA / "im_mapped.tga"), {"TGA", "no palette"}},
        {"an ACO file", aco({{0, 0xFFFF, 0, 0, 0, "red"}}, false), {"ACO"}},
        {"a JPEG", jpeg, {"no palette"}},
        {"a true-colour TGA", read_file(DATA / "pil_rgb.tga"), {"no palette"}},
        {"a hex list", text("#ff0000\n00ff00\n"), {"hex"}},
        {"a hex list of an ACT's size, CR LF", text([] {
             std::string list;
             for (int i = 0; i < 96; ++i) list += "#a0b0c0\r\n";
             return list;
         }()), {"hex"}},
        {"a colour-mapped TGA that reads as a texture", mapped_tga_that_is_a_texture(), {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(palette_kinds_claiming(c.file), c.claiming) << c.what;
    }
}

}  // namespace paltex::test
