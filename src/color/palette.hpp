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
// mapped index of each colour, filled on first use once the palette is complete. With the slot,
// both also answer 0 for TRANSPARENT_KEY, the key the block loops give transparent pixels.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "color/color.hpp"

namespace paltex {

struct SourceImage;

inline constexpr int MAX_COLORS = 256;
inline constexpr std::size_t LOOKUP_KEYS = COLOR15_VALUES + 1;
// Start value of the nearest search: above any distance.
inline constexpr int DISTANCE_START = 65000;

struct Palette {
    static constexpr std::uint16_t NO_INDEX = 0xFFFF;

    std::array<Color15, MAX_COLORS> entries{};
    // Colours entered, including the one that goes beyond 256 (so at most 257).
    int count = 0;
    bool transparent_slot = false;

    // Lookup state, maintained by the functions below; not to be changed directly.
    // first_index: the first searched entry of each colour. mapped_index: the answer of
    // palette_index_of for each colour, NO_INDEX until asked; cleared when an entry is added.
    std::array<std::uint16_t, LOOKUP_KEYS> first_index;
    std::array<std::uint16_t, LOOKUP_KEYS> mapped_index;
    bool mapped_used = false;

    Palette() {
        first_index.fill(NO_INDEX);
        mapped_index.fill(NO_INDEX);
    }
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

// Computes and caches the answer of palette_index_of for an opaque colour not asked before.
std::uint8_t palette_map_color(Palette& palette, Color15 c);

// The index of pixel p: 0 for a transparent pixel with the slot; the first searched entry
// equal to its colour; else the nearest searched entry; 0 when no entry is searched.
// Caches the answer for the colour in the palette. The texture writer uses the block form below.
inline std::uint8_t palette_index_of(Palette& palette, Pixel32 p) {
    if (palette.transparent_slot && alpha_of(p) == 0) return 0;
    const Color15 c = to_color15(p);
    const std::uint16_t index = palette.mapped_index[c];
    if (index != Palette::NO_INDEX) [[likely]] return static_cast<std::uint8_t>(index);
    return palette_map_color(palette, c);
}

// palette_index_of of `count` pixels stored as little-endian words at `pixels`, into
// `indices`: the form of it that the texture writer runs over every row.
void palette_index_block(Palette& palette, const std::uint8_t* pixels, std::size_t count,
                         std::uint8_t* indices);

// The palette of a picture: entry 0 for transparency when it has transparent pixels, then its
// colours in order of first appearance. Throws Error for more than 256 colours.
// With `indices` (one byte for each pixel), the same pass also writes there the index of every
// pixel, as palette_index_of gives it, top row first.
Palette build_palette(const SourceImage& image, std::uint8_t* indices = nullptr);

// The palette of an existing texture file held in `file`, which `name` names in messages.
// Throws Error for a broken file.
Palette load_forced_palette(std::span<const std::uint8_t> file, std::string_view name);

}  // namespace paltex
