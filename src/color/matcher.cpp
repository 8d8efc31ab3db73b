// The matcher: its grid over the palette's shown colours, and the palette's spacing for
// ordered dithering; both functions of the palette alone.
#include "color/matcher.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "color/nearest_grid.hpp"
#include "color/palette.hpp"

namespace paltex {

namespace {

// Cells a channel of the matcher's grid: fine, for a search per pixel.
constexpr int MATCHER_CELL_BITS = 4;

// The mean distance from each entry at or after `first` to its nearest other one.
double palette_spacing(std::span<const Rgb> shown, std::size_t first) {
    // Distinct colours only: a palette taken from a file may repeat entries to fill it up.
    std::vector<Rgb> colors(shown.begin() + static_cast<std::ptrdiff_t>(first), shown.end());
    std::sort(colors.begin(), colors.end());
    colors.erase(std::unique(colors.begin(), colors.end()), colors.end());
    if (colors.size() < 2) return 0;
    double total = 0;
    for (std::size_t a = 0; a < colors.size(); ++a) {
        int nearest = std::numeric_limits<int>::max();
        for (std::size_t b = 0; b < colors.size(); ++b) {
            if (a != b) nearest = std::min(nearest, distance<MatchMetric>(colors[a], colors[b]));
        }
        total += std::sqrt(static_cast<double>(nearest));
    }
    return total / static_cast<double>(colors.size());
}

}  // namespace

Matcher::Matcher(std::span<const Color15> palette, int first_searchable) {
    PartRunner one(1);
    *this = Matcher(palette, first_searchable, one);
}

Matcher::Matcher(std::span<const Color15> palette, int first_searchable, PartRunner& runner) {
    const std::size_t count = std::min<std::size_t>(palette.size(), MAX_COLORS);
    const std::size_t first = std::min<std::size_t>(
        static_cast<std::size_t>(std::max(first_searchable, 0)), count);
    auto grid = std::make_shared<NearestGrid>(
        build_grid(shown_entries(palette.first(count)), static_cast<int>(first), MATCHER_CELL_BITS, runner));
    spacing_ = palette_spacing(grid->shown, first);
    grid_ = std::move(grid);
}

}  // namespace paltex
