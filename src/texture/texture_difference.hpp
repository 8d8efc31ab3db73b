// How a texture file that is there differs from the texture a conversion makes: what
// `paltex --check` reports.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace paltex {

struct TextureDifference {
    std::uint64_t pixels = 0;  // pixels whose index differs; all of them when the sides differ
    int palette_entries = 0;   // entries in use whose colour word differs (or whose transparency does)
};

// Nothing when `existing` holds the very bytes of `made`, a texture file. Otherwise the pixels
// and palette entries that differ: every one of `made`'s when `existing` is no texture a reader
// takes. Two files can differ in bytes alone (a texture padded at its end): 0 and 0 then.
std::optional<TextureDifference> texture_difference(std::span<const std::uint8_t> made,
                                                    std::span<const std::uint8_t> existing);

}  // namespace paltex
