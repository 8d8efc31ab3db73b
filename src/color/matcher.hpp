// The nearest palette entry to an 8-bit RGB colour, by the squared error of the colour as shown
// (ShownSquared, distance.hpp), the lower index on a tie. Entries below `first_searchable` (a
// transparent entry 0, say) are never answered. The search structure is the colour layer's own
// (nearest_grid.hpp); map_pixels asks it, through a cache of its answers by histogram bin.
//
// A matcher is a function of the palette alone, and its answers of the colour alone.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "color/color.hpp"
#include "threads/parts.hpp"

namespace paltex {

struct NearestGrid;

class Matcher {
public:
    // Bit 15 of an entry is ignored; entries past MAX_COLORS are too. With no entry at or
    // above `first_searchable` every colour gets index 0.
    explicit Matcher(std::span<const Color15> palette, int first_searchable = 0);
    // The same with its grid's cells listed in the runner's parts.
    Matcher(std::span<const Color15> palette, int first_searchable, PartRunner& runner);

    // The mean distance between a searchable colour and the nearest other one (repeated
    // entries counted once): the spacing of the palette, over which ordered dithering spreads
    // its thresholds.
    double spacing() const { return spacing_; }

    // What the colour layer searches; complete only in its own files.
    const NearestGrid& grid() const { return *grid_; }

private:
    std::shared_ptr<const NearestGrid> grid_;  // never changed once made: copies share it
    double spacing_ = 0;
};

}  // namespace paltex
