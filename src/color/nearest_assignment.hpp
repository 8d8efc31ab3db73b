// The refinement's acceleration: every point taken to its nearest entry round after round, and
// what each entry then serves, without measuring every point against every entry each round.
// Each point keeps its entry and a lower bound of its squared distance to all the others. Most
// entries stay where they are from one round to the next, so a point needs only the distances
// to the entries that moved to know whether its own is still the nearest; with many moved, the
// bound shrinks by the farthest any moved (the triangle inequality). Small palettes are searched
// a block of points at a time, large ones with few points measured, and otherwise through a
// grid of the entries (nearest_grid.hpp). The answer is the nearest entry, the lower index on a
// tie, whichever way it is found. Included only by the colour choice's own files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "color/choice_points.hpp"

namespace paltex::choice {

// What an entry serves: the pixels of its points and their channel sums.
struct Cluster {
    std::uint64_t count = 0;
    std::array<std::uint64_t, 3> sum{};
};

class NearestAssignment {
public:
    // At most `wanted` entries are ever assigned: beyond BLOCK_SEARCHED_ENTRIES a block search
    // keeps the bounds too, for the rounds to come.
    NearestAssignment(std::span<const Point> points, std::size_t wanted, const PointParts& parts);

    // The memory it holds a point.
    static constexpr std::size_t BYTES_PER_POINT = sizeof(int) + sizeof(std::uint64_t) + sizeof(double);

    // Every point to its nearest of `entries`, the bounds of the last round used where they
    // hold (changed()); what each entry serves, by entry.
    const std::vector<Cluster>& assign(std::span<const Rgb> entries);
    // Each point's weighted squared distance to its entry of the last assign(), whose
    // `entries` these are.
    std::span<const double> errors(std::span<const Rgb> entries);
    // The entries of the last assign() became `next`, slot by slot: the bounds shrink by how
    // far they moved.
    void changed(std::span<const Rgb> before, std::span<const Rgb> next);
    // The slots moved: no bound holds for the next round.
    void forget() { bounds_valid_ = false; }

private:
    // With more moved entries than this a round searches afresh for every point.
    static constexpr std::size_t MAX_MOVED_CHECKS = 24;
    // A round that searches for every point measures every entry up to this many distances in
    // all (the free rounds of a photograph's merged cells at 256 colours: half their time),
    // and builds a grid beyond.
    static constexpr std::size_t MEASURED_ROUND_WORK = std::size_t{1} << 23;

    void search_blocks(std::size_t first, std::size_t end, const std::array<std::vector<std::int32_t>, 3>& channel,
                       std::vector<Cluster>& clusters);
    void measure_errors();
    void search_all(std::size_t i, const std::array<std::vector<std::int32_t>, 3>& channel, std::int32_t* out);
    bool keep(std::size_t i);

    std::span<const Point> points_;
    std::span<const Rgb> entries_;          // those of the round being assigned
    std::size_t wanted_;
    const PointParts& parts_;
    std::vector<int> entry_;                // per point: its entry
    std::vector<std::uint64_t> others_;     // per point: no other entry is nearer (squared)
    std::vector<double> error_;             // per point: its weighted squared distance
    std::vector<Cluster> clusters_;
    std::vector<std::vector<Cluster>> part_clusters_;
    bool bounds_valid_ = false;
    bool errors_valid_ = false;             // error_ holds the last round's errors
    std::vector<std::size_t> moved_;        // entries changed by the last update
    // How far the entries moved by it went at most, in FIXED_ONE-ths of a level; the entry
    // that went farthest, and how far the others went at most.
    double drift_ = 0, second_drift_ = 0;
    std::size_t farthest_ = 0;
};

}  // namespace paltex::choice
