// What every stage of the colour choice works on: the histogram's non-empty bins as points (a
// count, channel sums and their mean), the passes over them split into the runner's parts, and
// the few small words they share (a colour word of three 5-bit channels, the snap of a mean to
// the shown colour nearest it). Included only by the colour choice's own files.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "color/color.hpp"
#include "color/histogram.hpp"
#include "color/nearest_grid.hpp"
#include "threads/parts.hpp"

namespace paltex::choice {

inline constexpr int FIVE_BIT_MAX = 31;
inline constexpr double FIXED_ONE = 1 << FIXED_SHIFT;
// Cells a channel of the grid of a pass that searches for every point.
inline constexpr int SEARCH_CELL_BITS = 4;
// Bits a channel of the cells the free rounds of a large palette work on: the bins merged, 8
// levels a side.
inline constexpr int COARSE_BITS = 5;

// The fewest points a part of a pass over the points takes: fewer do not pay for the handing
// over to another thread, which a round does twice. (The free rounds of a photograph's 7880
// merged cells at 256 colours took 9.5 ms on one part, 5.3 on seven.)
inline constexpr std::size_t POINTS_PER_PART = 1024;

// The points split into runs, one a part of the runner: every pass over all points runs in
// them. Whatever a pass sums is summed in integers, so the result is the same for any split.
class PointParts {
public:
    PointParts(PartRunner& runner, std::size_t points)
        : runner_(runner), points_(points),
          parts_(static_cast<unsigned>(std::clamp<std::size_t>(points / POINTS_PER_PART, 1, runner.parts()))) {}

    unsigned parts() const { return parts_; }
    PartRunner& runner() const { return runner_; }
    // work(p, first, end) for the points [first, end) of each part p.
    template <typename Work>
    void run(const Work& work) const {
        if (parts_ == 1) {
            work(0u, std::size_t{0}, points_);
            return;
        }
        runner_.run([&](unsigned p) {
            if (p < parts_) work(p, part_start(points_, parts_, p), part_start(points_, parts_, p + 1));
        });
    }

private:
    PartRunner& runner_;
    std::size_t points_;
    unsigned parts_;
};

constexpr Color15 make_color15(int red, int green, int blue) {
    return static_cast<Color15>(red | green << 5 | blue << 10);
}

// A bin of the histogram as the stages see it: its count, its channel sums and its mean.
struct Point {
    std::uint64_t count;
    std::array<std::uint64_t, 3> sum;
    std::array<double, 3> mean;
    FixedRgb fixed;  // the mean in FIXED_ONE-ths of a level, rounded
};

// The colour word whose shown colour is nearest `mean`, channel by channel (snap_channel).
Color15 snap_mean(const std::array<double, 3>& mean);

inline Rgb shown_rgb(Color15 c) {
    return {shown_channel(red_of(c)), shown_channel(green_of(c)), shown_channel(blue_of(c))};
}

Point point_of(std::uint64_t count, const std::array<std::uint64_t, 3>& sum);

// The points of the histogram's bins in order of bin number, made in the runner's parts: each
// part counts the bins of its run of bin numbers, and then writes their points where the
// counts before it end.
LargeVector<Point> points_of(const Histogram& histogram, PartRunner& runner);

// The points merged into cells of COARSE_BITS a channel, in cell order: each cell's count and
// sums are those of its points, exactly. A bin lies in one cell, so a cell is the bins of a
// coarser histogram.
LargeVector<Point> coarse_points(std::span<const Point> points);

}  // namespace paltex::choice
