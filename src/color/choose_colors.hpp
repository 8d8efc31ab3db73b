// The second stage of the colour reduction: at most N Color15 entries chosen for a histogram.
//
// What it minimises: the squared error of the colours as shown (ShownSquared, distance.hpp)
// of each bin's mean colour against its nearest entry, weighted by the bin's pixel count. Wu's
// variance-minimising split of the histogram gives the first entries; weighted Lloyd rounds then
// move each entry to the mean of the bins it serves, first on whole 8-bit levels (for palettes
// of more than 32 entries on the bins merged into cells of 8 levels) and then on the shown
// ones, and a polish moves single entries by single 5-bit steps where that lowers the error.
// Small palettes are also chosen from a few spread starts, the best kept.
//
// Deterministic: the result is a function of the bins alone (no time, address, thread or random
// state); every search takes the lower index on a tie, and every order is by value or index.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "color/color.hpp"
#include "color/histogram.hpp"
#include "color/palette.hpp"
#include "threads/parts.hpp"

namespace paltex {

// The fewest colours chosen; the most is MAX_COLORS.
inline constexpr int MIN_COLORS = 2;

// The 5-bit value whose shown value is nearest `value` (an 8-bit level, fractional allowed;
// the lower one on a tie).
int snap_channel(double value);

// At most `max_colors` distinct opaque entries chosen for the histogram's pixels, sorted by
// value; with transparent pixels in the histogram the transparent entry counts as one of the
// `max_colors`, so at most max_colors - 1 are returned (the caller puts the transparent entry
// in front). A picture of shown colours, no more of them than that, gets exactly them; a
// picture whose pixels snap to at least that many colours gets that many. `max_colors` is
// clamped to MIN_COLORS..MAX_COLORS.
std::vector<Color15> choose_colors(const Histogram& histogram, int max_colors);
// The same with its passes over the histogram's bins in the runner's parts: the same entries
// for any part count.
std::vector<Color15> choose_colors(const Histogram& histogram, int max_colors, PartRunner& runner);
// The same with `pinned` (distinct words) kept as the first entries, in their order, whether
// the pixels use them or not, and the others chosen around them, sorted by value: the pinned
// entries serve the pixels nearest them and no refinement or polish moves them. Pinned words
// beyond the room there is (`max_colors`, less the transparent entry) are left out.
std::vector<Color15> choose_colors(const Histogram& histogram, int max_colors, PartRunner& runner,
                                   std::span<const Color15> pinned);

// The most memory choose_colors holds for a histogram of at most `pixels` pixels beside the
// histogram itself, choosing at most `max_colors` (by default the fewest, whose choice holds
// the most): a point a non-empty bin, with what each stage keeps of it (for each start of a
// small palette, refined side by side), and the tables of fixed size.
std::size_t choose_colors_bytes(std::uint64_t pixels, int max_colors = MIN_COLORS);

}  // namespace paltex
