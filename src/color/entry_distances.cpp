// A point against every entry: each loop compiled for AVX2 and for any x86-64 (vector_clones.hpp).
#include "color/entry_distances.hpp"

#include <algorithm>
#include <limits>

#include "color/vector_clones.hpp"

namespace paltex::choice {

PALTEX_VECTOR_CLONES
std::int32_t measure_entries(const FixedRgb& q, const std::array<std::vector<std::int32_t>, 3>& channel,
                             std::size_t count, std::int32_t* out) {
    const std::int32_t *r = channel[0].data(), *g = channel[1].data(), *b = channel[2].data();
    std::int32_t least = std::numeric_limits<std::int32_t>::max();
    for (std::size_t k = 0; k < count; ++k) {
        const std::int32_t d = distance<MatchMetric>(q[0], q[1], q[2], r[k], g[k], b[k]);
        out[k] = d;
        least = std::min(least, d);
    }
    return least;
}

// The first index of the `count` values that holds `value`, which one of them does.
PALTEX_VECTOR_CLONES
std::uint32_t first_holding(const std::int32_t* values, std::uint32_t count, std::int32_t value) {
    std::uint32_t first = count;
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t holder = values[k] == value ? k : count;
        first = std::min(first, holder);
    }
    return first;
}

// The least of `count` values, the largest int32 when there are none.
PALTEX_VECTOR_CLONES
std::int32_t least_of(const std::int32_t* values, std::uint32_t count) {
    std::int32_t least = std::numeric_limits<std::int32_t>::max();
    for (std::uint32_t k = 0; k < count; ++k) least = std::min(least, values[k]);
    return least;
}

}  // namespace paltex::choice
