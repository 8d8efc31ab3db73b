// The polish's cell index: the points of the colour choice sorted into cells of the colour
// cube, so that the points near a colour are found by their cells. Included only by the colour
// choice's own files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "color/choice_points.hpp"
#include "color/distance.hpp"
#include "color/nearest_grid.hpp"

namespace paltex::choice {

// The points sorted into cells of the colour cube, 16 levels a side, each with what the polish
// reads of it, so that a question about the points near a colour looks only at the cells near
// it, and the points near one another lie together in memory. The points are numbered here in
// the order of their cells. The caller keeps a bound per cell (of a distance of its points to
// their entries, in 256ths of a level squared) and asks for the points of every cell nearer a
// colour than its bound.
class PointCells {
public:
    static constexpr int BITS = 4;  // cells a channel: 2^BITS
    static constexpr std::size_t COUNT = std::size_t{1} << (3 * BITS);

    struct Sample {
        FixedRgb fixed;
        std::uint64_t count;
    };

    explicit PointCells(std::span<const Point> points) : start_(COUNT + 1, 0), samples_(points.size()), cell_(points.size()) {
        for (const Point& p : points) ++start_[cell_of(p.fixed) + 1];
        for (std::size_t c = 0; c < COUNT; ++c) {
            if (start_[c + 1] > 0) occupied_.push_back(static_cast<std::uint32_t>(c));
            start_[c + 1] += start_[c];
        }
        std::vector<std::uint32_t> at(start_.begin(), start_.end() - 1);
        for (const Point& p : points) {
            const std::uint32_t c = cell_of(p.fixed);
            samples_[at[c]] = {p.fixed, p.count};
            cell_[at[c]++] = c;
        }
    }

    std::size_t size() const { return samples_.size(); }
    const Sample& sample(std::size_t k) const { return samples_[k]; }
    std::uint32_t cell(std::size_t k) const { return cell_[k]; }

    // visit(k) for every point k of the cells whose least distance from `at` (a colour on
    // 8-bit levels) is at most bound[cell], in order.
    template <typename Visit>
    void near(const Rgb& at, std::span<const std::uint64_t> bound, const Visit& visit) const {
        constexpr int side = 1 << BITS;
        constexpr int span = 1 << (8 + FIXED_SHIFT - BITS);  // a cell's side in sixteenths
        std::array<std::array<std::uint64_t, side>, 3> least;
        for (int c = 0; c < 3; ++c) {
            for (int i = 0; i < side; ++i) {
                least[c][i] = static_cast<std::uint64_t>(
                    least_term<MatchMetric>(at[c] << FIXED_SHIFT, i * span, i * span + span - 1));
            }
        }
        for (const std::uint32_t c : occupied_) {
            const std::uint64_t d = least[0][c >> (2 * BITS)] + least[1][(c >> BITS) & (side - 1)] + least[2][c & (side - 1)];
            if (d > bound[c]) continue;
            for (std::uint32_t k = start_[c]; k < start_[c + 1]; ++k) visit(k);
        }
    }

private:
    static std::uint32_t cell_of(const FixedRgb& q) {
        constexpr int shift = 8 + FIXED_SHIFT - BITS;
        return static_cast<std::uint32_t>(q[0] >> shift << (2 * BITS) | q[1] >> shift << BITS | q[2] >> shift);
    }

    std::vector<std::uint32_t> start_;  // the points of cell c: [start_[c], start_[c + 1])
    LargeVector<Sample> samples_;
    std::vector<std::uint32_t> cell_;      // per point
    std::vector<std::uint32_t> occupied_;  // the cells with points, in order
};

// Each point keeps its two nearest entries. A step is first judged on the points that had the
// entry among their two nearest at the start of the sweep, then, when that promises a gain,
// taken only if the exact change over all points is one. Only the points that have the entry
// among their two nearest, or would have it there after the step, change at all: they are

}  // namespace paltex::choice
