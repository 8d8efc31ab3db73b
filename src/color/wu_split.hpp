// The first entries of a choice: Wu's variance-minimising split of the colour cube (on 5-bit
// cells of the points' means) into boxes, the widest box cut first along the axis and at the
// place that most lowers the summed variance, each box's mean snapped to a shown colour.
// Included only by the colour choice's own files.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "color/choice_points.hpp"

namespace paltex::choice {

// Up to `count` entries: the snapped means of Wu's boxes, distinct, in the order of the boxes.
std::vector<Color15> wu_entries(std::span<const Point> points, int count);
// The memory its table of moments holds.
std::size_t wu_split_bytes();

}  // namespace paltex::choice
