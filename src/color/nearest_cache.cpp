// The cache of the matcher's answers by small cube: filling a cube keeps every entry that can
// be the nearest somewhere in it, and drops only those another entry beats everywhere there
// (the lower index winning a tie), so every answer is exactly the matcher's.
#include "color/nearest_cache.hpp"

#include "color/vector_clones.hpp"

namespace paltex {

namespace {

constexpr int CUBE_MASK = (1 << HISTOGRAM_LOW_BITS) - 1;  // a cube spans CUBE_MASK + 1 levels

}  // namespace

// The least distance from each of `count` colours (channels apart) to the cube from lo to
// lo + side, into `least`; returns the smallest of their greatest distances. External linkage
// for target_clones.
PALTEX_VECTOR_CLONES
int cube_distances(const std::int32_t* red, const std::int32_t* green, const std::int32_t* blue,
                   std::uint32_t count, const std::array<int, 3>& lo, int side, int* least) {
    const std::array<const std::int32_t*, 3> channel = {red, green, blue};
    int bound = std::numeric_limits<int>::max();
    for (std::uint32_t k = 0; k < count; ++k) {
        int near_sum = 0, far_sum = 0;
        for (int c = 0; c < 3; ++c) {
            near_sum += least_term<MatchMetric>(channel[c][k], lo[c], lo[c] + side);
            far_sum += greatest_term<MatchMetric>(channel[c][k], lo[c], lo[c] + side);
        }
        least[k] = near_sum;
        bound = std::min(bound, far_sum);
    }
    return bound;
}

NearestCache::NearestCache(const Matcher& matcher)
    : grid_(matcher.grid()), state_(HISTOGRAM_BINS, UNFILLED) {
    for (const Rgb& s : grid_.shown)
        packed_.push_back(static_cast<std::uint64_t>(s[0]) | static_cast<std::uint64_t>(s[1]) << 16 |
                          static_cast<std::uint64_t>(s[2]) << 32);
}

// True when entry f is, everywhere in the cube from lo to lo + CUBE_MASK, nearer than e, or as
// near and listed before it: e is then never the answer there. The difference of the squared
// distances (MatchMetric) is linear in the colour, so its largest value is at a corner.
bool NearestCache::dominates(std::size_t f, std::size_t e, const std::array<int, 3>& lo) const {
    static_assert(std::is_same_v<MatchMetric, ShownSquared>);
    const Rgb& sf = grid_.shown[f];
    const Rgb& se = grid_.shown[e];
    int worst = 0;  // the largest of |p - sf|^2 - |p - se|^2 over the cube
    for (int c = 0; c < 3; ++c) {
        const int slope = 2 * (se[c] - sf[c]);
        const int p = slope > 0 ? lo[c] + CUBE_MASK : lo[c];
        worst += sf[c] * sf[c] - se[c] * se[c] + slope * p;
    }
    return f < e ? worst <= 0 : worst < 0;
}

// The state of the cube holding (r, g, b).
std::uint32_t NearestCache::fill(int r, int g, int b) {
    const std::size_t cell = cell_of(grid_, r, g, b);
    const std::array<int, 3> lo = {r & ~CUBE_MASK, g & ~CUBE_MASK, b & ~CUBE_MASK};
    const std::uint32_t begin = grid_.cell_start[cell], count = grid_.cell_start[cell + 1] - begin;
    const int bound = cube_distances(grid_.candidate_shown[0].data() + begin,
                                     grid_.candidate_shown[1].data() + begin,
                                     grid_.candidate_shown[2].data() + begin, count, lo,
                                     CUBE_MASK, least_.data());
    int kept = 0;
    for (std::uint32_t k = 0; k < count; ++k)
        if (least_[k] <= bound) kept_[kept++] = grid_.candidates[begin + k];
    final_.clear();
    for (int i = 0; i < kept; ++i) {
        bool beaten = false;
        for (int j = 0; j < kept && !beaten; ++j) beaten = j != i && dominates(kept_[j], kept_[i], lo);
        if (!beaten) final_.push_back(kept_[i]);
    }
    if (final_.size() > SLOTS) {
        const std::size_t offset = long_lists_.size();
        if (final_.size() > LONG_LENGTH_MAX || offset + final_.size() > LONG_LISTS_SIZE) return MANY;
        long_lists_.insert(long_lists_.end(), final_.begin(), final_.end());
        return LONG | static_cast<std::uint32_t>(final_.size()) << 8 |
               static_cast<std::uint32_t>(offset) << 16;
    }
    std::uint32_t state = 0;  // with nothing searchable, index 0 in every slot
    int slot = 0;
    for (std::uint8_t e : final_) state |= std::uint32_t{e} << (8 * slot++);
    if (slot == 0) return state;
    const std::uint32_t last = (state >> (8 * (slot - 1))) & 0xFF;
    for (; slot < SLOTS; ++slot) state |= last << (8 * slot);
    return state;
}

}  // namespace paltex
