// What --keep-palette makes of an indexed picture's own palette before it is written: its
// transparent entries settled on entry 0, the only one the texture format lets stand for
// transparency, and the layout its entries take, trimmed and checked against --bits.
//
// Transparent entries (alpha below ALPHA_THRESHOLD, or entry 0 under --zero-transparent, which
// counts as fully transparent):
//   - none, or entry 0 alone: nothing changes;
//   - one, entry k (not 0): entries k and 0 change places, and so do their pixels' indices;
//   - several, all fully transparent (alpha 0): the first of them goes to entry 0 as above when
//     entry 0 is not one of them, and the pixels of the others take entry 0; their entries stay
//     where they are, unused, so that every other index keeps its meaning;
//   - several, one of them of alpha 1 to 127: refused, since merging them would lose alpha the
//     art tool holds apart.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "color/color.hpp"

namespace paltex {

struct TransparentEntries {
    int moved = 0;            // the entry that went to 0, entry 0 going to its place; 0: none moved
    std::vector<int> merged;  // entries whose pixels went to entry 0, in order (after the move)
    // Refused: the transparent entries, and the first of them that is not fully transparent.
    std::optional<int> partial;
    int partial_alpha = 0;
    int transparent_count = 0;
};

// How the transparent entries of `entries` settle; `zero_transparent` makes entry 0 transparent.
TransparentEntries settle_transparent_entries(std::span<const Pixel32> entries, bool zero_transparent);

// The entries after the settlement: entries 0 and `moved` exchanged.
std::vector<Pixel32> settled_entries(std::span<const Pixel32> entries, const TransparentEntries& settled);

// The new index of every old one under the settlement.
std::array<std::uint8_t, 256> settled_indices(const TransparentEntries& settled);

// The index width (2, 4 or 8) a palette of `count` entries takes at the least.
int bits_for_entries(int count);

}  // namespace paltex
