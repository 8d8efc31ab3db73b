// End-to-end runs of paltex's colour options: reduction, dithering, shared palettes, what a
// forced palette changes, key colours and index widths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/texture_contents.hpp"
#include "support/tga_builder.hpp"

namespace paltex::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// 32 x 32, red and green ramps and a blue ripple: over a thousand colours; every eighth pixel
// of a row is clear when asked.
Bytes gradient_tga(bool with_clear) {
    // Red and green are multiples of 8, so they stay distinct even when cut to five bits, and no
    // two opaque pixels share a colour. With the clear columns 3, 11, 19 and 27 taken out, 28 x 32
    // = 896 opaque colours are left, still far more than 256.
    std::vector<Pixel32> pixels;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const bool clear = with_clear && x % 8 == 3;
            pixels.push_back(clear ? CLEAR
                                   : 0xFF000000u | static_cast<Pixel32>(x * 8) << 16 |
                                         static_cast<Pixel32>(y * 8) << 8 | static_cast<Pixel32>((x * y) % 200));
        }
    }
    return make_tga(32, 32, pixels);
}

// Four fixed colours and a background that fills three of the eight pixels, five entries in total.
// Only the background varies between callers, so pictures with a clear one and with a key colour
// can be compared byte for byte.
Bytes sprite_tga(Pixel32 background) {
    return make_tga(4, 2, {background, RED, GREEN, background, BLUE, background, RED, WHITE});
}

// Unlike a fixture that demands a silent standard error, this one checks only that no signal ended
// the run. Tests that care about notes compare result.err themselves.
class PaltexColors : public ::testing::Test {
protected:
    ProcessResult paltex(const Args& args) {
        ProcessResult result = run_process(PALTEX_BINARY, args, {.directory = dir.path()});
        EXPECT_EQ(result.signal, 0) << "killed by a signal: " << testing::PrintToString(args);
        return result;
    }
    // Reads the file as it is now. Tests that compare two runs must keep the returned bytes before
    // the second run writes to the same name.
    Bytes texture(const std::string& name) { return read_file(dir / name); }

    TempDir dir;
};

TEST_F(PaltexColors, ReducesAPictureOfTooManyColoursToTheLimit) {
    write_file(dir / "g.tga", gradient_tga(true));
    struct Case {
        Args options;
        std::uint8_t code;
        std::string count;
    };
    // The limit includes the transparent entry: with --colors 4 the count is 4 and two-bit indices
    // still suffice, so three entries are left for opaque colours. The codes 4, 16 and 255 stand
    // for indices of 2, 4 and 8 bits, and 200 entries need the last.
    const Case cases[] = {
        {{"--colors", "4"}, 4, "4"},
        {{"--colors", "16"}, 16, "16"},
        {{"--colors=200", "--dither"}, 255, "200"},
        {{"--colors", "16", "--dither=ordered"}, 16, "16"},
    };
    for (const Case& c : cases) {
        Args args = c.options;
        args.push_back("g.tga");
        const ProcessResult result = paltex(args);
        EXPECT_EQ(result.status, 0) << testing::PrintToString(args) << result.out;
        EXPECT_EQ(result.out, "Number of colors : " + c.count + "\n") << testing::PrintToString(args);
        EXPECT_EQ(result.err, "");
        const Bytes t = texture("g.TPL");
        EXPECT_EQ(t[0], c.code) << testing::PrintToString(args);
        EXPECT_EQ(t[1], 1) << "the clear pixels keep entry 0";
        // With the first result gone, the second run has to make the file again, so equal bytes
        // cannot be a leftover.
        fs::remove(dir / "g.TPL");
        const ProcessResult again = paltex(args);
        EXPECT_EQ(again.status, 0) << again.out;
        EXPECT_EQ(texture("g.TPL"), t) << "the same picture gives the same bytes";
    }
}

TEST_F(PaltexColors, LeavesAPictureThatFitsAsItWas) {
    write_file(dir / "s.tga", sprite_tga(CLEAR));
    ASSERT_EQ(paltex({"s.tga"}).status, 0);
    const Bytes plain = texture("s.TPL");
    // The sprite has exactly five entries, so a limit of 5 is just enough and must change nothing.
    // Dithering must not touch a picture that needs no reduction either.
    for (const Args& options : {Args{"--colors", "5"}, Args{"--colors", "256", "--dither"}}) {
        fs::remove(dir / "s.TPL");
        const ProcessResult result = paltex(options + Args{"s.tga"});
        EXPECT_EQ(result.status, 0) << result.out;
        EXPECT_EQ(result.out, "Number of colors : 5\n");
        EXPECT_EQ(texture("s.TPL"), plain) << testing::PrintToString(options);
    }
}

TEST_F(PaltexColors, SharesOnePaletteThatServesAsAForcedPaletteLater) {
    write_file(dir / "a.tga", make_tga(2, 1, {RED, GREEN}));
    // Only this picture has a clear pixel, yet the textures of the other two must carry the
    // transparent entry as well, since one palette serves all three.
    write_file(dir / "b.tga", make_tga(3, 1, {GREEN, BLUE, CLEAR}));
    write_file(dir / "c.tga", make_tga(1, 1, {WHITE}));
    const ProcessResult result = paltex({"--shared", "a.tga", "b.tga", "c.tga"});
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(result.out, "a.tga: Number of colors : 5\nb.tga: Number of colors : 5\nc.tga: Number of colors : 5\n");
    const Bytes a = texture("a.TPL"), b = texture("b.TPL"), c = texture("c.TPL");
    // 16-bit layout of 5 entries: transparent, red, green, blue, white, for each of them.
    const Bytes block = {0x00, 0x00, 0x1F, 0x00, 0xE0, 0x03, 0x00, 0x7C, 0xFF, 0x7F};
    for (const Bytes* t : {&a, &b, &c}) {
        ASSERT_EQ((*t)[0], 16);
        EXPECT_EQ((*t)[1], 1) << "every texture keeps the transparent entry";
        // Five entries need four-bit indices, whose palette block takes the last 32 bytes of the
        // file. The first 10 of those are the five entries compared here.
        EXPECT_EQ(Bytes(t->end() - 32, t->end() - 22), block);
    }
    // Entry 0 is transparency, so red is 1 and green 2, with the first pixel in the low half of
    // the byte: 0x21.
    EXPECT_EQ(a[8], 1 | 2 << 4);
    // Any of them as -fp gives the same texture again, without a word on standard error.
    fs::rename(dir / "c.TPL", dir / "shared.TPL");
    fs::remove(dir / "b.TPL");
    const ProcessResult forced = paltex({"b.tga", "-fp", "shared.TPL"});
    EXPECT_EQ(forced.status, 0) << forced.out;
    EXPECT_EQ(forced.err, "");
    EXPECT_EQ(texture("b.TPL"), b);
}

TEST_F(PaltexColors, SharedRunsRefuseOrReduceTooManyColoursTogether) {
    std::vector<Pixel32> first, second;
    // Blue is 1 in the first picture and 9 in the second, so they share no colour. Either would
    // fit alone, with 200 and 100 colours; together they make 300, which is over the limit.
    for (int i = 0; i < 200; ++i) first.push_back(opaque(i % 32, i / 32, 1));
    for (int i = 0; i < 100; ++i) second.push_back(opaque(i % 32, i / 32, 9));
    write_file(dir / "a.tga", make_tga(200, 1, first));
    write_file(dir / "b.tga", make_tga(100, 1, second));
    const ProcessResult refused = paltex({"--shared", "a.tga", "b.tga"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "Warning More than 256 colors ... stop\nNumber of colors : 257\n"
                           "Texture can not be paletized. Please reduce color number and retry\n");
    EXPECT_NE(refused.err.find("--colors"), std::string::npos) << refused.err;
    // The first picture must not be written before the count over both is known.
    EXPECT_FALSE(fs::exists(dir / "a.TPL"));

    const ProcessResult reduced = paltex({"--shared", "--colors", "64", "a.tga", "b.tga"});
    EXPECT_EQ(reduced.status, 0) << reduced.out;
    EXPECT_EQ(reduced.out, "a.tga: Number of colors : 64\nb.tga: Number of colors : 64\n");
    const Bytes a = texture("a.TPL"), b = texture("b.TPL");
    ASSERT_EQ(a[0], 255);
    // 64 entries need one-byte indices, so the palette is the last 256 x 2 = 512 bytes of each
    // file.
    EXPECT_EQ(Bytes(a.end() - 512, a.end()), Bytes(b.end() - 512, b.end())) << "one palette";
}

TEST_F(PaltexColors, ForcedPaletteSaysWhatItChangedAndExactRefuses) {
    write_file(dir / "pal.tga", make_tga(3, 1, {RED, GREEN, BLUE}));
    ASSERT_EQ(paltex({"pal.tga"}).status, 0);
    write_file(dir / "p.tga", make_tga(4, 1, {RED, WHITE, opaque(30, 1, 1), CLEAR}));
    const ProcessResult mapped = paltex({"p.tga", "-fp", "pal.TPL"});
    EXPECT_EQ(mapped.status, 0);
    EXPECT_EQ(mapped.err,
              "paltex: p.tga: 2 colours are not in the palette pal.TPL and went to the nearest entry\n"
              "paltex: p.tga: 1 transparent pixel went to an opaque entry: pal.TPL has no transparent entry\n"
              "paltex: p.tga: --zero-transparent makes entry 0 of pal.TPL the transparent entry\n");
    EXPECT_EQ(texture("p.TPL")[1], 0) << "index 0 is red here, not transparency";

    fs::remove(dir / "p.TPL");
    write_file(dir / "o.tga", make_tga(3, 1, {GREEN, WHITE, RED}));
    write_file(dir / "q.tga", make_tga(2, 1, {BLUE, RED}));
    const struct {
        std::string picture;
        std::string out;
        int status;
    } exact_cases[] = {
        {"p", "Error : p.tga has 2 colours not in the palette pal.TPL\n", 1},
        {"o", "Error : o.tga has 1 colour not in the palette pal.TPL\n", 1},
        {"q", "", 0},
    };
    for (const auto& c : exact_cases) {
        const ProcessResult exact = paltex({c.picture + ".tga", "-fp", "pal.TPL", "--exact"});
        EXPECT_EQ(exact.status, c.status) << c.picture;
        EXPECT_EQ(exact.out, "Force Palette mode activated\nNumber of colors : 4\n" + c.out) << c.picture;
        EXPECT_EQ(exact.err, "") << c.picture;
        EXPECT_EQ(fs::exists(dir / (c.picture + ".TPL")), c.status == 0) << c.picture;
    }
    EXPECT_EQ(paltex({"q.tga", "-fp", "pal.TPL", "--dither"}).status, 0);
}

TEST_F(PaltexColors, TakesAKeyColourAsTransparentAndWritesTheWidthAskedFor) {
    write_file(dir / "k.tga", sprite_tga(0xFFFF00FF));
    ASSERT_EQ(paltex({"--transparent", "FF00FF", "k.tga"}).status, 0);
    write_file(dir / "c.tga", sprite_tga(CLEAR));
    ASSERT_EQ(paltex({"c.tga"}).status, 0);
    EXPECT_EQ(texture("k.TPL"), texture("c.TPL")) << "magenta is transparency";

    // The key is red first: of two colours each other's channels reversed, each key takes its own.
    const Pixel32 key = 0xFF102030, reversed = 0xFF302010;
    write_file(dir / "two.tga", make_tga(4, 1, {key, reversed, RED, key}));
    write_file(dir / "key_clear.tga", make_tga(4, 1, {CLEAR, reversed, RED, CLEAR}));
    write_file(dir / "reversed_clear.tga", make_tga(4, 1, {key, CLEAR, RED, key}));
    ASSERT_EQ(paltex({"key_clear.tga", "reversed_clear.tga"}).status, 0);
    for (const auto& [option, like] : {std::pair{"102030", "key_clear.TPL"}, std::pair{"302010", "reversed_clear.TPL"}}) {
        ASSERT_EQ(paltex({"--transparent", option, "two.tga"}).status, 0) << option;
        EXPECT_EQ(texture("two.TPL"), texture(like)) << "--transparent " << option;
    }
    EXPECT_NE(texture("key_clear.TPL"), texture("reversed_clear.TPL"));

    const ProcessResult wide = paltex({"--bits", "8", "c.tga"});
    EXPECT_EQ(wide.status, 0);
    const Bytes t = texture("c.TPL");
    ASSERT_EQ(t.size(), 8u + 8 + 512);
    EXPECT_EQ(t[0], 255);
    EXPECT_EQ(paltex({"--bits", "4", "c.tga"}).status, 0);
    EXPECT_EQ(texture("c.TPL")[0], 16);
}

// The index at `k` of a texture's index area packed at `bits` a pixel.
unsigned index_at(const Bytes& texture, std::size_t k, int bits) {
    // The first pixel takes the lowest bits of a byte. For k = 5 at 2 bits, the index starts at
    // bit 10, so it is read from byte 9 shifted right by 2. Widths of 2, 4 and 8 divide a byte
    // evenly, so an index does not run over into the next; other widths would.
    const std::size_t bit = k * static_cast<std::size_t>(bits);
    return (texture[8 + bit / 8] >> (bit % 8)) & ((1u << bits) - 1);
}

TEST_F(PaltexColors, WritesTheNarrowestLayoutThatHoldsTheEntriesAndTheBitsAskedFor) {
    // 6 x 3 pixels, cycling through `colors` opaque colours (after a clear pixel when asked):
    // 18 indices take 5, 9 or 18 bytes, the palette block 32 or 512.
    struct Case {
        int colors;
        bool clear;  // the transparent entry counts as one more
        const char* bits;
        std::uint8_t code;
        int bits_per_index;
        std::size_t length;
    };
    // The width asked for is a minimum. 17 entries take 8 bits even with --bits 2, and four
    // colours plus the clear entry make five and move up to 4 bits. The lengths are 8 + 5 + 32 =
    // 45, 8 + 9 + 32 = 49 and 8 + 18 + 512 = 538. The 5 also shows that rows are packed without
    // padding: 18 x 2 = 36 bits, where rows padded to whole bytes would take 6.
    const Case cases[] = {
        {4, false, "2", 4, 2, 45},     {4, false, "4", 16, 4, 49},    {4, false, "8", 255, 8, 538},
        {5, false, "2", 16, 4, 49},    {5, false, "4", 16, 4, 49},    {5, false, "8", 255, 8, 538},
        {16, false, "2", 16, 4, 49},   {16, false, "4", 16, 4, 49},   {16, false, "8", 255, 8, 538},
        {17, false, "2", 255, 8, 538}, {17, false, "4", 255, 8, 538}, {17, false, "8", 255, 8, 538},
        {3, true, "2", 4, 2, 45},      {3, true, "4", 16, 4, 49},     {3, true, "8", 255, 8, 538},
        {4, true, "2", 16, 4, 49},
    };
    for (const Case& c : cases) {
        const int entries = c.colors + (c.clear ? 1 : 0);
        std::vector<Pixel32> pixels;
        for (int i = 0; i < 18; ++i) {
            const int k = i % entries;
            // Red equals k, so the colours of one cycle differ from one another. With 17 entries
            // only the last of the 18 pixels repeats an earlier one.
            pixels.push_back(c.clear && k == 0 ? CLEAR : opaque(k, 31 - k, k % 3));
        }
        // The checks below need texture pixel k to be picture pixel k. Stored bottom row first, a
        // cycle of 5 would break: texture pixel 6 would hold colour 6 % 5 = 1, but texture pixel 1
        // would be picture pixel 13, colour 3.
        write_file(dir / "n.tga", make_tga(6, 3, pixels, {.descriptor = 0x20}));  // top row first
        const Args args = {"--bits", c.bits, "n.tga"};
        const ProcessResult result = paltex(args);
        EXPECT_EQ(result.status, 0) << testing::PrintToString(args) << result.out;
        EXPECT_EQ(result.out, "Number of colors : " + std::to_string(entries) + "\n") << testing::PrintToString(args);
        const Bytes t = texture("n.TPL");
        const std::string row = std::to_string(entries) + " entries, --bits " + c.bits;
        EXPECT_EQ(t[0], c.code) << row;
        EXPECT_EQ(t[1], c.clear ? 1 : 0) << row;
        ASSERT_EQ(t.size(), c.length) << row;
        // Read at that width, the indices tell the colours apart and repeat with them.
        const auto index = [&](std::size_t k) { return index_at(t, k, c.bits_per_index); };
        const std::size_t cycle = static_cast<std::size_t>(entries);
        for (std::size_t k = 0; k < 18; ++k) EXPECT_EQ(index(k), index(k % cycle)) << row << ", pixel " << k;
        // Comparing each pair in the first cycle proves the entries distinct without fixing which
        // colour gets which index.
        for (std::size_t k = 1; k < cycle; ++k) {
            for (std::size_t j = 0; j < k; ++j) EXPECT_NE(index(j), index(k)) << row << ", pixels " << j << ", " << k;
        }
        fs::remove(dir / "n.TPL");
    }
}

TEST_F(PaltexColors, RefusesColourOptionsThatCannotBeRead) {
    write_file(dir / "s.tga", sprite_tga(CLEAR));
    // 1 and 257 lie just outside the accepted range of --colors. The memory sizes cover zero, an
    // unknown unit, a unit without digits, and a number whose digits fit 64 bits but whose product
    // with the unit does not. p.TPL is not created here, so the clashing options must be refused
    // before that file is looked for.
    const struct {
        Args args;
        std::string what;
    } cases[] = {
        {{"--colors", "1", "s.tga"}, "--colors takes a number from 2 to 256"},
        {{"--colors", "257", "s.tga"}, "--colors takes a number from 2 to 256"},
        {{"--colors", "x", "s.tga"}, "--colors takes a number from 2 to 256"},
        {{"--bits", "3", "s.tga"}, "--bits takes 2, 4 or 8"},
        {{"--dither=spots", "--colors", "4", "s.tga"}, "--dither takes no value, or =ordered or =diffusion"},
        {{"--dither", "s.tga"}, "--dither needs --colors or -fp"},
        {{"--exact", "s.tga"}, "--exact needs -fp"},
        {{"--colors", "4", "-fp", "p.TPL", "s.tga"}, "-fp takes the colours of its palette; --colors chooses them"},
        {{"--shared", "-fp", "p.TPL", "s.tga"}, "-fp and --shared each give every picture one palette; use one"},
        {{"--transparent", "F0F", "s.tga"}, "--transparent takes a colour as RRGGBB, e.g. FF00FF"},
        {{"--transparent", "GG00FF", "s.tga"}, "--transparent takes a colour as RRGGBB, e.g. FF00FF"},
        {{"--max-memory", "0", "s.tga"}, "--max-memory takes a size such as 512M or 3G"},
        {{"--max-memory", "3X", "s.tga"}, "--max-memory takes a size such as 512M or 3G"},
        {{"--max-memory", "M", "s.tga"}, "--max-memory takes a size such as 512M or 3G"},
        {{"--max-memory", "99999999999999G", "s.tga"}, "--max-memory takes a size such as 512M or 3G"},
    };
    for (const auto& c : cases) {
        const ProcessResult result = paltex(c.args);
        // Unreadable options end with status 2 and speak on standard error only, whereas a failed
        // conversion ends with status 1 and puts its message on standard output.
        EXPECT_EQ(result.status, 2) << testing::PrintToString(c.args);
        EXPECT_EQ(result.err, "paltex: " + c.what + "\nTry 'paltex --help'.\n") << testing::PrintToString(c.args);
        EXPECT_EQ(result.out, "");
        EXPECT_FALSE(fs::exists(dir / "s.TPL"));
    }
}

// 192 x 48 of smooth ramps, top row first, red along the rows (a level in 64 pixels), green
// down the columns, blue a level the hardware shows: over a thousand 8-bit colours, within a
// few dozen 15-bit ones, which 256 entries hold with room to spare.
std::vector<Pixel32> smooth_ramps() {
    std::vector<Pixel32> pixels;
    for (std::uint32_t y = 0; y < 48; ++y) {
        for (std::uint32_t x = 0; x < 192; ++x) pixels.push_back(0xFF000000u | (40 + x / 8) << 16 | (60 + y / 2) << 8 | 148u);
    }
    return pixels;
}

// The largest difference, over blocks of 8 x 8 pixels, between the mean of the pixels' channels
// and the mean of what the texture shows there.
double worst_block_error(const std::vector<Pixel32>& pixels, const Bytes& texture) {
    const TextureView view = read_texture(texture, "t");
    const std::vector<unsigned> indices = indices_of(view);
    const std::uint32_t w = view.header.width, h = view.header.height;
    double worst = 0;
    for (std::uint32_t by = 0; by + 8 <= h; by += 8)
        for (std::uint32_t bx = 0; bx + 8 <= w; bx += 8)
            for (int k = 0; k < 3; ++k) {
                double difference = 0;
                for (std::uint32_t y = by; y < by + 8; ++y)
                    for (std::uint32_t x = bx; x < bx + 8; ++x) {
                        const std::size_t i = std::size_t{y} * w + x;
                        const Color15 c = view.palette_entry(static_cast<int>(indices[i]));
                        const int shown = shown_channel(k == 0 ? red_of(c) : k == 1 ? green_of(c) : blue_of(c));
                        difference += static_cast<int>((pixels[i] >> (16 - 8 * k)) & 0xFF) - shown;
                    }
                worst = std::max(worst, std::abs(difference) / 64);
            }
    return worst;
}

TEST_F(PaltexColors, DithersSmoothRampsBetweenTheLevelsWithColorsAloneAsForcedPalettesDidBefore) {
    // With --colors (one picture's or --shared's), both ditherings follow the ramps within 1.5
    // of 8-bit in every 8x8 block; a forced palette, even the one --colors chose, dithers them
    // as it always did: the palette is dense, so they band at the levels, up to half a level off.
    const std::vector<Pixel32> pixels = smooth_ramps();
    std::vector<Pixel32> stored;  // bottom row first, as a TGA stores them
    for (std::size_t y = 48; y-- > 0;) stored.insert(stored.end(), pixels.begin() + y * 192, pixels.begin() + (y + 1) * 192);
    write_file(dir / "r.tga", make_tga(192, 48, stored));
    ASSERT_EQ(paltex({"-q", "--colors", "256", "-o", "palette.TPL", "r.tga"}).status, 0);
    const struct {
        Args options;
        bool follows;
    } cases[] = {
        {{"--colors", "256", "--dither"}, true},
        {{"--colors", "256", "--dither=ordered"}, true},
        {{"--shared", "--colors", "256", "--dither"}, true},
        {{"--shared", "--colors", "200", "--dither=ordered"}, true},
        {{"--colors", "256"}, false},
        {{"-fp", "palette.TPL", "--dither"}, false},
        {{"-fp", "palette.TPL", "--dither=ordered"}, false},
    };
    for (const auto& c : cases) {
        const std::string what = testing::PrintToString(c.options);
        ASSERT_EQ(paltex(Args{"-q", "-o", "out.TPL", "r.tga"} + c.options).status, 0) << what;
        const double worst = worst_block_error(pixels, texture("out.TPL"));
        if (c.follows) {
            EXPECT_LT(worst, 1.5) << what;
        } else {
            EXPECT_GT(worst, 2.0) << what;
        }
    }
}

}  // namespace
}  // namespace paltex::test
