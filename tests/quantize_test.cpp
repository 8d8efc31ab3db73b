// Colour reduction: the histogram, the choice of colours, the matcher and the mapping with and
// without dithering, against brute-force searches and a plain median cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "color/quantize.hpp"

namespace paltex {
namespace {

constexpr std::uint32_t OPAQUE = 0xFF000000u;

Pixel32 rgb(int r, int g, int b, std::uint32_t alpha = 0xFF) {
    return alpha << 24 | static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 |
           static_cast<std::uint32_t>(b);
}

// The pixel showing exactly what colour c shows.
Pixel32 shown_pixel(Color15 c) {
    return rgb(shown_channel(red_of(c)), shown_channel(green_of(c)), shown_channel(blue_of(c)));
}

// Rows stored `stride` bytes apart from `top_row` (negative when stored bottom row first).
PixelRows strided_rows(std::uint32_t width, std::uint32_t height, const std::uint8_t* top_row,
                       std::ptrdiff_t stride) {
    return {width, height, [top_row, stride](std::uint32_t y) { return top_row + std::ptrdiff_t{y} * stride; }};
}

// A picture as packed Pixel32 words, top row first.
struct Picture32 {
    std::uint32_t width = 0, height = 0;
    std::vector<Pixel32> pixels;

    Picture32(std::uint32_t w, std::uint32_t h) : width(w), height(h), pixels(std::size_t{w} * h) {}
    Pixel32& at(std::uint32_t x, std::uint32_t y) { return pixels[std::size_t{y} * width + x]; }
    const std::uint8_t* bytes() const { return reinterpret_cast<const std::uint8_t*>(pixels.data()); }
    PixelRows rows() const { return strided_rows(width, height, bytes(), std::ptrdiff_t{width} * 4); }
};

Histogram histogram_of(const Picture32& picture) {
    Histogram histogram;
    histogram.add_pixels(picture.bytes(), picture.pixels.size());
    return histogram;
}

std::vector<std::uint8_t> map(const Picture32& picture, const Matcher& matcher, Dither dither,
                              std::uint8_t transparent_index = 0) {
    std::vector<std::uint8_t> indices(picture.pixels.size(), 0xEE);
    map_pixels(picture.rows(), matcher, dither, transparent_index, indices.data());
    return indices;
}

int squared_error(Pixel32 p, Color15 c) {
    const int dr = static_cast<int>((p >> 16) & 0xFF) - shown_channel(red_of(c));
    const int dg = static_cast<int>((p >> 8) & 0xFF) - shown_channel(green_of(c));
    const int db = static_cast<int>(p & 0xFF) - shown_channel(blue_of(c));
    return dr * dr + dg * dg + db * db;
}

// The first entry from `first` with the least error: what every nearest search must give.
int brute_nearest(std::span<const Color15> palette, int first, Pixel32 p) {
    int best = first;
    for (int i = first; i < static_cast<int>(palette.size()); ++i)
        if (squared_error(p, palette[i]) < squared_error(p, palette[best])) best = i;
    return best;
}

// Total error of the opaque pixels against their nearest entry.
double total_error(const Picture32& picture, std::span<const Color15> palette) {
    double total = 0;
    for (Pixel32 p : picture.pixels)
        if (alpha_of(p) >= ALPHA_THRESHOLD)
            total += squared_error(p, palette[static_cast<std::size_t>(brute_nearest(palette, 0, p))]);
    return total;
}

// ---- fixtures --------------------------------------------------------------------------------

Picture32 gradient(std::uint32_t side) {
    Picture32 picture(side, side);
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x)
            picture.at(x, y) = rgb(static_cast<int>(x * 255 / (side - 1)),
                                   static_cast<int>(y * 255 / (side - 1)),
                                   static_cast<int>((x + y) * 255 / (2 * side - 2)));
    return picture;
}

// Blobs of noisy colour around a few centres, like the regions of a photo.
Picture32 clusters(std::uint32_t side, int centres, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::array<int, 3>> centre(static_cast<std::size_t>(centres));
    for (auto& c : centre)
        for (int& v : c) v = static_cast<int>(random() % 256);
    Picture32 picture(side, side);
    for (Pixel32& p : picture.pixels) {
        const auto& c = centre[random() % centre.size()];
        const auto jitter = [&random](int v) {
            return std::clamp(v + static_cast<int>(random() % 41) - 20, 0, 255);
        };
        p = rgb(jitter(c[0]), jitter(c[1]), jitter(c[2]));
    }
    return picture;
}

// Shaded sprites on a transparent ground.
Picture32 sprite(std::uint32_t side) {
    Picture32 picture(side, side);
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x) {
            const int dx = static_cast<int>(x) - static_cast<int>(side / 2);
            const int dy = static_cast<int>(y) - static_cast<int>(side / 2);
            const int d2 = dx * dx + dy * dy, r2 = static_cast<int>(side * side / 5);
            picture.at(x, y) = d2 > r2 ? rgb(255, 0, 255, 0)
                                       : rgb(200 - 150 * d2 / r2, 90 + (x * 7) % 40, 40 + 100 * d2 / r2);
        }
    return picture;
}

// A median cut on the colours rounded to 5 bits: each box split at the weighted median of its
// longest channel, the box with most pixels first; each entry its box's rounded mean.
std::vector<Color15> rounded_median_cut(const Picture32& picture, int max_colors) {
    struct Item {
        std::array<int, 3> c;
        std::uint64_t count;
    };
    std::vector<std::uint64_t> counts(COLOR15_VALUES, 0);
    bool transparent = false;
    for (Pixel32 p : picture.pixels) {
        if (alpha_of(p) < ALPHA_THRESHOLD) transparent = true;
        else ++counts[to_color15(p)];
    }
    std::vector<Item> items;
    for (std::size_t c = 0; c < COLOR15_VALUES; ++c)
        if (counts[c] > 0) {
            const auto k = static_cast<Color15>(c);
            items.push_back({{red_of(k), green_of(k), blue_of(k)}, counts[c]});
        }
    using Box = std::vector<Item>;
    std::vector<Box> boxes{items};
    const std::size_t wanted = static_cast<std::size_t>(max_colors - (transparent ? 1 : 0));
    while (boxes.size() < wanted) {
        std::size_t pick = boxes.size();
        std::uint64_t most = 0;
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            std::uint64_t n = 0;
            for (const Item& item : boxes[i]) n += item.count;
            if (boxes[i].size() > 1 && n > most) {
                most = n;
                pick = i;
            }
        }
        if (pick == boxes.size()) break;
        Box& box = boxes[pick];
        int axis = 0, widest = -1;
        for (int a = 0; a < 3; ++a) {
            const auto [lo, hi] = std::minmax_element(box.begin(), box.end(), [a](const Item& x, const Item& y) {
                return x.c[a] < y.c[a];
            });
            if (hi->c[a] - lo->c[a] > widest) {
                widest = hi->c[a] - lo->c[a];
                axis = a;
            }
        }
        std::sort(box.begin(), box.end(), [axis](const Item& x, const Item& y) { return x.c[axis] < y.c[axis]; });
        std::uint64_t half = 0, seen = 0;
        for (const Item& item : box) half += item.count;
        half /= 2;
        std::size_t cut = 1;
        for (; cut + 1 < box.size(); ++cut) {
            seen += box[cut - 1].count;
            if (seen >= half) break;
        }
        Box upper(box.begin() + static_cast<std::ptrdiff_t>(cut), box.end());
        box.resize(cut);
        boxes.push_back(std::move(upper));  // after the last use of `box`, which this moves
    }
    std::vector<Color15> palette;
    for (const Box& box : boxes) {
        std::array<double, 3> sum{};
        double n = 0;
        for (const Item& item : box) {
            for (int a = 0; a < 3; ++a) sum[a] += item.c[a] * static_cast<double>(item.count);
            n += static_cast<double>(item.count);
        }
        const auto channel = [&](int a) { return static_cast<int>(std::lround(sum[a] / n)); };
        palette.push_back(static_cast<Color15>(channel(0) | channel(1) << 5 | channel(2) << 10));
    }
    return palette;
}

std::vector<Color15> random_colors(std::mt19937& random, std::size_t count) {
    std::set<Color15> set;
    while (set.size() < count) set.insert(static_cast<Color15>(random() & 0x7FFF));
    std::vector<Color15> colors(set.begin(), set.end());
    std::shuffle(colors.begin(), colors.end(), random);
    return colors;
}

// ---- snapping and the histogram --------------------------------------------------------------

TEST(SnapChannel, GivesTheFiveBitValueShownNearestTheLowerOnATie) {
    for (int quarter = 0; quarter <= 4 * 255; ++quarter) {
        const double value = quarter / 4.0;
        int best = 0;
        for (int v = 1; v < 32; ++v)
            if (std::abs(shown_channel(v) - value) < std::abs(shown_channel(best) - value)) best = v;
        EXPECT_EQ(snap_channel(value), best) << "value " << value;
    }
}

// The nearest shown word of a whole level: no other shown value is nearer, the rounding wins a
// tie, and a widened channel comes back as it was.
TEST(NearestShownChannel, IsTheNearestTheRoundingOnATieAndKeepsWidenedChannels) {
    for (std::uint32_t level = 0; level < 256; ++level) {
        const int got = static_cast<int>(nearest_shown_channel(level));
        const int apart = std::abs(shown_channel(got) - static_cast<int>(level));
        for (int v = 0; v < 32; ++v) {
            const int other = std::abs(shown_channel(v) - static_cast<int>(level));
            EXPECT_GE(other, apart) << "level " << level << ": " << v << " is nearer than " << got;
            if (other == apart && v != got) {
                EXPECT_EQ(got, static_cast<int>(reduce_channel(level))) << "level " << level;
            }
        }
    }
    for (std::uint32_t v = 0; v < 32; ++v) EXPECT_EQ(nearest_shown_channel(widen_channel(v)), v) << v;
    EXPECT_EQ(nearest_shown_channel(248), 30u) << "shown 247, where the rounding gives 31, shown 255";
    EXPECT_EQ(nearest_shown_color15(0xFF84F800u), 0x0010 | 30 << 5) << "red 132 is 16, green 248 is 30, blue 0";
}

TEST(Histogram, KeepsTheMeanOfEachBinAndCountsTransparentPixelsApart) {
    Picture32 picture(6, 1);
    picture.pixels = {rgb(10, 20, 30), rgb(11, 23, 28), rgb(10, 20, 30),  // one 6-bit bin
                      rgb(255, 255, 255, 128),                           // opaque at 128
                      rgb(10, 20, 30, 127), rgb(200, 100, 50, 0)};       // transparent
    const Histogram histogram = histogram_of(picture);
    EXPECT_EQ(histogram.opaque_count(), 4u);
    EXPECT_EQ(histogram.transparent_count(), 2u);
    const std::vector<Histogram::Bin> bins = histogram.bins();
    ASSERT_EQ(bins.size(), 2u);
    EXPECT_EQ(bins[0].count, 3u);
    EXPECT_EQ(bins[0].red, 31u);
    EXPECT_EQ(bins[0].green, 63u);
    EXPECT_EQ(bins[0].blue, 88u);
    EXPECT_EQ(bins[1].count, 1u);
    EXPECT_EQ(bins[1].red, 255u);
}

TEST(Histogram, IsTheSameWhateverTheChunksOrAlignment) {
    const Picture32 picture = clusters(32, 5, 7);
    const Histogram whole = histogram_of(picture);
    // The words at an odd address, a few at a time.
    std::vector<std::uint8_t> shifted(picture.pixels.size() * 4 + 1);
    std::memcpy(shifted.data() + 1, picture.bytes(), picture.pixels.size() * 4);
    Histogram pieces;
    for (std::size_t i = 0; i < picture.pixels.size(); i += 7)
        pieces.add_pixels(shifted.data() + 1 + 4 * i, std::min<std::size_t>(7, picture.pixels.size() - i));
    const auto a = whole.bins(), b = pieces.bins();
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].count, b[i].count);
        EXPECT_EQ(a[i].red, b[i].red);
        EXPECT_EQ(a[i].green, b[i].green);
        EXPECT_EQ(a[i].blue, b[i].blue);
    }
}

// The histogram of `picture` counted in parts after `before`'s pixels, against all of it
// counted in one pass, for several part counts.
void expect_same_in_parts(const Picture32& picture, const Picture32& before) {
    Histogram whole = histogram_of(before);
    whole.add_pixels(picture.bytes(), picture.pixels.size());
    for (const unsigned parts : {1u, 2u, 3u, 7u, 16u}) {
        Histogram counted = histogram_of(before);
        PartRunner runner(parts);
        counted.add_rows(picture.rows(), runner);
        EXPECT_EQ(counted.opaque_count(), whole.opaque_count()) << parts << " parts";
        EXPECT_EQ(counted.transparent_count(), whole.transparent_count()) << parts << " parts";
        const auto a = whole.bins(), b = counted.bins();
        ASSERT_EQ(a.size(), b.size()) << parts << " parts";
        for (std::size_t i = 0; i < a.size(); ++i) {
            ASSERT_EQ(a[i].count, b[i].count) << parts << " parts, bin " << i;
            ASSERT_EQ(a[i].red, b[i].red) << parts << " parts, bin " << i;
            ASSERT_EQ(a[i].green, b[i].green) << parts << " parts, bin " << i;
            ASSERT_EQ(a[i].blue, b[i].blue) << parts << " parts, bin " << i;
        }
    }
}

TEST(Histogram, CountedInPartsIsTheSameAsInOnePass) {
    // Noise over a gradient, a transparent pixel now and then, and a flat band whose one bin
    // gets far more pixels than a narrow cell holds, with every low bit set; and a picture of
    // one colour, whose parts empty their one cell as often as they can. Each added to a
    // histogram that already holds a few pixels (as one of a shared palette's pictures is).
    Picture32 noisy(97, 61);
    std::minstd_rand random(7);
    for (std::uint32_t y = 0; y < noisy.height; ++y)
        for (std::uint32_t x = 0; x < noisy.width; ++x) {
            const auto noise = [&random] { return static_cast<int>(random() % 23); };
            noisy.at(x, y) = (x * 31 + y) % 17 == 0 ? 0x00123456u
                             : y % 20 < 6       ? rgb(0x57, 0x9B, 0xE3)
                                                : rgb((x * 2 + noise()) % 256, (y * 4 + noise()) % 256,
                                                      (x + y + noise()) % 256);
        }
    Picture32 flat(128, 67);
    for (Pixel32& p : flat.pixels) p = rgb(0xFF, 0x03, 0xC7);
    for (const Picture32* picture : {&noisy, &flat}) {
        SCOPED_TRACE(picture == &flat ? "one colour" : "noise");
        expect_same_in_parts(*picture, clusters(16, 3, 5));
    }
}

// ---- choose_colors ---------------------------------------------------------------------------

struct FewColorsCase {
    int max_colors;
    std::size_t distinct;  // opaque colours in the picture
    bool transparent;
    std::size_t expected;  // entries returned
};

class ChooseFewColors : public testing::TestWithParam<FewColorsCase> {};

TEST_P(ChooseFewColors, APictureWithNoMoreColoursThanAllowedKeepsExactlyThem) {
    const FewColorsCase& c = GetParam();
    std::mt19937 random(static_cast<unsigned>(c.max_colors * 1000 + c.distinct));
    const std::vector<Color15> colors = random_colors(random, c.distinct);
    Picture32 picture(64, 64);
    for (std::size_t i = 0; i < picture.pixels.size(); ++i)
        picture.pixels[i] = shown_pixel(colors[(i * 7 + i / 3) % colors.size()]);
    if (c.transparent) picture.pixels[5] = picture.pixels[900] = 0;
    const std::vector<Color15> chosen = choose_colors(histogram_of(picture), c.max_colors);
    ASSERT_EQ(chosen.size(), c.expected);
    if (c.expected == c.distinct) {
        std::vector<Color15> sorted = colors;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(chosen, sorted);
    }
    EXPECT_TRUE(std::is_sorted(chosen.begin(), chosen.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseFewColors,
    testing::Values(FewColorsCase{2, 1, false, 1}, FewColorsCase{2, 2, false, 2},
                    FewColorsCase{16, 9, false, 9}, FewColorsCase{16, 16, false, 16},
                    FewColorsCase{16, 15, true, 15},  // the transparent entry is the 16th
                    FewColorsCase{16, 16, true, 15},  // one too many: 15 opaque are chosen
                    FewColorsCase{256, 256, false, 256}, FewColorsCase{256, 255, true, 255},
                    FewColorsCase{256, 256, true, 255}, FewColorsCase{256, 300, false, 256}));

TEST(ChooseColors, UsesEveryEntryOnAGradient) {
    const Picture32 picture = gradient(64);
    for (int max_colors : {2, 3, 16, 100, 256}) {
        const std::vector<Color15> chosen = choose_colors(histogram_of(picture), max_colors);
        ASSERT_EQ(chosen.size(), static_cast<std::size_t>(max_colors));
        EXPECT_EQ(std::set<Color15>(chosen.begin(), chosen.end()).size(), chosen.size());
        const Matcher matcher(chosen);
        const std::vector<std::uint8_t> indices = map(picture, matcher, Dither::none);
        EXPECT_EQ(std::set<std::uint8_t>(indices.begin(), indices.end()).size(), chosen.size())
            << max_colors << " colours";
    }
}

TEST(ChooseColors, UsesEveryEntryWhenAllColoursShareOneSmallCorner) {
    // Levels 64 to 71 a channel snap to 8 or 9: eight colours in a cube too small to cut.
    Picture32 picture(8, 64);
    for (std::uint32_t i = 0; i < 512; ++i)
        picture.pixels[i] = rgb(64 + static_cast<int>(i % 8), 64 + static_cast<int>(i / 8 % 8),
                                64 + static_cast<int>(i / 64));
    for (int max_colors : {2, 4, 7}) {
        const std::vector<Color15> chosen = choose_colors(histogram_of(picture), max_colors);
        ASSERT_EQ(chosen.size(), static_cast<std::size_t>(max_colors));
        const std::vector<std::uint8_t> indices = map(picture, Matcher(chosen), Dither::none);
        EXPECT_EQ(std::set<std::uint8_t>(indices.begin(), indices.end()).size(), chosen.size());
    }
}

TEST(ChooseColors, IsDeterministic) {
    for (const Picture32& picture : {clusters(64, 40, 3), gradient(48), sprite(40)}) {
        const Histogram histogram = histogram_of(picture);
        for (int max_colors : {5, 64, 256}) {
            const Histogram again = histogram_of(picture);
            EXPECT_EQ(choose_colors(histogram, max_colors), choose_colors(again, max_colors));
        }
    }
}

// Smooth gradients are left out: on those the result lands within a few percent of the median
// cut's, above or below it.
TEST(ChooseColors, IsNeverWorseThanRoundingAndAMedianCut) {
    const Picture32 pictures[] = {clusters(64, 12, 1), clusters(64, 300, 2), clusters(48, 40, 3), sprite(48)};
    for (const Picture32& picture : pictures) {
        SCOPED_TRACE(testing::Message() << "picture " << &picture - pictures);
        for (int max_colors : {4, 16, 64, 256}) {
            const Histogram histogram = histogram_of(picture);
            const std::vector<Color15> ours = choose_colors(histogram, max_colors);
            const std::vector<Color15> reference = rounded_median_cut(picture, max_colors);
            EXPECT_LE(ours.size() + (histogram.transparent_count() > 0 ? 1u : 0u),
                      static_cast<std::size_t>(max_colors));
            EXPECT_LE(total_error(picture, ours), total_error(picture, reference))
                << max_colors << " colours";
        }
    }
}

TEST(ChooseColors, ChoosesTheSameInAnyNumberOfParts) {
    // Enough distinct bins for the passes over them to split: noise over the whole cube.
    Picture32 picture(200, 200);
    std::minstd_rand random(11);
    for (Pixel32& p : picture.pixels) p = rgb(random() % 256, random() % 256, random() % 256);
    const Histogram histogram = histogram_of(picture);
    ASSERT_GT(histogram.bins().size(), 7u * 4096) << "too few bins to split into parts";
    for (const int max_colors : {4, 256}) {
        const std::vector<Color15> one = choose_colors(histogram, max_colors);
        for (const unsigned parts : {3u, 7u}) {
            PartRunner runner(parts);
            EXPECT_EQ(choose_colors(histogram, max_colors, runner), one) << max_colors << " colours, " << parts << " parts";
        }
    }
}

TEST(MapPixels, MapsTheSameInAnyNumberOfParts) {
    Picture32 picture(61, 97);
    std::minstd_rand random(5);
    for (Pixel32& p : picture.pixels) p = random() % 9 == 0 ? 0x00FFFFFFu : rgb(random() % 256, random() % 256, random() % 256);
    const Matcher matcher(choose_colors(histogram_of(picture), 40), 1);
    for (const Dither dither : {Dither::none, Dither::diffusion, Dither::ordered}) {
        const std::vector<std::uint8_t> one = map(picture, matcher, dither, 0);
        for (const unsigned parts : {2u, 5u, 97u, 256u}) {
            std::vector<std::uint8_t> indices(picture.pixels.size(), 0xEE);
            PartRunner runner(parts);
            map_pixels(picture.rows(), matcher, dither, 0, indices.data(), runner);
            EXPECT_EQ(indices, one) << "dither " << static_cast<int>(dither) << ", " << parts << " parts";
        }
    }
}

TEST(ChooseColors, ClampsTheLimitAndGivesNothingForNoOpaquePixel) {
    const Histogram histogram = histogram_of(gradient(32));
    EXPECT_EQ(choose_colors(histogram, 1).size(), 2u);
    EXPECT_EQ(choose_colors(histogram, 1000).size(), 256u);
    Picture32 clear(4, 4);
    for (Pixel32& p : clear.pixels) p = rgb(1, 2, 3, 5);
    EXPECT_TRUE(choose_colors(histogram_of(clear), 16).empty());
    EXPECT_TRUE(choose_colors(Histogram{}, 16).empty());
}

TEST(ChooseColors, TakesEachColourOfAShownPictureAsItsOwnBin) {
    // Colours one 5-bit step apart in every channel stay apart.
    Picture32 picture(32, 1);
    for (std::uint32_t x = 0; x < 32; ++x) {
        const int v = static_cast<int>(x);
        picture.at(x, 0) = shown_pixel(static_cast<Color15>(v | v << 5 | v << 10));
    }
    const std::vector<Color15> chosen = choose_colors(histogram_of(picture), 32);
    ASSERT_EQ(chosen.size(), 32u);
    for (int v = 0; v < 32; ++v) EXPECT_EQ(chosen[static_cast<std::size_t>(v)], v | v << 5 | v << 10);
}

TEST(ChooseColors, MoreColoursLeaveLessErrorAndAShownPictureNone) {
    const Picture32 picture = clusters(32, 8, 9);
    const Histogram histogram = histogram_of(picture);
    EXPECT_GT(total_error(picture, choose_colors(histogram, 4)), total_error(picture, choose_colors(histogram, 64)));
    // A picture of shown colours costs nothing with the colours chosen for it.
    Picture32 exact(3, 1);
    exact.pixels = {shown_pixel(0x1234), shown_pixel(0x7FFF), shown_pixel(0x0421)};
    EXPECT_EQ(total_error(exact, choose_colors(histogram_of(exact), 3)), 0.0);
}

// Pinned colours (--pin): in front, in their order, the others sorted behind them and chosen
// around them, no worse than the pins beside colours chosen without them; the same in parts.
TEST(ChooseColors, KeepsPinnedColoursInFrontAndChoosesTheOthersAroundThem) {
    const Picture32 pictures[] = {clusters(64, 300, 2), sprite(48), gradient(48)};
    for (const Picture32& picture : pictures) {
        const Histogram histogram = histogram_of(picture);
        const std::size_t transparent = histogram.transparent_count() > 0 ? 1 : 0;
        for (const int max_colors : {5, 16, 64}) {
            const std::vector<Color15> unpinned = choose_colors(histogram, max_colors);
            // Black, a pure red few pictures use, and one of the colours chosen without pins.
            const std::vector<Color15> pins = {0x0000, 0x7C00, unpinned[unpinned.size() / 2]};
            const std::string what = "picture " + std::to_string(&picture - pictures) + ", " +
                                     std::to_string(max_colors) + " colours";
            PartRunner one(1);
            const std::vector<Color15> chosen = choose_colors(histogram, max_colors, one, pins);
            ASSERT_GE(chosen.size(), pins.size()) << what;
            EXPECT_LE(chosen.size() + transparent, static_cast<std::size_t>(max_colors)) << what;
            EXPECT_EQ(std::vector<Color15>(chosen.begin(), chosen.begin() + 3), pins) << what;
            EXPECT_TRUE(std::is_sorted(chosen.begin() + 3, chosen.end())) << what;
            EXPECT_EQ(std::set<Color15>(chosen.begin(), chosen.end()).size(), chosen.size()) << what;
            // The pins beside max_colors - 3 colours chosen as if they were not there.
            std::vector<Color15> beside = pins;
            for (const Color15 c : choose_colors(histogram, max_colors - 3)) {
                if (std::find(pins.begin(), pins.end(), c) == pins.end()) beside.push_back(c);
            }
            ASSERT_LE(beside.size(), chosen.size()) << what;
            EXPECT_LE(total_error(picture, chosen), total_error(picture, beside)) << what;
            PartRunner three(3);
            EXPECT_EQ(choose_colors(histogram, max_colors, three, pins), chosen) << what;
        }
    }
    // As many pins as there is room for: just them, even unused.
    const Histogram small = histogram_of(clusters(16, 12, 1));
    PartRunner one(1);
    EXPECT_EQ(choose_colors(small, 2, one, std::vector<Color15>{0x7C00, 0x001F}), (std::vector<Color15>{0x7C00, 0x001F}));
}

// ---- the matcher -----------------------------------------------------------------------------

struct PaletteCase {
    const char* name;
    std::size_t size;
    int first_searchable;
    bool clustered;    // entries crowded in a small corner of the cube
    bool duplicates;   // entries repeated: the lower index must win
};

class MatcherAgreement : public testing::TestWithParam<PaletteCase> {
protected:
    std::vector<Color15> palette() const {
        const PaletteCase& c = GetParam();
        std::mt19937 random(static_cast<unsigned>(c.size * 31 + c.first_searchable));
        std::vector<Color15> entries;
        for (std::size_t i = 0; i < c.size; ++i) {
            Color15 e = static_cast<Color15>(random() & 0x7FFF);
            if (c.clustered) e = static_cast<Color15>(e & 0x1CE7);  // each channel 0..7
            if (c.duplicates && i > 0 && random() % 3 == 0) e = entries[random() % entries.size()];
            entries.push_back(e);
        }
        return entries;
    }
};

// Random colours, the corners of the cube and colours next to the entries' shown colours.
std::vector<Pixel32> probe_colors(std::span<const Color15> palette) {
    std::mt19937 random(99);
    std::vector<Pixel32> probes;
    for (int i = 0; i < 20000; ++i) probes.push_back(OPAQUE | (random() & 0xFFFFFF));
    for (int r : {0, 255})
        for (int g : {0, 255})
            for (int b : {0, 255}) probes.push_back(rgb(r, g, b));
    for (Color15 c : palette) {
        const Pixel32 p = shown_pixel(c);
        for (int d = -3; d <= 3; ++d) {
            const auto nudge = [d](std::uint32_t v) { return static_cast<int>(std::clamp<int>(static_cast<int>(v) + d, 0, 255)); };
            probes.push_back(rgb(nudge((p >> 16) & 0xFF), nudge((p >> 8) & 0xFF), nudge(p & 0xFF)));
        }
    }
    return probes;
}

// The cache of answers fills each small cube from whichever colour meets it first: the probes
// in the other order, one a row, must find the same answers.
TEST_P(MatcherAgreement, MappingIsTheBruteForceAnswerWhateverColourComesFirst) {
    const std::vector<Color15> entries = palette();
    const int first = GetParam().first_searchable;
    std::vector<Pixel32> probes = probe_colors(entries);
    std::reverse(probes.begin(), probes.end());
    Picture32 column(1, static_cast<std::uint32_t>(probes.size()));
    column.pixels = probes;
    const std::vector<std::uint8_t> indices = map(column, Matcher(entries, first), Dither::none);
    for (std::size_t i = 0; i < probes.size(); ++i)
        ASSERT_EQ(indices[i], brute_nearest(entries, first, probes[i])) << std::hex << "pixel " << probes[i];
}

TEST_P(MatcherAgreement, PlainMappingIsTheBruteForceAnswer) {
    const std::vector<Color15> entries = palette();
    const int first = GetParam().first_searchable;
    const std::vector<Pixel32> probes = probe_colors(entries);
    Picture32 picture(static_cast<std::uint32_t>(probes.size()), 1);
    picture.pixels = probes;
    const std::vector<std::uint8_t> indices = map(picture, Matcher(entries, first), Dither::none);
    for (std::size_t i = 0; i < probes.size(); ++i)
        ASSERT_EQ(indices[i], brute_nearest(entries, first, probes[i])) << std::hex << "pixel " << probes[i];
}

// In parts the plain mapping shares one table of cells, each filled by whichever part meets it
// first while the others ask the grid: every answer must still be the brute-force one.
TEST_P(MatcherAgreement, PlainMappingInPartsIsTheBruteForceAnswer) {
    const std::vector<Color15> entries = palette();
    const int first = GetParam().first_searchable;
    const std::vector<Pixel32> probes = probe_colors(entries);
    constexpr std::uint32_t width = 16;  // units of 64 rows: many for the parts to share
    Picture32 picture(width, static_cast<std::uint32_t>(probes.size() / width));
    std::copy_n(probes.begin(), picture.pixels.size(), picture.pixels.begin());
    std::vector<std::uint8_t> indices(picture.pixels.size(), 0xEE);
    PartRunner runner(8);
    map_pixels(picture.rows(), Matcher(entries, first), Dither::none, 0, indices.data(), runner);
    for (std::size_t i = 0; i < picture.pixels.size(); ++i)
        ASSERT_EQ(indices[i], brute_nearest(entries, first, picture.pixels[i])) << std::hex << "pixel " << picture.pixels[i];
}

INSTANTIATE_TEST_SUITE_P(
    Palettes, MatcherAgreement,
    testing::Values(PaletteCase{"one", 1, 0, false, false}, PaletteCase{"two", 2, 0, false, false},
                    PaletteCase{"sixteen", 16, 0, false, false},
                    PaletteCase{"full", 256, 0, false, false},
                    PaletteCase{"full_slot", 256, 1, false, false},
                    PaletteCase{"slot_of_two", 2, 1, false, false},
                    PaletteCase{"crowded", 256, 0, true, false},
                    PaletteCase{"repeats", 200, 1, false, true},
                    PaletteCase{"crowded_repeats", 120, 0, true, true}),
    [](const testing::TestParamInfo<PaletteCase>& param) { return std::string(param.param.name); });

TEST(Matcher, NeverAnswersAnEntryBelowTheFirstSearchable) {
    // Entry 0 is exactly the colour asked for, but it is the transparent entry.
    const std::vector<Color15> palette = {0x0000, 0x7FFF, 0x03E0};
    Picture32 picture(2, 1);
    picture.pixels = {rgb(0, 0, 0), rgb(250, 250, 250)};
    const std::vector<std::uint8_t> indices = map(picture, Matcher(palette, 1), Dither::none, 9);
    EXPECT_EQ(indices[0], 2);  // green is nearer black than white is
    EXPECT_EQ(indices[1], 1);
}

// ---- dithering -------------------------------------------------------------------------------

const Dither ALL_MODES[] = {Dither::none, Dither::diffusion, Dither::ordered};

TEST(Dithering, TransparentPixelsGetTheTransparentIndexAndNoOpaquePixelDoes) {
    Picture32 picture = sprite(40);
    for (std::size_t i = 0; i < picture.pixels.size(); i += 37) picture.pixels[i] = rgb(9, 9, 9, 127);
    std::vector<Color15> palette = {0x7C1F};  // entry 0: transparent, a colour close to the sprite
    const std::vector<Color15> chosen = choose_colors(histogram_of(picture), 8);
    palette.insert(palette.end(), chosen.begin(), chosen.end());
    const Matcher matcher(palette, 1);
    for (Dither dither : ALL_MODES) {
        const std::vector<std::uint8_t> indices = map(picture, matcher, dither, 0);
        for (std::size_t i = 0; i < indices.size(); ++i) {
            if (alpha_of(picture.pixels[i]) < ALPHA_THRESHOLD) {
                ASSERT_EQ(indices[i], 0) << i;
            } else {
                ASSERT_NE(indices[i], 0) << i;
            }
        }
    }
}

TEST(Dithering, TheColourOfATransparentPixelPlaysNoPart) {
    Picture32 a = gradient(48);
    std::mt19937 random(5);
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
        if (random() % 4 == 0) a.pixels[i] = 0;
    Picture32 b = a;
    for (Pixel32& p : b.pixels)
        if (p == 0) p = random() & 0x7FFFFFFF;  // any colour, alpha below 128
    const std::vector<Color15> palette = choose_colors(histogram_of(a), 12);
    const Matcher matcher(palette);
    for (Dither dither : ALL_MODES) EXPECT_EQ(map(a, matcher, dither, 200), map(b, matcher, dither, 200));
}

TEST(Dithering, DiffusedErrorDoesNotCrossATransparentPixel) {
    // Grey between black and white: the error carried along the row decides each index.
    const std::vector<Color15> palette = {0x0000, 0x7FFF};
    const Matcher matcher(palette);
    const Pixel32 grey = rgb(90, 90, 90);
    constexpr std::uint32_t run = 10;
    Picture32 alone(run, 1), split(2 * run + 1, 1), joined(2 * run + 1, 1);
    std::fill(alone.pixels.begin(), alone.pixels.end(), grey);
    std::fill(split.pixels.begin(), split.pixels.end(), grey);
    std::fill(joined.pixels.begin(), joined.pixels.end(), grey);
    split.at(run, 0) = 0;
    const std::vector<std::uint8_t> first = map(alone, matcher, Dither::diffusion);
    const std::vector<std::uint8_t> with_gap = map(split, matcher, Dither::diffusion);
    const std::vector<std::uint8_t> without_gap = map(joined, matcher, Dither::diffusion);
    const std::vector<std::uint8_t> after_gap(with_gap.begin() + run + 1, with_gap.end());
    const std::vector<std::uint8_t> after_opaque(without_gap.begin() + run + 1, without_gap.end());
    EXPECT_EQ(after_gap, first);       // starts afresh behind the transparent pixel
    EXPECT_NE(after_opaque, first);    // where an opaque pixel passes its error on
}

// The mean shown level of a flat grey picture mapped to black and white.
double flat_mean(int level, Dither dither) {
    const std::vector<Color15> palette = {0x0000, 0x7FFF};
    Picture32 picture(32, 32);
    std::fill(picture.pixels.begin(), picture.pixels.end(), rgb(level, level, level));
    const std::vector<std::uint8_t> indices = map(picture, Matcher(palette), dither);
    return 255.0 * static_cast<double>(std::count(indices.begin(), indices.end(), 1)) /
           static_cast<double>(indices.size());
}

TEST(Dithering, DiffusionMixesAFlatAreaBetweenFarEntriesUnlessItIsNearOne) {
    // The error passed on is damped to 3/4, so a flat area carries at most four times its
    // own error: within an eighth of the way to its nearest entry it stays there, flat.
    // Further, it is mixed; from a quarter of the way on, its mean is nearer its colour than
    // half way from the entry.
    const struct {
        int level;
        bool mixed, near_its_colour;
    } cases[] = {{20, false, false}, {30, false, false}, {40, true, false}, {64, true, true}, {90, true, true},
                 {128, true, true}, {170, true, true}, {200, true, true}, {215, true, false}, {225, false, false},
                 {240, false, false}};
    for (const auto& c : cases) {
        const double nearest = c.level < 128 ? 0 : 255;
        const double mean = flat_mean(c.level, Dither::diffusion);
        EXPECT_EQ(mean != nearest, c.mixed) << c.level;
        EXPECT_LT(std::abs(mean - c.level), std::abs(nearest - c.level) / (c.near_its_colour ? 2 : 1) + 0.5) << c.level;
    }
}

TEST(Dithering, OrderedBringsAFlatAreaNearerItsColourThanItsNearestEntry) {
    // Half way between black and white: half of each. Elsewhere the mix is smaller, the mean
    // between the colour and its nearest entry (never further from it than no dithering).
    EXPECT_NEAR(flat_mean(128, Dither::ordered), 128, 4.0);
    for (int level : {30, 90, 110, 150, 200}) {
        const double nearest = level < 128 ? 0 : 255;
        const double mean = flat_mean(level, Dither::ordered);
        EXPECT_LE(std::abs(mean - level), std::abs(nearest - level)) << level;
        EXPECT_LE(std::abs(mean - nearest), std::abs(nearest - level)) << level;
    }
    EXPECT_NE(flat_mean(110, Dither::ordered), 0.0) << "a colour near the middle is mixed";
}

TEST(Dithering, DiffusionLeavesAFlatAreaFlatWhereThePaletteIsDense) {
    // The eight colours of 5-bit levels 10 and 11 on each channel (shown 82 and 90): a palette
    // as dense as the levels. A flat area between them takes its nearest entry, without the
    // noise of mixing in its neighbours; so does one whose colour varies by a level or two.
    std::vector<Color15> palette;
    for (int r = 10; r <= 11; ++r)
        for (int g = 10; g <= 11; ++g)
            for (int b = 10; b <= 11; ++b) palette.push_back(static_cast<Color15>(r << 10 | g << 5 | b));
    const Matcher matcher(palette);
    const struct {
        Pixel32 colour;
        int wobble;  // levels added to every channel of every other pixel
    } cases[] = {{rgb(85, 85, 85), 0}, {rgb(87, 84, 88), 0}, {rgb(84, 87, 85), 1}};
    for (const auto& c : cases) {
        Picture32 picture(24, 24);
        for (std::size_t i = 0; i < picture.pixels.size(); ++i)
            picture.pixels[i] = c.colour + (i % 2 == 1 ? 0x010101u * static_cast<std::uint32_t>(c.wobble) : 0);
        const std::vector<std::uint8_t> plain = map(picture, matcher, Dither::none);
        EXPECT_EQ(map(picture, matcher, Dither::diffusion), plain) << std::hex << c.colour;
    }
}

TEST(Dithering, DiffusedErrorIsCapped) {
    // Greys at every other 5-bit level up to 132, a flat ground at 66 (an entry), one white
    // pixel the palette is 123 levels short of. Its error, uncapped, would move the ground
    // diagonally below it (3/16 of it, damped) to the next grey; capped, nothing else moves.
    std::vector<Color15> palette;
    for (int v = 0; v <= 16; v += 2) palette.push_back(static_cast<Color15>(v << 10 | v << 5 | v));
    const Matcher matcher(palette);
    Picture32 picture(9, 9);
    std::fill(picture.pixels.begin(), picture.pixels.end(), rgb(66, 66, 66));
    picture.at(4, 4) = rgb(255, 255, 255);
    const std::vector<std::uint8_t> indices = map(picture, matcher, Dither::diffusion);
    for (std::size_t i = 0; i < indices.size(); ++i) ASSERT_EQ(indices[i], i == 4 * 9 + 4 ? 8 : 4) << i;
}

// The squared error of a picture's 3x3 box blur against the blur of what `indices` show, the
// windows clamped at the edges.
double blurred_error(const Picture32& picture, std::span<const Color15> palette, const std::vector<std::uint8_t>& indices) {
    double total = 0;
    for (std::uint32_t y = 0; y < picture.height; ++y)
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            int difference[3] = {};
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const auto at = [](std::uint32_t v, int d, std::uint32_t n) {
                        return static_cast<std::uint32_t>(std::clamp(static_cast<int>(v) + d, 0, static_cast<int>(n) - 1));
                    };
                    const std::size_t i = std::size_t{at(y, dy, picture.height)} * picture.width + at(x, dx, picture.width);
                    const Pixel32 p = picture.pixels[i];
                    const Pixel32 shown = shown_pixel(palette[indices[i]]);
                    for (int k = 0; k < 3; ++k)
                        difference[k] += static_cast<int>((p >> (16 - 8 * k)) & 0xFF) - static_cast<int>((shown >> (16 - 8 * k)) & 0xFF);
                }
            for (int k = 0; k < 3; ++k) total += static_cast<double>(difference[k]) * difference[k];
        }
    return total;
}

TEST(Dithering, OrderedIsNoWorseThanNoneAfterABlurOnSparseStars) {
    // Where a pixel's neighbours differ from it, nothing averages its dithered error away:
    // sparse stars on a dark ground. Thresholds spread over the palette's spacing, whatever
    // the colour's place between its entries, left it worse than no dithering.
    Picture32 stars(48, 32);
    std::mt19937 random(23);
    for (std::uint32_t y = 0; y < stars.height; ++y)
        for (std::uint32_t x = 0; x < stars.width; ++x) stars.at(x, y) = rgb(6, 7, 20 + static_cast<int>((x + y) / 16));
    for (int k = 0; k < 40; ++k) {
        const int v = 60 + static_cast<int>(random() % 190);
        stars.at(static_cast<std::uint32_t>(random() % stars.width), static_cast<std::uint32_t>(random() % stars.height)) =
            rgb(v, v, std::min(255, v + 20));
    }
    const std::vector<Color15> palette = choose_colors(histogram_of(stars), 16);
    const Matcher matcher(palette);
    const double none = blurred_error(stars, palette, map(stars, matcher, Dither::none));
    EXPECT_LE(blurred_error(stars, palette, map(stars, matcher, Dither::ordered)), none);
}

// Black, the grey of 5-bit level 16 (shown 132) and white: half way between black and the grey
// is 66.
const std::vector<Color15> BLACK_GREY_WHITE = {0x0000, 16 << 10 | 16 << 5 | 16, 0x7FFF};

TEST(Dithering, OrderedGivesALighterColourTheGreyWhereverADarkerOneTakesIt) {
    // 64 is nearest black and 68 nearest the grey, each 64 levels short of its other entry.
    // Both mix, and the grey's places for 64 are among those for 68: one pattern runs through
    // half way, so a mix of the two colours still follows it.
    const Matcher matcher(BLACK_GREY_WHITE);
    Picture32 below(16, 16), above(16, 16);
    std::fill(below.pixels.begin(), below.pixels.end(), rgb(64, 64, 64));
    std::fill(above.pixels.begin(), above.pixels.end(), rgb(68, 68, 68));
    const std::vector<std::uint8_t> darker = map(below, matcher, Dither::ordered);
    const std::vector<std::uint8_t> lighter = map(above, matcher, Dither::ordered);
    EXPECT_EQ(std::set<std::uint8_t>(darker.begin(), darker.end()), (std::set<std::uint8_t>{0, 1}));
    EXPECT_EQ(std::set<std::uint8_t>(lighter.begin(), lighter.end()), (std::set<std::uint8_t>{0, 1}));
    for (std::size_t i = 0; i < darker.size(); ++i)
        if (darker[i] == 1) {
            ASSERT_EQ(lighter[i], 1) << i;
        }
}

TEST(Dithering, OrderedIsNoWorseThanNoneAfterABlurOnGrainAroundHalfWay) {
    // Grain: each pixel 64 or 68 at random, each nearly half way between black and the grey.
    // Without dithering the grain shows as black and grey at random; with ordered dithering it
    // follows the matrix. When the side a colour fell on decided which half of the matrix it
    // took, the two halves met at random and the blurred error came out above no dithering's.
    const Matcher matcher(BLACK_GREY_WHITE);
    for (const unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        Picture32 grain(16, 16);
        std::mt19937 random(seed);
        for (Pixel32& p : grain.pixels) p = random() % 2 == 0 ? rgb(64, 64, 64) : rgb(68, 68, 68);
        const double none = blurred_error(grain, BLACK_GREY_WHITE, map(grain, matcher, Dither::none));
        EXPECT_LE(blurred_error(grain, BLACK_GREY_WHITE, map(grain, matcher, Dither::ordered)), none) << seed;
    }
}

// A black hairline a pixel wide across white, rising `rise` pixels over `run`, antialiased from
// 4 x 4 samples a pixel: its edge pixels are greys of every coverage, each beside black or white.
Picture32 hairline(std::uint32_t side, int rise, int run) {
    Picture32 picture(side, side);
    constexpr int SAMPLES = 4;
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x) {
            int covered = 0;
            for (int sy = 0; sy < SAMPLES; ++sy)
                for (int sx = 0; sx < SAMPLES; ++sx) {
                    const double px = x + (sx + 0.5) / SAMPLES, py = y + (sy + 0.5) / SAMPLES;
                    covered += std::abs(py - side / 2.0 - (px - side / 2.0) * rise / run) < 0.5;
                }
            const int v = 255 - 255 * covered / (SAMPLES * SAMPLES);
            picture.at(x, y) = rgb(v, v, v);
        }
    return picture;
}

TEST(Dithering, OrderedMixesCalmAreasAndLeavesLoneEdgePixels) {
    // A grey of an antialiased edge sits between two entries like a flat area of that grey,
    // but its neighbours are black and white: mixed, nothing around it averages its new error
    // away. With a share chosen from the colour alone, these hairlines came out worse than no
    // dithering after a blur (up to 7.6 times its error at 3/5); the neighbourhood leaves them
    // as no dithering has them. A ramp between the same entries, each pixel's neighbours near
    // it, is still mixed and nearer.
    const Matcher matcher(BLACK_GREY_WHITE);
    const struct {
        int rise, run;
    } slopes[] = {{0, 1}, {1, 7}, {3, 5}, {5, 7}, {3, 4}, {1, 1}, {6, 5}, {7, 2}};
    for (const auto& slope : slopes) {
        const Picture32 line = hairline(32, slope.rise, slope.run);
        const double none = blurred_error(line, BLACK_GREY_WHITE, map(line, matcher, Dither::none));
        EXPECT_LE(blurred_error(line, BLACK_GREY_WHITE, map(line, matcher, Dither::ordered)), none)
            << slope.rise << "/" << slope.run;
    }
    Picture32 ramp(64, 8);
    for (std::uint32_t y = 0; y < ramp.height; ++y)
        for (std::uint32_t x = 0; x < ramp.width; ++x) {
            const int v = static_cast<int>(2 * x);
            ramp.at(x, y) = rgb(v, v, v);
        }
    const std::vector<std::uint8_t> plain = map(ramp, matcher, Dither::none);
    const std::vector<std::uint8_t> mixed = map(ramp, matcher, Dither::ordered);
    EXPECT_NE(mixed, plain);
    EXPECT_LT(blurred_error(ramp, BLACK_GREY_WHITE, mixed), blurred_error(ramp, BLACK_GREY_WHITE, plain));
}

// Maps with smooth areas dithered between the 5-bit levels (map_pixels' `levels`), in one part
// or in `parts`.
std::vector<std::uint8_t> map_levels(const Picture32& picture, const Matcher& matcher, Dither dither,
                                     unsigned parts = 1) {
    std::vector<std::uint8_t> indices(picture.pixels.size(), 0xEE);
    PartRunner runner(parts);
    map_pixels(picture.rows(), matcher, dither, 0, indices.data(), runner, true);
    return indices;
}

// A palette of every 5-bit level of red from 4 to 27 beside green 10 and blue 20, and of every
// grey level from 6 to 25: as dense as the levels, along a red ramp and a grey one.
std::vector<Color15> level_palette() {
    std::vector<Color15> palette;
    for (int r = 4; r <= 27; ++r) palette.push_back(static_cast<Color15>(r | 10 << 5 | 20 << 10));
    for (int v = 6; v <= 25; ++v) palette.push_back(static_cast<Color15>(v | v << 5 | v << 10));
    return palette;
}

// Smooth ramps whose 8-bit colours fall between the levels: a red one along the rows, a grey
// one slanted across rows and columns; each rises by about a quarter of a 5-bit level in 8
// pixels.
Picture32 smooth_ramp_picture(bool grey) {
    Picture32 picture(160, 40);
    for (std::uint32_t y = 0; y < picture.height; ++y)
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            if (grey) {
                const int v = 60 + static_cast<int>((x + 2 * y) / 6);
                picture.at(x, y) = rgb(v, v, v);
            } else {
                picture.at(x, y) = rgb(40 + static_cast<int>(x / 4), shown_channel(10), shown_channel(20));
            }
        }
    return picture;
}

// The largest difference, over blocks of 8 x 8 pixels, between the mean of the picture's
// channels and the mean of what the indices show there.
double worst_block_error(const Picture32& picture, std::span<const Color15> palette,
                         const std::vector<std::uint8_t>& indices) {
    double worst = 0;
    for (std::uint32_t by = 0; by + 8 <= picture.height; by += 8)
        for (std::uint32_t bx = 0; bx + 8 <= picture.width; bx += 8) {
            for (int k = 0; k < 3; ++k) {
                double difference = 0;
                for (std::uint32_t y = by; y < by + 8; ++y)
                    for (std::uint32_t x = bx; x < bx + 8; ++x) {
                        const std::size_t i = std::size_t{y} * picture.width + x;
                        const Color15 c = palette[indices[i]];
                        const int shown = shown_channel(k == 0 ? red_of(c) : k == 1 ? green_of(c) : blue_of(c));
                        difference += static_cast<int>((picture.pixels[i] >> (16 - 8 * k)) & 0xFF) - shown;
                    }
                worst = std::max(worst, std::abs(difference) / 64);
            }
        }
    return worst;
}

TEST(Dithering, LevelsSpreadASmoothRampBetweenTheFiveBitLevels) {
    // Undithered, and dithered without `levels` (the palette being dense), the ramps band: some
    // 8x8 block's mean lies more than 2 of 8-bit from the original's. With `levels`, each
    // block's mean follows the ramp within 1.5, in diffusion and ordered alike, and in any
    // number of parts the same.
    const std::vector<Color15> palette = level_palette();
    const Matcher matcher(palette);
    const struct {
        bool grey;
        Dither dither;
    } cases[] = {{false, Dither::diffusion}, {false, Dither::ordered}, {true, Dither::diffusion}, {true, Dither::ordered}};
    for (const auto& c : cases) {
        const Picture32 ramp = smooth_ramp_picture(c.grey);
        const std::string what = std::string(c.grey ? "grey" : "red") + ", dither " + std::to_string(static_cast<int>(c.dither));
        EXPECT_GT(worst_block_error(ramp, palette, map(ramp, matcher, Dither::none)), 2.0) << what;
        EXPECT_GT(worst_block_error(ramp, palette, map(ramp, matcher, c.dither)), 2.0) << what;
        const std::vector<std::uint8_t> levels = map_levels(ramp, matcher, c.dither);
        EXPECT_LT(worst_block_error(ramp, palette, levels), 1.5) << what;
        EXPECT_EQ(map_levels(ramp, matcher, c.dither, 3), levels) << what;
    }
}

TEST(Dithering, LevelsLeaveEdgesAndExactColoursAsTheyAre) {
    // A palette as dense as the levels: flat blocks of its own colours keep their entries, which
    // a move of half a level would tie with the next level's.
    const std::vector<Color15> dense = level_palette();
    Picture32 blocks(64, 24);
    std::vector<std::uint8_t> own;
    for (std::uint32_t y = 0; y < blocks.height; ++y)
        for (std::uint32_t x = 0; x < blocks.width; ++x) {
            own.push_back(static_cast<std::uint8_t>((x / 8 + 5 * (y / 8)) % dense.size()));
            blocks.at(x, y) = shown_pixel(dense[own.back()]);
        }
    for (const Dither dither : {Dither::diffusion, Dither::ordered}) {
        EXPECT_EQ(map_levels(blocks, Matcher(dense), dither), own) << "dither " << static_cast<int>(dither);
    }
    // Antialiased hairlines (every pixel of a mixed colour beside black or white) and pictures
    // of the palette's own colours map as without `levels`.
    const Matcher matcher(BLACK_GREY_WHITE);
    std::vector<Picture32> pictures;
    for (const auto& [rise, run] : {std::pair{0, 1}, {1, 7}, {3, 5}, {7, 2}}) pictures.push_back(hairline(32, rise, run));
    Picture32 exact(24, 20);
    for (std::size_t i = 0; i < exact.pixels.size(); ++i)
        exact.pixels[i] = shown_pixel(BLACK_GREY_WHITE[(i / 5 + i / 24) % 3]);
    pictures.push_back(exact);
    for (std::size_t k = 0; k < pictures.size(); ++k) {
        for (const Dither dither : {Dither::diffusion, Dither::ordered}) {
            EXPECT_EQ(map_levels(pictures[k], matcher, dither), map(pictures[k], matcher, dither))
                << "picture " << k << ", dither " << static_cast<int>(dither);
        }
    }
}

TEST(Dithering, ColoursThePaletteShowsExactlyAreMappedToThemselves) {
    std::mt19937 random(11);
    const std::vector<Color15> palette = random_colors(random, 40);
    Picture32 picture(50, 30);
    std::vector<std::uint8_t> expected(picture.pixels.size());
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
        expected[i] = static_cast<std::uint8_t>(random() % palette.size());
        picture.pixels[i] = shown_pixel(palette[expected[i]]);
    }
    const Matcher matcher(palette);
    EXPECT_EQ(map(picture, matcher, Dither::none), expected);
    EXPECT_EQ(map(picture, matcher, Dither::diffusion), expected);
    EXPECT_EQ(map(picture, matcher, Dither::ordered), expected) << "no threshold moves a colour the palette holds";
}

TEST(Dithering, OrderedDependsOnlyOnPositionAndTheColoursAround) {
    const Picture32 frame = clusters(40, 6, 21);
    Picture32 next = frame;  // the next frame of an animation: some pixels changed
    std::mt19937 random(8);
    std::vector<bool> changed(frame.pixels.size());
    for (std::size_t i = 0; i < next.pixels.size(); ++i)
        if (random() % 8 == 0) {
            next.pixels[i] = OPAQUE | (random() & 0xFFFFFF);
            changed[i] = true;
        }
    const std::vector<Color15> palette = choose_colors(histogram_of(frame), 6);
    const Matcher matcher(palette);
    const std::vector<std::uint8_t> a = map(frame, matcher, Dither::ordered);
    const std::vector<std::uint8_t> b = map(next, matcher, Dither::ordered);
    // A pixel's index follows its position, its colour and its four neighbours' colours.
    const auto touched = [&](std::uint32_t x, std::uint32_t y) {
        const auto at = [&](std::uint32_t u, std::uint32_t v) { return changed[std::size_t{v} * frame.width + u]; };
        return at(x, y) || (x > 0 && at(x - 1, y)) || (x + 1 < frame.width && at(x + 1, y)) || (y > 0 && at(x, y - 1)) ||
               (y + 1 < frame.height && at(x, y + 1));
    };
    std::size_t kept = 0;
    for (std::uint32_t y = 0; y < frame.height; ++y)
        for (std::uint32_t x = 0; x < frame.width; ++x)
            if (!touched(x, y)) {
                ASSERT_EQ(a[std::size_t{y} * frame.width + x], b[std::size_t{y} * frame.width + x]) << x << "," << y;
                ++kept;
            }
    EXPECT_GT(kept, frame.pixels.size() / 3);

    // A flat area repeats every 8 pixels either way, and does vary within them: one half way
    // between the two nearest entries, which no other entry is nearer.
    const auto shown = [&palette](std::size_t i) {
        const Color15 c = palette[i];
        return std::array<int, 3>{shown_channel(red_of(c)), shown_channel(green_of(c)), shown_channel(blue_of(c))};
    };
    const auto apart = [&shown](std::size_t i, std::size_t j) {
        int sum = 0;
        for (int k = 0; k < 3; ++k) sum += (shown(i)[k] - shown(j)[k]) * (shown(i)[k] - shown(j)[k]);
        return sum;
    };
    std::size_t p = 0, q = 1;
    for (std::size_t i = 0; i < palette.size(); ++i)
        for (std::size_t j = i + 1; j < palette.size(); ++j)
            if (apart(i, j) < apart(p, q)) {
                p = i;
                q = j;
            }
    Picture32 flat(24, 24);
    std::fill(flat.pixels.begin(), flat.pixels.end(),
              rgb((shown(p)[0] + shown(q)[0]) / 2, (shown(p)[1] + shown(q)[1]) / 2, (shown(p)[2] + shown(q)[2]) / 2));
    const std::vector<std::uint8_t> f = map(flat, matcher, Dither::ordered);
    EXPECT_GT(std::set<std::uint8_t>(f.begin(), f.end()).size(), 1u);
    for (std::uint32_t y = 0; y + 8 < 24; ++y)
        for (std::uint32_t x = 0; x + 8 < 24; ++x) {
            ASSERT_EQ(f[y * 24 + x], f[y * 24 + x + 8]);
            ASSERT_EQ(f[y * 24 + x], f[(y + 8) * 24 + x]);
        }
}

TEST(Dithering, OrderedIsTheSameWithAPaletteFilledUpWithRepeats) {
    // A palette taken from a file: its colours, then entry 1 again and again up to 256.
    const std::vector<Color15> palette = {0x0000, 0x0000, 0x7FFF, 0x03E0};
    std::vector<Color15> filled = palette;
    filled.resize(256, palette[1]);
    const Picture32 picture = gradient(40);
    EXPECT_EQ(map(picture, Matcher(filled, 1), Dither::ordered), map(picture, Matcher(palette, 1), Dither::ordered));
}

TEST(Dithering, DiffusionWalksAlternateRowsRightToLeft) {
    // 8 x 4, smooth enough for the whole error to pass: red rises to the right, blue falls
    // downwards, green a little higher on the left half of the bottom rows; mapped to black,
    // white, red and blue. A walk left to right on every row carries the error the other way
    // on rows 1 and 3 and gives other indices there.
    Picture32 picture(8, 4);
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 8; ++x)
            picture.at(x, y) = rgb(static_cast<int>(100 + x * 4), y >= 2 && x < 4 ? 50 : 44, static_cast<int>(130 - y * 6));
    const std::vector<Color15> palette = {0x0000, 0x7FFF, 0x001F, 0x7C00};
    const std::vector<std::uint8_t> expected = {
        3, 2, 3, 2, 3, 2, 3, 2,  //
        2, 3, 0, 3, 2, 3, 2, 3,  //
        3, 2, 1, 0, 3, 2, 3, 2,  //
        2, 3, 0, 3, 2, 0, 1, 0,
    };
    EXPECT_EQ(map(picture, Matcher(palette), Dither::diffusion), expected);
}

TEST(Dithering, RowsStoredBottomFirstGiveTheSameIndices) {
    const Picture32 picture = clusters(20, 9, 4);
    // The same rows stored bottom row first, read through a negative stride.
    std::vector<Pixel32> flipped(picture.pixels.size());
    for (std::uint32_t y = 0; y < picture.height; ++y)
        std::copy_n(picture.pixels.begin() + std::ptrdiff_t{y} * picture.width, picture.width,
                    flipped.begin() + std::ptrdiff_t{picture.height - 1 - y} * picture.width);
    const auto* bottom = reinterpret_cast<const std::uint8_t*>(flipped.data());
    const PixelRows rows = strided_rows(picture.width, picture.height,
                                        bottom + std::ptrdiff_t{picture.height - 1} * picture.width * 4,
                                        -std::ptrdiff_t{picture.width} * 4);
    const Matcher matcher(choose_colors(histogram_of(picture), 7));
    for (Dither dither : ALL_MODES) {
        std::vector<std::uint8_t> indices(picture.pixels.size());
        map_pixels(rows, matcher, dither, 0, indices.data());
        EXPECT_EQ(indices, map(picture, matcher, dither));
    }
}

}  // namespace
}  // namespace paltex
