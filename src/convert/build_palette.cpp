#include "convert/build_palette.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "color/palette_lookup.hpp"
#include "threads/parts.hpp"

namespace paltex {

namespace {

// Enters the colours of the rows [first, end) in palette order (walk_palette_order) into
// `builder`, and writes each pixel's index in the builder's palette to `indices` (the whole
// picture's, top row first) when given. A transparent pixel is the lookup key TRANSPARENT_KEY:
// the builder's slot where it has one, else an entry of its own, so that a part can tell it
// apart before the picture's transparency is known. False, with the rest
// left undone, at an entry beyond 256.
//
// A block of colours at a time. Once every colour of a block is in the palette, which is soon
// the rule, the block is one branch-free pass; a block with a new colour is done again pixel
// by pixel, in order.
template <class Builder>
bool enter_rows(const Picture& picture, std::uint32_t first, std::uint32_t end, Builder& builder,
                std::uint8_t* indices) {
    const std::size_t w = picture.width();
    Color15 keys[COLOR_BLOCK];
    std::uint8_t scratch[COLOR_BLOCK];
    return walk_palette_order(picture, first, end, [&](std::uint32_t y, const std::uint8_t* row) {
        std::uint8_t* row_indices = indices ? indices + y * w : nullptr;
        for (std::size_t done = 0; done < w; done += COLOR_BLOCK) {
            const std::size_t block = std::min(COLOR_BLOCK, w - done);
            std::uint8_t* out = row_indices ? row_indices + done : scratch;
            to_color15_block(row + 4 * done, block, keys, true);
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
        return true;
    });
}

// A part's own palette of lookup keys, entered as PaletteBuilder enters colours, with no
// transparent slot: a set of bits tells the keys met and a byte each their index, 36 KiB a
// part where a builder's table of first indices takes 64.
class PartPalette {
public:
    PartPalette() : index_(std::make_unique<std::uint8_t[]>(LOOKUP_KEYS)) {}

    std::uint16_t find(Color15 key) const {
        return met_.has(key) ? index_[key] : NO_INDEX;
    }
    bool full() const { return count_ == MAX_COLORS; }
    std::uint16_t append(Color15 key) {
        met_.add(key);
        index_[key] = static_cast<std::uint8_t>(count_);
        keys_[static_cast<std::size_t>(count_)] = key;
        return static_cast<std::uint16_t>(count_++);
    }
    std::span<const Color15> keys() const { return {keys_.data(), static_cast<std::size_t>(count_)}; }

private:
    KeySet met_;
    std::unique_ptr<std::uint8_t[]> index_;
    std::array<Color15, MAX_COLORS> keys_{};
    int count_ = 0;
};

// A builder that counts as full at `most` entries.
class LimitedBuilder {
public:
    LimitedBuilder(PaletteBuilder& builder, int most) : builder_(builder), most_(most) {}
    std::uint16_t find(Color15 key) const { return builder_.find(key); }
    bool full() const { return builder_.full() || builder_.palette().count >= most_; }
    std::uint16_t append(Color15 key) { return builder_.append(key); }

private:
    PaletteBuilder& builder_;
    int most_;
};

// Rewrites the indices of the rows [first, end) in palette order through `to`.
void translate_rows(const Picture& picture, std::uint32_t first, std::uint32_t end,
                    const std::array<std::uint8_t, MAX_COLORS>& to, std::uint8_t* indices) {
    const std::size_t w = picture.width();
    for (std::uint32_t q = first; q < end; ++q) {
        std::uint8_t* row = indices + (picture.height() - 1 - q) * w;
        for (std::size_t x = 0; x < w; ++x) row[x] = to[row[x]];
    }
}

}  // namespace

std::optional<Palette> build_palette(const Picture& picture, std::uint8_t* indices, unsigned parts) {
    PartRunner runner(resolve_parts(parts, picture.pixel_count(), BUILT_PIXELS_PER_PART, picture.height()));
    return build_palette(picture, indices, runner);
}

bool enter_colors(const Picture& picture, PaletteBuilder& builder, int most) {
    LimitedBuilder limited(builder, most);
    if (picture.pixel_count() != 0) return enter_rows(picture, 0, picture.height(), limited, nullptr);
    const Color15 c = to_color15(picture.empty_stand_in());
    if (limited.find(c) != NO_INDEX) return true;
    if (limited.full()) return false;
    limited.append(c);
    return true;
}

std::optional<Palette> build_palette(const Picture& picture, std::uint8_t* indices, PartRunner& runner) {
    const std::optional<bool> known = picture.known_transparency();
    if (picture.pixel_count() == 0) {
        PaletteBuilder builder(false);
        enter_colors(picture, builder);
        return builder.palette();
    }
    const std::uint32_t h = picture.height();
    const unsigned parts = std::min(runner.parts(), h);
    if (parts == 1 && known) {
        PaletteBuilder builder(*known);
        if (!enter_rows(picture, 0, h, builder, indices)) return std::nullopt;
        return builder.palette();
    }

    // Each part, a run of rows in palette order, enters its colours into a palette of its own,
    // the transparent key an entry like the colours, and writes its indices in it. The parts'
    // palettes merged in part order are the picture's, with the slot in front where one of them
    // met a transparent pixel; each part's indices are then translated. A part beyond 256
    // entries means the picture is too: 256 colours, or 255 and the slot.
    std::vector<PartPalette> local(parts);
    std::vector<char> fits(parts, 1);
    auto rows = [&](unsigned p) {
        return std::pair{static_cast<std::uint32_t>(part_start(h, parts, p)),
                         static_cast<std::uint32_t>(part_start(h, parts, p + 1))};
    };
    runner.run([&](unsigned p) {
        if (p >= parts) return;
        const auto [first, end] = rows(p);
        fits[p] = enter_rows(picture, first, end, local[p], indices);
    });
    if (std::find(fits.begin(), fits.end(), 0) != fits.end()) return std::nullopt;
    const bool slot = std::any_of(local.begin(), local.end(),
                                  [](const PartPalette& own) { return own.find(TRANSPARENT_KEY) != NO_INDEX; });
    PaletteBuilder builder(slot);
    std::vector<std::array<std::uint8_t, MAX_COLORS>> to(parts);
    std::vector<char> moved(parts, 0);
    for (unsigned p = 0; p < parts; ++p) {
        const std::span<const Color15> keys = local[p].keys();
        for (std::size_t j = 0; j < keys.size(); ++j) {
            std::uint16_t index = builder.find(keys[j]);
            if (index == NO_INDEX) {
                if (builder.full()) return std::nullopt;
                index = builder.append(keys[j]);
            }
            to[p][j] = static_cast<std::uint8_t>(index);
            moved[p] |= index != j;
        }
    }
    if (indices) {
        runner.run([&](unsigned p) {
            if (p >= parts || !moved[p]) return;
            const auto [first, end] = rows(p);
            translate_rows(picture, first, end, to[p], indices);
        });
    }
    return builder.palette();
}

}  // namespace paltex
