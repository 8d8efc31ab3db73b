#include "convert/reduce.hpp"

#include <algorithm>
#include <bitset>

#include "color/palette_lookup.hpp"
#include "convert/build_palette.hpp"
#include "convert/parts.hpp"
#include "error.hpp"
#include "convert/write_texture.hpp"
#include "texture/texture_file.hpp"

namespace paltex {

namespace {

PixelRows rows_of(const Picture& picture) {
    return {picture.width(), picture.height(), [&picture](std::uint32_t y) { return picture.row(y); }};
}

void finish(TextureBytes& file, const Picture& picture, const Palette& palette,
            const TextureChoices& choices) {
    finish_texture(file, static_cast<std::uint16_t>(picture.width()),
                   static_cast<std::uint16_t>(picture.height()),
                   transparency_flag_of(picture, palette, choices), palette, choices.min_bits);
}

// The transparent entry, when asked for, then the chosen colours.
Palette palette_of(bool transparent_slot, const std::vector<Color15>& chosen) {
    Palette palette;
    palette.transparent_slot = transparent_slot;
    palette.count = transparent_slot ? 1 : 0;
    for (const Color15 c : chosen) palette.entries[palette.count++] = c;
    return palette;
}

Histogram histogram_of(std::span<const Picture* const> pictures) {
    Histogram histogram;
    for (const Picture* picture : pictures) {
        for (std::uint32_t y = 0; y < picture->height(); ++y) histogram.add_pixels(picture->row(y), picture->width());
    }
    return histogram;
}

TextureBytes mapped_file(const Picture& picture, const Palette& palette, Dither dither) {
    TextureBytes file(unpacked_texture_size(picture.pixel_count()));
    const Matcher matcher({palette.entries.data(), static_cast<std::size_t>(palette.count)},
                          palette.search_start());
    map_pixels(rows_of(picture), matcher, dither, 0, file.data() + TEXTURE_HEADER_SIZE);
    return file;
}

}  // namespace

ReducedTexture write_reduced_texture(const Picture& picture, int max_colors, Dither dither,
                                     const TextureChoices& choices) {
    ReducedTexture texture;
    try {
        BuiltTexture built = write_texture_with_built_palette(picture, choices);
        if (built.palette.count <= max_colors) return {built.palette, std::move(built.file), false};
    } catch (const Error&) {
        // More than 256 colours: chosen below.
    }
    const Picture* const one[] = {&picture};
    texture.palette = palette_of(picture.has_transparency(), choose_colors(histogram_of(one), max_colors));
    texture.file = mapped_file(picture, texture.palette, dither);
    texture.reduced = true;
    finish(texture.file, picture, texture.palette, choices);
    return texture;
}

SharedPalette shared_palette(std::span<const Picture* const> pictures, int max_colors, bool reduce) {
    const bool slot = std::any_of(pictures.begin(), pictures.end(),
                                  [](const Picture* p) { return p->has_transparency(); });
    PaletteBuilder builder(slot);
    bool fits = true;
    Color15 keys[COLOR_BLOCK];
    for (const Picture* picture : pictures) {
        if (picture->pixel_count() == 0) {
            const Color15 c = to_color15(picture->empty_stand_in());
            if (builder.find(c) == NO_INDEX && !builder.full()) builder.append(c);
            continue;
        }
        for (std::uint32_t y = picture->height(); fits && y-- > 0;) {
            const std::uint8_t* row = picture->row(y);
            for (std::size_t done = 0; fits && done < picture->width(); done += COLOR_BLOCK) {
                const std::size_t block = std::min<std::size_t>(COLOR_BLOCK, picture->width() - done);
                to_color15_block(row + 4 * done, block, keys, slot);
                for (std::size_t k = 0; k < block && fits; ++k) {
                    if (builder.find(keys[k]) != NO_INDEX) continue;
                    fits = builder.palette().count < max_colors && !builder.full();
                    if (fits) builder.append(keys[k]);
                }
            }
        }
    }
    if (fits) return {builder.palette(), false};
    if (!reduce) {
        throw Error(format("Warning More than 256 colors ... stop\n"
                           "Number of colors : %d\n"
                           "Texture can not be paletized. Please reduce color number and retry\n",
                           MAX_COLORS + 1));
    }
    return {palette_of(slot, choose_colors(histogram_of(pictures), max_colors)), true};
}

TextureBytes write_matched_texture(const Picture& picture, const Palette& palette, Dither dither,
                                   const TextureChoices& choices) {
    TextureBytes file;
    if (palette.count > palette.search_start()) {
        file = mapped_file(picture, palette, dither);
    } else {
        file = TextureBytes(unpacked_texture_size(picture.pixel_count()));  // no entry to search: all 0
        std::fill(file.data(), file.data() + file.size(), std::uint8_t{0});
    }
    finish(file, picture, palette, choices);
    return file;
}

namespace {

// The colours marked in `keys_seen` that no searched entry of the lookup's palette holds.
std::size_t colors_outside(const std::vector<std::uint8_t>& keys_seen, const PaletteLookup& lookup) {
    std::size_t outside = 0;
    for (std::size_t c = 0; c < COLOR15_VALUES; ++c) {
        outside += keys_seen[c] != 0 && !lookup.contains(static_cast<Color15>(c));
    }
    return outside;
}

}  // namespace

ForcedReport report_forced(const Picture& picture, const PaletteLookup& lookup) {
    // Each part marks the colours of its rows and counts its transparent pixels (which get the
    // transparent key here, apart from black).
    struct Seen {
        std::bitset<LOOKUP_KEYS> colors;
        std::uint64_t transparent = 0;
    };
    const std::uint32_t h = picture.height();
    PartRunner runner(resolve_parts(AUTOMATIC_PARTS, picture.pixel_count(), FORCED_PIXELS_PER_PART, h));
    std::vector<Seen> parts(runner.parts());
    runner.run([&](unsigned p) {
        Seen& seen = parts[p];
        Color15 keys[COLOR_BLOCK];
        for (auto y = static_cast<std::uint32_t>(part_start(h, runner.parts(), p));
             y < part_start(h, runner.parts(), p + 1); ++y) {
            const std::uint8_t* row = picture.row(y);
            for (std::size_t done = 0; done < picture.width(); done += COLOR_BLOCK) {
                const std::size_t block = std::min<std::size_t>(COLOR_BLOCK, picture.width() - done);
                to_color15_block(row + 4 * done, block, keys, true);
                for (std::size_t k = 0; k < block; ++k) {
                    seen.colors[keys[k]] = true;
                    seen.transparent += keys[k] == TRANSPARENT_KEY;
                }
            }
        }
    });
    std::vector<std::uint8_t> keys_seen(LOOKUP_KEYS, 0);
    std::uint64_t transparent = 0;
    for (const Seen& part : parts) {
        for (std::size_t c = 0; c < LOOKUP_KEYS; ++c) keys_seen[c] |= part.colors[c];
        transparent += part.transparent;
    }
    ForcedReport report;
    report.colors_not_in_palette = colors_outside(keys_seen, lookup);
    if (!lookup.palette().transparent_slot) report.transparent_pixels_made_opaque = transparent;
    return report;
}

ForcedReport report_forced(const Picture& picture, const PaletteLookup& lookup,
                           const std::vector<std::uint8_t>& keys_seen) {
    // Transparent pixels that went to an opaque entry are counted in a pass of their own.
    if (keys_seen[TRANSPARENT_KEY] != 0 && !lookup.palette().transparent_slot) return report_forced(picture, lookup);
    ForcedReport report;
    report.colors_not_in_palette = colors_outside(keys_seen, lookup);
    return report;
}

}  // namespace paltex
