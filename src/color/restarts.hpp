// The restarts of a small palette's choice: more starts than Wu's split, spread over the points
// by weighted k-means++ seeding from a fixed splitmix64 stream, and the two totals by which the
// refined starts are compared (integers, so that every machine keeps the same one). Included
// only by the colour choice's own files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "color/choice_points.hpp"

namespace paltex::choice {

// The weighted squared error of the points against their nearest entries, in 256ths of a
// level squared: exact in integers, so that comparing two palettes gives the same answer on
// every machine.
std::uint64_t total_error(std::span<const Point> points, const std::vector<Color15>& entries, const PointParts& parts);

// The weighted distance of the points from their nearest entries, in sixteenths of a level:
// the square root of each point's squared distance (exact in IEEE 754), truncated, times its
// count, summed in integers.
std::uint64_t total_distance(std::span<const Point> points, const std::vector<Color15>& entries,
                             const PointParts& parts);

// `count` snapped means of points chosen by weighted k-means++ seeding, distinct: each next
// point drawn with a chance proportional to its pixels times its squared distance (in whole
// levels) to the nearest seed so far, from a splitmix64 stream started at `seed`.
std::vector<Color15> spread_seeds(std::span<const Point> points, std::size_t count, std::uint64_t seed);

}  // namespace paltex::choice
