// The constant-time lookups against the straightforward linear searches, on random palettes
// and pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "color/palette_lookup.hpp"
#include "convert/build_palette.hpp"
#include "error.hpp"
#include "image/tga.hpp"
#include "support/linear_palette.hpp"
#include "support/pixel_index.hpp"
#include "support/tga_builder.hpp"

namespace paltex {
namespace {

// 32 random bits at a time.
struct Random {
    // The standard fixes this engine's output for a given seed, so a reported trial number leads
    // to the same case on every run. Cases share one sequence: an extra draw anywhere changes
    // everything drawn after it.
    std::mt19937 engine;
    explicit Random(unsigned seed) : engine(seed) {}
    std::uint32_t operator()() { return static_cast<std::uint32_t>(engine()); }
};

// Random pixels that hit the interesting cases: transparent, opaque black, the palette's own
// colours, near misses and anything at all.
Pixel32 random_pixel(Random& random, const Palette& palette) {
    switch (random() % 6) {
        case 0: return 0;
        case 1: return 0xFF000000u | (random() & 0x030303);  // reduces to black
        case 2: {
            // Avoids a remainder by zero below. Empty palettes do come here, both from
            // random_palette and from the build test, which passes Palette{}.
            if (palette.count == 0) return random();
            const Color15 c = palette.entries[random() % palette.count];
            return test::opaque(red_of(c), green_of(c), blue_of(c)) | (random() & 0x03030303);
        }
        // The set top bit makes alpha at least 128, so this pixel is opaque with an arbitrary
        // colour.
        case 3: return 0x80000000u | (random() & 0x7FFFFFFF);
        default: return random();
    }
}

Palette random_palette(Random& random) {
    Palette palette;
    const int count = static_cast<int>(random() % 257);  // 0 to 256 entries
    const int distinct = 1 + static_cast<int>(random() % 300);  // small pools repeat entries
    std::vector<Color15> pool;
    for (int i = 0; i < distinct; ++i) pool.push_back(static_cast<Color15>(random() & 0x7FFF));
    for (int j = 0; j < count; ++j) {
        Color15 c = pool[random() % pool.size()];
        // Such a word has the colour of its low 15 bits but never equals a reduced pixel, so it
        // can be found as the nearest entry and not as an exact one.
        if (random() % 50 == 0) c |= 0x8000;  // a stored word may carry bit 15
        if (random() % 40 == 0) c = 0;
        // Needs no bounds check, because count is at most 256.
        palette.entries[palette.count++] = c;
    }
    // Drawn independently of the count, so an empty palette with a transparent slot occurs too.
    palette.transparent_slot = random() % 2 == 1;
    return palette;
}

TEST(LookupProperty, FastLookupsGiveTheLinearSearchesAnswers) {
    Random random(12345);
    for (int trial = 0; trial < 400; ++trial) {
        const Palette palette = random_palette(random);
        // One lookup serves all 300 pixels of a trial, so answers remembered from earlier pixels
        // are tested along with first ones.
        PaletteLookup lookup(palette);
        std::vector<std::uint8_t> words;
        for (int i = 0; i < 300; ++i) {
            const Pixel32 p = random_pixel(random, palette);
            // contains takes a reduced colour, which has no alpha left, so the question makes
            // sense for opaque pixels only.
            if (!is_transparent(p)) {
                ASSERT_EQ(lookup.contains(to_color15(p)), linear::contains(palette, p))
                    << "trial " << trial << std::hex << ", pixel 0x" << p;
            }
            ASSERT_EQ(test::index_of(lookup, p), linear::index_of(palette, p))
                << "trial " << trial << std::hex << ", pixel 0x" << p;
            // Lowest byte first, the layout index_block is given. On a little-endian machine the
            // memcpy further down gets the same pixel back.
            for (int b = 0; b < 4; ++b) words.push_back(static_cast<std::uint8_t>(p >> (8 * b)));
        }
        // The block form, with a fresh cache.
        PaletteLookup fresh(palette);
        std::vector<std::uint8_t> indices(300);
        fresh.index_block(words.data(), 300, indices.data());
        for (std::size_t k = 0; k < 300; ++k) {
            Pixel32 p;
            std::memcpy(&p, words.data() + 4 * k, 4);
            ASSERT_EQ(indices[k], linear::index_of(palette, p)) << "trial " << trial << ", pixel " << k;
        }
    }
}

TEST(LookupProperty, EveryColourGetsTheLinearSearchesAnswerFilledAheadOrOnFirstUse) {
    Random random(4711);
    for (int trial = 0; trial < 24; ++trial) {
        const Palette palette = random_palette(random);
        PaletteLookup ahead(palette);
        // In uneven ranges, as the parts of a pass fill it.
        const std::size_t cut1 = random() % LOOKUP_KEYS, cut2 = random() % LOOKUP_KEYS;
        // The two cuts split the keys into three half-open ranges that together cover each key
        // once, filled top, bottom, middle. With cuts 100 and 500 these are 500 to the end, 0 to
        // 100, and 100 to 500; equal cuts leave the middle one empty.
        ahead.fill_answers(std::max(cut1, cut2), LOOKUP_KEYS);
        ahead.fill_answers(0, std::min(cut1, cut2));
        ahead.fill_answers(std::min(cut1, cut2), std::max(cut1, cut2));
        PaletteLookup on_use(palette);
        // Walks every 15-bit colour. on_use was never filled, so each key is answered at its first
        // request, while ahead must already hold the same answer.
        for (std::size_t key = 0; key < COLOR15_VALUES; ++key) {
            const auto c = static_cast<Color15>(key);
            const int expected = linear::index_of(palette, test::opaque(red_of(c), green_of(c), blue_of(c)));
            ASSERT_EQ(ahead.index_of_key(c), expected) << "trial " << trial << std::hex << ", colour 0x" << key;
            ASSERT_EQ(on_use.index_of_key(c), expected) << "trial " << trial << std::hex << ", colour 0x" << key;
        }
        // Without a slot a transparent pixel is matched as black and its index depends on the
        // palette, so 0 is expected only with one.
        if (palette.transparent_slot) {
            EXPECT_EQ(ahead.index_of_key(TRANSPARENT_KEY), 0) << "trial " << trial;
        }
    }
}

TEST(LookupProperty, BuiltPaletteAndIndicesMatchTheLinearBuild) {
    Random random(777);
    for (int trial = 0; trial < 200; ++trial) {
        const std::uint16_t w = static_cast<std::uint16_t>(1 + random() % 40);
        const std::uint16_t h = static_cast<std::uint16_t>(1 + random() % 40);
        // The pool may exceed 256 colours, so that palettes which do not fit are drawn as well as
        // those which do.
        const int colors = 1 + static_cast<int>(random() % 300);
        std::vector<Pixel32> pool;
        for (int i = 0; i < colors; ++i) pool.push_back(random_pixel(random, Palette{}));
        std::vector<Pixel32> stored;
        for (int i = 0; i < w * h; ++i) {
            // Runs of equal pixels now and then.
            stored.push_back(i > 0 && random() % 3 == 0 ? stored.back() : pool[random() % pool.size()]);
        }
        std::vector<std::uint8_t> tga = test::make_tga(w, h, stored);
        const Picture picture = read_tga(tga);

        Palette expected;
        const bool fits = linear::build(picture, expected);
        std::vector<std::uint8_t> indices(std::size_t{w} * h);
        try {
            const Palette built = *build_palette(picture, indices.data());
            ASSERT_TRUE(fits) << "trial " << trial << ": accepted beyond 256 colours";
            ASSERT_EQ(built, expected) << "trial " << trial;
            // The file's first row is the picture's bottom row.
            for (std::uint32_t y = 0; y < h; ++y) {
                for (std::uint32_t x = 0; x < w; ++x) {
                    // The row is mirrored to compare top-down indices with bottom-up pixels: with
                    // w 4 and h 3, the index at x 1, y 0 belongs to stored[2 * 4 + 1], pixel 9.
                    ASSERT_EQ(indices[y * w + x], linear::index_of(expected, stored[(h - 1 - y) * w + x]))
                        << "trial " << trial << " at " << x << ", " << y;
                }
            }
        } catch (const Error&) {
            ASSERT_FALSE(fits) << "trial " << trial << ": refused with 256 colours or fewer";
        }
    }
}

}  // namespace
}  // namespace paltex
