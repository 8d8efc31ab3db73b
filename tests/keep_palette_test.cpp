// --keep-palette end to end: indexed pictures written by Pillow and ImageMagick keep the
// palette and indices those programs read from them, every entry in order, duplicates and
// unused entries included; each way an indexed file marks transparency; the options it
// cannot go with. And GIF pictures without it, and palette files of art tools under -fp.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/texture_contents.hpp"
#include "support/indexed_fixtures.hpp"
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

// Runs the converter inside dir, where picture must already lie, with the further options behind
// the picture. Nothing is checked here: callers look at run.status before they read the texture.
Kept keep(const TempDir& dir, const std::string& picture, const Args& more = {}) {
    Kept kept{.run = run_process(PALTEX_BINARY, Args{"--keep-palette", picture} + more, {.directory = dir.path()})};
    const fs::path texture = dir / (fs::path(picture).stem().string() + ".TPL");
    // A refused run writes no file, and empty bytes let the refusal cases test for that. A texture
    // left by an earlier run in the same directory would be picked up here, which is another
    // reason to assert the status first.
    if (fs::exists(texture)) kept.texture = read_file(texture);
    return kept;
}

// Each indexed file of tests/data against what Pillow reads from it (indexed_pictures.txt,
// written by make_fixtures.sh): its entries as words in order, and its indices.
TEST(KeepPalette, KeepsThePaletteAndIndicesOtherProgramsReadFromTheFile) {
    const std::vector<test::IndexedFixture> fixtures = test::indexed_fixtures(DATA / "indexed_pictures.txt");
    // The fixture is copied, not referenced, because entries and indices below are rewritten to
    // the expected order when the transparent entry moves.
    for (test::IndexedFixture fixture : fixtures) {
        const std::string& name = fixture.name;
        const int transparent = fixture.transparent;
        std::vector<Color15>& entries = fixture.entries;
        std::vector<unsigned>& indices = fixture.indices;
        TempDir dir;
        fs::copy_file(DATA / name, dir / name);
        const Kept kept = keep(dir, name);
        EXPECT_EQ(kept.run.signal, 0) << name;
        if (transparent > 0) {  // ImageMagick's GIF marks its transparent entry 9: it changes places with entry 0
            const auto k = static_cast<std::size_t>(transparent);
            std::swap(entries[0], entries[k]);
            // Renumbers the pixels to follow the swap of entries, so each keeps its colour: with k
            // = 9, index 0 becomes 9, index 9 becomes 0 and index 4 stays 4. One expression
            // decides both directions; two assignments in turn would send the pixels just changed
            // to 9 back to 0.
            for (unsigned& index : indices) index = index == 0 ? transparent : index == k ? 0 : index;
            EXPECT_EQ(kept.run.err, "paltex: " + name + ": its transparent entry " + std::to_string(transparent) +
                                        " is now entry 0 and entry 0 entry " + std::to_string(transparent) +
                                        ", their pixels with them\n");
        }
        ASSERT_EQ(kept.run.status, 0) << name << ": " << kept.run.out;
        const TextureView view = read_texture(kept.texture, name);
        EXPECT_EQ(view.header.width, fixture.width) << name;
        EXPECT_EQ(view.header.height, fixture.height) << name;
        EXPECT_EQ(view.header.transparency, transparent >= 0 ? 1 : 0) << name;
        EXPECT_EQ(indices_of(view), indices) << name;
        // A GIF's table holds a power of two entries, which Pillow may list fewer of; the
        // count line says how many the file holds.
        const std::vector<Color15> words = palette_of(view);
        const bool gif = name.ends_with(".gif");
        // Must be an assertion: the next check forms an iterator entries.size() places into words,
        // which would run past the end were the texture's palette shorter.
        ASSERT_GE(words.size(), entries.size()) << name;
        // Compares a prefix, because the texture's palette has the size of its layout: a picture
        // of 10 entries in a 4-bit texture fills 10 of 16 words.
        EXPECT_EQ(std::vector<Color15>(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(entries.size())), entries)
            << name;
        if (!gif) {
            EXPECT_EQ(kept.run.out, "Number of colors : " + std::to_string(entries.size()) + "\n") << name;
        }
    }
    // Guards against a listing that came back empty or cut short, with which the loop would pass
    // having checked little or nothing.
    EXPECT_GE(fixtures.size(), 10u);
}

TEST(KeepPalette, TheArtistsRampsDuplicatesAndSpareEntriesStayWhereTheyAre) {
    // art_p.png: entry 10 is entry 1's colour, 11 and 12-15 no pixel uses.
    TempDir dir;
    fs::copy_file(DATA / "art_p.png", dir / "art_p.png");
    const Kept kept = keep(dir, "art_p.png");
    ASSERT_EQ(kept.run.status, 0) << kept.run.out;
    const TextureView view = read_texture(kept.texture, "art_p.TPL");
    // The format code stands for the layout: 4 for 2-bit indices, 16 for 4-bit and 255, not 256,
    // for 8-bit.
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
    // Tells a swap from a merge: after a swap this is the word of the entry that came up, after a
    // merge that of the old entry 0. Refused cases put 0, which is not looked at.
    Color15 entry0 = 0;      // the word of entry 0 when written
    std::string message = {};  // when refused
    // A row that gives a note has to spell out {0, 1, 2} even where nothing moves: a {} in this
    // place would mean an empty list, not this default.
    std::vector<unsigned> indices = {0, 1, 2};  // when written
    std::string note = {};      // on standard error, behind "paltex: NAME: "
};

// Three pixels use entries 0, 1 and 2 in turn, so the indices read back show directly where each
// entry went. The alpha list may be shorter than the palette; PNG takes entries beyond it as
// opaque, so {0} makes entry 0 alone transparent.
Bytes palette_png(std::vector<std::uint8_t> alpha) {
    return encode_png_of({.width = 3, .height = 1, .color_type = 3, .bit_depth = 8, .rows = {{0, 1, 2}},
                          .palette = {{.red = 255, .blue = 255}, {.red = 200}, {.green = 200}},
                          .palette_alpha = std::move(alpha)});
}

// Entries 0 and 1 each other's channels reversed, for the key's channel order.
Bytes reversed_pair_png() {
    // Read blue first, 102030 would name entry 1 instead of entry 0 and set off a swap, so a wrong
    // channel order shows in the indices and in the note.
    return encode_png_of({.width = 3, .height = 1, .color_type = 3, .bit_depth = 8, .rows = {{0, 1, 2}},
                          .palette = {{.red = 0x10, .green = 0x20, .blue = 0x30}, {.red = 0x30, .green = 0x20, .blue = 0x10},
                                      {.green = 200}}});
}

// The low bits of descriptor give the number of alpha bits, 8 for a 32-bit map and 1 for a 16-bit
// one; 0x20 puts the first row at the top. Map bytes are little-endian, blue first: magenta with a
// clear alpha bit in 16 bits is 0x7C1F, bytes 1F 7C.
Bytes mapped_tga(std::uint8_t map_bits, std::uint8_t descriptor, Bytes map) {
    return make_tga_of_parts({.image_type = 1, .depth = 8, .descriptor = static_cast<std::uint8_t>(descriptor | 0x20),
                              .width = 3, .height = 1, .map_length = 3, .map_bits = map_bits, .map = std::move(map),
                              .data = {0, 1, 2}});
}

// The table has a fourth entry no pixel uses, so that an unused entry can be the transparent one:
// index 3 then changes places with 0 and the pixels 0, 1, 2 become 3, 1, 2. An empty optional
// marks no entry.
Bytes palette_gif(std::optional<std::uint8_t> transparent) {
    return encode_gif_of({.width = 3, .height = 1, .global_table = {{255, 0, 255}, {200, 0, 0}, {0, 200, 0}, {1, 1, 1}},
                          .frames = {{.width = 3, .height = 1, .indices = {0, 1, 2}, .transparent = transparent}}});
}

// The note of a picture's partly transparent pixels, behind "paltex: NAME: ", cut at 128.
std::string partly(int transparent, int opaque) {
    const int pixels = transparent + opaque;
    return std::to_string(pixels) + (pixels == 1 ? " pixel is" : " pixels are") +
           " partly transparent (alpha 1 to 254): " + std::to_string(transparent) +
           " of alpha below 128 went transparent, " + std::to_string(opaque) +
           " opaque; --alpha-threshold N moves the cut\n";
}

// The rule behind the rows: the first transparent entry changes places with an opaque entry 0, or
// is merged into it when entry 0 is itself transparent, by its alpha or by --zero-transparent;
// further ones are merged. With alphas 255, 0, 0 entry 1 swaps, giving pixels 1, 0, 2, then entry
// 2 merges, giving 1, 0, 0. With several transparent entries, a partly transparent one among them
// makes the run refuse.
TEST(KeepPalette, AnyTransparentEntrySettlesOnEntryZeroAndSetsTheFlag) {
    const Color15 magenta = to_color15(0xFFFF00FF), red = to_color15(0xFFC80000), green = to_color15(0xFF00C800);
    // These notes carry their own newline, while the loop puts the "paltex: NAME: " prefix in
    // front once; a row expecting two notes therefore writes the prefix of the second itself.
    const std::string swapped1 = "its transparent entry 1 is now entry 0 and entry 0 entry 1, their pixels with them\n";
    const std::string merged1 = "its transparent entry 1 went into entry 0, its pixels with it\n";
    // The alphas 127 and 128 stand on either side of the default cut: the first sets the flag, the
    // second leaves entry 0 opaque, and both are reported as partly transparent.
    const TransparencyCase cases[] = {
        {"PNG, tRNS 0 on entry 0", "a.png", palette_png({0}), {}, 1, magenta},
        {"PNG, tRNS 127 on entry 0", "a.png", palette_png({127}), {}, 1, magenta, {}, {0, 1, 2}, partly(1, 0)},
        {"PNG, tRNS 128 on entry 0: opaque", "a.png", palette_png({128}), {}, 0, magenta, {}, {0, 1, 2}, partly(0, 1)},
        {"PNG, no tRNS", "a.png", palette_png({}), {}, 0, magenta},
        {"PNG, no tRNS, --zero-transparent", "a.png", palette_png({}), {"--zero-transparent"}, 1, magenta},
        {"PNG, tRNS on entry 1: it changes places with entry 0", "a.png", palette_png({255, 0}), {}, 1, red, {},
         {1, 0, 2}, swapped1},
        {"PNG, tRNS 100 on entry 1 alone: it changes places too", "a.png", palette_png({255, 100}), {}, 1, red, {},
         {1, 0, 2}, partly(1, 0) + "paltex: a.png: " + swapped1},
        {"PNG, tRNS on entry 1 under --zero-transparent: merged into entry 0", "a.png", palette_png({255, 0}),
         {"--zero-transparent"}, 1, magenta, {}, {0, 0, 2}, merged1},
        {"PNG, tRNS on entries 0 and 1: 1 merged into 0", "a.png", palette_png({0, 0}), {}, 1, magenta, {}, {0, 0, 2},
         merged1},
        {"PNG, tRNS on entries 1 and 2: 1 to entry 0, 2 merged", "a.png", palette_png({255, 0, 0}), {}, 1, red, {},
         {1, 0, 0},
         swapped1 + "paltex: a.png: its transparent entry 2 went into entry 0, its pixels with it\n"},
        {"PNG, tRNS on entries 1 and 2, 2 partly", "a.png", palette_png({255, 0, 50}), {}, -1, 0,
         "has 2 transparent entries, entry 2 of alpha 50 among them; --keep-palette merges transparent entries into "
         "entry 0 only when they are fully transparent: make entry 2 fully transparent or opaque in the art tool, or "
         "convert without --keep-palette\n"},
        {"PNG, tRNS 60 on entry 0 and 0 on entry 2: 0 partly", "a.png", palette_png({60, 255, 0}), {}, -1, 0,
         "has 2 transparent entries, entry 0 of alpha 60 among them; --keep-palette merges transparent entries into "
         "entry 0 only when they are fully transparent: make entry 0 fully transparent or opaque in the art tool, or "
         "convert without --keep-palette\n"},
        {"PNG, --transparent names entry 0's colour", "a.png", palette_png({}), {"--transparent", "FF00FF"}, 1, magenta},
        {"PNG, --transparent names entry 1's colour", "a.png", palette_png({}), {"--transparent", "C80000"}, 1, red, {},
         {1, 0, 2}, swapped1},
        {"PNG, --transparent names entry 0's colour, red first", "a.png", reversed_pair_png(), {"--transparent", "102030"},
         1, to_color15(0xFF102030)},
        {"PNG, --transparent names entry 1's colour, red first", "a.png", reversed_pair_png(), {"--transparent", "302010"},
         1, to_color15(0xFF302010), {}, {1, 0, 2}, swapped1},
        {"GIF, transparent index 0", "a.gif", palette_gif(0), {}, 1, magenta},
        {"GIF, none", "a.gif", palette_gif(std::nullopt), {}, 0, magenta},
        {"GIF, transparent index 3, which no pixel uses", "a.gif", palette_gif(3), {}, 1, to_color15(0xFF010101), {},
         {3, 1, 2}, "its transparent entry 3 is now entry 0 and entry 0 entry 3, their pixels with them\n"},
        {"TGA, 32-bit map, entry 0 of alpha 0", "a.tga", mapped_tga(32, 8, {255, 0, 255, 0, 0, 0, 200, 255, 0, 200, 0, 255}),
         {}, 1, magenta},
        {"TGA, 32-bit map, all opaque", "a.tga",
         mapped_tga(32, 8, {255, 0, 255, 255, 0, 0, 200, 255, 0, 200, 0, 255}), {}, 0, magenta},
        {"TGA, 16-bit map with alpha bits, entry 0 clear", "a.tga", mapped_tga(16, 1, {0x1F, 0x7C, 0x00, 0xE4, 0x00, 0x83}),
         {}, 1, magenta},
        {"TGA, 24-bit map, --zero-transparent", "a.tga", mapped_tga(24, 0, {255, 0, 255, 0, 0, 200, 0, 200, 0}),
         {"--zero-transparent"}, 1, magenta},
        {"TGA, 32-bit map, entry 2 of alpha 0", "a.tga",
         mapped_tga(32, 8, {255, 0, 255, 255, 0, 0, 200, 255, 0, 200, 0, 0}), {}, 1, green, {}, {2, 1, 0},
         "its transparent entry 2 is now entry 0 and entry 0 entry 2, their pixels with them\n"},
    };
    for (const TransparencyCase& c : cases) {
        // A directory for each row, as the rows reuse the names a.png, a.gif and a.tga, and a
        // texture left by one would be taken for the next one's.
        TempDir dir;
        write_file(dir / c.file, c.bytes);
        const Kept kept = keep(dir, c.file, c.options);
        EXPECT_EQ(kept.run.signal, 0) << c.name;
        if (c.flag < 0) {
            EXPECT_EQ(kept.run.status, 1) << c.name;
            EXPECT_EQ(kept.run.out, "Error : " + c.file + " " + c.message) << c.name;
            EXPECT_TRUE(kept.texture.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(kept.run.status, 0) << c.name << ": " << kept.run.out;
        EXPECT_EQ(kept.run.err, c.note.empty() ? "" : "paltex: " + c.file + ": " + c.note) << c.name;
        const TextureView view = read_texture(kept.texture, c.file);
        EXPECT_EQ(view.header.transparency, c.flag) << c.name;
        EXPECT_EQ(view.palette_entry(0), c.entry0) << c.name;
        EXPECT_EQ(indices_of(view), c.indices) << c.name;
    }
}

TEST(KeepPalette, TheLayoutFollowsTheEntriesAndBitsWidensIt) {
    TempDir dir;
    fs::copy_file(DATA / "art_p4.png", dir / "art_p4.png");
    const Kept narrow = keep(dir, "art_p4.png");
    ASSERT_EQ(narrow.run.status, 0);
    EXPECT_EQ(read_texture(narrow.texture, "n").header.format_code, 4);
    for (const auto& [bits, code] : {std::pair{"4", 16}, std::pair{"8", 255}}) {
        // Each run writes art_p4.TPL over the one before; narrow still holds its own bytes in
        // memory.
        const Kept wide = keep(dir, "art_p4.png", {"--bits", bits});
        ASSERT_EQ(wide.run.status, 0);
        const TextureView view = read_texture(wide.texture, "w");
        EXPECT_EQ(view.header.format_code, code);
        EXPECT_EQ(indices_of(view), indices_of(read_texture(narrow.texture, "n")));
        const std::vector<Color15> words = palette_of(view);
        // Widening must add places behind the entries and leave the first four as they are. The
        // comparison also fixes the narrow palette at exactly four words, as vectors of different
        // length differ.
        EXPECT_EQ(std::vector<Color15>(words.begin(), words.begin() + 4), palette_of(read_texture(narrow.texture, "n")));
    }
}

// A palette of `entries` entries whose pixels use entries 0 to `used` - 1, one pixel each,
// entry j a colour of its own.
Bytes spare_entries_png(int entries, int used) {
    PngParts png{.width = static_cast<std::uint32_t>(used), .height = 1, .color_type = 3, .bit_depth = 8};
    png.rows = {{}};
    for (int j = 0; j < used; ++j) png.rows[0].push_back(static_cast<std::uint8_t>(j));
    for (int j = 0; j < entries; ++j) {
        // The colours differ in 24 bits, but neighbours such as (0, 7, 255) and (1, 7, 254) can
        // fall on one 15-bit word, so it is the indices that show whether entries stayed apart.
        // The test below repeats this formula and must change with it.
        png.palette.push_back({.red = static_cast<std::uint16_t>(j), .green = 7, .blue = static_cast<std::uint16_t>(255 - j)});
    }
    return encode_png_of(png);
}

// The layout is chosen by the number of entries, not by how many the pixels use: 18 entries take 8
// bits even with 16 in use. --trim-palette cuts behind the last used entry, which leaves 16 and so
// 4 bits. With 17 in use the cut would leave 17, still too many for 4 bits, so that refusal names
// --bits 8 instead of the option.
TEST(KeepPalette, TheLayoutIsAskedForAndTrimPaletteDropsTheUnusedEntriesBehind) {
    struct Case {
        const char* name;
        int entries, used;
        Args options;
        int code;              // 0: refused
        std::string said;      // the refusal on standard output, or the note on standard error, behind the name
    };
    // A note is expected where a narrower layout was within reach: 16 entries trimmed to the 4
    // used would fit 2 bits, and so would 4 entries given --bits 8. --bits 8 on 18 entries and
    // --bits 4 on 16 are silent, since the untrimmed palettes need that width.
    const Case cases[] = {
        {"18 entries, 16 used: 8 bits, and a note", 18, 16, {}, 255,
         "its pixels use 16 of its 18 entries, which take 8 bits; --trim-palette drops the 2 behind entry 15 for 4 "
         "bits\n"},
        {"18 entries, --bits 4: refused", 18, 16, {"--bits", "4"}, 0,
         "keeps a palette of 18 entries, more than the 16 a 4-bit texture holds; --trim-palette drops the 2 behind "
         "entry 15, the last its pixels use\n"},
        {"18 entries, --trim-palette", 18, 16, {"--trim-palette"}, 16, ""},
        {"18 entries, --trim-palette --bits 4", 18, 16, {"--trim-palette", "--bits", "4"}, 16, ""},
        {"18 entries, --trim-palette --bits 2: refused", 18, 16, {"--trim-palette", "--bits", "2"}, 0,
         "keeps a palette of 16 entries, more than the 4 a 2-bit texture holds; its pixels use entries 0 to 15, which "
         "take --bits 4\n"},
        {"18 entries, 17 used, --bits 4: refused", 18, 17, {"--bits", "4"}, 0,
         "keeps a palette of 18 entries, more than the 16 a 4-bit texture holds; its pixels use entries 0 to 16, "
         "which take --bits 8\n"},
        {"18 entries, --bits 8: as asked", 18, 16, {"--bits", "8"}, 255, ""},
        {"256 entries, 16 used, --trim-palette", 256, 16, {"--trim-palette"}, 16, ""},
        {"256 entries, 3 used, --trim-palette", 256, 3, {"--trim-palette"}, 4, ""},
        {"4 entries, --bits 8: wider than needed, a note", 4, 4, {"--bits", "8"}, 255,
         "--bits 8 widens its 4 entries, which 2 bits hold\n"},
        {"16 entries, 4 used, --bits 4: as asked, no note", 16, 4, {"--bits", "4"}, 16, ""},
        {"16 entries, 4 used: a note", 16, 4, {}, 16,
         "its pixels use 4 of its 16 entries, which take 4 bits; --trim-palette drops the 12 behind entry 3 for 2 "
         "bits\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir / "a.png", spare_entries_png(c.entries, c.used));
        const Kept kept = keep(dir, "a.png", c.options);
        if (c.code == 0) {
            EXPECT_EQ(kept.run.status, 1) << c.name;
            EXPECT_EQ(kept.run.out, "Error : a.png " + c.said) << c.name;
            EXPECT_TRUE(kept.texture.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(kept.run.status, 0) << c.name << ": " << kept.run.out;
        EXPECT_EQ(kept.run.err, c.said.empty() ? "" : "paltex: a.png: " + c.said) << c.name;
        const TextureView view = read_texture(kept.texture, "a.TPL");
        EXPECT_EQ(view.header.format_code, c.code) << c.name;
        // Trimming drops entries at the end and renumbers nothing, so pixel j reads index j with
        // and without it.
        std::vector<unsigned> expected(static_cast<std::size_t>(c.used));
        for (int j = 0; j < c.used; ++j) expected[static_cast<std::size_t>(j)] = static_cast<unsigned>(j);
        EXPECT_EQ(indices_of(view), expected) << c.name;
        const std::vector<Color15> words = palette_of(view);
        // Bounded by both sizes: 18 entries in an 8-bit layout leave the places from 18 on
        // unchecked, while 256 entries trimmed to a 4-bit layout leave 16 words to look at.
        for (int j = 0; j < std::min(c.entries, view.layout.palette_entries); ++j) {
            // After trimming, places of the layout behind the last used entry must hold 0 and not
            // the dropped colours: of 256 entries with 3 used, words 0 to 2 are the file's and
            // word 3 is 0.
            const bool written = !std::count(c.options.begin(), c.options.end(), "--trim-palette") || j < c.used;
            EXPECT_EQ(words[static_cast<std::size_t>(j)],
                      written ? to_color15(0xFF000000u | Pixel32(j) << 16 | 7u << 8 | Pixel32(255 - j)) : 0)
                << c.name << ", entry " << j;
        }
    }
}

// Pillow writes every GIF with a table of 256 entries, of which its picture uses a few.
TEST(KeepPalette, TrimPaletteGivesTheNarrowLayoutOfAGifPillowWrote) {
    TempDir dir;
    fs::copy_file(DATA / "pil_p.gif", dir / "pil_p.gif");
    const Kept whole = keep(dir, "pil_p.gif");
    const Kept trimmed = keep(dir, "pil_p.gif", {"--trim-palette"});
    ASSERT_EQ(whole.run.status, 0);
    ASSERT_EQ(trimmed.run.status, 0);
    const TextureView w = read_texture(whole.texture, "w"), t = read_texture(trimmed.texture, "t");
    EXPECT_EQ(w.header.format_code, 255);
    EXPECT_EQ(t.header.format_code, 16);
    EXPECT_NE(whole.run.err.find("--trim-palette drops the"), std::string::npos) << whole.run.err;
    EXPECT_EQ(trimmed.run.err, "");
    EXPECT_EQ(indices_of(t), indices_of(w));
    const std::vector<Color15> ww = palette_of(w), tw = palette_of(t);
    EXPECT_EQ(std::vector<Color15>(ww.begin(), ww.begin() + 16), tw);
}

TEST(KeepPalette, OptionsThatGiveAnotherPaletteAreUsageErrors) {
    const std::pair<Args, std::string> cases[] = {
        {{"--keep-palette", "-fp", "pal.TPL"}, "--keep-palette and -fp each give the palette; use one"},
        {{"--keep-palette", "--colors", "16"}, "--keep-palette keeps the picture's colours; --colors chooses others"},
        {{"--keep-palette", "--shared"}, "--keep-palette and --shared each give the palette; use one"},
        {{"--keep-palette", "--dither"}, "--keep-palette keeps the picture's indices; --dither would change them"},
        {{"--zero-transparent"}, "--zero-transparent needs -fp or --keep-palette"},
        {{"--zero-transparent", "--colors", "16"}, "--zero-transparent needs -fp or --keep-palette"},
        {{"--trim-palette"}, "--trim-palette needs --keep-palette"},
        {{"--trim-palette", "-fp", "pal.TPL"}, "--trim-palette needs --keep-palette"},
    };
    for (const auto& [options, message] : cases) {
        TempDir dir;
        // Neither art.png nor pal.TPL exists in the directory, so the message must come from the
        // options themselves, with status 2 for a wrong command line where a refused picture gives
        // 1.
        const ProcessResult result = run_process(PALTEX_BINARY, options + Args{"art.png"}, {.directory = dir.path()});
        EXPECT_EQ(result.status, 2) << message;
        EXPECT_EQ(result.err, "paltex: " + message + "\nTry 'paltex --help'.\n");
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(dir.names().empty());
    }
}

TEST(GifPictures, TheFirstFrameOfAnAnimationIsConvertedWithANote) {
    TempDir dir;
    for (const std::string name : {"art_anim.gif", "art_p.gif"}) fs::copy_file(DATA / name, dir / name);
    const ProcessResult anim = run_process(PALTEX_BINARY, {"art_anim.gif"}, {.directory = dir.path()});
    const ProcessResult still = run_process(PALTEX_BINARY, {"art_p.gif"}, {.directory = dir.path()});
    EXPECT_EQ(anim.status, 0);
    EXPECT_EQ(anim.err, "paltex: art_anim.gif: 2 of its 3 frames left out: paltex converts the first frame of a GIF\n");
    EXPECT_EQ(still.err, "");
    // Byte for byte: art_p.gif serves as the expected first frame, so nothing of the later frames,
    // nor the file's name, may reach the texture.
    EXPECT_EQ(read_file(dir / "art_anim.TPL"), read_file(dir / "art_p.TPL"));
}

TEST(ArtPalettes, AGimpPaletteForcesEveryPictureOfARun) {
    TempDir dir;
    write_file(dir / "four.gpl", [] {
        const std::string text = "GIMP Palette\nName: four\nColumns: 4\n#\n255   0   0\tred\n  0 255   0\tgreen\n"
                                 "  0   0 255\tblue\n255 255 255\twhite\n";
        return Bytes(text.begin(), text.end());
    }());
    // Red and blue of 240 instead of 255 match no entry exactly, so each must go to the nearest, 0
    // and 2, and the small error left must not make --dither choose another.
    write_file(dir / "a.tga", make_tga(2, 1, {0xFFF00000, 0xFF0000F0}));
    write_file(dir / "b.tga", make_tga(2, 1, {0xFFFFFFFF, 0xFF00FF00}));
    const ProcessResult result =
        run_process(PALTEX_BINARY, {"-q", "-fp", "four.gpl", "--dither", "a.tga", "b.tga"}, {.directory = dir.path()});
    ASSERT_EQ(result.status, 0) << result.out;
    const Bytes a = read_file(dir / "a.TPL"), b = read_file(dir / "b.TPL");
    const TextureView va = read_texture(a, "a"), vb = read_texture(b, "b");
    EXPECT_EQ(va.header.format_code, 4);
    // Red lies in the low five bits of a word and blue in the high ones, so red, green, blue and
    // white come out as these four words in the order of the palette file.
    EXPECT_EQ(palette_of(va), (std::vector<Color15>{0x001F, 0x03E0, 0x7C00, 0x7FFF}));
    EXPECT_EQ(indices_of(va), (std::vector<unsigned>{0, 2}));  // the TGA's bottom row is stored first
    EXPECT_EQ(indices_of(vb), (std::vector<unsigned>{3, 1}));
}

}  // namespace
}  // namespace paltex::test
