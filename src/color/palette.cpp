#include "color/palette.hpp"

#include <algorithm>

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
// Distances are computed for all entries first, in a loop the compiler can vectorise.
std::uint8_t nearest_index(const Palette& palette, Color15 c) {
    const int start = search_start(palette);
    const int end = stored_count(palette);
    std::array<std::uint8_t, MAX_COLORS> distance;
    const int r = red_of(c), g = green_of(c), b = blue_of(c);
    for (int j = start; j < end; ++j) {
        const Color15 e = palette.entries[j];
        const int dr = r - red_of(e), dg = g - green_of(e), db = b - blue_of(e);
        distance[j] = static_cast<std::uint8_t>((dr < 0 ? -dr : dr) + (dg < 0 ? -dg : dg) +
                                                (db < 0 ? -db : db));
    }
    int best = DISTANCE_START;
    int result = 0;
    for (int j = start; j < end; ++j) {
        if (distance[j] < best) {
            best = distance[j];
            result = j;
        }
    }
    return static_cast<std::uint8_t>(result);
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
    palette.mapped_valid = false;
}

void palette_add(Palette& palette, Pixel32 p) { palette_append(palette, to_color15(p)); }

void palette_set_transparent_slot(Palette& palette) {
    palette.transparent_slot = true;
    rebuild_first_index(palette);
    palette.mapped_valid = false;
}

bool palette_contains(const Palette& palette, Pixel32 p) {
    if (palette.transparent_slot && alpha_of(p) == 0) return true;
    return palette.first_index[to_color15(p)] != Palette::NO_INDEX;
}

std::uint8_t palette_index_of(Palette& palette, Pixel32 p) {
    if (palette.transparent_slot && alpha_of(p) == 0) return 0;
    if (!palette.mapped_valid) {
        palette.mapped_index.fill(Palette::NO_INDEX);
        palette.mapped_valid = true;
    }
    const Color15 c = to_color15(p);
    std::uint16_t index = palette.mapped_index[c];
    if (index == Palette::NO_INDEX) {
        index = palette.first_index[c];
        if (index == Palette::NO_INDEX) index = nearest_index(palette, c);
        palette.mapped_index[c] = index;
    }
    return static_cast<std::uint8_t>(index);
}

Palette build_palette(const SourceImage& image) {
    Palette palette;
    if (image.has_transparency) {
        palette_add(palette, 0);
        palette_set_transparent_slot(palette);
    }
    Pixel32 previous = image.first_pixel();
    if (!palette_contains(palette, previous)) palette_add(palette, previous);

    // A run of equal words costs one lookup; the scan stops at the first colour beyond 256.
    const std::size_t n = image.pixel_count();
    for (std::size_t i = 1; i < n; ++i) {
        const Pixel32 p = image.pixel(i);
        if (p == previous) continue;
        previous = p;
        if (palette_contains(palette, p)) continue;
        palette_add(palette, p);
        if (palette.count > MAX_COLORS) {
            throw Error(format("Warning More than 256 colors ... stop\n"
                               "Number of colors : %d\n"
                               "Texture can not be paletized. Please reduce color number and "
                               "retry\n",
                               palette.count));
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
