// The colour layer's own: a point measured against every entry of a palette, the loops the
// compiler vectorises, and where a palette is small enough to be searched a block of points at
// a time instead (block_search.hpp). Both the assignment of the refinement and the polish find
// their nearest entries with them. Distances are squared (MatchMetric), in 256ths of a level
// squared: the entries given by channel in sixteenths of a level.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "color/block_search.hpp"
#include "color/nearest_grid.hpp"

namespace paltex::choice {

// The distance of `q` from each of `count` entries given by channel (in sixteenths of a level:
// the squares fit 32 bits), into `out`; gives the least of them. This and the two below are
// each a loop the compiler vectorises. A point's nearest entry and the distance of the next
// then take three passes over the distances, and its two nearest four.
std::int32_t measure_entries(const FixedRgb& q, const std::array<std::vector<std::int32_t>, 3>& channel,
                             std::size_t count, std::int32_t* out);

// The first index of the `count` values that holds `value`, which one of them does.
std::uint32_t first_holding(const std::int32_t* values, std::uint32_t count, std::int32_t value);

// The least of `count` values, the largest int32 when there are none.
std::int32_t least_of(const std::int32_t* values, std::uint32_t count);

// Palettes of at most this many entries have every point measured against every entry in
// every round, a block of points at a time (nearest_in_block): cheaper than any bound, which
// branches point by point.
inline constexpr std::size_t BLOCK_SEARCHED_ENTRIES = 64;
static_assert(BLOCK_SEARCHED_ENTRIES <= BLOCK_MOST_ENTRIES);

}  // namespace paltex::choice
