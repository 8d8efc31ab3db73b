// The colour layer's own: the nearest of a few entries for a block of points at once, every
// point against every entry, branch-free, a lane a point. Where a palette is small, this costs
// less than any bound that would spare some of the measures, since those branch point by point.
// Included only by src/color's .cpp files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace paltex {

// Points measured side by side, a lane each.
inline constexpr std::size_t BLOCK_LANES = 16;
// Bits of an entry's index below the distance in a key: a distance of two colours in sixteenths
// of a level (0 to 4080 a channel), in 256ths of a level squared, is below 3 * 4080^2 < 2^26,
// so a key fits 32 bits.
inline constexpr int BLOCK_INDEX_BITS = 6;
// The most entries a block is measured against.
inline constexpr std::uint32_t BLOCK_MOST_ENTRIES = 1u << BLOCK_INDEX_BITS;

// For each of the BLOCK_LANES points (red[l], green[l], blue[l]), the least and the second
// least key, distance << BLOCK_INDEX_BITS | entry, over the `count` entries (1 to
// BLOCK_MOST_ENTRIES) given by channel, all in sixteenths of a level: the nearest entry, the
// lower index on a tie, and the distance of the next nearest (the first's on a tie). Where
// there is one entry, the second is the largest uint32.
void nearest_in_block(const std::int32_t* red, const std::int32_t* green, const std::int32_t* blue,
                      const std::int32_t* entry_red, const std::int32_t* entry_green, const std::int32_t* entry_blue,
                      std::uint32_t count, std::uint32_t* best, std::uint32_t* second);

}  // namespace paltex
