#include "color/palette.hpp"

#include <algorithm>
#include <cstring>

#include "error.hpp"
#include "image/texture_file.hpp"
#include "image/tga.hpp"

namespace paltex {

namespace {

int search_start(const Palette& palette) { return palette.transparent_slot ? 1 : 0; }

int stored_count(const Palette& palette) { return std::min(palette.count, MAX_COLORS); }

void rebuild_first_index(Palette& palette) {
    palette.first_index.fill(Palette::NO_INDEX);
    for (int j = stored_count(palette) - 1; j >= search_start(palette); --j) {
        const Color15 c = palette.entries[j];
        if (c < COLOR15_VALUES) palette.first_index[c] = static_cast<std::uint16_t>(j);
    }
}

// The nearest searched entry of colour c, the lower index on a tie; 0 when none is searched.
// The distances to all 256 entries, the smallest of them and its first place are each a loop
// the compiler vectorises (memchr is vectorised too); entries outside the search are skipped.
std::uint8_t nearest_index(const Palette& palette, Color15 c) {
    const int start = search_start(palette);
    const int end = stored_count(palette);
    if (start >= end) return 0;
    alignas(16) std::uint8_t distance[MAX_COLORS];
    for (int j = 0; j < MAX_COLORS; ++j) {
        distance[j] = static_cast<std::uint8_t>(color_distance(c, palette.entries[j]));
    }
    std::uint8_t best = 0xFF;  // above any distance, as DISTANCE_START
    for (int j = start; j < end; ++j) best = distance[j] < best ? distance[j] : best;
    const void* first = std::memchr(distance + start, best, static_cast<std::size_t>(end - start));
    return static_cast<std::uint8_t>(static_cast<const std::uint8_t*>(first) - distance);
}

// Answers cached before an entry was added may be wrong now.
void forget_mapped(Palette& palette) {
    if (!palette.mapped_used) return;
    palette.mapped_index.fill(Palette::NO_INDEX);
    palette.mapped_used = false;
}

}  // namespace

void palette_append(Palette& palette, Color15 c) {
    if (palette.count < MAX_COLORS) {
        palette.entries[palette.count] = c;
        if (c < COLOR15_VALUES && palette.first_index[c] == Palette::NO_INDEX &&
            palette.count >= search_start(palette)) {
            palette.first_index[c] = static_cast<std::uint16_t>(palette.count);
        }
    }
    ++palette.count;
    forget_mapped(palette);
}

void palette_add(Palette& palette, Pixel32 p) { palette_append(palette, to_color15(p)); }

void palette_set_transparent_slot(Palette& palette) {
    palette.transparent_slot = true;
    rebuild_first_index(palette);
    forget_mapped(palette);
}

bool palette_contains(const Palette& palette, Pixel32 p) {
    if (palette.transparent_slot && alpha_of(p) == 0) return true;
    return palette.first_index[to_color15(p)] != Palette::NO_INDEX;
}

std::uint8_t palette_map_color(Palette& palette, Color15 c) {
    std::uint16_t index = palette.first_index[c];
    if (index == Palette::NO_INDEX) index = nearest_index(palette, c);
    palette.mapped_index[c] = index;
    palette.mapped_used = true;
    return static_cast<std::uint8_t>(index);
}

void palette_index_block(Palette& palette, const std::uint8_t* pixels, std::size_t count,
                         std::uint8_t* indices) {
    Color15 colors[COLOR_BLOCK];
    const bool slot = palette.transparent_slot;
    for (std::size_t done = 0; done < count; done += COLOR_BLOCK) {
        const std::size_t block = std::min(COLOR_BLOCK, count - done);
        const std::uint8_t* words = pixels + 4 * done;
        to_color15_block(words, block, colors);
        for (std::size_t k = 0; k < block; ++k) {
            std::uint16_t index = palette.mapped_index[colors[k]];
            if (index == Palette::NO_INDEX) [[unlikely]] index = palette_map_color(palette, colors[k]);
            // Transparent with the slot: index 0 (alpha is the word's top byte).
            const bool transparent = slot && words[4 * k + 3] == 0;
            indices[done + k] = transparent ? 0 : static_cast<std::uint8_t>(index);
        }
    }
}

Palette build_palette(const SourceImage& image, std::uint8_t* indices) {
    Palette palette;
    const bool slot = image.has_transparency;
    if (slot) {
        palette_add(palette, 0);
        palette_set_transparent_slot(palette);
    }
    // The index of the pixel last looked at; a run of equal words costs one lookup.
    Pixel32 previous = image.first_pixel();
    const Color15 first_color = to_color15(previous);
    std::uint8_t index = 0;
    if (!palette_contains(palette, previous)) {
        index = static_cast<std::uint8_t>(palette.count);
        palette_append(palette, first_color);
    } else if (!(slot && alpha_of(previous) == 0)) {
        index = static_cast<std::uint8_t>(palette.first_index[first_color]);
    }

    // palette_contains over the rows, a block of colours at a time. The scan stops at the first
    // colour beyond 256.
    const std::size_t w = image.width;
    const std::size_t h = image.height;
    const std::uint8_t* pixels = image.pixel_bytes.data();
    Color15 colors[COLOR_BLOCK];
    for (std::size_t y = 0; y < h && w > 0; ++y) {
        const std::uint8_t* row = pixels + 4 * y * w;
        std::uint8_t* row_indices = indices ? indices + (h - 1 - y) * w : nullptr;
        if (row_indices && y == 0) row_indices[0] = index;
        for (std::size_t done = y == 0 ? 1 : 0; done < w; done += COLOR_BLOCK) {
            const std::size_t block = std::min(COLOR_BLOCK, w - done);
            const std::uint8_t* words = row + 4 * done;
            to_color15_block(words, block, colors);
            for (std::size_t k = 0; k < block; ++k) {
                Pixel32 p;
                std::memcpy(&p, words + 4 * k, 4);
                if (p != previous) {
                    previous = p;
                    const Color15 c = colors[k];
                    if (slot && alpha_of(p) == 0) {
                        index = 0;
                    } else if (palette.first_index[c] != Palette::NO_INDEX) {
                        index = static_cast<std::uint8_t>(palette.first_index[c]);
                    } else {
                        index = static_cast<std::uint8_t>(palette.count);
                        palette_append(palette, c);
                        if (palette.count > MAX_COLORS) {
                            throw Error(format("Warning More than 256 colors ... stop\n"
                                               "Number of colors : %d\n"
                                               "Texture can not be paletized. Please reduce "
                                               "color number and retry\n",
                                               palette.count));
                        }
                    }
                }
                if (row_indices) row_indices[done + k] = index;
            }
        }
    }
    return palette;
}

Palette load_forced_palette(std::span<const std::uint8_t> file, std::string_view name) {
    const TextureView texture = read_texture(file, name);
    Palette palette;
    for (int j = 0; j < texture.layout.palette_entries; ++j) {
        palette_append(palette, texture.palette_entry(j));
    }
    if (texture.header.transparency != 0) palette_set_transparent_slot(palette);
    return palette;
}

}  // namespace paltex
