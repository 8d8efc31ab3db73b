// Constant-time lookups of pixels in a palette.
//
// They give exactly what a linear search over the entries gives: the first searched entry
// equal to a colour, else the nearest searched entry by ChannelSum (distance.hpp: the sum of
// the 5-bit channels' differences) with the lower index on a tie, and 0 when no entry is
// searched. Two tables over the 32768 colours (and TRANSPARENT_KEY, the key the block loops
// give a transparent pixel) hold that: the first index of each colour, and the answer for each
// colour, filled on first use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "color/color.hpp"
#include "color/key_set.hpp"
#include "color/palette.hpp"

namespace paltex {

inline constexpr std::uint16_t NO_INDEX = 0xFFFF;

// An index for each lookup key: 64 KiB, held on the heap, since a conversion runs on its
// caller's stack (paltex.h states how little that may be).
class IndexTable {
public:
    // Every key's index `value`.
    explicit IndexTable(std::uint16_t value);
    IndexTable(const IndexTable& other);
    IndexTable& operator=(const IndexTable& other);
    IndexTable(IndexTable&&) noexcept = default;
    IndexTable& operator=(IndexTable&&) noexcept = default;
    ~IndexTable() = default;

    std::uint16_t operator[](std::size_t key) const { return entries_[key]; }
    std::uint16_t& operator[](std::size_t key) { return entries_[key]; }
    // For a hot loop, which holds it in a register: the stores of its index bytes may alias
    // the table's pointer, which it would otherwise load again for every pixel.
    const std::uint16_t* data() const { return entries_.get(); }

private:
    std::unique_ptr<std::uint16_t[]> entries_;
};

// The red, green and blue of each palette entry, a byte each, for the vectorised searches.
struct EntryChannels {
    alignas(32) std::array<std::uint8_t, MAX_COLORS> red;
    alignas(32) std::array<std::uint8_t, MAX_COLORS> green;
    alignas(32) std::array<std::uint8_t, MAX_COLORS> blue;
};

// A palette entered colour by colour, in order, with the first index of each colour kept
// current: what a palette built from a picture is made with.
class PaletteBuilder {
public:
    // With `transparent_slot`, entry 0 is entered at once as the transparent colour 0x0000.
    explicit PaletteBuilder(bool transparent_slot);

    // The first searched entry of a lookup key, NO_INDEX when there is none.
    std::uint16_t find(Color15 key) const { return first_[key]; }
    bool full() const { return palette_.count == MAX_COLORS; }
    // Enters c as the next entry and gives its index; the palette must not be full.
    std::uint16_t append(Color15 c);

    const Palette& palette() const { return palette_; }

private:
    Palette palette_;
    IndexTable first_;
};

// The lookups of one complete palette.
class PaletteLookup {
public:
    explicit PaletteLookup(const Palette& palette);

    const Palette& palette() const { return palette_; }

    // True when a searched entry holds colour c.
    bool contains(Color15 c) const { return first_[c] != NO_INDEX; }

    // The index of a lookup key as to_color15_block gives it.
    std::uint8_t index_of_key(Color15 key) {
        const std::uint16_t index = mapped_[key];
        if (index != NO_INDEX) [[likely]] return static_cast<std::uint8_t>(index);
        return map_key(key);
    }

    // The indices of `count` pixels stored as little-endian words at `pixels`, into `indices`:
    // a transparent pixel is the word 0, and goes to entry 0 with the slot. With `seen`, also
    // adds there the key of every pixel, TRANSPARENT_KEY for a transparent pixel with or
    // without the slot.
    void index_block(const std::uint8_t* pixels, std::size_t count, std::uint8_t* indices,
                     KeySet* seen = nullptr);

    // Computes the answers of the keys [first, end) now rather than on first use. Calls on
    // ranges apart may run at once. Once every key is answered (0 to LOOKUP_KEYS), the lookups
    // only read, and may run on several threads at once.
    void fill_answers(std::size_t first, std::size_t end);

private:
    std::uint8_t answer(Color15 key) const;
    std::uint8_t map_key(Color15 key);

    Palette palette_;
    EntryChannels channels_;
    IndexTable first_;
    IndexTable mapped_;
};

}  // namespace paltex
