/*
 * Builds palettes from files, from "#RRGGBB" lists and from 24-bit words, and fits a picture's
 * colours into a palette whose entries must keep their places. Both update functions work in the
 * same steps: mark the old entries the picture uses, collect the colours the old palette lacks,
 * have free_places list the free entries in order of preference, and let take_places write the
 * colours there. They start from a copy of the old palette, and a refusal returns that copy
 * unchanged. The pinned colour readers produce plain colour lists, and distinct_pins removes their
 * repetitions.
 */
#include "convert/forced_palette.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "convert/palette_files.hpp"
#include "convert/palette_kinds.hpp"
#include "convert/reduce.hpp"
#include "error.hpp"
#include "texture/texture_file.hpp"

namespace paltex {

Palette load_forced_palette(std::span<const std::uint8_t> file, std::string_view name, bool zero_transparent) {
    if (const std::optional<std::vector<Pixel32>> entries = read_art_palette(file, name)) {
        // The test begins at entry 1, so a transparent entry 0 passes and becomes the palette's
        // transparent slot below.
        if (const std::optional<int> entry = misplaced_transparent_entry(*entries)) {
            std::string line = misplaced_transparent_message(std::string(name), *entry);
            // A GIF or a TGA has a cure: --keep-palette moves the entry to 0 in a texture.
            if (is_gif_palette(file) || is_mapped_tga_palette(file)) {
                // The message ends in a line feed; inserting one character before its end keeps
                // the addition on the same line.
                line.insert(line.size() - 1, "; --keep-palette of it writes a texture with that entry at 0, which -fp reads");
            }
            throw Error(Reason::transparent_entry, line);
        }
        return palette_of_entries(*entries, zero_transparent);
    }
    // Reached only when no palette kind claims the file, so whatever is left must read as a
    // texture.
    const TextureView texture = read_texture(file, name);
    Palette palette;
    palette.count = texture.layout.palette_entries;
    for (int j = 0; j < palette.count; ++j) palette.entries[j] = texture.palette_entry(j);
    palette.transparent_slot = texture.header.transparency != 0 || zero_transparent;
    return palette;
}

namespace {

// The new colours of an update put into their places, in order, as far as there are places.
void take_places(PaletteUpdate& update, int old_count, const std::vector<Color15>& fresh, const std::vector<int>& places) {
    Palette& palette = update.palette;
    for (std::size_t i = 0; i < fresh.size() && i < places.size(); ++i) {
        const int place = places[i];
        palette.entries[static_cast<std::size_t>(place)] = fresh[i];
        // A place behind the old entries lengthens the palette, while one inside it overwrites an
        // unused entry and is reported as replaced. Because free_places lists the places behind
        // the old entries in rising order, the count grows without leaving gaps.
        if (place >= old_count) {
            palette.count = std::max(palette.count, place + 1);
        } else {
            update.replaced.push_back(place);
        }
        update.added.push_back(place);
    }
}

// The entries of `old` free for new colours, in the order they are taken: behind old's entries
// within its layout (4, 16 or 256 entries), then old's entries no pixel uses (not `used`), the
// last first, then entries that widen the layout; none at or behind `most_entries`.
std::vector<int> free_places(const Palette& old, const std::vector<bool>& used, int most_entries) {
    // With 14 old entries the layout holds 16, so entries 14 and 15 come first; with
    // `most_entries` 15 only entry 14 does.
    const int holds = std::min(old.count <= 4 ? 4 : old.count <= 16 ? 16 : MAX_COLORS, most_entries);
    std::vector<int> places;
    for (int k = old.count; k < holds; ++k) places.push_back(k);
    // Stopping at search_start() keeps a transparent entry 0 from being given to an opaque colour.
    for (int k = old.count - 1; k >= old.search_start(); --k) {
        if (!used[static_cast<std::size_t>(k)]) places.push_back(k);
    }
    // Starts behind whatever the first loop covered, so no entry is listed twice. With 14 old
    // entries and no lower limit this begins at 16.
    for (int k = std::max(holds, old.count); k < most_entries; ++k) places.push_back(k);
    return places;
}

}  // namespace

PaletteUpdate update_palette(const Palette& old, const Palette& own, int most_entries) {
    PaletteUpdate update{.palette = old};
    // Transparent pixels need entry 0, and an old palette without a transparent slot has an opaque
    // colour there that must not move.
    if (own.transparent_slot && !old.transparent_slot) {
        update.refusal = PaletteUpdate::Refusal::no_transparent_entry;
        return update;
    }
    std::vector<bool> used(MAX_COLORS, false);
    std::vector<Color15> fresh;
    const auto old_end = old.entries.begin() + old.count;
    for (int j = own.search_start(); j < own.count; ++j) {
        const Color15 c = own.entries[static_cast<std::size_t>(j)];
        // The search takes the first entry holding the colour. A later duplicate in the old
        // palette therefore stays unmarked and counts as free.
        const auto at = std::find(old.entries.begin() + old.search_start(), old_end, c);
        if (at != old_end) {
            used[static_cast<std::size_t>(at - old.entries.begin())] = true;
        } else {
            fresh.push_back(c);
        }
    }
    const std::vector<int> places = free_places(old, used, most_entries);
    // Checked before anything is written, so a refused update never carries a half-changed
    // palette.
    if (fresh.size() > places.size()) {
        update.refusal = PaletteUpdate::Refusal::no_room;
        return update;
    }
    // For example, old holds A, B, C with no transparent slot, and the picture uses A, D and E. D
    // takes entry 3, still within the layout of 4, and E takes entry 2, the last unused one, so
    // `added` is 3, 2 and `replaced` is 2.
    take_places(update, old.count, fresh, places);
    return update;
}

PaletteUpdate update_palette_reduced(const Palette& old, const Picture& picture, int most_entries) {
    PaletteUpdate update{.palette = old};
    const KeySet keys = picture_keys(picture);
    const bool transparent = keys.has(TRANSPARENT_KEY);
    if (transparent && !old.transparent_slot) {
        update.refusal = PaletteUpdate::Refusal::no_transparent_entry;
        return update;
    }
    // The picture's colours old holds, each at the first entry that holds it.
    std::vector<bool> used(MAX_COLORS, false);
    std::vector<Color15> kept;
    KeySet held;
    for (int j = old.search_start(); j < old.count; ++j) {
        const Color15 c = old.entries[static_cast<std::size_t>(j)];
        // A repeated colour is skipped before it can be marked used, which leaves its later
        // entries free for new colours.
        if (held.has(c)) continue;
        // Colours the picture does not use are recorded too, but they change no count below, since
        // that loop also asks for the picture's keys.
        held.add(c);
        if (!keys.has(c)) continue;
        used[static_cast<std::size_t>(j)] = true;
        kept.push_back(c);
    }
    for (std::size_t c = 0; c < COLOR15_VALUES; ++c) {
        update.reduced_from += keys.has(static_cast<Color15>(c)) && !held.has(static_cast<Color15>(c));
    }
    const std::vector<int> places = free_places(old, used, most_entries);
    // The limit handed on covers kept colours, free places and, if the picture has transparent
    // pixels, their entry: 10 kept, 6 free and transparency make 17.
    const int room = static_cast<int>(kept.size() + places.size()) + (transparent ? 1 : 0);
    const std::vector<Color15> chosen = choose_colors_around(picture, room, kept);
    // The colours chosen beside the kept ones, which come first.
    const std::vector<Color15> fresh(chosen.begin() + static_cast<std::ptrdiff_t>(std::min(kept.size(), chosen.size())),
                                     chosen.end());
    take_places(update, old.count, fresh, places);
    return update;
}

std::vector<Color15> pinned_colors_of_file(std::span<const std::uint8_t> file, std::string_view name) {
    const Palette palette = load_forced_palette(file, name);
    // Starting at search_start() leaves out the transparent entry, whose colour word is not a
    // colour to pin.
    return std::vector<Color15>(palette.entries.begin() + palette.search_start(), palette.entries.begin() + palette.count);
}

std::optional<std::vector<Color15>> pinned_colors_of_list(std::string_view text) {
    std::vector<Color15> colors;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        // An empty text, a doubled comma or a trailing comma yields an item of length 0 and
        // rejects the whole list.
        if (item.size() != 7 || item[0] != '#') return std::nullopt;
        std::uint32_t rgb = 0;
        for (const char c : item.substr(1)) {
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) return std::nullopt;
            // Each digit shifts the value by four bits, so six digits fill exactly 24 bits and
            // leave the alpha byte clear for the 0xFF set below.
            rgb = rgb << 4 | static_cast<std::uint32_t>(digit);
        }
        colors.push_back(to_color15(0xFF000000u | rgb));
        if (comma == std::string_view::npos) return colors;
        text.remove_prefix(comma + 1);
    }
}

std::optional<std::vector<Color15>> pinned_colors_of_words(std::span<const std::uint32_t> words) {
    std::vector<Color15> colors;
    for (const std::uint32_t rgb : words) {
        // One word with bits above the low 24 rejects them all, whereas an empty span gives an
        // empty list, not a refusal.
        if (rgb > 0xFFFFFFu) return std::nullopt;
        colors.push_back(to_color15(0xFF000000u | rgb));
    }
    return colors;
}

std::vector<Color15> distinct_pins(const std::vector<Color15>& colors) {
    std::vector<Color15> distinct;
    for (const Color15 c : colors) {
        // The comparison is between colour words, so two 24-bit colours that were rounded to the
        // same word count as one pin.
        if (std::find(distinct.begin(), distinct.end(), c) == distinct.end()) distinct.push_back(c);
    }
    return distinct;
}

}  // namespace paltex
