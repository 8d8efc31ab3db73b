/*
 * Gathers the distinct opaque colours of one or more pictures and gives each the index of a
 * palette entry. Parts of a picture are scanned in parallel into tables of their own, then merged
 * one after another in part order, so the result does not depend on how the threads ran. Colours
 * stay 24-bit while gathering; only finish() turns them into colour words and builds the palette.
 * Every `of` overload with pixels to read ends in the same Gathering, through add() for each
 * picture and then finish().
 */
#include "convert/own_colors.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "color/palette_lookup.hpp"
#include "color/perceptual.hpp"
#include "threads/parts.hpp"

namespace paltex {

namespace {

// What a part of the rows holds: its distinct opaque colours in order of first appearance, and
// whether a pixel of it is transparent.
struct PartColors {
    std::vector<Pixel32> colors;
    bool transparent = false;
};

}  // namespace

bool OwnColors::enter_rows(const Picture& picture, std::uint32_t first, std::uint32_t end, int most,
                           OwnColors& seen, std::vector<Pixel32>& colors, bool& transparent) {
    Pixel32 last = 0;  // no opaque colour yet: a used key is never 0
    return walk_palette_order(picture, first, end, [&](std::uint32_t, const std::uint8_t* row) {
        for (std::uint32_t x = 0; x < picture.width(); ++x) {
            Pixel32 p;
            std::memcpy(&p, row + 4 * std::size_t{x}, 4);
            if (is_transparent(p)) {
                transparent = true;
                continue;
            }
            // The mark keeps black apart from an empty slot: 0x000000 is stored as 0x01000000.
            const Pixel32 key = (p & RGB_MASK) | USED;
            // A run of equal pixels costs one lookup, even when transparent pixels interrupt it.
            if (key == last) continue;
            last = key;
            const std::size_t slot = seen.slot_of(p & RGB_MASK);
            if (seen.keys_[slot] != 0) continue;
            // Tested before the insertion, so the table never holds more than `most` colours;
            // slot_of needs an empty slot to end its search for a new colour.
            if (static_cast<int>(colors.size()) >= most) return false;
            seen.keys_[slot] = key;
            colors.push_back(p & RGB_MASK);
        }
        return true;
    });
}

std::optional<OwnColors> OwnColors::of(const Picture& picture, int most) {
    PartRunner runner(resolve_parts(AUTOMATIC_PARTS, picture.pixel_count(), BUILT_PIXELS_PER_PART, picture.height()));
    return of(picture, most, runner);
}

std::optional<OwnColors> OwnColors::of(const Picture& picture, int most, PartRunner& runner) {
    if (picture.pixel_count() == 0) return std::nullopt;
    const Picture* const one[] = {&picture};
    return of(one, most, runner);
}

std::optional<OwnColors> OwnColors::of(std::span<const Picture* const> pictures, int most, PartRunner& runner) {
    Gathering gathering(most);
    for (const Picture* picture : pictures) {
        if (!gathering.add(*picture, runner)) return std::nullopt;
    }
    return gathering.finish();
}

bool OwnColors::Gathering::add(const Picture& picture, PartRunner& runner) {
    if (over_) return false;
    // Each part, a run of rows in palette order, gathers its colours in a table of its own; in
    // part order, picture after picture, they are the colours in order of first appearance. A
    // part of more than `most` means the pictures have more too.
    std::vector<PartColors> local;
    if (picture.pixel_count() == 0) {
        local.push_back({.colors = {picture.empty_stand_in() & RGB_MASK}});
    } else {
        const std::uint32_t h = picture.height();
        // A picture of 3 rows on a runner of 8 parts uses 3; the other calls return at once.
        const auto parts = static_cast<unsigned>(std::min<std::size_t>(runner.parts(), h));
        local.resize(parts);
        // Parts write their results at the same time, and chars are separate memory locations,
        // which the packed bits of a vector<bool> would not be.
        std::vector<char> fits(parts, 1);
        runner.run([&](unsigned p) {
            if (p >= parts) return;
            OwnColors seen;
            fits[p] = enter_rows(picture, static_cast<std::uint32_t>(part_start(h, parts, p)),
                                 static_cast<std::uint32_t>(part_start(h, parts, p + 1)), most_, seen, local[p].colors,
                                 local[p].transparent);
        });
        if (std::find(fits.begin(), fits.end(), 0) != fits.end()) {
            over_ = true;
            return false;
        }
    }
    for (const PartColors& part : local) {
        transparent_ = transparent_ || part.transparent;
        for (const Pixel32 rgb : part.colors) {
            const std::size_t slot = own_->slot_of(rgb);
            if (own_->keys_[slot] != 0) continue;
            // Parts that each fit can exceed the limit together: with `most` 16, parts of 10 and 9
            // colours sharing 2 make 17.
            if (static_cast<int>(order_.size()) >= most_) {
                over_ = true;
                return false;
            }
            own_->keys_[slot] = rgb | USED;
            // Entries are never removed or moved in the table, so a slot number stays valid until
            // finish() reads it.
            order_.push_back(slot);
        }
    }
    return true;
}

std::optional<OwnColors> OwnColors::Gathering::finish() {
    // Transparency takes an entry of its own, which add() does not count: 16 colours plus
    // transparency under a limit of 16 pass every add() and yield nothing here.
    if (over_ || static_cast<int>(order_.size()) + (transparent_ ? 1 : 0) > most_) return std::nullopt;
    OwnColors& own = *own_;
    PaletteBuilder builder(transparent_);
    for (const std::size_t slot : order_) {
        const Color15 c = truest_shown_color15(own.keys_[slot]);
        std::uint16_t index = builder.find(c);
        // Different 24-bit colours may reach the same word; the later one takes the existing
        // entry, so the palette can be shorter than the list of colours.
        if (index == NO_INDEX) index = builder.append(c);
        own.index_[slot] = static_cast<std::uint8_t>(index);
    }
    own.palette_ = builder.palette();
    return own;
}

}  // namespace paltex
