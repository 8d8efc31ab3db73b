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
    if (palette.transparent_slot) palette.first_index[TRANSPARENT_KEY] = 0;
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
    if (palette.mapped_used) palette.mapped_index.fill(Palette::NO_INDEX);
    palette.mapped_used = false;
    palette.mapped_index[TRANSPARENT_KEY] = palette.transparent_slot ? 0 : Palette::NO_INDEX;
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
    for (std::size_t done = 0; done < count; done += COLOR_BLOCK) {
        const std::size_t block = std::min(COLOR_BLOCK, count - done);
        to_color15_block(pixels + 4 * done, block, colors, palette.transparent_slot);
        for (std::size_t k = 0; k < block; ++k) {
            std::uint16_t index = palette.mapped_index[colors[k]];
            if (index == Palette::NO_INDEX) [[unlikely]] index = palette_map_color(palette, colors[k]);
            indices[done + k] = static_cast<std::uint8_t>(index);
        }
    }
}

Palette build_palette(const SourceImage& image, std::uint8_t* indices) {
    Palette palette;
    if (image.has_transparency) {
        palette_add(palette, 0);
        palette_set_transparent_slot(palette);
    }
    // A picture without pixels still enters the word at its first pixel position.
    if (image.pixel_count() == 0) {
        if (!palette_contains(palette, image.leading_word)) palette_add(palette, image.leading_word);
        return palette;
    }

    // palette_contains over the rows, a block of colours at a time. The lookup of each pixel
    // gives its index too (first_index answers 0 for a transparent pixel with the slot). Once
    // every colour of a block is in the palette, which is soon the rule, the block is one
    // branch-free pass; a block with a new colour is done again pixel by pixel, in order. The
    // scan stops at the first colour beyond 256.
    const std::size_t w = image.width;
    const std::size_t h = image.height;
    Color15 colors[COLOR_BLOCK];
    std::uint8_t scratch[COLOR_BLOCK];
    for (std::size_t y = 0; y < h; ++y) {
        const std::uint8_t* row = image.pixel_bytes.data() + 4 * y * w;
        std::uint8_t* row_indices = indices ? indices + (h - 1 - y) * w : nullptr;
        for (std::size_t done = 0; done < w; done += COLOR_BLOCK) {
            const std::size_t block = std::min(COLOR_BLOCK, w - done);
            std::uint8_t* out = row_indices ? row_indices + done : scratch;
            to_color15_block(row + 4 * done, block, colors, palette.transparent_slot);
            bool missing = false;
            for (std::size_t k = 0; k < block; ++k) {
                const std::uint16_t found = palette.first_index[colors[k]];
                missing |= found == Palette::NO_INDEX;
                out[k] = static_cast<std::uint8_t>(found);
            }
            if (!missing) [[likely]] continue;
            for (std::size_t k = 0; k < block; ++k) {
                std::uint16_t found = palette.first_index[colors[k]];
                if (found == Palette::NO_INDEX) {
                    found = static_cast<std::uint16_t>(palette.count);
                    palette_append(palette, colors[k]);
                    if (palette.count > MAX_COLORS) {
                        throw Error(format("Warning More than 256 colors ... stop\n"
                                           "Number of colors : %d\n"
                                           "Texture can not be paletized. Please reduce "
                                           "color number and retry\n",
                                           palette.count));
                    }
                }
                out[k] = static_cast<std::uint8_t>(found);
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
