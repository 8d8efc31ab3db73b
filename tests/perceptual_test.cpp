// Colour differences as the eye judges them, and the colour choice's stages that use them.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "color/perceptual.hpp"
#include "color/quantize.hpp"
#include "color/structure.hpp"

namespace paltex {
namespace {

struct LabCase {
    std::array<double, 3> rgb;
    Lab lab;
};

// sRGB primaries and greys, D65, as colour-science tables give them.
TEST(Perceptual, LabOfSrgbColours) {
    const LabCase cases[] = {
        {{0, 0, 0}, {0, 0, 0}},
        {{255, 255, 255}, {100, 0, 0}},
        {{255, 0, 0}, {53.2408, 80.0925, 67.2032}},
        {{0, 255, 0}, {87.7347, -86.1827, 83.1793}},
        {{0, 0, 255}, {32.2970, 79.1875, -107.8602}},
        {{128, 128, 128}, {53.5850, 0, 0}},
    };
    for (const LabCase& c : cases) {
        const Lab lab = lab_of(c.rgb);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(lab[k], c.lab[k], 0.01) << c.rgb[0] << ' ' << c.rgb[1] << ' ' << c.rgb[2];
    }
}

struct DifferenceCase {
    Lab one, other;
    double difference;
};

// Pairs of Sharma, Wu and Dalal's test data for CIEDE2000, which exercise the hue's wrap, the
// mean hue's two branches and the rotation term.
TEST(Perceptual, Ciede2000MatchesThePublishedPairs) {
    const DifferenceCase cases[] = {
        {{50.0000, 2.6772, -79.7751}, {50.0000, 0.0000, -82.7485}, 2.0425},
        {{50.0000, 3.1571, -77.2803}, {50.0000, 0.0000, -82.7485}, 2.8615},
        {{50.0000, 2.8361, -74.0200}, {50.0000, 0.0000, -82.7485}, 3.4412},
        {{50.0000, 0.0000, 0.0000}, {50.0000, -1.0000, 2.0000}, 2.3669},
        {{50.0000, -1.0000, 2.0000}, {50.0000, 0.0000, 0.0000}, 2.3669},
        {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0009}, 7.1792},
        {{50.0000, 2.5000, 0.0000}, {73.0000, 25.0000, -18.0000}, 27.1492},
        {{50.0000, 2.5000, 0.0000}, {61.0000, -5.0000, 29.0000}, 22.8977},
        {{50.0000, 2.5000, 0.0000}, {56.0000, -27.0000, -3.0000}, 31.9030},
        {{50.0000, 2.5000, 0.0000}, {58.0000, 24.0000, 15.0000}, 19.4535},
        {{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644},
        {{2.0776, 0.0795, -1.1350}, {0.9033, -0.0636, -0.5514}, 0.9082},
    };
    for (const DifferenceCase& c : cases) EXPECT_NEAR(ciede2000(c.one, c.other), c.difference, 1e-4) << c.difference;
}

// CIE94 against the reference colour `one`: lightness in full, chroma and hue scaled down by
// the reference's chroma.
TEST(Perceptual, Cie94WeighsChromaAndHueByTheReferencesChroma) {
    const DifferenceCase cases[] = {
        {{50, 10, 0}, {50, 10, 0}, 0},
        {{50, 10, 0}, {57, 10, 0}, 7},                                   // lightness alone
        {{50, 10, 0}, {50, 20, 0}, 10 / 1.45},                           // chroma alone
        {{50, 10, 0}, {50, 0, 10}, std::sqrt(200.0) / 1.15},             // hue alone
        {{50, 0, 0}, {53, 4, 0}, 5},                                     // a grey reference
        {{50, 20, 0}, {50, 10, 0}, 10 / 1.9},                            // the other way round
    };
    for (const DifferenceCase& c : cases) EXPECT_NEAR(cie94(c.one, c.other), c.difference, 1e-9) << c.difference;
}


// ---- the colour choice -----------------------------------------------------------------------

Pixel32 rgb(int r, int g, int b) {
    return 0xFF000000u | static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 |
           static_cast<std::uint32_t>(b);
}

Histogram histogram_of(const std::vector<Pixel32>& pixels) {
    Histogram histogram;
    histogram.add_pixels(reinterpret_cast<const std::uint8_t*>(pixels.data()), pixels.size());
    return histogram;
}

std::array<double, 3> shown_levels(Color15 c) {
    return {static_cast<double>(shown_channel(red_of(c))), static_cast<double>(shown_channel(green_of(c))),
            static_cast<double>(shown_channel(blue_of(c)))};
}

double squared(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]);
}

// Of every colour word whose shown squared error from `mean` is within the allowance of the
// least, the one of least CIEDE2000 difference from it: the truest entry there is for one colour.
Color15 truest_entry(const std::array<double, 3>& mean) {
    double least = INFINITY;
    for (std::size_t c = 0; c < COLOR15_VALUES; ++c) least = std::min(least, squared(mean, shown_levels(static_cast<Color15>(c))));
    const Lab lab = lab_of(mean);
    Color15 truest = 0;
    double nearest = INFINITY;
    for (std::size_t c = 0; c < COLOR15_VALUES; ++c) {
        const auto word = static_cast<Color15>(c);
        if (squared(mean, shown_levels(word)) > least * (1 + TRUE_HUE_ALLOWANCE)) continue;
        const double apart = ciede2000(lab, lab_of(shown_levels(word)));
        if (apart < nearest) {
            nearest = apart;
            truest = word;
        }
    }
    return truest;
}

struct TieCase {
    std::array<int, 3> low, high;  // two 24-bit colours of one histogram bin, as many pixels each
};

// Two far clusters, each of two colours of one bin whose mean lies halfway between two shown
// levels (or off halfway, so that one is nearer by far): each gets the truest entry there is
// for its mean, the perceptually nearer of the shown colours that tie.
TEST(TrueHues, AnEntryBetweenTwoShownLevelsTakesThePerceptuallyNearer) {
    const TieCase cases[] = {
        {{130, 188, 208}, {130, 191, 211}},  // blue 209.5 halfway between 206 and 214, green 189.5
        {{100, 28, 200}, {100, 29, 200}},    // green 28.5 halfway between 24 and 33
        {{36, 92, 20}, {37, 95, 20}},        // red 36.5 and green 93.5 off halfway
        {{200, 60, 160}, {203, 60, 163}},    // red 201.5 and blue 161.5
        {{60, 140, 236}, {60, 143, 236}},    // green 141.5, nearer 140
    };
    // With a third colour near the second the picture has more colours than entries: the
    // entries are refined, not the picture's own colours snapped.
    for (const bool refined : {false, true})
    for (const TieCase& c : cases) {
        std::vector<Pixel32> pixels;
        for (int k = 0; k < 50; ++k) {
            pixels.push_back(rgb(c.low[0], c.low[1], c.low[2]));
            pixels.push_back(rgb(c.high[0], c.high[1], c.high[2]));
            pixels.push_back(rgb(255, 255, 255));  // a far second cluster, itself a shown colour
        }
        if (refined) pixels.push_back(rgb(240, 244, 236));
        const std::vector<Color15> chosen = choose_colors(histogram_of(pixels), 2);
        const std::array<double, 3> mean = {(c.low[0] + c.high[0]) / 2.0, (c.low[1] + c.high[1]) / 2.0,
                                            (c.low[2] + c.high[2]) / 2.0};
        const Color15 truest = truest_entry(mean);
        EXPECT_NE(std::find(chosen.begin(), chosen.end(), truest), chosen.end())
            << (refined ? "refined, " : "own colours, ") << "mean " << mean[0] << ' ' << mean[1] << ' ' << mean[2] << ": expected " << red_of(truest) << ' '
            << green_of(truest) << ' ' << blue_of(truest) << ", chose " << red_of(chosen[0]) << ' ' << green_of(chosen[0])
            << ' ' << blue_of(chosen[0]);
    }
}

struct MatteringCase {
    std::array<int, 3> colour;  // a flat colour far from the rest
    int pixels;                 // of it, beside the 12800 of the ramps
    int max_colors;
};

// A grey ramp and a blue one, each spread over many bins close to each other, and one distinct
// flat colour of well under 1% of the pixels: the squared error alone spends its entries on
// the ramps and merges the colour into them; weighted, the colour keeps an entry of its own,
// the one it snaps to.
TEST(ColoursThatMatter, AFlatDistinctColourOfAFewPercentKeepsAnEntry) {
    const MatteringCase cases[] = {
        {{200, 100, 100}, 80, 12}, {{200, 100, 100}, 80, 16}, {{120, 200, 60}, 90, 12},
        {{230, 200, 40}, 70, 16},  {{150, 60, 170}, 100, 10}, {{200, 140, 100}, 75, 14},
    };
    for (const MatteringCase& c : cases) {
        std::vector<Pixel32> pixels;
        for (int k = 0; k < 6400; ++k) {
            const int level = 2 + (k % 64) * 4;  // one colour in each of 64 bins a ramp
            pixels.push_back(rgb(level, level, level));
            pixels.push_back(rgb(level / 4, level / 2, level));
        }
        for (int k = 0; k < c.pixels; ++k) pixels.push_back(rgb(c.colour[0], c.colour[1], c.colour[2]));
        const std::vector<Color15> chosen = choose_colors(histogram_of(pixels), c.max_colors);
        const Color15 own = nearest_shown_color15(rgb(c.colour[0], c.colour[1], c.colour[2]));
        EXPECT_NE(std::find(chosen.begin(), chosen.end(), own), chosen.end())
            << c.colour[0] << ' ' << c.colour[1] << ' ' << c.colour[2] << " at " << c.max_colors << " colours";
    }
}

struct StructureCase {
    std::vector<std::uint64_t> errors, distances;
    std::size_t chosen;
};

// The palette of least distance among those within 2% of the least squared error.
TEST(StructureChoice, TakesTheLeastDistanceWithinTheAllowanceOfTheLeastError) {
    const StructureCase cases[] = {
        {{100}, {7}, 0},
        {{100, 101, 150}, {50, 40, 10}, 1},       // the third is 50% worse: never
        {{100, 102}, {50, 40}, 1},                // 2% exactly is within
        {{100, 103}, {50, 40}, 0},                // 3% is not
        {{110, 100, 101}, {1, 50, 60}, 1},        // the least error wins where it is also nearest
        {{1000, 1019, 1015}, {90, 80, 85}, 1},
        {{101, 100}, {40, 40}, 1},                // equal distances: the less error
        {{100, 100, 100}, {30, 30, 30}, 0},       // all equal: the first
    };
    for (const StructureCase& c : cases)
        EXPECT_EQ(structure_choice(c.errors, c.distances), c.chosen) << c.errors.size() << " candidates, " << c.errors[0];
}

// The word of a picture's own colour: of the words shown nearest it, all of them found over
// every word, the one of least CIEDE2000 difference.
TEST(TrueHues, AnOwnColourTakesThePerceptuallyNearerOfTheWordsShownNearest) {
    const std::array<int, 3> colours[] = {
        {130, 190, 210},  // blue halfway between 206 and 214
        {100, 28, 200},   // no halfway
        {4, 4, 4},        // every channel halfway between 0 and 8
        {210, 243, 12},   // every channel halfway
        {136, 100, 100},  // red halfway between 132 and 140
        {255, 0, 37},     // blue halfway between 33 and 41
        {17, 120, 250},   // none
    };
    for (const auto& c : colours) {
        const std::array<double, 3> levels = {static_cast<double>(c[0]), static_cast<double>(c[1]), static_cast<double>(c[2])};
        double least = INFINITY;
        for (std::size_t w = 0; w < COLOR15_VALUES; ++w) least = std::min(least, squared(levels, shown_levels(static_cast<Color15>(w))));
        Color15 truest = 0;
        double nearest = INFINITY;
        for (std::size_t w = 0; w < COLOR15_VALUES; ++w) {
            const auto word = static_cast<Color15>(w);
            if (squared(levels, shown_levels(word)) > least) continue;
            const double apart = ciede2000(lab_of(levels), lab_of(shown_levels(word)));
            if (apart < nearest) {
                nearest = apart;
                truest = word;
            }
        }
        EXPECT_EQ(truest_shown_color15(rgb(c[0], c[1], c[2])), truest) << c[0] << ' ' << c[1] << ' ' << c[2];
    }
}

}  // namespace
}  // namespace paltex
