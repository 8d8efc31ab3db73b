// The spread starts of a small palette and the totals that compare the refined starts.
#include "color/restarts.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "color/nearest_grid.hpp"

namespace paltex::choice {

// Each part adds into its own slot of `totals`, so no two parts write the same one. The slots are
// summed as integers, so the result does not depend on how the points were divided.
std::uint64_t total_error(std::span<const Point> points, const std::vector<Color15>& entries,
                          const PointParts& parts) {
    const NearestGrid grid = build_grid(shown_entries(entries), 0, SEARCH_CELL_BITS, parts.runner());
    std::vector<std::uint64_t> totals(parts.parts(), 0);
    parts.run([&](unsigned part, std::size_t first, std::size_t end) {
        for (std::size_t i = first; i < end; ++i) totals[part] += nearest_fixed(grid, points[i].fixed).distance * points[i].count;
    });
    return std::accumulate(totals.begin(), totals.end(), std::uint64_t{0});
}

std::uint64_t total_distance(std::span<const Point> points, const std::vector<Color15>& entries,
                             const PointParts& parts) {
    const NearestGrid grid = build_grid(shown_entries(entries), 0, SEARCH_CELL_BITS, parts.runner());
    std::vector<std::uint64_t> totals(parts.parts(), 0);
    parts.run([&](unsigned part, std::size_t first, std::size_t end) {
        for (std::size_t i = first; i < end; ++i) {
            const auto d = static_cast<double>(nearest_fixed(grid, points[i].fixed).distance);
            // The root is cut to a whole number before the count multiplies it: a squared distance
            // of 1000 over 3 pixels adds 31 * 3 = 93, not 94.
            totals[part] += static_cast<std::uint64_t>(std::sqrt(d)) * points[i].count;
        }
    });
    return std::accumulate(totals.begin(), totals.end(), std::uint64_t{0});
}

std::vector<Color15> spread_seeds(std::span<const Point> points, std::size_t count, std::uint64_t seed) {
    const auto next = [&seed] {
        seed += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = seed;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    };
    std::vector<std::uint64_t> nearest(points.size(), std::numeric_limits<std::uint64_t>::max());
    std::vector<Color15> seeds;
    std::vector<bool> taken(COLOR15_VALUES, false);
    // Gives an index with a chance proportional to its weight, or points.size() when the weights
    // sum to zero. For weights 2, 0 and 5, a draw of 3 leaves 1 after index 0, passes index 1,
    // whose weight is 0, and stops at index 2.
    const auto draw = [&](const auto& weight) {
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < points.size(); ++i) total += weight(i);
        if (total == 0) return points.size();
        std::uint64_t at = next() % total;
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (at < weight(i)) return i;
            at -= weight(i);
        }
        return points.size() - 1;
    };
    for (std::size_t k = 0; k < count; ++k) {
        // The first seed goes by pixel count alone: `nearest` still holds the largest 64-bit
        // value, and a product with it would wrap.
        const std::size_t i = draw([&](std::size_t j) {
            return k == 0 ? points[j].count : points[j].count * nearest[j];
        });
        if (i == points.size()) break;  // every point is on a seed
        const Color15 c = snap_mean(points[i].mean);
        // A snapped colour met before adds no entry but uses up its turn, so fewer than `count`
        // seeds can come back.
        if (!taken[c]) {
            taken[c] = true;
            seeds.push_back(c);
        }
        const Rgb shown = shown_rgb(c);
        // In whole levels, a point less than one level from a seed weighs zero and is not drawn
        // again.
        for (std::size_t j = 0; j < points.size(); ++j)
            nearest[j] = std::min(nearest[j], fixed_distance(points[j].fixed, shown) >> (2 * FIXED_SHIFT));
    }
    return seeds;
}

}  // namespace paltex::choice
