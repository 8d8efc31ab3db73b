// The block search of the colour choice against a plain search of every entry, lane by lane:
// the nearest entry with the lower index on a tie, and the distance of the next.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "color/block_search.hpp"

namespace paltex {
namespace {

constexpr std::int32_t FIXED_MAX = 255 << 4;  // a channel's largest value in sixteenths

struct Channels {
    std::vector<std::int32_t> red, green, blue;
    void push(std::int32_t r, std::int32_t g, std::int32_t b) { red.push_back(r), green.push_back(g), blue.push_back(b); }
};

// The two least keys of lane l over every entry, in plain code: every distance measured, the
// keys sorted.
std::pair<std::uint32_t, std::uint32_t> plain_two_least(const Channels& lanes, std::size_t l, const Channels& entries) {
    std::vector<std::uint32_t> keys;
    for (std::size_t k = 0; k < entries.red.size(); ++k) {
        const std::int64_t dr = lanes.red[l] - entries.red[k], dg = lanes.green[l] - entries.green[k],
                           db = lanes.blue[l] - entries.blue[k];
        keys.push_back(static_cast<std::uint32_t>(dr * dr + dg * dg + db * db) << BLOCK_INDEX_BITS |
                       static_cast<std::uint32_t>(k));
    }
    std::sort(keys.begin(), keys.end());
    return {keys[0], keys.size() > 1 ? keys[1] : std::numeric_limits<std::uint32_t>::max()};
}

struct BlockCase {
    const char* name;
    std::uint32_t entries;
    bool on_grid;  // entries and points on a coarse grid: many exact ties
    bool extremes;  // channels at 0 and at the largest value only
};

TEST(BlockSearch, FindsTheNearestAndTheNextAsAPlainSearchDoes) {
    const BlockCase cases[] = {
        {"one entry", 1, false, false},          {"two entries", 2, false, false},
        {"fifteen entries", 15, false, false},   {"sixteen entries", 16, false, false},
        {"seventeen entries", 17, false, false}, {"the most entries", BLOCK_MOST_ENTRIES, false, false},
        {"ties, three entries", 3, true, false}, {"ties, sixteen entries", 16, true, false},
        {"ties, the most entries", BLOCK_MOST_ENTRIES, true, false},
        {"the cube's corners", 8, false, true},  {"farthest apart, two entries", 2, false, true},
    };
    std::mt19937 random(4711);
    for (const BlockCase& c : cases) {
        for (int trial = 0; trial < 20; ++trial) {
            const auto value = [&] {
                if (c.extremes) return static_cast<std::int32_t>(random() % 2) * FIXED_MAX;
                if (c.on_grid) return static_cast<std::int32_t>(random() % 4) * 16 * 5;
                return static_cast<std::int32_t>(random() % (FIXED_MAX + 1));
            };
            Channels entries, lanes;
            for (std::uint32_t k = 0; k < c.entries; ++k) entries.push(value(), value(), value());
            for (std::size_t l = 0; l < BLOCK_LANES; ++l) lanes.push(value(), value(), value());
            std::vector<std::uint32_t> best(BLOCK_LANES), second(BLOCK_LANES);
            nearest_in_block(lanes.red.data(), lanes.green.data(), lanes.blue.data(), entries.red.data(),
                             entries.green.data(), entries.blue.data(), c.entries, best.data(), second.data());
            for (std::size_t l = 0; l < BLOCK_LANES; ++l) {
                const auto [first, next] = plain_two_least(lanes, l, entries);
                EXPECT_EQ(best[l], first) << c.name << ", trial " << trial << ", lane " << l;
                EXPECT_EQ(second[l], next) << c.name << ", trial " << trial << ", lane " << l;
            }
        }
    }
}

}  // namespace
}  // namespace paltex
