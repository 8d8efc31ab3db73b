// The palette of -fp: from a palette file of an art tool (palette_files.hpp), every entry in
// file order, or else from an existing texture file: its entries in use (4, 16 or 256, by its
// format code) and, from its transparency flag, the transparent slot.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "color/palette.hpp"
#include "image/picture.hpp"

namespace paltex {

// The palette of the file held in `file`, which `name` names in messages; with
// `zero_transparent`, entry 0 is the transparent entry whatever the file says. Throws Error
// for a broken file and for a palette whose transparent entry is not entry 0.
Palette load_forced_palette(std::span<const std::uint8_t> file, std::string_view name, bool zero_transparent = false);

// --- A palette that stays put (--update-palette) -----------------------------------------

// The palette `old` updated for a picture whose own colours are `own` (its built palette):
// every colour `old` holds keeps its entry (the first that holds it), each colour it does not
// takes a free entry: one behind old's entries within old's layout (4, 16 or 256 entries),
// else one of old's entries no pixel uses, the last first, else one that widens the layout;
// the others stay.
struct PaletteUpdate {
    // no_room: an opaque picture of 256 colours, and old's entry 0 kept for transparency (within
    // `most_entries`: more new colours than free entries)
    enum class Refusal { none, no_transparent_entry, no_room } refusal = Refusal::none;
    Palette palette;
    std::vector<int> added;     // the entries new colours took, in the order of the colours
    std::vector<int> replaced;  // of them, old entries no pixel used
    // update_palette_reduced: the picture's colours old lacks, which were reduced into `added`
    std::size_t reduced_from = 0;
};
// Every entry of the 256 that none of the picture's colours holds is free: room runs short only
// for an opaque picture of 256 colours where old keeps entry 0 for transparency. With
// `most_entries` (at least old's count; --colors N), the palette has at most that many entries:
// the entries at or behind it are not free.
PaletteUpdate update_palette(const Palette& old, const Palette& own, int most_entries = MAX_COLORS);

// The same for a picture whose colours old lacks are more than its free entries within
// `most_entries` (at least old's count): every colour of the picture old holds keeps its entry
// (the first that holds it), the others are reduced into the free entries (taken in the order
// update_palette takes them, none at or behind `most_entries`), chosen around the
// ones kept for the picture's pixels (choose_colors_around); the pixels then go to their exact
// or nearest entry. Refused only for transparent pixels where old has no transparent entry.
PaletteUpdate update_palette_reduced(const Palette& old, const Picture& picture, int most_entries);

// --- Pinned colours (--pin) --------------------------------------------------------------

// The colours to pin of the palette file held in `file` (any file load_forced_palette reads):
// its entries in order, its transparent entry left out, each rounded as paltex rounds. Throws
// Error as load_forced_palette does.
std::vector<Color15> pinned_colors_of_file(std::span<const std::uint8_t> file, std::string_view name);

// The colours of a list "#RRGGBB,#RRGGBB,...", in order; nothing when `text` is no such list.
std::optional<std::vector<Color15>> pinned_colors_of_list(std::string_view text);

// The colours of 0xRRGGBB words, in order; nothing when one has more than 24 bits.
std::optional<std::vector<Color15>> pinned_colors_of_words(std::span<const std::uint32_t> words);

// `colors` with each later repetition of a word left out.
std::vector<Color15> distinct_pins(const std::vector<Color15>& colors);

}  // namespace paltex
