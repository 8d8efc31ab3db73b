// The Lloyd refinement of the colour choice: weighted rounds that take every point to its
// nearest entry (NearestAssignment, which keeps the bounds that make that cheap) and each entry
// to the mean of what it serves, first with the entries anywhere on the 8-bit levels, then on the
// shown ones. Entries snapped every round stop moving once a mean's pull is less than half a
// 5-bit step; free entries go on moving to where their colours are, and are snapped once they
// settle. Entries serving nothing or landing on an earlier entry are reseeded on the points of
// largest error. Included only by the colour choice's own files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "color/choice_points.hpp"
#include "color/nearest_assignment.hpp"
#include "color/palette.hpp"

namespace paltex::choice {

// Where a round puts an entry: on the mean of what it serves rounded to whole levels, or on the
// shown colour nearest that mean.
enum class Placement { levels, shown };

// The colour word of an entry the rounds left on 8-bit levels: the shown colour nearest it.
Color15 snapped(const Rgb& position);

// The positions entries hold, as 24-bit keys, in a table of open addressing that grows with
// what it holds: a choice holds a few hundred positions at most, so the table stays a few
// kilobytes, where a bit for every key would take 2 MiB of fresh memory a choice.
class PositionSet {
public:
    PositionSet() : slots_(MIN_SLOTS, EMPTY) {}
    // False when `position` was in already.
    bool insert(const Rgb& position) {
        const auto key = static_cast<std::uint32_t>(position[0] << 16 | position[1] << 8 | position[2]);
        std::uint32_t& slot = find(key);
        if (slot == key) return false;
        slot = key;
        if (2 * ++held_ > slots_.size()) grow();
        return true;
    }
    void clear() {
        std::fill(slots_.begin(), slots_.end(), EMPTY);
        held_ = 0;
    }

private:
    static constexpr std::uint32_t EMPTY = 0xFFFFFFFF;  // no 24-bit key
    static constexpr std::size_t MIN_SLOTS = 1024;

    // The slot holding `key`, else the empty one where it goes.
    std::uint32_t& find(std::uint32_t key) {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = (key * 0x9E3779B1u) & mask;; at = (at + 1) & mask) {
            if (slots_[at] == key || slots_[at] == EMPTY) return slots_[at];
        }
    }
    void grow() {
        std::vector<std::uint32_t> old(2 * slots_.size(), EMPTY);
        old.swap(slots_);
        for (const std::uint32_t key : old)
            if (key != EMPTY) find(key) = key;
    }

    std::vector<std::uint32_t> slots_;  // a power of two of them, at most half held
    std::size_t held_ = 0;

public:
    // The most memory it holds, growing included, for the positions of a choice: the entries
    // and at most as many reseeds a round.
    static constexpr std::size_t MOST_BYTES = 3 * (8 * MAX_COLORS) * sizeof(std::uint32_t);
};

// Up to `rounds` weighted Lloyd rounds from `entries` (fewer when the entries stop changing),
// towards `wanted` entries: the entries they end on. `taken`: an empty set, shared by the
// refinements of one choice (cleared by what it held, not refilled with zeros for each). The
// first `fixed` entries stay where they are: they serve points and never move.
std::vector<Rgb> refine_rounds(std::span<const Point> points, std::vector<Rgb> entries, std::size_t wanted,
                               Placement placement, const PointParts& parts, PositionSet& taken, std::size_t fixed,
                               int rounds);

// The most memory the rounds hold a point.
inline constexpr std::size_t REFINEMENT_BYTES_PER_POINT = NearestAssignment::BYTES_PER_POINT;

}  // namespace paltex::choice
