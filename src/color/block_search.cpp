// The block search: a loop over the entries, each measured against every lane, which the
// compiler vectorises across the lanes: the nearest so far and the second are a minimum and a
// maximum a lane, with no branch and no reduction across lanes.
#include "color/block_search.hpp"

#include <algorithm>
#include <limits>

#include "color/distance.hpp"
#include "color/nearest_grid.hpp"
#include "color/vector_clones.hpp"

namespace paltex {

static_assert(std::uint64_t{3} * (CHANNEL_MAX << FIXED_SHIFT) * (CHANNEL_MAX << FIXED_SHIFT) <
              (std::uint64_t{1} << (32 - BLOCK_INDEX_BITS)));

// Compiled for AVX-512 too where the other loops are cloned: a block's lanes then fill one register.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(PALTEX_NO_VECTOR_CLONES)
#define PALTEX_BLOCK_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define PALTEX_BLOCK_CLONES
#endif

PALTEX_BLOCK_CLONES
void nearest_in_block(const std::int32_t* red, const std::int32_t* green, const std::int32_t* blue,
                      const std::int32_t* entry_red, const std::int32_t* entry_green, const std::int32_t* entry_blue,
                      std::uint32_t count, std::uint32_t* best, std::uint32_t* second) {
    std::int32_t r[BLOCK_LANES], g[BLOCK_LANES], b[BLOCK_LANES];
    std::uint32_t least[BLOCK_LANES], next[BLOCK_LANES];
    for (std::size_t l = 0; l < BLOCK_LANES; ++l) {
        r[l] = red[l], g[l] = green[l], b[l] = blue[l];
        least[l] = next[l] = std::numeric_limits<std::uint32_t>::max();
    }
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::int32_t er = entry_red[k], eg = entry_green[k], eb = entry_blue[k];
        for (std::size_t l = 0; l < BLOCK_LANES; ++l) {
            const std::int32_t d = distance<MatchMetric>(r[l], g[l], b[l], er, eg, eb);
            const std::uint32_t key = static_cast<std::uint32_t>(d) << BLOCK_INDEX_BITS | k;
            next[l] = std::min(next[l], std::max(least[l], key));
            least[l] = std::min(least[l], key);
        }
    }
    for (std::size_t l = 0; l < BLOCK_LANES; ++l) best[l] = least[l], second[l] = next[l];
}

}  // namespace paltex
