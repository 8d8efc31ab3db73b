#include "convert/build_palette.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "color/palette_lookup.hpp"
#include "convert/parts.hpp"
#include "error.hpp"

namespace paltex {

namespace {

[[noreturn]] void refuse_too_many_colors() {
    throw Error(format("Warning More than 256 colors ... stop\n"
                       "Number of colors : %d\n"
                       "Texture can not be paletized. Please reduce color number and retry\n",
                       MAX_COLORS + 1));
}

// Enters the colours of the rows [first, end) in palette order (row q is the picture's row
// height - 1 - q) into `builder`, and writes each pixel's index in the builder's palette to
// `indices` (the whole picture's, top row first) when given. False, with the rest left
// undone, at a colour beyond 256.
//
// A block of colours at a time; the lookup of each pixel gives its index too (the table
// answers 0 for a transparent pixel with the slot). Once every colour of a block is in the
// palette, which is soon the rule, the block is one branch-free pass; a block with a new
// colour is done again pixel by pixel, in order.
bool enter_rows(const Picture& picture, std::uint32_t first, std::uint32_t end,
                PaletteBuilder& builder, std::uint8_t* indices) {
    const std::size_t w = picture.width();
    const bool slot = picture.has_transparency();
    Color15 keys[COLOR_BLOCK];
    std::uint8_t scratch[COLOR_BLOCK];
    for (std::uint32_t q = first; q < end; ++q) {
        const std::uint32_t y = picture.height() - 1 - q;
        const std::uint8_t* row = picture.row(y);
        std::uint8_t* row_indices = indices ? indices + y * w : nullptr;
        for (std::size_t done = 0; done < w; done += COLOR_BLOCK) {
            const std::size_t block = std::min(COLOR_BLOCK, w - done);
            std::uint8_t* out = row_indices ? row_indices + done : scratch;
            to_color15_block(row + 4 * done, block, keys, slot);
            bool missing = false;
            for (std::size_t k = 0; k < block; ++k) {
                const std::uint16_t found = builder.find(keys[k]);
                missing |= found == NO_INDEX;
                out[k] = static_cast<std::uint8_t>(found);
            }
            if (!missing) [[likely]] continue;
            for (std::size_t k = 0; k < block; ++k) {
                std::uint16_t found = builder.find(keys[k]);
                if (found == NO_INDEX) {
                    if (builder.full()) return false;
                    found = builder.append(keys[k]);
                }
                out[k] = static_cast<std::uint8_t>(found);
            }
        }
    }
    return true;
}

// A part's palette and whether its rows fitted in one.
struct PartPalette {
    Palette palette;
    bool fits = false;
};

}  // namespace

Palette build_palette(const Picture& picture, std::uint8_t* indices, unsigned parts) {
    PartRunner runner(resolve_parts(parts, picture.pixel_count(), picture.height()));
    return build_palette(picture, indices, runner);
}

Palette build_palette(const Picture& picture, std::uint8_t* indices, PartRunner& runner) {
    const bool slot = picture.has_transparency();
    PaletteBuilder builder(slot);
    // A picture without pixels still enters its stand-in word.
    if (picture.pixel_count() == 0) {
        const Color15 c = to_color15(picture.empty_stand_in());
        if (builder.find(c) == NO_INDEX) builder.append(c);
        return builder.palette();
    }
    const std::uint32_t h = picture.height();
    const unsigned parts = std::min(runner.parts(), h);
    if (parts == 1) {
        if (!enter_rows(picture, 0, h, builder, indices)) refuse_too_many_colors();
        return builder.palette();
    }

    // Each part, a run of rows in palette order, lists its own colours in order of first
    // appearance with indices into that list. The lists merged in part order are the
    // palette; each part's indices are then translated. A part beyond 256 colours means the
    // picture is too.
    std::vector<PartPalette> found(parts);
    runner.run([&](unsigned p) {
        if (p >= parts) return;
        PaletteBuilder local(slot);  // on the part's own stack, its pages made by its thread
        const auto first = static_cast<std::uint32_t>(part_start(h, parts, p));
        const auto end = static_cast<std::uint32_t>(part_start(h, parts, p + 1));
        found[p].fits = enter_rows(picture, first, end, local, indices);
        found[p].palette = local.palette();
    });
    std::vector<std::array<std::uint8_t, MAX_COLORS>> translation(parts);
    std::vector<char> unchanged(parts);  // not vector<bool>: the parts read it at once
    for (unsigned p = 0; p < parts; ++p) {
        if (!found[p].fits) refuse_too_many_colors();
        const Palette& local = found[p].palette;
        bool same = true;
        if (slot) translation[p][0] = 0;
        for (int j = local.search_start(); j < local.count; ++j) {
            std::uint16_t index = builder.find(local.entries[j]);
            if (index == NO_INDEX) {
                if (builder.full()) refuse_too_many_colors();
                index = builder.append(local.entries[j]);
            }
            translation[p][j] = static_cast<std::uint8_t>(index);
            same = same && index == j;
        }
        unchanged[p] = same;
    }
    if (indices) {
        const std::size_t w = picture.width();
        runner.run([&](unsigned p) {
            if (p >= parts || unchanged[p]) return;
            // Rows [first, end) in palette order are the picture's rows h - end to h - first - 1.
            std::uint8_t* from = indices + (h - part_start(h, parts, p + 1)) * w;
            std::uint8_t* to = indices + (h - part_start(h, parts, p)) * w;
            const std::array<std::uint8_t, MAX_COLORS>& table = translation[p];
            for (std::uint8_t* i = from; i < to; ++i) *i = table[*i];
        });
    }
    return builder.palette();
}

}  // namespace paltex
