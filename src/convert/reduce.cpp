#include "convert/reduce.hpp"

#include <algorithm>
#include <cstring>
#include <functional>

#include "color/palette_lookup.hpp"
#include "convert/build_palette.hpp"
#include "convert/own_colors.hpp"
#include "convert/write_texture.hpp"
#include "texture/texture_file.hpp"
#include "threads/parts.hpp"

namespace paltex {

namespace {

// The picture's rows where they lie, or decoded by the colour stages' passes a band at a time.
PixelRows rows_of(const Picture& picture) {
    if (!picture.in_memory()) {
        const RowSource* source = picture.row_source();
        PixelRows rows{.width = picture.width(),
                       .height = picture.height(),
                       .decode = [source](std::uint32_t first, std::uint32_t end, std::uint8_t* out) {
                           source->decode_rows(first, end, out);
                       }};
        if (source->stored_bgr_row(0) != nullptr) rows.bgr_row = [source](std::uint32_t y) { return source->stored_bgr_row(y); };
        return rows;
    }
    return {picture.width(), picture.height(), [&picture](std::uint32_t y) { return picture.row(y); }};
}

// The transparent entry, when asked for, then the chosen colours.
Palette palette_of(bool transparent_slot, const std::vector<Color15>& chosen) {
    Palette palette;
    palette.transparent_slot = transparent_slot;
    palette.count = transparent_slot ? 1 : 0;
    for (const Color15 c : chosen) palette.entries[palette.count++] = c;
    return palette;
}

// The histogram of the pictures, each counted in parts.
Histogram histogram_of(std::span<const Picture* const> pictures, PartRunner& runner) {
    Histogram histogram;
    for (const Picture* picture : pictures) histogram.add_rows(rows_of(*picture), runner);
    return histogram;
}

// The runner of a reduction's passes over a picture of `pixel_count` pixels and `rows` rows.
PartRunner reduction_runner(std::size_t pixel_count, std::size_t rows, unsigned parts) {
    return PartRunner(resolve_parts(parts, pixel_count, FORCED_PIXELS_PER_PART, rows));
}

// A palette whose transparent key was entered like a colour, where it first appeared, with
// the slot in front of the colours instead.
Palette slot_in_front(const Palette& entered) {
    const auto end = entered.entries.begin() + entered.count;
    PaletteBuilder builder(std::find(entered.entries.begin(), end, TRANSPARENT_KEY) != end);
    for (auto c = entered.entries.begin(); c != end; ++c) {
        if (*c != TRANSPARENT_KEY) builder.append(*c);
    }
    return builder.palette();
}

// The transparent pixels of a picture, counted in parts.
std::uint64_t transparent_pixels(const Picture& picture) {
    const std::uint32_t h = picture.height();
    PartRunner runner(resolve_parts(AUTOMATIC_PARTS, picture.pixel_count(), FORCED_PIXELS_PER_PART, h));
    std::vector<std::uint64_t> counts(runner.parts(), 0);
    runner.run([&](unsigned p) {
        for (auto y = static_cast<std::uint32_t>(part_start(h, runner.parts(), p));
             y < part_start(h, runner.parts(), p + 1); ++y) {
            for (std::uint32_t x = 0; x < picture.width(); ++x) counts[p] += is_transparent(picture.pixel(x, y));
        }
    });
    std::uint64_t total = 0;
    for (const std::uint64_t count : counts) total += count;
    return total;
}

}  // namespace

Matcher matcher_of(const Palette& palette) {
    PartRunner one(1);
    return matcher_of(palette, one);
}

Matcher matcher_of(const Palette& palette, PartRunner& runner) {
    return Matcher({palette.entries.data(), static_cast<std::size_t>(palette.count)}, palette.search_start(), runner);
}

namespace {

// The texture of a palette chosen for the picture or for a set of pictures, mapped in the
// runner's parts; `has_transparency` tells whether the picture has transparent pixels.
TextureBytes matched_texture(const Picture& picture, const Palette& palette, const Matcher& matcher, Dither dither,
                             const TextureChoices& choices, PartRunner& runner,
                             const std::function<bool()>& has_transparency, bool levels = false) {
    TextureBytes file(unpacked_texture_size(picture.pixel_count()));
    map_pixels(rows_of(picture), matcher, dither, 0, file.data() + TEXTURE_HEADER_SIZE, runner, levels);
    const bool flag = transparency_flag(palette, choices.transparency, has_transparency);
    finish_texture(file, picture, palette, flag, choices.min_bits, runner);
    return file;
}

// Every pixel its own colour's entry, in parts.
TextureBytes write_own_colors_texture(const Picture& picture, const OwnColors& own, const TextureChoices& choices,
                                      PartRunner& runner) {
    TextureBytes file(unpacked_texture_size(picture.pixel_count()));
    std::uint8_t* indices = file.data() + TEXTURE_HEADER_SIZE;
    const std::uint32_t h = picture.height();
    const std::size_t w = picture.width();
    const auto parts = static_cast<unsigned>(std::min<std::size_t>(runner.parts(), h));
    runner.run([&](unsigned p) {
        if (p >= parts) return;
        RowBand band(picture);
        const auto first = static_cast<std::uint32_t>(part_start(h, parts, p));
        const auto end = static_cast<std::uint32_t>(part_start(h, parts, p + 1));
        for (std::uint32_t y = first; y < end; ++y) {
            if ((y - first) % band.rows() == 0) band.load(y, std::min(end, y + band.rows()));
            const std::uint8_t* row = band.row(y);
            std::uint8_t* out = indices + y * w;
            for (std::uint32_t x = 0; x < w; ++x) {
                Pixel32 pixel;
                std::memcpy(&pixel, row + 4 * std::size_t{x}, 4);
                out[x] = is_transparent(pixel) ? 0 : own.index_of(pixel);
            }
        }
    });
    const Palette& palette = own.palette();
    finish_texture(file, picture, palette, transparency_flag(palette, choices.transparency, [] { return true; }),
                   choices.min_bits, runner);
    return file;
}

}  // namespace

ReducedTexture write_reduced_texture(const Picture& picture, int max_colors, Dither dither,
                                     const TextureChoices& choices, unsigned parts, std::span<const Color15> pinned) {
    if (picture.pixel_count() == 0) {
        BuiltTexture built = *write_texture_with_built_palette(picture, choices);
        return {built.palette, std::move(built.file), false};
    }
    PartRunner runner = reduction_runner(picture.pixel_count(), picture.height(), parts);
    if (pinned.empty()) {
        if (const std::optional<OwnColors> own = OwnColors::of(picture, max_colors, runner)) {
            return {own->palette(), write_own_colors_texture(picture, *own, choices, runner), false};
        }
    }
    const Picture* const one[] = {&picture};
    const Histogram histogram = histogram_of(one, runner);
    const Palette palette =
        palette_of(histogram.transparent_count() > 0, choose_colors(histogram, max_colors, runner, pinned));
    // The palette has a transparent entry where the histogram met a transparent pixel.
    return {palette,
            matched_texture(picture, palette, matcher_of(palette, runner), dither, choices, runner, [] { return true; },
                            true),
            true};
}

KeySet picture_keys(const Picture& picture) {
    KeySet keys;
    Color15 block_keys[COLOR_BLOCK];
    for (std::uint32_t y = 0; y < picture.height(); ++y) {
        const std::uint8_t* row = picture.row(y);
        for (std::size_t done = 0; done < picture.width(); done += COLOR_BLOCK) {
            const std::size_t block = std::min<std::size_t>(COLOR_BLOCK, picture.width() - done);
            to_color15_block(row + 4 * done, block, block_keys, true);
            for (std::size_t k = 0; k < block; ++k) keys.add(block_keys[k]);
        }
    }
    return keys;
}

std::vector<Color15> choose_colors_around(const Picture& picture, int max_colors, std::span<const Color15> pinned) {
    PartRunner runner = reduction_runner(picture.pixel_count(), picture.height(), AUTOMATIC_PARTS);
    const Picture* const one[] = {&picture};
    const Histogram histogram = histogram_of(one, runner);
    return choose_colors(histogram, max_colors, runner, pinned);
}

std::optional<SharedPalette> shared_palette(std::span<const Picture* const> pictures, int max_colors, bool reduce) {
    SharedPaletteMaker maker(max_colors, reduce);
    for (const Picture* picture : pictures) {
        if (!maker.add(*picture)) break;
    }
    return maker.make();
}

SharedPaletteMaker::SharedPaletteMaker(int max_colors, bool reduce, std::vector<Color15> pinned)
    : max_colors_(max_colors), reduce_(reduce), pinned_(std::move(pinned)), own_(max_colors) {
    if (reduce_) histogram_.emplace();
}

bool SharedPaletteMaker::add(const Picture& picture) {
    if (!reduce_) {
        // The transparent key is entered like a colour: it holds the place of the slot among
        // the entries counted, and the slot goes in front at the end.
        fits_ = fits_ && enter_colors(picture, entered_, max_colors_);
        return fits_;
    }
    most_pixels_ = std::max(most_pixels_, picture.pixel_count());
    most_rows_ = std::max<std::size_t>(most_rows_, picture.height());
    // Their own colours and their histogram come out the same for any part count.
    PartRunner runner = reduction_runner(picture.pixel_count(), picture.height(), AUTOMATIC_PARTS);
    own_.add(picture, runner);
    histogram_->add_rows(rows_of(picture), runner);
    return true;
}

std::optional<SharedPalette> SharedPaletteMaker::make() {
    if (!reduce_) {
        if (!fits_) return std::nullopt;
        return SharedPalette{slot_in_front(entered_.palette()), false};
    }
    const bool transparent = histogram_->transparent_count() > 0;
    if (pinned_.empty()) {
        if (const std::optional<OwnColors> own = own_.finish()) return SharedPalette{own->palette(), true, true};
    } else if (transparent && pinned_.size() >= static_cast<std::size_t>(max_colors_)) {
        pins_beyond_room_ = true;
        return std::nullopt;
    }
    // The colours are chosen in the parts of the largest picture, as for all of them at once.
    PartRunner runner = reduction_runner(most_pixels_, most_rows_, AUTOMATIC_PARTS);
    return SharedPalette{palette_of(transparent, choose_colors(*histogram_, max_colors_, runner, pinned_)), true};
}

TextureBytes write_matched_texture(const Picture& picture, const Palette& palette, Dither dither,
                                   const TextureChoices& choices) {
    return write_matched_texture(picture, palette, matcher_of(palette), dither, choices);
}

TextureBytes write_matched_texture(const Picture& picture, const Palette& palette, const Matcher& matcher,
                                   Dither dither, const TextureChoices& choices, bool levels) {
    PartRunner runner = reduction_runner(picture.pixel_count(), picture.height(), AUTOMATIC_PARTS);
    return matched_texture(picture, palette, matcher, dither, choices, runner,
                           [&picture] { return picture.has_transparency(); }, levels);
}

namespace {

// The colours in `keys_seen` that no searched entry of the lookup's palette holds.
std::size_t colors_outside(const KeySet& keys_seen, const PaletteLookup& lookup) {
    std::size_t outside = 0;
    for (std::size_t c = 0; c < COLOR15_VALUES; ++c) {
        outside += keys_seen.has(static_cast<Color15>(c)) && !lookup.contains(static_cast<Color15>(c));
    }
    return outside;
}

}  // namespace

ForcedReport report_forced(const Picture& picture, const PaletteLookup& lookup) {
    // Each part gathers the keys of its rows in a set of its own; a transparent pixel is the
    // transparent key.
    const std::uint32_t h = picture.height();
    PartRunner runner(resolve_parts(AUTOMATIC_PARTS, picture.pixel_count(), FORCED_PIXELS_PER_PART, h));
    std::vector<KeySet> sets(runner.parts());
    runner.run([&](unsigned p) {
        Color15 keys[COLOR_BLOCK];
        for (auto y = static_cast<std::uint32_t>(part_start(h, runner.parts(), p));
             y < part_start(h, runner.parts(), p + 1); ++y) {
            const std::uint8_t* row = picture.row(y);
            for (std::size_t done = 0; done < picture.width(); done += COLOR_BLOCK) {
                const std::size_t block = std::min<std::size_t>(COLOR_BLOCK, picture.width() - done);
                to_color15_block(row + 4 * done, block, keys, true);
                for (std::size_t k = 0; k < block; ++k) sets[p].add(keys[k]);
            }
        }
    });
    KeySet keys_seen;
    for (const KeySet& set : sets) keys_seen |= set;
    return report_forced(picture, lookup, keys_seen);
}

ForcedReport report_forced(const Picture& picture, const PaletteLookup& lookup, const KeySet& keys_seen) {
    ForcedReport report;
    report.colors_not_in_palette = colors_outside(keys_seen, lookup);
    // Transparent pixels that went to an opaque entry are counted in a pass of their own.
    if (keys_seen.has(TRANSPARENT_KEY) && !lookup.palette().transparent_slot) {
        report.transparent_pixels_made_opaque = transparent_pixels(picture);
    }
    return report;
}

}  // namespace paltex
