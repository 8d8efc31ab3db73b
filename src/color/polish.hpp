// The polish of the colour choice: an entry moved one 5-bit step along one channel wherever that
// lowers the weighted squared error of the shown colours. Lloyd rounds stop where no entry's
// mean leaves its snap; a step can still pay by what it takes from or gives to the neighbours.
// Each point keeps its two nearest entries; a step is judged on the points that have the entry
// among them, and taken only if the exact change over all points, found through the cells of
// PointCells, is a gain. Included only by the colour choice's own files.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "color/choice_points.hpp"
#include "color/point_cells.hpp"

namespace paltex::choice {

class StepPolish {
public:
    // The first `fixed` entries are never stepped.
    StepPolish(std::vector<Color15> entries, const PointParts& parts, const PointCells& cells, std::size_t fixed = 0);
    ~StepPolish();

    // Starts again from `entries`, in the memory it holds: a refinement polishes several times.
    void start(std::vector<Color15> entries);
    // Sweeps over all entries while one moved, at most `sweeps`; true when any did.
    bool run(int sweeps);
    const std::vector<Color15>& entries() const;

    // The most memory it holds a point: its two nearest, its places in two lists, and its
    // move, should a step move every point.
    static std::size_t bytes_per_point();

private:
    class Steps;
    std::unique_ptr<Steps> steps_;
};

}  // namespace paltex::choice
