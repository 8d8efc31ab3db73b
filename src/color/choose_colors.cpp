// The colour choice, its stages in order: the points of the histogram (choice_points), Wu's
// split for the first entries (wu_split), weighted Lloyd rounds free on whole levels (for a
// large palette on the bins merged into coarser cells) and then on the shown ones (refinement,
// sped up by nearest_assignment), a polish by single 5-bit steps (polish, through point_cells),
// all lowering the weighted squared error of the shown colours; small palettes from a few more
// starts (restarts), the one kept by its error or by the structure of the large areas
// (structure.hpp); the truer hues and the weight of the colours that matter (perceptual). This
// file holds the order of the stages and what each is given. Ties go to the lower index,
// orders are by value or index, the restarts draw from a fixed splitmix64 stream and compare
// integer errors, and nothing else enters: the same histogram gives the same entries.
#include "color/choose_colors.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>

#include "color/choice_points.hpp"
#include "color/nearest_grid.hpp"
#include "color/palette.hpp"
#include "color/perceptual.hpp"
#include "color/point_cells.hpp"
#include "color/polish.hpp"
#include "color/refinement.hpp"
#include "color/restarts.hpp"
#include "color/structure.hpp"
#include "color/wu_split.hpp"

namespace paltex {

using choice::Point;
using choice::PointCells;
using choice::PointParts;
using choice::PositionSet;

namespace {

// Refinement stops when the entries no longer change, or after this many rounds: free of the
// shown levels first, then on them.
constexpr int MAX_FREE_ROUNDS = 64;
constexpr int MAX_REFINE_ROUNDS = 24;
// Rounds of the polish by single steps, and sweeps over the entries in each: more for small
// palettes, where each costs little and gains most, than for large ones.
struct PolishEffort {
    int rounds, sweeps;
};
constexpr std::size_t LARGE_PALETTE = 64;
constexpr PolishEffort SMALL_PALETTE_POLISH{3, 4};
constexpr PolishEffort LARGE_PALETTE_POLISH{1, 2};
// Palettes of at most this many entries are chosen from this many more starts than Wu's split,
// spread by weighted k-means++ seeding; the one of least error is kept.
constexpr std::size_t RESTARTED_PALETTE = 32;
constexpr int RESTARTS = 3;

// Free rounds from the start, a snap, rounds on the shown levels, and the polish of single
// steps, each followed by rounds on the shown levels again.
// The first `fixed` entries of `start` (pinned colours) stay as they are throughout.
std::vector<Color15> refine(std::span<const Point> points, const std::vector<Color15>& start, std::size_t wanted,
                            const PointParts& parts, const PointCells& cells, std::span<const Point> coarse,
                            const PointParts& coarse_parts, PositionSet& taken, std::size_t fixed = 0) {
    const PolishEffort effort = wanted > LARGE_PALETTE ? LARGE_PALETTE_POLISH : SMALL_PALETTE_POLISH;
    std::vector<Rgb> free = choice::refine_rounds(coarse, shown_entries(start), wanted, choice::Placement::levels,
                                                  coarse_parts, taken, fixed, MAX_FREE_ROUNDS);
    std::vector<Rgb> positions;
    for (const Rgb& position : free) positions.push_back(choice::shown_rgb(choice::snapped(position)));
    std::vector<Color15> entries;
    std::optional<choice::StepPolish> steps;  // made once, for every polish of this refinement
    for (int polish = 0;; ++polish) {
        positions = choice::refine_rounds(points, std::move(positions), wanted, choice::Placement::shown, parts, taken,
                                          fixed, MAX_REFINE_ROUNDS);
        entries.clear();
        for (const Rgb& position : positions) entries.push_back(choice::snapped(position));
        if (polish == effort.rounds) break;
        if (steps) {
            steps->start(entries);
        } else {
            steps.emplace(entries, parts, cells, fixed);
        }
        if (!steps->run(effort.sweeps)) break;
        positions = shown_entries(steps->entries());
    }
    return entries;
}

// The snapped means of the points, distinct, in order of value.
std::vector<Color15> distinct_snapped(std::span<const Point> points) {
    std::vector<bool> seen(COLOR15_VALUES, false);
    for (const Point& p : points) seen[choice::snap_mean(p.mean)] = true;
    std::vector<Color15> colors;
    for (std::size_t c = 0; c < COLOR15_VALUES; ++c)
        if (seen[c]) colors.push_back(static_cast<Color15>(c));
    return colors;
}

}  // namespace

int snap_channel(double value) {
    // The snap of each whole level. Levels 8 apart have at most one halfway point between two
    // whole levels, so a value between f and f + 1 snaps as f or as f + 1 does.
    static constexpr std::array<std::uint8_t, CHANNEL_MAX + 1> whole = [] {
        std::array<std::uint8_t, CHANNEL_MAX + 1> snaps{};
        for (int level = 0; level <= CHANNEL_MAX; ++level) {
            int best = 0;
            const auto apart = [level](int v) {
                return shown_channel(v) > level ? shown_channel(v) - level : level - shown_channel(v);
            };
            for (int v = 1; v <= choice::FIVE_BIT_MAX; ++v)
                if (apart(v) < apart(best)) best = v;
            snaps[level] = static_cast<std::uint8_t>(best);
        }
        return snaps;
    }();
    const int f = std::clamp(static_cast<int>(value), 0, CHANNEL_MAX);
    const int low = whole[f], high = whole[std::min(f + 1, CHANNEL_MAX)];
    return std::abs(shown_channel(high) - value) < std::abs(shown_channel(low) - value) ? high : low;
}

std::size_t choose_colors_bytes(std::uint64_t pixels, int max_colors) {
    // A point a non-empty bin: at most one a pixel.
    const auto points = static_cast<std::size_t>(std::min<std::uint64_t>(pixels, HISTOGRAM_BINS));
    // A small palette's starts are refined side by side, each with its own refinements, polish
    // and taken positions.
    const std::size_t starts = std::clamp(max_colors, MIN_COLORS, MAX_COLORS) <= static_cast<int>(RESTARTED_PALETTE) + 1
                                   ? 1 + RESTARTS
                                   : 1;
    // Each point, its sample among the cells and its cell, and the most of what a refinement
    // or the polish keeps of it (they are never made at once in one start; the seeds' distances
    // and the truer hues' entry a point are less).
    const std::size_t per_point = sizeof(Point) + sizeof(PointCells::Sample) + sizeof(std::uint32_t) +
                                  starts * std::max(choice::REFINEMENT_BYTES_PER_POINT, choice::StepPolish::bytes_per_point());
    // Wu's cube; the merged cells (a count and three sums each) and their points, a vector
    // grown by doubling; the taken positions of each start; per cell of the points' cells, its
    // start, its place among the occupied ones and the polish's bound.
    constexpr std::size_t COARSE_CELLS = std::size_t{1} << (3 * choice::COARSE_BITS);
    const std::size_t tables = choice::wu_split_bytes() + COARSE_CELLS * (4 * sizeof(std::uint64_t) + 2 * sizeof(Point)) +
                               starts * PositionSet::MOST_BYTES +
                               (PointCells::COUNT + 1) * (2 * sizeof(std::uint32_t) + sizeof(std::uint64_t)) +
                               perceptual_stages_bytes();
    return points * per_point + tables;
}

std::vector<Color15> choose_colors(const Histogram& histogram, int max_colors) {
    PartRunner runner(1);
    return choose_colors(histogram, max_colors, runner);
}

std::vector<Color15> choose_colors(const Histogram& histogram, int max_colors, PartRunner& runner) {
    return choose_colors(histogram, max_colors, runner, {});
}

namespace {

// `pinned` followed by those of `more` that it does not hold, in their order.
std::vector<Color15> behind_pins(std::span<const Color15> pinned, const std::vector<Color15>& more) {
    std::vector<Color15> entries(pinned.begin(), pinned.end());
    for (const Color15 c : more) {
        if (std::find(pinned.begin(), pinned.end(), c) == pinned.end()) entries.push_back(c);
    }
    return entries;
}

}  // namespace

std::vector<Color15> choose_colors(const Histogram& histogram, int max_colors, PartRunner& runner,
                                   std::span<const Color15> pinned) {
    const int limit = std::clamp(max_colors, MIN_COLORS, MAX_COLORS);
    const std::size_t wanted =
        static_cast<std::size_t>(limit - (histogram.transparent_count() > 0 ? 1 : 0));
    const std::size_t fixed = pinned.size();
    if (fixed >= wanted) return std::vector<Color15>(pinned.begin(), pinned.begin() + static_cast<std::ptrdiff_t>(std::min(fixed, wanted)));
    LargeVector<Point> points = choice::points_of(histogram, runner);
    // Palettes of 9 to 32 entries are where a distinct colour of a few percent lost its entry
    // to the spread of the large areas (quality_bench's scenes at 16 colours); at 8 and fewer,
    // which cannot keep every such colour, the weight cost up to 0.34 dB (tiles at 4 colours)
    // and the structure of the large areas decides instead.
    if (wanted <= RESTARTED_PALETTE && wanted > STRUCTURE_PALETTE) weigh_colours_that_matter(points);
    if (points.empty()) return std::vector<Color15>(pinned.begin(), pinned.end());
    // The picture's own colours behind the pinned ones (without pins, just them).
    std::vector<Color15> distinct = behind_pins(pinned, distinct_snapped(points));
    if (distinct.size() == wanted) {
        distinct = truer_hues<Point>(points, std::move(distinct), fixed);
        std::sort(distinct.begin() + static_cast<std::ptrdiff_t>(fixed), distinct.end());
        return distinct;
    }
    const bool restarted = wanted <= RESTARTED_PALETTE && distinct.size() > wanted;
    // Small palettes, whose entries each serve a large part of the cube, keep the bins: merged
    // cells lost them 0.03 dB at 16 colours on quality_bench, and nothing at 64 and 256.
    const bool merged = wanted > RESTARTED_PALETTE;
    // The first entries, the points' cells, the merged cells and the set of taken positions
    // need only the points: made side by side, a task a part. With fewer colours of their own
    // than wanted, each bin keeps its own colour and the refinement only looks for more.
    std::vector<Color15> start;
    std::optional<PointCells> cells;
    LargeVector<Point> coarse;
    std::optional<PositionSet> taken;
    constexpr unsigned TASKS = 4;
    const auto task = [&](unsigned t) {
        switch (t) {
            case 0:
                start = distinct.size() < wanted ? distinct
                                                 : behind_pins(pinned, choice::wu_entries(points, static_cast<int>(wanted - fixed)));
                break;
            case 1: cells.emplace(points); break;
            case 2:
                if (merged) coarse = choice::coarse_points(points);
                break;
            default: taken.emplace(); break;
        }
    };
    runner.run([&](unsigned p) {
        for (unsigned t = p; t < TASKS; t += runner.parts()) task(t);
    });
    const std::span<const Point> refined_coarse = merged ? std::span<const Point>(coarse) : std::span<const Point>(points);
    const PointParts parts(runner, points.size());
    const PointParts coarse_parts(runner, refined_coarse.size());
    std::vector<Color15> entries;
    if (!restarted) {
        entries = refine(points, start, wanted, parts, *cells, refined_coarse, coarse_parts, *taken, fixed);
    } else {
        // Wu's start and the spread ones refined side by side, a task each on the runner's
        // parts, each task's passes in one part of its own: the tasks are fixed by the starts,
        // not by the processors. The first of least error is kept, or for the smallest palettes
        // the one structure_choice takes by its error and distance.
        constexpr unsigned STARTS = 1 + RESTARTS;
        const bool by_structure = wanted <= STRUCTURE_PALETTE;
        std::array<std::vector<Color15>, STARTS> chosen;
        std::array<std::uint64_t, STARTS> errors{}, distances{};
        runner.run([&](unsigned p) {
            for (unsigned t = p; t < STARTS; t += runner.parts()) {
                PartRunner alone(1);
                const PointParts one_part(alone, points.size()), coarse_one_part(alone, refined_coarse.size());
                PositionSet own_taken;
                const std::vector<Color15> from =
                    t == 0 ? start : behind_pins(pinned, choice::spread_seeds(points, wanted - fixed, t - 1));
                chosen[t] = refine(points, from, wanted, one_part, *cells, refined_coarse, coarse_one_part, own_taken, fixed);
                errors[t] = choice::total_error(points, chosen[t], one_part);
                if (by_structure) distances[t] = choice::total_distance(points, chosen[t], one_part);
            }
        });
        const std::size_t best = by_structure
                                     ? structure_choice(errors, distances)
                                     : static_cast<std::size_t>(std::min_element(errors.begin(), errors.end()) - errors.begin());
        entries = std::move(chosen[best]);
    }
    entries = truer_hues<Point>(points, std::move(entries), fixed);
    std::sort(entries.begin() + static_cast<std::ptrdiff_t>(fixed), entries.end());
    return entries;
}

}  // namespace paltex
