#include "convert/build_palette.hpp"

#include <algorithm>
#include <array>
#include <utility>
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

// One bit for each lookup key: the keys a part has met.
using KeySet = std::array<std::uint64_t, (LOOKUP_KEYS + 63) / 64>;

// The lookup keys of a part's rows in order of first appearance.
struct PartColors {
    std::array<Color15, MAX_COLORS> keys{};
    int count = 0;
    bool fits = true;
};

// Lists the keys of the rows [first, end) in palette order as they first appear, but for
// the transparent key when the palette has its slot; false once there are more than `room`.
// A set of bits tells the keys met, so a part needs 4 KiB, not a table of indices. As in
// enter_rows, a block whose keys are all known is one branch-free pass.
bool list_colors(const Picture& picture, std::uint32_t first, std::uint32_t end, int room,
                 PartColors& colors) {
    const std::size_t w = picture.width();
    const bool slot = picture.has_transparency();
    KeySet met{};
    if (slot) met[TRANSPARENT_KEY / 64] |= std::uint64_t{1} << (TRANSPARENT_KEY % 64);
    Color15 keys[COLOR_BLOCK];
    for (std::uint32_t q = first; q < end; ++q) {
        const std::uint8_t* row = picture.row(picture.height() - 1 - q);
        for (std::size_t done = 0; done < w; done += COLOR_BLOCK) {
            const std::size_t block = std::min(COLOR_BLOCK, w - done);
            to_color15_block(row + 4 * done, block, keys, slot);
            std::uint64_t unknown = 0;
            for (std::size_t k = 0; k < block; ++k) unknown |= ~(met[keys[k] / 64] >> (keys[k] % 64)) & 1;
            if (unknown == 0) [[likely]] continue;
            for (std::size_t k = 0; k < block; ++k) {
                const std::uint64_t bit = std::uint64_t{1} << (keys[k] % 64);
                if (met[keys[k] / 64] & bit) continue;
                if (colors.count == room) return false;
                met[keys[k] / 64] |= bit;
                colors.keys[colors.count++] = keys[k];
            }
        }
    }
    return true;
}

// Writes the index of every pixel of the rows [first, end) in palette order, all of whose
// colours the palette holds, to `indices` (the whole picture's, top row first).
void index_rows(const Picture& picture, std::uint32_t first, std::uint32_t end,
                const PaletteBuilder& builder, std::uint8_t* indices) {
    const std::size_t w = picture.width();
    const bool slot = picture.has_transparency();
    Color15 keys[COLOR_BLOCK];
    for (std::uint32_t q = first; q < end; ++q) {
        const std::uint32_t y = picture.height() - 1 - q;
        const std::uint8_t* row = picture.row(y);
        std::uint8_t* out = indices + y * w;
        for (std::size_t done = 0; done < w; done += COLOR_BLOCK) {
            const std::size_t block = std::min(COLOR_BLOCK, w - done);
            to_color15_block(row + 4 * done, block, keys, slot);
            for (std::size_t k = 0; k < block; ++k) out[done + k] = static_cast<std::uint8_t>(builder.find(keys[k]));
        }
    }
}

}  // namespace

Palette build_palette(const Picture& picture, std::uint8_t* indices, unsigned parts) {
    PartRunner runner(resolve_parts(parts, picture.pixel_count(), BUILT_PIXELS_PER_PART, picture.height()));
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

    // Each part, a run of rows in palette order, lists its colours in order of first
    // appearance; the lists merged in part order are the palette, and the parts then write
    // their indices with it. A part beyond 256 colours means the picture is too.
    std::vector<PartColors> found(parts);
    const int room = MAX_COLORS - (slot ? 1 : 0);
    auto rows = [&](unsigned p) {
        return std::pair{static_cast<std::uint32_t>(part_start(h, parts, p)),
                         static_cast<std::uint32_t>(part_start(h, parts, p + 1))};
    };
    runner.run([&](unsigned p) {
        if (p >= parts) return;
        const auto [first, end] = rows(p);
        found[p].fits = list_colors(picture, first, end, room, found[p]);
    });
    for (const PartColors& colors : found) {
        if (!colors.fits) refuse_too_many_colors();
        for (int j = 0; j < colors.count; ++j) {
            if (builder.find(colors.keys[j]) != NO_INDEX) continue;
            if (builder.full()) refuse_too_many_colors();
            builder.append(colors.keys[j]);
        }
    }
    if (indices) {
        runner.run([&](unsigned p) {
            if (p >= parts) return;
            const auto [first, end] = rows(p);
            index_rows(picture, first, end, builder, indices);
        });
    }
    return builder.palette();
}

}  // namespace paltex
