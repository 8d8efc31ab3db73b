/*
 * Compares two texture files by content, not only by bytes: equal bytes end it at once, otherwise
 * both pass through read_texture and are compared index by index and palette word by palette word.
 * Only the second file's Error is caught, so the first must be a readable texture or the Error
 * reaches the caller.
 */
#include "texture/texture_difference.hpp"

#include <algorithm>

#include "error.hpp"
#include "texture/texture_file.hpp"

namespace paltex {

namespace {

std::uint64_t pixel_count(const TextureView& texture) {
    return std::uint64_t{texture.header.width} * texture.header.height;
}

// The colour word of entry j, 0 beyond the entries the texture's format holds.
Color15 entry_or_zero(const TextureView& texture, int j) {
    return j < texture.layout.palette_entries ? texture.palette_entry(j) : Color15{0};
}

}  // namespace

std::optional<TextureDifference> texture_difference(std::span<const std::uint8_t> made,
                                                    std::span<const std::uint8_t> existing) {
    if (std::equal(made.begin(), made.end(), existing.begin(), existing.end())) return std::nullopt;
    const TextureView ours = read_texture(made, "");
    std::optional<TextureView> theirs;
    try {
        theirs = read_texture(existing, "");
    } catch (const Error&) {
        return TextureDifference{pixel_count(ours), ours.layout.palette_entries};
    }
    TextureDifference difference;
    const bool same_sides = ours.header.width == theirs->header.width && ours.header.height == theirs->header.height;
    if (!same_sides) {
        difference.pixels = pixel_count(ours);
    } else {
        const auto count = static_cast<std::size_t>(pixel_count(ours));  // at most 65535 x 65535
        // Indices are compared as numbers, so a 2-bit and an 8-bit texture with the same indices
        // show no difference here.
        for (std::size_t k = 0; k < count; ++k) difference.pixels += ours.index_at(k) != theirs->index_at(k);
    }
    const int entries = std::max(ours.layout.palette_entries, theirs->layout.palette_entries);
    for (int j = 0; j < entries; ++j) {
        const bool transparency_differs = j == 0 && ours.header.transparency != theirs->header.transparency;
        // An entry counts once even if flag and word both differ.
        difference.palette_entries += transparency_differs || entry_or_zero(ours, j) != entry_or_zero(*theirs, j);
    }
    return difference;
}

}  // namespace paltex
