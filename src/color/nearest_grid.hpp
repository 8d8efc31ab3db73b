// The colour layer's own: the search structure behind Matcher, which the colour choice and the
// mapping read too. Included only by src/color's .cpp files.
//
// The colour cube is cut into cells of equal size; each cell lists, in index order, the entries
// that can be nearest to some colour in it by the squared error of the shown colours
// (MatchMetric). An entry can be nearest to a colour of a cell only if its least distance to the
// cell is at most the smallest greatest distance of any entry to the cell, so the lists are
// short and a query scans one. Every query answers the lower index on a tie: the candidates are
// in index order and only a strictly nearer one replaces the best.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "color/color.hpp"
#include "color/distance.hpp"
#include "threads/parts.hpp"

namespace paltex {

using MatchMetric = ShownSquared;

using Rgb = std::array<int, 3>;

inline constexpr int CHANNEL_MAX = 255;

struct NearestGrid {
    std::vector<Rgb> shown;  // per palette entry
    int cell_bits = 0;
    std::vector<std::uint32_t> cell_start;  // candidates of cell c: [cell_start[c], [c + 1])
    std::vector<std::uint8_t> candidates;
    std::array<std::vector<std::int32_t>, 3> candidate_shown;  // per candidate, per channel
    // Per cell: every colour in it has an entry within this distance, and every entry not
    // listed is further than this from all of it.
    std::vector<int> cell_bound;
};

// The shown colour of each entry.
std::vector<Rgb> shown_entries(std::span<const Color15> entries);

// The grid of cells of `cell_bits` a channel over the entries `shown`, searching those from
// `first` on.
NearestGrid build_grid(std::vector<Rgb> shown, int first, int cell_bits);
// The same, its cells listed in the runner's parts: the same grid for any part count.
NearestGrid build_grid(std::vector<Rgb> shown, int first, int cell_bits, PartRunner& runner);

// The cell of a colour, each channel clamped to 0..255.
inline std::size_t cell_of(const NearestGrid& grid, int r, int g, int b) {
    const int shift = 8 - grid.cell_bits;
    const auto at = [shift](int v) {
        return static_cast<std::size_t>(std::clamp(v, 0, CHANNEL_MAX) >> shift);
    };
    return at(r) << (2 * grid.cell_bits) | at(g) << grid.cell_bits | at(b);
}

// The nearest entry to (r, g, b), each in 0..255, and its distance.
inline std::pair<int, int> grid_nearest(const NearestGrid& grid, int r, int g, int b) {
    const std::size_t cell = cell_of(grid, r, g, b);
    int best = std::numeric_limits<int>::max();
    int best_index = 0;
    for (std::uint32_t k = grid.cell_start[cell]; k < grid.cell_start[cell + 1]; ++k) {
        const int d = distance<MatchMetric>({r, g, b}, grid.shown[grid.candidates[k]]);
        if (d < best) {
            best = d;
            best_index = grid.candidates[k];
        }
    }
    return {best_index, best};
}

// The refinement measures its points' distances in sixteenths of a level, in integers.
inline constexpr int FIXED_SHIFT = 4;
using FixedRgb = std::array<int, 3>;  // a colour in sixteenths of a level

// Distance, in 256ths of a level squared, from a point given in sixteenths of a level.
inline std::uint64_t fixed_distance(const FixedRgb& q, const Rgb& s) {
    return static_cast<std::uint64_t>(
        distance<MatchMetric>(q, {s[0] << FIXED_SHIFT, s[1] << FIXED_SHIFT, s[2] << FIXED_SHIFT}));
}

struct FixedNearest {
    int index;
    std::uint64_t distance;  // in 256ths
    std::uint64_t others;    // a lower bound of the distance to every other entry
};

// The nearest entry to a point given in sixteenths of a level, and how far the others are at
// least: the second nearest candidate, or the cell's bound beyond which lie all that are not
// candidates. Branch-free: the least of distance << 8 | index is the nearest, the lower index
// on a tie.
inline FixedNearest nearest_fixed(const NearestGrid& grid, const FixedRgb& q) {
    const std::size_t cell =
        cell_of(grid, q[0] >> FIXED_SHIFT, q[1] >> FIXED_SHIFT, q[2] >> FIXED_SHIFT);
    std::uint64_t best = std::numeric_limits<std::uint64_t>::max(), second = best;
    for (std::uint32_t k = grid.cell_start[cell]; k < grid.cell_start[cell + 1]; ++k) {
        const std::uint8_t index = grid.candidates[k];
        const std::uint64_t key = fixed_distance(q, grid.shown[index]) << 8 | index;
        second = std::min(second, std::max(best, key));
        best = std::min(best, key);
    }
    const std::uint64_t beyond = static_cast<std::uint64_t>(grid.cell_bound[cell]) << (2 * FIXED_SHIFT);
    return {static_cast<int>(best & 0xFF), best >> 8, std::min(second >> 8, beyond)};
}

}  // namespace paltex
