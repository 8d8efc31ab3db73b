// The points of the colour choice made from the histogram, and merged into coarser cells.
#include "color/choice_points.hpp"

#include "color/choose_colors.hpp"

namespace paltex::choice {

// Turns histogram bins into weighted points, each with its count, channel sums and mean. points_of
// counts the bins of each part first, then fills one array at offsets taken from those counts, so
// the points keep bin order however many parts run. coarse_points pools such points by cell, and
// both build their results through point_of.
Color15 snap_mean(const std::array<double, 3>& mean) {
    return make_color15(snap_channel(mean[0]), snap_channel(mean[1]), snap_channel(mean[2]));
}

// The count must be above zero, since the mean divides by it.
Point point_of(std::uint64_t count, const std::array<std::uint64_t, 3>& sum) {
    const double n = static_cast<double>(count);
    const std::array<double, 3> mean = {static_cast<double>(sum[0]) / n, static_cast<double>(sum[1]) / n,
                                        static_cast<double>(sum[2]) / n};
    // Adding 0.5 before the cast rounds to nearest, which holds because means are never negative.
    const auto fixed = [](double v) { return static_cast<int>(v * FIXED_ONE + 0.5); };
    return {count, sum, mean, {fixed(mean[0]), fixed(mean[1]), fixed(mean[2])}};
}

LargeVector<Point> points_of(const Histogram& histogram, PartRunner& runner) {
    const unsigned parts = runner.parts();
    std::vector<std::size_t> start(parts + 1, 0);
    runner.run([&](unsigned p) {
        start[p + 1] = histogram.bin_count(part_start(HISTOGRAM_BINS, parts, p), part_start(HISTOGRAM_BINS, parts, p + 1));
    });
    // Turns counts into offsets: parts of 3, 0 and 5 bins give starts 0, 3, 3, 8, the last being
    // the total.
    for (unsigned p = 0; p < parts; ++p) start[p + 1] += start[p];
    LargeVector<Point> points(start[parts]);
    runner.run([&](unsigned p) {
        std::size_t at = start[p];
        // The bounds must match the counting pass, or parts would overwrite each other's points.
        histogram.for_each_bin(part_start(HISTOGRAM_BINS, parts, p), part_start(HISTOGRAM_BINS, parts, p + 1),
                               [&](const Histogram::Bin& bin) {
                                   points[at++] = point_of(bin.count, {bin.red, bin.green, bin.blue});
                               });
    });
    return points;
}

LargeVector<Point> coarse_points(std::span<const Point> points) {
    struct Sums {
        std::uint64_t count = 0;
        std::array<std::uint64_t, 3> sum{};
    };
    LargeVector<Sums> cells(std::size_t{1} << (3 * COARSE_BITS));
    for (const Point& p : points) {
        // A bin's mean lies in the bin, so its cell is its bin's.
        const auto at = [&p](int c) { return static_cast<std::size_t>(static_cast<int>(p.mean[c]) >> (8 - COARSE_BITS)); };
        Sums& cell = cells[at(0) << (2 * COARSE_BITS) | at(1) << COARSE_BITS | at(2)];
        cell.count += p.count;
        // Adding sums, not means, weights by count: sums 10 of 1 and 54 of 3 give 64 / 4 = 16, not
        // 14.
        for (int c = 0; c < 3; ++c) cell.sum[c] += p.sum[c];
    }
    LargeVector<Point> coarse;
    for (const Sums& cell : cells)
        if (cell.count > 0) coarse.push_back(point_of(cell.count, cell.sum));
    return coarse;
}

}  // namespace paltex::choice
