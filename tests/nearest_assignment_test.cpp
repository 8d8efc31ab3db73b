// The refinement's nearest assignment against a plain search of every entry, round after
// round while the entries move: whatever its bounds spare, every point ends on its nearest
// entry (the lower index on a tie), and what each entry serves and each point's error are
// those of that entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "color/choice_points.hpp"
#include "color/nearest_assignment.hpp"
#include "threads/parts.hpp"

namespace paltex::choice {
namespace {

// Each point's nearest entry by a plain search: every entry measured, the lower index on a tie.
std::vector<std::size_t> plain_nearest(const std::vector<Point>& points, const std::vector<Rgb>& entries) {
    std::vector<std::size_t> nearest;
    for (const Point& p : points) {
        std::size_t best = 0;
        for (std::size_t k = 1; k < entries.size(); ++k)
            if (fixed_distance(p.fixed, entries[k]) < fixed_distance(p.fixed, entries[best])) best = k;
        nearest.push_back(best);
    }
    return nearest;
}

// How a round moves the entries before the next.
enum class Moves {
    few_steps,   // a few entries a level or two: each moved entry measured
    all_steps,   // every entry a level or two: the bound shrunk by the farthest drift
    one_far,     // every entry a level, one across the cube: the others' drift decides
    jumps,       // a third of the entries anywhere
    more_slots,  // a few entries appended, from nowhere
    fewer_slots  // the last few dropped: no bound holds
};

struct AssignmentCase {
    const char* name;
    std::size_t points;
    std::size_t entries;
    std::size_t wanted;
    unsigned parts;
    Moves moves;
    bool on_grid;  // points and entries on a coarse grid: many exact ties
};

TEST(NearestAssignment, EveryRoundGivesEachPointItsNearestEntryAsAPlainSearchDoes) {
    const AssignmentCase cases[] = {
        // Up to 64 entries the rounds search blocks of points; beyond, they measure every entry
        // or, with many points and entries, search a grid; every path after every kind of move.
        {"blocks, few moved", 700, 12, 12, 1, Moves::few_steps, false},
        {"blocks, all moved", 700, 40, 40, 2, Moves::all_steps, false},
        {"blocks kept with bounds for more entries", 900, 58, 120, 1, Moves::more_slots, false},
        {"measured, few moved", 3000, 100, 100, 3, Moves::few_steps, false},
        {"measured, all moved", 3000, 100, 100, 3, Moves::all_steps, false},
        {"measured, one moved far", 3000, 90, 90, 2, Moves::one_far, false},
        {"measured, jumps", 2500, 80, 80, 1, Moves::jumps, false},
        {"measured, slots dropped", 2500, 120, 120, 2, Moves::fewer_slots, false},
        {"measured, ties", 2000, 70, 70, 2, Moves::all_steps, true},
        {"grid, all moved", 34000, 256, 256, 4, Moves::all_steps, false},
        {"grid, one moved far", 34000, 256, 256, 3, Moves::one_far, false},
        {"grid, ties", 34000, 250, 256, 2, Moves::more_slots, true},
    };
    std::mt19937 random(2027);
    const auto level = [&](bool on_grid) {
        return on_grid ? static_cast<int>(random() % 9) * 32 % 256 : static_cast<int>(random() % 256);
    };
    for (const AssignmentCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Point> points;
        for (std::size_t i = 0; i < c.points; ++i) {
            const std::uint64_t count = 1 + random() % 5;
            // A sum of `count` levels: a mean anywhere between whole levels.
            std::array<std::uint64_t, 3> sum{};
            for (auto& s : sum) s = count * static_cast<std::uint64_t>(level(c.on_grid)) + (c.on_grid ? 0 : random() % count);
            points.push_back(point_of(count, sum));
        }
        std::vector<Rgb> entries;
        std::set<Rgb> held;
        const auto fresh = [&] {
            for (;;) {
                const Rgb e = {level(c.on_grid), level(c.on_grid), level(c.on_grid)};
                if (held.insert(e).second) return e;
            }
        };
        while (entries.size() < c.entries) entries.push_back(fresh());
        PartRunner runner(c.parts);
        const PointParts parts(runner, points.size());
        NearestAssignment assignment(points, c.wanted, parts);
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE(round);
            const std::vector<Cluster>& clusters = assignment.assign(entries);
            const std::vector<std::size_t> nearest = plain_nearest(points, entries);
            std::vector<Cluster> expected(entries.size());
            std::vector<double> errors;
            for (std::size_t i = 0; i < points.size(); ++i) {
                Cluster& cluster = expected[nearest[i]];
                cluster.count += points[i].count;
                for (int ch = 0; ch < 3; ++ch) cluster.sum[ch] += points[i].sum[ch];
                errors.push_back(static_cast<double>(fixed_distance(points[i].fixed, entries[nearest[i]])) *
                                 static_cast<double>(points[i].count));
            }
            ASSERT_EQ(clusters.size(), expected.size());
            for (std::size_t j = 0; j < expected.size(); ++j) {
                ASSERT_EQ(clusters[j].count, expected[j].count) << "entry " << j;
                ASSERT_EQ(clusters[j].sum, expected[j].sum) << "entry " << j;
            }
            const std::span<const double> measured = assignment.errors(entries);
            ASSERT_EQ(std::vector<double>(measured.begin(), measured.end()), errors);

            // The entries of the next round, distinct.
            std::vector<Rgb> next = entries;
            const auto step = [&](Rgb& e, int most) {
                Rgb moved;
                do {
                    for (int ch = 0; ch < 3; ++ch) {
                        const int by = static_cast<int>(random() % (2 * most + 1)) - most;
                        moved[ch] = std::clamp(e[ch] + (c.on_grid ? 32 * by : by), 0, 255);
                    }
                } while (moved != e && held.count(moved) > 0);
                held.erase(e);
                held.insert(moved);
                e = moved;
            };
            switch (c.moves) {
                case Moves::few_steps:
                    for (int k = 0; k < 5; ++k) step(next[random() % next.size()], 2);
                    break;
                case Moves::all_steps:
                    for (Rgb& e : next) step(e, 2);
                    break;
                case Moves::one_far: {
                    for (Rgb& e : next) step(e, 1);
                    Rgb& far = next[random() % next.size()];
                    held.erase(far);
                    far = fresh();
                    break;
                }
                case Moves::jumps:
                    for (std::size_t k = 0; k < next.size(); k += 3) {
                        held.erase(next[k]);
                        next[k] = fresh();
                    }
                    break;
                case Moves::more_slots:
                    for (Rgb& e : next) step(e, 1);
                    for (int k = 0; k < 3 && next.size() < c.wanted; ++k) next.push_back(fresh());
                    break;
                case Moves::fewer_slots:
                    for (Rgb& e : next) step(e, 1);
                    for (int k = 0; k < 4; ++k) {
                        held.erase(next.back());
                        next.pop_back();
                    }
                    assignment.forget();
                    break;
            }
            if (next == entries) continue;
            assignment.changed(entries, next);
            entries = std::move(next);
        }
    }
}

}  // namespace
}  // namespace paltex::choice
