// One pixel's index through a palette's lookups, by the block form the converter uses.
#pragma once

#include <cstdint>
#include <cstring>

#include "color/palette_lookup.hpp"

namespace paltex::test {

inline std::uint8_t index_of(PaletteLookup& lookup, Pixel32 p) {
    std::uint8_t word[4];
    std::memcpy(word, &p, 4);
    std::uint8_t index = 0;
    lookup.index_block(word, 1, &index);
    return index;
}

}  // namespace paltex::test
