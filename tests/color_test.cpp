#include "color/color.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "color/distance.hpp"

namespace paltex {
namespace {

struct ReductionCase {
    Pixel32 pixel;
    Color15 expected;
};

class ToColor15 : public ::testing::TestWithParam<ReductionCase> {};

TEST_P(ToColor15, ReducesEachChannelByRounding) {
    EXPECT_EQ(to_color15(GetParam().pixel), GetParam().expected)
        << std::hex << "pixel 0x" << GetParam().pixel;
}

INSTANTIATE_TEST_SUITE_P(
    Pixels, ToColor15,
    ::testing::Values(ReductionCase{0xFFFFFFFF, 0x7FFF}, ReductionCase{0x00000000, 0x0000},
                      ReductionCase{0xFFFF0000, 0x001F},  // red in the low bits
                      ReductionCase{0xFF00FF00, 0x03E0}, ReductionCase{0xFF0000FF, 0x7C00},
                      ReductionCase{0x12345678, 0x3D67},  // alpha ignored
                      ReductionCase{0xFF030303, 0x0000}, ReductionCase{0xFF040404, 0x0421},
                      ReductionCase{0xFF080808, 0x0421}, ReductionCase{0xFF0B0B0B, 0x0421},
                      ReductionCase{0xFF0C0C0C, 0x0842}, ReductionCase{0xFFFBFBFB, 0x7FFF},
                      ReductionCase{0xFFFCFCFC, 0x7FFF}, ReductionCase{0x00F30000, 0x001E},
                      ReductionCase{0x00F40000, 0x001F}));

// The metrics of distance.hpp, each on the values it is used with: ChannelSum on the 5-bit
// channels of two colour words, ShownSquared on the 8-bit levels shown for them.
struct DistanceCase {
    Color15 a;
    Color15 b;
    int channel_sum;
    int shown_squared;
};

class ColorDistance : public ::testing::TestWithParam<DistanceCase> {};

int channel_sum(Color15 a, Color15 b) {
    return distance<ChannelSum>(red_of(a), green_of(a), blue_of(a), red_of(b), green_of(b), blue_of(b));
}

int shown_squared(Color15 a, Color15 b) {
    const auto shown = [](Color15 c) {
        return std::array<int, 3>{shown_channel(red_of(c)), shown_channel(green_of(c)), shown_channel(blue_of(c))};
    };
    return distance<ShownSquared>(shown(a), shown(b));
}

TEST_P(ColorDistance, SumsTheChannelTermsBothWays) {
    const DistanceCase& c = GetParam();
    EXPECT_EQ(channel_sum(c.a, c.b), c.channel_sum);
    EXPECT_EQ(channel_sum(c.b, c.a), c.channel_sum);
    EXPECT_EQ(shown_squared(c.a, c.b), c.shown_squared);
    EXPECT_EQ(shown_squared(c.b, c.a), c.shown_squared);
}

// The byte form the palette lookups vectorise gives what int gives, at the largest distance.
TEST(ColorDistance, ChannelSumInBytesIsTheSumInInts) {
    const std::uint8_t zero = 0, top = 31, mid = 15;
    EXPECT_EQ(distance<ChannelSum>(zero, top, mid, top, zero, mid), 62);
    EXPECT_EQ(distance<ChannelSum>(top, top, top, zero, zero, zero), 93);
    EXPECT_EQ(distance<ChannelSum>(zero, zero, zero, top, top, top), 93);
}

INSTANTIATE_TEST_SUITE_P(Pairs, ColorDistance,
                         ::testing::Values(DistanceCase{0x7FFF, 0x0000, 93, 3 * 255 * 255},
                                           // red 31 against blue 31
                                           DistanceCase{0x001F, 0x7C00, 62, 2 * 255 * 255},
                                           DistanceCase{0x3DEF, 0x3DEF, 0, 0},
                                           // 15 in each channel: shown as 123
                                           DistanceCase{0x3DEF, 0x0000, 45, 3 * 123 * 123},
                                           DistanceCase{0x3DEF, 0x7FFF, 48, 3 * 132 * 132},
                                           // red 1 against blue 1: shown as 8
                                           DistanceCase{0x0001, 0x0400, 2, 2 * 8 * 8},
                                           // red 3 against green 2: shown as 24 and 16
                                           DistanceCase{0x0003, 0x0040, 5, 24 * 24 + 16 * 16},
                                           // bit 15 is not part of any channel
                                           DistanceCase{0x8000, 0x0000, 0, 0}));

}  // namespace
}  // namespace paltex

namespace paltex {
namespace {

TEST(ToColor15Block, AgreesWithToColor15ForEveryColourAndMarksTransparency) {
    // Every 24-bit colour, opaque and transparent, at an odd address, with and without the slot.
    std::vector<std::uint8_t> words(4 * 256 + 1);
    Color15 colors[256];
    for (const bool slot : {false, true}) {
        for (const std::uint32_t alpha : {0xFFu, 0x80u, 0x7Fu, 0x00u}) {
            for (std::uint32_t high = 0; high < (1u << 16); ++high) {
                for (std::uint32_t low = 0; low < 256; ++low) {
                    const Pixel32 p = alpha << 24 | high << 8 | low;
                    std::memcpy(words.data() + 1 + 4 * low, &p, 4);
                }
                to_color15_block(words.data() + 1, 256, colors, slot);
                for (std::uint32_t low = 0; low < 256; ++low) {
                    const Pixel32 p = alpha << 24 | high << 8 | low;
                    const Color15 transparent = slot ? TRANSPARENT_KEY : 0;
                    const Color15 expected = alpha < ALPHA_THRESHOLD ? transparent : to_color15(p);
                    if (colors[low] != expected) {
                        FAIL() << std::hex << "pixel 0x" << p << " gave 0x" << colors[low]
                               << ", expected 0x" << expected;
                    }
                }
            }
        }
    }
}

TEST(WidenChannel, GivesBackEveryValueAndStaysNearestToTheShownColour) {
    for (std::uint32_t v = 0; v < 32; ++v) {
        const std::uint32_t wide = widen_channel(v);
        EXPECT_EQ(reduce_channel(wide), v) << "v = " << v;
        // No 8-bit value that rounds back to v is nearer to what the hardware shows.
        const auto shown = static_cast<std::uint32_t>(shown_channel(static_cast<int>(v)));
        const std::uint32_t distance = wide > shown ? wide - shown : shown - wide;
        for (std::uint32_t other = 0; other < 256; ++other) {
            if (reduce_channel(other) != v) continue;
            const std::uint32_t other_distance = other > shown ? other - shown : shown - other;
            EXPECT_LE(distance, other_distance) << "v = " << v << ", " << other << " is nearer";
        }
    }
    EXPECT_EQ(shown_channel(16), 132u);
    EXPECT_EQ(shown_channel(31), 255u);
}

}  // namespace
}  // namespace paltex
