// Pictures reduced to a number of colours, shared palettes and what a forced palette changes,
// in-process.
#include "convert/reduce.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "color/palette_lookup.hpp"
#include "color/perceptual.hpp"
#include "convert/pipeline.hpp"
#include "convert/write_texture.hpp"
#include "error.hpp"
#include "image/tga.hpp"
#include "support/tga_builder.hpp"
#include "texture/texture_file.hpp"

namespace paltex {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A picture and the TGA bytes it views.
struct TestPicture {
    Bytes file;
    Picture picture;
    TestPicture(std::uint16_t w, std::uint16_t h, const std::vector<Pixel32>& stored)
        : file(test::make_tga(w, h, stored)), picture(read_tga(file)) {}
};

// A w x h gradient over red and green with a blue ramp: many more colours than 256.
std::vector<Pixel32> gradient(int w, int h) {
    std::vector<Pixel32> pixels;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            pixels.push_back(0xFF000000u | static_cast<Pixel32>(x * 255 / (w - 1)) << 16 |
                             static_cast<Pixel32>(y * 255 / (h - 1)) << 8 | static_cast<Pixel32>((x + y) % 64));
        }
    }
    return pixels;
}

std::vector<Pixel32> distinct(int count) {
    std::vector<Pixel32> pixels;
    for (int i = 0; i < count; ++i) pixels.push_back(test::opaque(i % 32, i / 32, 3));
    return pixels;
}

// Each pixel's nearest shown colour (of two as near, the truer hue), widened so that the
// classic rounding gives that word back.
std::vector<Pixel32> nearest_shown(const std::vector<Pixel32>& stored) {
    std::vector<Pixel32> shown;
    for (const Pixel32 p : stored) {
        const Color15 c = truest_shown_color15(p);
        shown.push_back(is_transparent(p) ? p
                                          : (p & 0xFF000000u) | widen_channel(red_of(c)) << 16 |
                                                widen_channel(green_of(c)) << 8 | widen_channel(blue_of(c)));
    }
    return shown;
}

// Grey levels from `first` up, one a pixel: from 132 up the classic rounding of many of them
// lies a step above their nearest shown level.
std::vector<Pixel32> grey_levels(int first, int count) {
    std::vector<Pixel32> pixels;
    for (int v = first; v < first + count; ++v) pixels.push_back(0xFF000000u | static_cast<Pixel32>(v) * 0x010101u);
    return pixels;
}

// The squared error, as shown, of a reduced texture of `stored` (a w-pixel-wide picture) over
// its opaque pixels.
double shown_error(const TextureBytes& file, const std::vector<Pixel32>& stored, std::size_t w) {
    const TextureView view = read_texture(file, "t");
    const std::size_t h = stored.size() / w;
    double error = 0;
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            const Pixel32 p = stored[(h - 1 - y) * w + x];  // the file's first row is the bottom row
            if (is_transparent(p)) continue;
            const Color15 c = view.palette_entry(static_cast<int>(view.index_at(y * w + x)));
            const int shown[] = {shown_channel(red_of(c)), shown_channel(green_of(c)), shown_channel(blue_of(c))};
            const int own[] = {static_cast<int>(p >> 16 & 0xFF), static_cast<int>(p >> 8 & 0xFF),
                               static_cast<int>(p & 0xFF)};
            for (int k = 0; k < 3; ++k) error += (shown[k] - own[k]) * (shown[k] - own[k]);
        }
    }
    return error;
}

// A picture of no more colours of its own than the limit is laid out as its built palette
// would be, each colour its nearest shown word: the bytes of the built texture of the picture
// of those words.
TEST(WriteReducedTexture, GivesAPictureThatFitsItsOwnColoursEachShownNearest) {
    struct Case {
        const char* name;
        std::vector<Pixel32> pixels;
        int max_colors;
    };
    std::vector<Pixel32> clear_in_front = distinct(15);
    clear_in_front.insert(clear_in_front.begin() + 7, test::CLEAR);
    std::vector<Pixel32> repeated = grey_levels(120, 60);
    repeated.insert(repeated.end(), repeated.begin(), repeated.begin() + 30);
    const Case cases[] = {
        {"two of 2", distinct(2), 2},
        {"a transparent and one", {test::opaque(3, 4, 5), test::CLEAR}, 2},
        {"four of 4", distinct(4), 4},
        {"the slot among 15 colours", clear_in_front, 16},
        {"200 of 256, some of the high ones shown a step lower", distinct(200), 256},
        {"255 and the slot", [] { auto p = distinct(255); p.push_back(test::CLEAR); return p; }(), 256},
        {"136 grey levels, several to one word", grey_levels(120, 136), 136},
        {"grey levels again and again", repeated, 64},
    };
    for (const Case& c : cases) {
        const auto w = static_cast<std::uint16_t>(c.pixels.size());
        const TestPicture p(w, 1, c.pixels);
        const TestPicture shown(w, 1, nearest_shown(c.pixels));
        const BuiltTexture built = *write_texture_with_built_palette(shown.picture);
        for (const Dither dither : {Dither::none, Dither::diffusion, Dither::ordered}) {
            const ReducedTexture reduced = write_reduced_texture(p.picture, c.max_colors, dither);
            EXPECT_FALSE(reduced.reduced) << c.name;
            EXPECT_EQ(reduced.palette, built.palette) << c.name;
            EXPECT_EQ(reduced.file, built.file) << c.name;
        }
    }
    // Large enough for the pass to run in parts where there are processors for them; the
    // built texture of the shown picture is made in one.
    std::vector<Pixel32> large;
    const std::vector<Pixel32> colors = grey_levels(40, 200);
    for (int y = 0; y < 640; ++y) {
        for (int x = 0; x < 1024; ++x) large.push_back(colors[static_cast<std::size_t>((x / 3 + y * 7) % 200)]);
    }
    const TestPicture p(1024, 640, large);
    const TestPicture shown(1024, 640, nearest_shown(large));
    const ReducedTexture reduced = write_reduced_texture(p.picture, 256, Dither::none);
    EXPECT_EQ(reduced.file, write_texture_with_built_palette(shown.picture, 1)->file);
}

// More colours of its own than the limit, though no more after the classic rounding: the
// colours are chosen, and leave less error than that rounding did.
TEST(WriteReducedTexture, ChoosesColoursForAPictureThatFitsOnlyAfterRounding) {
    const std::vector<Pixel32> pixels = grey_levels(128, 128);  // 16 words after rounding
    const TestPicture p(128, 1, pixels);
    const BuiltTexture rounded = *write_texture_with_built_palette(p.picture);
    ASSERT_EQ(rounded.palette.count, 16);
    for (const int max_colors : {16, 32, 127}) {
        const ReducedTexture reduced = write_reduced_texture(p.picture, max_colors, Dither::none);
        EXPECT_TRUE(reduced.reduced) << max_colors;
        EXPECT_LT(shown_error(reduced.file, pixels, 128), shown_error(rounded.file, pixels, 128))
            << max_colors;
    }
}

// Quality never falls as the limit grows, whether the picture is reduced or fits.
TEST(WriteReducedTexture, NeverLeavesMoreErrorForMoreColours) {
    struct Case {
        const char* name;
        std::vector<Pixel32> pixels;
        std::size_t width;
    };
    std::vector<Pixel32> dark;
    for (const Pixel32 p : gradient(48, 48)) dark.push_back(0xFF000000u | (p & 0x003F3F3F));
    std::vector<Pixel32> blocks;  // pixel art: 4 x 4 blocks of 133 colours across 3 ramps
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 48; ++x) {
            const int k = (y / 4 * 12 + x / 4) % 133;
            blocks.push_back(0xFF000000u | static_cast<Pixel32>(60 + k) << (8 * (k % 3)) | 0x101010u);
        }
    }
    const Case cases[] = {
        {"gradient", gradient(48, 48), 48},
        {"dark gradient", dark, 48},
        {"pixel art", blocks, 48},
        {"grey levels", grey_levels(100, 150), 150},
    };
    for (const Case& c : cases) {
        const TestPicture p(static_cast<std::uint16_t>(c.width), static_cast<std::uint16_t>(c.pixels.size() / c.width),
                            c.pixels);
        double previous = -1;
        for (const int max_colors : {2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64, 96, 128, 133, 150, 192, 255, 256}) {
            const double error = shown_error(write_reduced_texture(p.picture, max_colors, Dither::none).file, c.pixels, c.width);
            if (previous >= 0) {
                EXPECT_LE(error, previous) << c.name << " at " << max_colors << " colours";
            }
            previous = error;
        }
    }
}

TEST(WriteReducedTexture, ReducesToTheLayoutOfTheLimitAndUsesEveryEntry) {
    struct Case {
        int max_colors;
        bool transparent;
        std::uint8_t code;
    };
    const Case cases[] = {{2, false, 4}, {4, false, 4}, {4, true, 4}, {5, false, 16},
                          {16, true, 16}, {17, false, 255}, {256, false, 255}, {256, true, 255}};
    std::vector<Pixel32> pixels = gradient(64, 64);
    for (const Case& c : cases) {
        std::vector<Pixel32> stored = pixels;
        if (c.transparent) {
            for (std::size_t i = 0; i < stored.size(); i += 7) stored[i] &= 0x00FFFFFF;
        }
        const TestPicture p(64, 64, stored);
        for (const Dither dither : {Dither::none, Dither::diffusion, Dither::ordered}) {
            const ReducedTexture reduced = write_reduced_texture(p.picture, c.max_colors, dither);
            const std::string name = std::to_string(c.max_colors) + " colours, dither " +
                                     std::to_string(static_cast<int>(dither));
            ASSERT_TRUE(reduced.reduced) << name;
            EXPECT_EQ(reduced.palette.count, c.max_colors) << name;
            EXPECT_EQ(reduced.palette.transparent_slot, c.transparent) << name;
            const TextureView view = read_texture(reduced.file, "t");
            EXPECT_EQ(view.header.format_code, c.code) << name;
            EXPECT_EQ(view.header.transparency, c.transparent ? 1 : 0) << name;
            std::set<unsigned> used;
            for (std::size_t y = 0; y < 64; ++y) {
                for (std::size_t x = 0; x < 64; ++x) {
                    const unsigned index = view.index_at(y * 64 + x);
                    // The file's first row is the bottom row.
                    const bool clear = is_transparent(stored[(63 - y) * 64 + x]);
                    ASSERT_EQ(index == 0 && c.transparent, clear) << name << " at " << x << ", " << y;
                    used.insert(index);
                }
            }
            if (dither == Dither::none) {
                EXPECT_EQ(used.size(), static_cast<std::size_t>(c.max_colors)) << name;
            }
            EXPECT_EQ(write_reduced_texture(p.picture, c.max_colors, dither).file, reduced.file)
                << name << ": the same picture gives the same bytes";
        }
    }
}

TEST(WriteReducedTexture, WritesTheSameBytesInAnyNumberOfParts) {
    // Noise over a gradient: more bins than one part of the colour choice takes, and rows
    // enough for every part count; some cases with transparent pixels.
    constexpr std::uint16_t W = 256, H = 192;
    std::vector<Pixel32> pixels = gradient(W, H);
    std::uint32_t state = 12345;
    for (Pixel32& p : pixels) {
        state = state * 1103515245u + 12345u;
        p ^= (state >> 8) & 0x1F1F1F;
    }
    struct Case {
        int max_colors;
        bool transparent;
        Dither dither;
        bool own;  // the picture has 150 colours of its own, which fit
    };
    const Case cases[] = {{256, false, Dither::none, false}, {256, true, Dither::none, false},
                          {16, false, Dither::none, false},  {5, true, Dither::none, false},
                          {64, true, Dither::diffusion, false}, {200, false, Dither::ordered, false},
                          {256, true, Dither::none, true},   {151, false, Dither::diffusion, true}};
    for (const Case& c : cases) {
        std::vector<Pixel32> stored = pixels;
        if (c.own) {
            const std::vector<Pixel32> few = distinct(150);
            for (std::size_t i = 0; i < stored.size(); ++i) stored[i] = few[(i / 7 + i / W) % few.size()];
        }
        if (c.transparent) {
            for (std::size_t i = 3; i < stored.size(); i += 11) stored[i] &= 0x00FFFFFF;
        }
        const TestPicture p(W, H, stored);
        const ReducedTexture one = write_reduced_texture(p.picture, c.max_colors, c.dither, {}, 1);
        ASSERT_EQ(one.reduced, !c.own);
        for (const unsigned parts : {3u, 16u}) {
            const ReducedTexture many = write_reduced_texture(p.picture, c.max_colors, c.dither, {}, parts);
            EXPECT_EQ(many.file, one.file) << c.max_colors << " colours, transparent " << c.transparent << ", dither "
                                           << static_cast<int>(c.dither) << ", " << parts << " parts";
        }
    }
}

TEST(WriteReducedTexture, WritesTheNarrowestLayoutAskedFor) {
    const TestPicture p(3, 1, distinct(3));
    struct Case {
        int min_bits;
        std::uint8_t code;
        std::size_t length;
    };
    for (const Case& c : {Case{2, 4, 8 + 1 + 32}, Case{4, 16, 8 + 2 + 32}, Case{8, 255, 8 + 3 + 512}}) {
        const ReducedTexture t = write_reduced_texture(p.picture, 256, Dither::none, {.min_bits = c.min_bits});
        ASSERT_EQ(t.file.size(), c.length) << c.min_bits << " bits";
        const TextureView view = read_texture(t.file, "t");
        EXPECT_EQ(view.header.format_code, c.code);
        for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(view.index_at(k), k) << c.min_bits << " bits";
        for (int j = 3; j < view.layout.palette_entries; ++j) EXPECT_EQ(view.palette_entry(j), 0) << j;
    }
}

TEST(SharedPalette, TakesColoursAcrossThePicturesInOrder) {
    const TestPicture a(2, 1, {test::RED, test::GREEN});
    const TestPicture b(3, 1, {test::GREEN, test::BLUE, test::CLEAR});
    const Picture* const both[] = {&a.picture, &b.picture};
    const SharedPalette result = *shared_palette(both, 256, false);
    EXPECT_FALSE(result.reduced);
    const Palette& shared = result.palette;
    EXPECT_TRUE(shared.transparent_slot);
    ASSERT_EQ(shared.count, 4);
    EXPECT_EQ(std::vector<Color15>(shared.entries.begin(), shared.entries.begin() + 4),
              (std::vector<Color15>{0x0000, 0x001F, 0x03E0, 0x7C00}));

    const Picture* const reversed[] = {&b.picture, &a.picture};
    EXPECT_EQ(shared_palette(reversed, 256, false)->palette.entries[1], 0x03E0);
}

TEST(SharedPalette, CountsThePictureWithoutPixelsAgainstTheLimit) {
    const TestPicture a(2, 1, {test::RED, test::GREEN});
    const Picture empty = Picture::view(0, 1, nullptr, 0);  // no reader gives one; its stand-in word: black
    const Picture* const both[] = {&a.picture, &empty};
    const SharedPalette all = *shared_palette(both, 256, false);
    ASSERT_EQ(all.palette.count, 3);
    EXPECT_EQ(all.palette.entries[2], 0x0000);
    // Three colours for two: chosen, as for any third colour.
    const SharedPalette two = *shared_palette(both, 2, true);
    EXPECT_TRUE(two.reduced);
    EXPECT_FALSE(two.own_colors);
    EXPECT_LE(two.palette.count, 2);
    const SharedPalette three = *shared_palette(both, 3, true);
    EXPECT_TRUE(three.own_colors);
    EXPECT_EQ(three.palette, all.palette);
}

// The squared error, as shown, of `pixels` each at the entry of `palette` shown nearest it, or
// at its classic rounding.
double palette_error(const Palette& palette, const std::vector<Pixel32>& pixels, bool classic) {
    const auto shown_distance = [](Color15 c, Pixel32 p) {
        const int d[] = {shown_channel(red_of(c)) - static_cast<int>(p >> 16 & 0xFF),
                         shown_channel(green_of(c)) - static_cast<int>(p >> 8 & 0xFF),
                         shown_channel(blue_of(c)) - static_cast<int>(p & 0xFF)};
        return d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    };
    double error = 0;
    for (const Pixel32 p : pixels) {
        if (is_transparent(p)) continue;
        int best = shown_distance(to_color15(p), p);
        if (!classic) {
            for (int i = palette.search_start(); i < palette.count; ++i) {
                best = std::min(best, shown_distance(palette.entries[i], p));
            }
        }
        error += best;
    }
    return error;
}

// A reduction of a set of pictures chooses for the colours as shown, as for one picture: the
// pictures' own colours, when they fit, each its nearest shown word in the order of the classic
// shared palette, and colours chosen for pictures that fit only after the classic rounding.
TEST(SharedPalette, ReducedKeepsOwnColoursShownNearestOrChoosesWhereOnlyTheRoundingFits) {
    const std::vector<Pixel32> high = grey_levels(200, 40);  // several shown a step below their rounding
    std::vector<Pixel32> low = grey_levels(40, 30);
    low.push_back(test::CLEAR);
    const TestPicture a(40, 1, high);
    const TestPicture b(31, 1, low);
    const Picture* const both[] = {&a.picture, &b.picture};
    const TestPicture shown_a(40, 1, nearest_shown(high));
    const TestPicture shown_b(31, 1, nearest_shown(low));
    const Picture* const shown_both[] = {&shown_a.picture, &shown_b.picture};
    const SharedPalette shown = *shared_palette(shown_both, 256, false);
    const SharedPalette rounded = *shared_palette(both, 256, false);
    ASSERT_NE(rounded.palette, shown.palette) << "the classic rounding gives the shown words";
    for (const int max_colors : {71, 256}) {
        const SharedPalette own = *shared_palette(both, max_colors, true);
        EXPECT_TRUE(own.reduced && own.own_colors) << max_colors;
        EXPECT_EQ(own.palette, shown.palette) << max_colors;
    }
    // Every pixel goes to its nearest shown entry, dithering asked for or not, as a picture that
    // fits its own colours is never dithered.
    const SharedPalette own = *shared_palette(both, 256, true);
    PlanPalette palette(own.palette, own.reduced, own.own_colors);
    const TextureBytes plain = convert(a.picture, {.source = PaletteSource::shared}, &palette).texture;
    for (const Dither dither : {Dither::diffusion, Dither::ordered}) {
        EXPECT_EQ(convert(a.picture, {.source = PaletteSource::shared, .dither = dither}, &palette).texture.to_vector(),
                  plain.to_vector())
            << static_cast<int>(dither);
    }
    EXPECT_EQ(shown_error(plain, high, 40), palette_error(own.palette, high, false));

    // 70 colours and the slot, fewer words after the classic rounding: entries chosen for them
    // leave less error than the rounding.
    const int words = rounded.palette.count;
    ASSERT_LT(words, 71);
    const SharedPalette chosen = *shared_palette(both, words, true);
    EXPECT_TRUE(chosen.reduced);
    EXPECT_FALSE(chosen.own_colors);
    EXPECT_LE(chosen.palette.count, words);
    std::vector<Pixel32> all = high;
    all.insert(all.end(), low.begin(), low.end());
    EXPECT_LT(palette_error(chosen.palette, all, false), palette_error(rounded.palette, all, true));
}

TEST(SharedPalette, RefusesOrReducesBeyondItsLimit) {
    const TestPicture a(200, 1, distinct(200));
    std::vector<Pixel32> others;
    for (int i = 0; i < 100; ++i) others.push_back(test::opaque(i % 32, 20 + i / 32, 9));
    const TestPicture b(100, 1, others);
    const Picture* const both[] = {&a.picture, &b.picture};
    EXPECT_FALSE(shared_palette(both, 256, false)) << "300 colours accepted";
    const SharedPalette reduced = *shared_palette(both, 64, true);
    EXPECT_TRUE(reduced.reduced);
    EXPECT_EQ(reduced.palette.count, 64);
    EXPECT_FALSE(reduced.palette.transparent_slot);
}

TEST(ReportForced, CountsColoursOutsideThePaletteAndTransparentPixelsWithoutAnEntry) {
    Palette palette;
    palette.count = 3;
    palette.entries = {0x0000, 0x001F, 0x03E0};
    // Red twice, blue and white are not in it; black is entry 0.
    const TestPicture p(6, 1, {test::RED, test::BLUE, test::WHITE, test::BLUE, test::BLACK, test::CLEAR});
    const ForcedReport plain = report_forced(p.picture, PaletteLookup(palette));
    EXPECT_EQ(plain.colors_not_in_palette, 2u);
    EXPECT_EQ(plain.transparent_pixels_made_opaque, 1u);

    palette.transparent_slot = true;  // entry 0 is for transparency: black is not searched
    const ForcedReport slot = report_forced(p.picture, PaletteLookup(palette));
    EXPECT_EQ(slot.colors_not_in_palette, 3u);
    EXPECT_EQ(slot.transparent_pixels_made_opaque, 0u);
}

TEST(ReportForced, TellsTheSameFromTheKeysTheConversionSaw) {
    // Pictures with and without transparent pixels, palettes with and without the slot, the
    // pass in one part and in several.
    for (const bool clear : {false, true}) {
        std::vector<Pixel32> pixels = gradient(64, 64);
        if (clear) pixels[100] = pixels[2000] = test::CLEAR;
        pixels[5] = test::BLACK;
        const TestPicture p(64, 64, pixels);
        for (const bool slot : {false, true}) {
            Palette palette;
            palette.transparent_slot = slot;
            palette.count = 40;
            for (int j = 0; j < palette.count; ++j) palette.entries[j] = static_cast<Color15>(j * 811 % 32768);
            const ForcedReport full = report_forced(p.picture, PaletteLookup(palette));
            for (const unsigned parts : {1u, 3u}) {
                PaletteLookup lookup(palette);
                KeySet seen;
                write_texture(p.picture, lookup, TextureChoices{}, parts, &seen);
                const ForcedReport from_keys = report_forced(p.picture, lookup, seen);
                EXPECT_EQ(from_keys.colors_not_in_palette, full.colors_not_in_palette) << clear << slot << parts;
                EXPECT_EQ(from_keys.transparent_pixels_made_opaque, full.transparent_pixels_made_opaque);
                EXPECT_EQ(from_keys.transparent_pixels_made_opaque, clear && !slot ? 2u : 0u) << clear << slot << parts;
            }
            EXPECT_GT(full.colors_not_in_palette, 1000u);
        }
    }
}

TEST(WriteMatchedTexture, MapsToTheNearestShownEntryAndKeepsEntryZeroForTransparency) {
    Palette palette;
    palette.count = 3;
    palette.transparent_slot = true;
    palette.entries = {0x0000, 0x001F, 0x7FFF};
    const TestPicture p(4, 1, {0xFFE01010, test::CLEAR, test::BLACK, 0xFFF0F0F0});
    const Bytes file = write_matched_texture(p.picture, palette, Dither::none).to_vector();
    const TextureView view = read_texture(file, "t");
    EXPECT_EQ(view.header.transparency, 1);
    EXPECT_EQ(view.index_at(0), 1u);  // dark red
    EXPECT_EQ(view.index_at(1), 0u);  // transparent
    EXPECT_EQ(view.index_at(2), 1u);  // black is nearer red than white, never entry 0
    EXPECT_EQ(view.index_at(3), 2u);
}

}  // namespace
}  // namespace paltex
