#include "color/palette_lookup.hpp"

#include <algorithm>
#include <cstring>

#include "color/distance.hpp"
#include "color/vector_clones.hpp"

namespace paltex {

namespace {

EntryChannels channels_of(const Palette& palette) {
    EntryChannels channels{};
    for (int j = 0; j < MAX_COLORS; ++j) {
        channels.red[j] = static_cast<std::uint8_t>(red_of(palette.entries[j]));
        channels.green[j] = static_cast<std::uint8_t>(green_of(palette.entries[j]));
        channels.blue[j] = static_cast<std::uint8_t>(blue_of(palette.entries[j]));
    }
    return channels;
}

}  // namespace

// Both searches below measure ChannelSum (distance.hpp), the forced palette's classic rule, in
// bytes (a distance is at most 93): the form the compiler vectorises 32 lanes wide with AVX2.
// They have external linkage for target_clones.

// The nearest searched entry of colour c, the lower index on a tie; 0 when none is searched.
// The distances to all 256 entries, the smallest of them and its first place are each a
// vectorised loop (memchr is vectorised too); entries outside the search are skipped.
PALTEX_VECTOR_CLONES
std::uint8_t nearest_index(const Palette& palette, const EntryChannels& channels, Color15 c) {
    const int start = palette.search_start();
    const int end = palette.count;
    if (start >= end) return 0;
    const auto red = static_cast<std::uint8_t>(red_of(c));
    const auto green = static_cast<std::uint8_t>(green_of(c));
    const auto blue = static_cast<std::uint8_t>(blue_of(c));
    alignas(32) std::uint8_t distances[MAX_COLORS];
    for (int j = 0; j < MAX_COLORS; ++j)
        distances[j] = distance<ChannelSum>(red, green, blue, channels.red[j], channels.green[j], channels.blue[j]);
    std::uint8_t best = 0xFF;  // above any distance
    for (int j = start; j < end; ++j) best = distances[j] < best ? distances[j] : best;
    const void* first = std::memchr(distances + start, best, static_cast<std::size_t>(end - start));
    return static_cast<std::uint8_t>(static_cast<const std::uint8_t*>(first) - distances);
}

// The nearest searched entries of the colours [first, first + NEAREST_LANES), into `nearest`:
// the colours side by side in the lanes, the entries one after the other, so that a strictly
// smaller distance alone replaces the best and the lower index wins a tie.
inline constexpr std::size_t NEAREST_LANES = 64;

PALTEX_VECTOR_CLONES
void nearest_lanes(const Palette& palette, const EntryChannels& channels, std::size_t first,
                   std::uint8_t* nearest) {
    alignas(32) std::uint8_t red[NEAREST_LANES], green[NEAREST_LANES], blue[NEAREST_LANES];
    alignas(32) std::uint8_t best[NEAREST_LANES];
    for (std::size_t k = 0; k < NEAREST_LANES; ++k) {
        const auto c = static_cast<Color15>(first + k);
        red[k] = static_cast<std::uint8_t>(red_of(c));
        green[k] = static_cast<std::uint8_t>(green_of(c));
        blue[k] = static_cast<std::uint8_t>(blue_of(c));
        best[k] = 0xFF;  // above any distance
        nearest[k] = 0;  // the answer when no entry is searched
    }
    for (int j = palette.search_start(); j < palette.count; ++j) {
        const std::uint8_t er = channels.red[j], eg = channels.green[j], eb = channels.blue[j];
        const auto index = static_cast<std::uint8_t>(j);
        for (std::size_t k = 0; k < NEAREST_LANES; ++k) {
            const std::uint8_t d = distance<ChannelSum>(red[k], green[k], blue[k], er, eg, eb);
            const bool closer = d < best[k];
            best[k] = closer ? d : best[k];
            nearest[k] = closer ? index : nearest[k];
        }
    }
}

namespace {

IndexTable first_index_table(const Palette& palette) {
    IndexTable first(NO_INDEX);
    // An entry with bit 15 set (a file may hold one) equals no colour; it is only ever nearest.
    for (int j = palette.count - 1; j >= palette.search_start(); --j) {
        const Color15 c = palette.entries[j];
        if (c < COLOR15_VALUES) first[c] = static_cast<std::uint16_t>(j);
    }
    if (palette.transparent_slot) first[TRANSPARENT_KEY] = 0;
    return first;
}

}  // namespace

IndexTable::IndexTable(std::uint16_t value) : entries_(new std::uint16_t[LOOKUP_KEYS]) {
    std::fill_n(entries_.get(), LOOKUP_KEYS, value);
}

IndexTable::IndexTable(const IndexTable& other)
    : entries_(new std::uint16_t[LOOKUP_KEYS]) {
    std::copy_n(other.entries_.get(), LOOKUP_KEYS, entries_.get());
}

IndexTable& IndexTable::operator=(const IndexTable& other) {
    if (this != &other) *this = IndexTable(other);
    return *this;
}

PaletteBuilder::PaletteBuilder(bool transparent_slot) : first_(NO_INDEX) {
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

PaletteLookup::PaletteLookup(const Palette& palette)
    : palette_(palette), channels_(channels_of(palette)), first_(first_index_table(palette)), mapped_(NO_INDEX) {
    if (palette_.transparent_slot) mapped_[TRANSPARENT_KEY] = 0;
}

std::uint8_t PaletteLookup::answer(Color15 key) const {
    // Without the slot (which the table holds from the start), a transparent pixel is the
    // word 0.
    if (key == TRANSPARENT_KEY) key = 0;
    const std::uint16_t index = first_[key];
    return static_cast<std::uint8_t>(index != NO_INDEX ? index : nearest_index(palette_, channels_, key));
}

std::uint8_t PaletteLookup::map_key(Color15 key) {
    const std::uint8_t index = answer(key);
    mapped_[key] = index;
    return index;
}

void PaletteLookup::fill_answers(std::size_t first, std::size_t end) {
    end = std::min(end, LOOKUP_KEYS);
    std::uint8_t nearest[NEAREST_LANES];
    for (std::size_t lane = first / NEAREST_LANES * NEAREST_LANES; lane < end; lane += NEAREST_LANES) {
        bool searched = false;
        for (std::size_t key = std::max(lane, first); key < std::min(lane + NEAREST_LANES, end); ++key) {
            if (mapped_[key] != NO_INDEX) continue;
            if (first_[key] != NO_INDEX || key == TRANSPARENT_KEY) {
                mapped_[key] = answer(static_cast<Color15>(key));
                continue;
            }
            if (!searched) nearest_lanes(palette_, channels_, lane, nearest);
            searched = true;
            mapped_[key] = nearest[key - lane];
        }
    }
}

void PaletteLookup::index_block(const std::uint8_t* pixels, std::size_t count, std::uint8_t* indices,
                                KeySet* seen) {
    Color15 keys[COLOR_BLOCK];
    const std::uint16_t* const mapped = mapped_.data();
    for (std::size_t done = 0; done < count; done += COLOR_BLOCK) {
        const std::size_t block = std::min(COLOR_BLOCK, count - done);
        to_color15_block(pixels + 4 * done, block, keys, true);
        for (std::size_t k = 0; k < block; ++k) {
            const std::uint16_t index = mapped[keys[k]];
            indices[done + k] = index != NO_INDEX ? static_cast<std::uint8_t>(index) : map_key(keys[k]);
        }
        if (seen != nullptr) {
            for (std::size_t k = 0; k < block; ++k) seen->add(keys[k]);
        }
    }
}

}  // namespace paltex
