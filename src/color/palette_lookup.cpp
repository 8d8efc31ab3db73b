#include "color/palette_lookup.hpp"

#include <algorithm>
#include <cstring>

namespace paltex {

namespace {

// The nearest searched entry of colour c, the lower index on a tie; 0 when none is searched.
// The distances to all 256 entries, the smallest of them and its first place are each a loop
// the compiler vectorises (memchr is vectorised too); entries outside the search are skipped.
std::uint8_t nearest_index(const Palette& palette, Color15 c) {
    const int start = palette.search_start();
    const int end = palette.count;
    if (start >= end) return 0;
    alignas(16) std::uint8_t distance[MAX_COLORS];
    for (int j = 0; j < MAX_COLORS; ++j) {
        distance[j] = static_cast<std::uint8_t>(color_distance(c, palette.entries[j]));
    }
    std::uint8_t best = 0xFF;  // above any distance
    for (int j = start; j < end; ++j) best = distance[j] < best ? distance[j] : best;
    const void* first = std::memchr(distance + start, best, static_cast<std::size_t>(end - start));
    return static_cast<std::uint8_t>(static_cast<const std::uint8_t*>(first) - distance);
}

IndexTable first_index_table(const Palette& palette) {
    IndexTable first;
    first.fill(NO_INDEX);
    // An entry with bit 15 set (a file may hold one) equals no colour; it is only ever nearest.
    for (int j = palette.count - 1; j >= palette.search_start(); --j) {
        const Color15 c = palette.entries[j];
        if (c < COLOR15_VALUES) first[c] = static_cast<std::uint16_t>(j);
    }
    if (palette.transparent_slot) first[TRANSPARENT_KEY] = 0;
    return first;
}

}  // namespace

PaletteBuilder::PaletteBuilder(bool transparent_slot) {
    first_.fill(NO_INDEX);
    if (transparent_slot) {
        palette_.transparent_slot = true;
        palette_.count = 1;  // entry 0, the colour 0x0000
        first_[TRANSPARENT_KEY] = 0;
    }
}

std::uint16_t PaletteBuilder::append(Color15 c) {
    const std::uint16_t index = static_cast<std::uint16_t>(palette_.count);
    palette_.entries[index] = c;
    ++palette_.count;
    if (first_[c] == NO_INDEX) first_[c] = index;
    return index;
}

PaletteLookup::PaletteLookup(const Palette& palette) : palette_(palette), first_(first_index_table(palette)) {
    mapped_.fill(NO_INDEX);
    if (palette_.transparent_slot) mapped_[TRANSPARENT_KEY] = 0;
}

std::uint8_t PaletteLookup::map_key(Color15 key) {
    std::uint16_t index = first_[key];
    if (index == NO_INDEX) index = nearest_index(palette_, key);
    mapped_[key] = index;
    return static_cast<std::uint8_t>(index);
}

void PaletteLookup::index_block(const std::uint8_t* pixels, std::size_t count, std::uint8_t* indices) {
    Color15 keys[COLOR_BLOCK];
    for (std::size_t done = 0; done < count; done += COLOR_BLOCK) {
        const std::size_t block = std::min(COLOR_BLOCK, count - done);
        to_color15_block(pixels + 4 * done, block, keys, palette_.transparent_slot);
        for (std::size_t k = 0; k < block; ++k) indices[done + k] = index_of_key(keys[k]);
    }
}

}  // namespace paltex
