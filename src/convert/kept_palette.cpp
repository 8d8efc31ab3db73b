/*
 * Decides once how transparent entries end up on entry 0, then applies that decision separately to
 * the palette and to the pixel indices. settled_entries and settled_indices must be given the same
 * settlement, or pixels would point at the wrong colours. A caller has to look at `partial` first,
 * because a refused settlement leaves `moved` and `merged` at their defaults.
 */
#include "convert/kept_palette.hpp"

#include <algorithm>
#include <numeric>

namespace paltex {

TransparentEntries settle_transparent_entries(std::span<const Pixel32> entries, bool zero_transparent) {
    TransparentEntries settled;
    std::vector<int> transparent;
    for (std::size_t j = 0; j < entries.size(); ++j) {
        if ((j == 0 && zero_transparent) || is_transparent(entries[j])) transparent.push_back(static_cast<int>(j));
    }
    settled.transparent_count = static_cast<int>(transparent.size());
    if (transparent.empty() || (transparent.size() == 1 && transparent[0] == 0)) return settled;
    // A single transparent entry may have partial alpha, since moving it merges nothing.
    if (transparent.size() > 1) {
        for (const int j : transparent) {
            const bool full = (j == 0 && zero_transparent) || alpha_of(entries[static_cast<std::size_t>(j)]) == 0;
            if (!full) {
                settled.partial = j;
                settled.partial_alpha = static_cast<int>(alpha_of(entries[static_cast<std::size_t>(j)]));
                return settled;
            }
        }
    }
    if (transparent[0] != 0) settled.moved = transparent[0];
    // Transparent entries 3 and 5 give `moved` 3 and `merged` 5; entries 0 and 5 give no move and
    // `merged` 5. The list rises, so the exchange never touches a merged entry and its number
    // stays valid.
    settled.merged.assign(transparent.begin() + 1, transparent.end());
    return settled;
}

std::vector<Pixel32> settled_entries(std::span<const Pixel32> entries, const TransparentEntries& settled) {
    std::vector<Pixel32> out(entries.begin(), entries.end());
    if (settled.moved != 0) std::swap(out[0], out[static_cast<std::size_t>(settled.moved)]);
    return out;
}

std::array<std::uint8_t, 256> settled_indices(const TransparentEntries& settled) {
    std::array<std::uint8_t, 256> to{};
    std::iota(to.begin(), to.end(), std::uint8_t{0});
    if (settled.moved != 0) std::swap(to[0], to[static_cast<std::size_t>(settled.moved)]);
    // With `moved` 3 and `merged` 5, old index 3 maps to 0, 0 to 3 and 5 to 0, while the others
    // map to themselves.
    for (const int j : settled.merged) to[static_cast<std::size_t>(j)] = 0;
    return to;
}

int bits_for_entries(int count) { return count <= 4 ? 2 : count <= 16 ? 4 : 8; }

}  // namespace paltex
