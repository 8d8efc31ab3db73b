// The palette of a texture and the lookups that map pixels to its entries.
//
// A Palette holds up to 256 Color15 entries. With `transparent_slot` set, entry 0 stands for
// every transparent pixel (the word 0) and takes part in no colour search: searches start at
// entry 1.
//
// Lookups answer in constant time and give exactly what a linear search over the entries
// gives: the first matching entry for an exact colour, else the nearest entry by
// color_distance with the lower index on a tie. The Palette keeps two tables over the 32768
// colours for that: the first index of each colour, kept current by palette_append, and the
// mapped index of each colour, filled on first use once the palette is complete.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "color/color.hpp"

namespace paltex {

struct SourceImage;

inline constexpr int MAX_COLORS = 256;
// Start value of the nearest search: above any distance.
inline constexpr int DISTANCE_START = 65000;

struct Palette {
    static constexpr std::uint16_t NO_INDEX = 0xFFFF;

    std::array<Color15, MAX_COLORS> entries{};
    // Colours entered, including the one that goes beyond 256 (so at most 257).
    int count = 0;
    bool transparent_slot = false;

    // Lookup state, maintained by the functions below; not to be changed directly.
    std::array<std::uint16_t, COLOR15_VALUES> first_index;   // searched from the first index
    std::array<std::uint16_t, COLOR15_VALUES> mapped_index;  // valid while mapped_valid
    bool mapped_valid = false;

    Palette() { first_index.fill(NO_INDEX); }
};

// Enters colour c as the next entry (stored while count is below 256; count grows always).
void palette_append(Palette& palette, Color15 c);
// Enters to_color15(p).
void palette_add(Palette& palette, Pixel32 p);
// Reserves entry 0 for transparency: from here on searches start at entry 1.
void palette_set_transparent_slot(Palette& palette);

// True for a transparent pixel when the palette has the slot, or when an entry searched
// holds to_color15(p).
bool palette_contains(const Palette& palette, Pixel32 p);

// The index of pixel p: 0 for a transparent pixel with the slot; the first searched entry
// equal to its colour; else the nearest searched entry; 0 when no entry is searched.
// Caches the answer for the colour in the palette.
std::uint8_t palette_index_of(Palette& palette, Pixel32 p);

// The palette of a picture: entry 0 for transparency when it has transparent pixels, then its
// colours in order of first appearance. Throws Error for more than 256 colours.
Palette build_palette(const SourceImage& image);

// The palette of an existing texture file held in `file`, which `name` names in messages.
// Throws Error for a broken file.
Palette load_forced_palette(std::span<const std::uint8_t> file, std::string_view name);

}  // namespace paltex
