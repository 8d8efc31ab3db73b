// The palette of a texture: up to 256 Color15 entries, as a plain value.
//
// With `transparent_slot` set, entry 0 stands for every transparent pixel and takes part in no
// colour search: searches start at entry 1. The lookups that map pixels to entries are kept
// apart from the value, in palette_lookup.hpp.
#pragma once

#include <array>

#include "color/color.hpp"

namespace paltex {

inline constexpr int MAX_COLORS = 256;

struct Palette {
    std::array<Color15, MAX_COLORS> entries{};  // 0 beyond `count`
    int count = 0;                              // entries in use, 0 to 256
    bool transparent_slot = false;

    int search_start() const { return transparent_slot ? 1 : 0; }
    bool operator==(const Palette&) const = default;
};

}  // namespace paltex
