#include "convert/forced_palette.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "convert/palette_files.hpp"
#include "convert/palette_kinds.hpp"
#include "error.hpp"
#include "texture/texture_file.hpp"

namespace paltex {

Palette load_forced_palette(std::span<const std::uint8_t> file, std::string_view name, bool zero_transparent) {
    if (const std::optional<std::vector<Pixel32>> entries = read_art_palette(file, name)) {
        if (const std::optional<int> entry = misplaced_transparent_entry(*entries)) {
            std::string line = misplaced_transparent_message(std::string(name), *entry);
            // A GIF or a TGA has a cure: --keep-palette moves the entry to 0 in a texture.
            if (is_gif_palette(file) || is_mapped_tga_palette(file)) {
                line.insert(line.size() - 1, "; --keep-palette of it writes a texture with that entry at 0, which -fp reads");
            }
            throw Error(Reason::transparent_entry, line);
        }
        return palette_of_entries(*entries, zero_transparent);
    }
    const TextureView texture = read_texture(file, name);
    Palette palette;
    palette.count = texture.layout.palette_entries;
    for (int j = 0; j < palette.count; ++j) palette.entries[j] = texture.palette_entry(j);
    palette.transparent_slot = texture.header.transparency != 0 || zero_transparent;
    return palette;
}

PaletteUpdate update_palette(const Palette& old, const Palette& own) {
    PaletteUpdate update{.palette = old};
    if (own.transparent_slot && !old.transparent_slot) {
        update.refusal = PaletteUpdate::Refusal::no_transparent_entry;
        return update;
    }
    std::vector<bool> used(MAX_COLORS, false);
    std::vector<Color15> fresh;
    const auto old_end = old.entries.begin() + old.count;
    for (int j = own.search_start(); j < own.count; ++j) {
        const Color15 c = own.entries[static_cast<std::size_t>(j)];
        const auto at = std::find(old.entries.begin() + old.search_start(), old_end, c);
        if (at != old_end) {
            used[static_cast<std::size_t>(at - old.entries.begin())] = true;
        } else {
            fresh.push_back(c);
        }
    }
    // Entries behind old's within its layout, then old's entries no pixel uses from the last
    // back, then entries that widen the layout.
    const int holds = old.count <= 4 ? 4 : old.count <= 16 ? 16 : MAX_COLORS;
    std::vector<int> places;
    for (int k = old.count; k < holds; ++k) places.push_back(k);
    for (int k = old.count - 1; k >= old.search_start(); --k) {
        if (!used[static_cast<std::size_t>(k)]) places.push_back(k);
    }
    for (int k = std::max(holds, old.count); k < MAX_COLORS; ++k) places.push_back(k);
    if (fresh.size() > places.size()) {
        update.refusal = PaletteUpdate::Refusal::no_room;
        return update;
    }
    Palette& palette = update.palette;
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        const int place = places[i];
        palette.entries[static_cast<std::size_t>(place)] = fresh[i];
        if (place >= old.count) {
            palette.count = std::max(palette.count, place + 1);
        } else {
            update.replaced.push_back(place);
        }
        update.added.push_back(place);
    }
    return update;
}

std::vector<Color15> pinned_colors_of_file(std::span<const std::uint8_t> file, std::string_view name) {
    const Palette palette = load_forced_palette(file, name);
    return std::vector<Color15>(palette.entries.begin() + palette.search_start(), palette.entries.begin() + palette.count);
}

std::optional<std::vector<Color15>> pinned_colors_of_list(std::string_view text) {
    std::vector<Color15> colors;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        if (item.size() != 7 || item[0] != '#') return std::nullopt;
        std::uint32_t rgb = 0;
        for (const char c : item.substr(1)) {
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) return std::nullopt;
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
        if (rgb > 0xFFFFFFu) return std::nullopt;
        colors.push_back(to_color15(0xFF000000u | rgb));
    }
    return colors;
}

std::vector<Color15> distinct_pins(const std::vector<Color15>& colors) {
    std::vector<Color15> distinct;
    for (const Color15 c : colors) {
        if (std::find(distinct.begin(), distinct.end(), c) == distinct.end()) distinct.push_back(c);
    }
    return distinct;
}

}  // namespace paltex
