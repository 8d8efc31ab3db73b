#include "convert/pipeline.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>
#include <utility>

#include "convert/palette_files.hpp"
#include "convert/write_texture.hpp"

namespace paltex {

std::optional<PaletteOrder> palette_order_named(std::string_view name) {
    if (name == "appearance") return PaletteOrder::appearance;
    if (name == "luma") return PaletteOrder::luma;
    if (name == "hue") return PaletteOrder::hue;
    if (name == "word") return PaletteOrder::word;
    return std::nullopt;
}

// The palette has no setter, so a lookup once made never goes stale. The reference is not const
// because looking up stores answers.
PaletteLookup& PlanPalette::lookup() {
    if (!lookup_) lookup_.emplace(palette_);
    return *lookup_;
}

const Matcher& PlanPalette::matcher() {
    if (!matcher_) matcher_.emplace(matcher_of(palette_));
    return *matcher_;
}

namespace {

// What an entry is ordered by, for each order: smaller first.
std::uint64_t order_key(PaletteOrder order, Color15 c) {
    const std::uint64_t r = static_cast<std::uint64_t>(shown_channel(red_of(c)));
    const std::uint64_t g = static_cast<std::uint64_t>(shown_channel(green_of(c)));
    const std::uint64_t b = static_cast<std::uint64_t>(shown_channel(blue_of(c)));
    const std::uint64_t luma = 299 * r + 587 * g + 114 * b;  // below 2^18
    switch (order) {
        case PaletteOrder::luma:
            return luma << 15 | c;
        case PaletteOrder::hue: {
            const std::uint64_t high = std::max({r, g, b}), low = std::min({r, g, b});
            if (high == low) return luma << 15 | c;  // greys first
            // The hue in 1/(6 * 255 * 256)-ths of a turn, exact in integers: a sixth of a turn
            // for each side of the hexagon, the place along it by the middle channel.
            const std::uint64_t span = high - low, scale = 255 * 256;
            std::uint64_t hue = 0;
            if (high == r && b == low) hue = 0 * scale + (g - low) * scale / span;
            else if (high == g && b == low) hue = 2 * scale - (r - low) * scale / span;
            else if (high == g) hue = 2 * scale + (b - low) * scale / span;
            else if (high == b && r == low) hue = 4 * scale - (g - low) * scale / span;
            else if (high == b) hue = 4 * scale + (r - low) * scale / span;
            else hue = 6 * scale - (b - low) * scale / span;  // red highest, green lowest
            return (std::uint64_t{1} << 62) | hue << 33 | luma << 15 | c;
        }
        case PaletteOrder::word:
        case PaletteOrder::as_made:
        case PaletteOrder::appearance:
            break;
    }
    return c;
}

// The entries of a built or reduced conversion from `fixed` on put in `order`, the indices
// with them.
void put_in_order(Conversion& conversion, PaletteOrder order, int fixed) {
    Palette& palette = conversion.palette;
    const int count = palette.count;
    if (order == PaletteOrder::as_made || count - fixed < 2) return;
    std::vector<std::uint64_t> key(static_cast<std::size_t>(count), 0);
    if (order == PaletteOrder::appearance) {
        const TextureView view = read_texture(conversion.texture.span(), "texture");
        const std::size_t width = view.header.width;
        std::fill(key.begin(), key.end(), UINT64_MAX);
        int unseen = count - fixed;
        std::uint64_t at = 0;
        for (std::size_t y = view.header.height; y-- > 0 && unseen > 0;) {
            for (std::size_t x = 0; x < width; ++x, ++at) {
                const unsigned j = view.index_at(y * width + x);
                if (static_cast<int>(j) >= fixed && static_cast<int>(j) < count && key[j] == UINT64_MAX) {
                    key[j] = at;
                    --unseen;
                }
            }
        }
    } else {
        for (int j = 0; j < count; ++j) key[static_cast<std::size_t>(j)] = order_key(order, palette.entries[static_cast<std::size_t>(j)]);
    }
    std::vector<int> old_at(static_cast<std::size_t>(count));
    for (int j = 0; j < count; ++j) old_at[static_cast<std::size_t>(j)] = j;
    std::stable_sort(old_at.begin() + fixed, old_at.end(), [&](int a, int b) {
        return key[static_cast<std::size_t>(a)] < key[static_cast<std::size_t>(b)];
    });
    const TextureView view = read_texture(conversion.texture.span(), "texture");
    std::vector<std::uint8_t> new_of_old(static_cast<std::size_t>(view.layout.palette_entries));
    for (std::size_t j = 0; j < new_of_old.size(); ++j) new_of_old[j] = static_cast<std::uint8_t>(j);
    const Palette before = palette;
    for (int k = 0; k < count; ++k) {
        new_of_old[static_cast<std::size_t>(old_at[static_cast<std::size_t>(k)])] = static_cast<std::uint8_t>(k);
        palette.entries[static_cast<std::size_t>(k)] = before.entries[static_cast<std::size_t>(old_at[static_cast<std::size_t>(k)])];
    }
    renumber_entries({conversion.texture.data(), conversion.texture.size()}, new_of_old);
}

Conversion built(const Picture& picture, const TextureChoices& choices) {
    // An empty optional means the colours did not fit, which becomes a refusal here rather than an
    // exception.
    std::optional<BuiltTexture> texture = write_texture_with_built_palette(picture, choices);
    if (!texture) return {.refusal = Refusal::too_many_colors};
    return {.texture = std::move(texture->file), .palette = texture->palette};
}

Conversion reduced(const Picture& picture, const Plan& plan, const TextureChoices& choices) {
    // Pinned colours take every entry: the transparent one has no room.
    if (!plan.pinned.empty() && plan.pinned.size() >= static_cast<std::size_t>(plan.colors) &&
        picture.has_transparency()) {
        return {.refusal = Refusal::pins_beyond_colors};
    }
    ReducedTexture texture = write_reduced_texture(picture, plan.colors, plan.dither, choices, AUTOMATIC_PARTS, plan.pinned);
    return {.texture = std::move(texture.file), .palette = texture.palette};
}

// Without dithering by the classic rule, whose pass also tells what the palette changed; with
// it by the shown colour, as dithering measures its error.
Conversion forced(const Picture& picture, const Plan& plan, const TextureChoices& choices, PlanPalette& palette) {
    Conversion result{.palette = palette.palette()};
    PaletteLookup& lookup = palette.lookup();
    if (plan.dither != Dither::none) {
        result.texture = write_matched_texture(picture, palette.palette(), palette.matcher(), plan.dither, choices);
        // The matched writer does not hand back the colours it met, so this overload reads the
        // picture again to gather them.
        result.forced = report_forced(picture, lookup);
    } else {
        KeySet keys_seen;
        result.texture = write_texture(picture, lookup, choices, AUTOMATIC_PARTS, &keys_seen);
        result.forced = report_forced(picture, lookup, keys_seen);
    }
    // The check has to follow the mapping, which supplies the colours seen. The texture is dropped
    // but the report stays, so the caller can still tell how many colours were missing.
    if (plan.exact && result.forced.colors_not_in_palette > 0) {
        result.refusal = Refusal::colors_not_in_palette;
        result.texture = TextureBytes();
    }
    return result;
}

// Every texture keeps the shared palette's transparent entry, so any of them serves as -fp. A
// palette chosen by reduction (--colors) dithers smooth areas between the levels, as one
// picture's reduction does.
Conversion shared(const Picture& picture, const Plan& plan, TextureChoices choices, PlanPalette& palette) {
    choices.transparency = TransparencyRule::palette;
    Conversion result{.palette = palette.palette()};
    const Dither dither = palette.own_colors() ? Dither::none : plan.dither;
    result.texture = palette.chosen()
                         ? write_matched_texture(picture, palette.palette(), palette.matcher(), dither, choices, true)
                         : write_texture(picture, palette.lookup(), choices);
    return result;
}

// The picture's indices as they are, behind its own palette; the flag follows entry 0. Its
// transparent entries are settled on entry 0 first (kept_palette.hpp), and the layout is that
// of its entries, trimmed with trim_palette, at least min_bits wide, exactly min_bits with
// exact_bits.
Conversion kept(const Picture& picture, const Plan& plan, const IndexedPixels* indexed) {
    if (indexed == nullptr) return {.refusal = Refusal::no_palette_of_its_own};
    Conversion result;
    KeptReport& report = result.kept;
    report.transparent = settle_transparent_entries(indexed->palette, plan.zero_transparent);
    if (report.transparent.partial) {
        result.refusal = Refusal::partly_transparent_entries;
        return result;
    }
    const std::vector<Pixel32> entries = settled_entries(indexed->palette, report.transparent);
    const std::array<std::uint8_t, 256> to = settled_indices(report.transparent);
    const bool same = report.transparent.moved == 0 && report.transparent.merged.empty();
    // One behind the last entry a pixel uses: the largest index, or where the transparent
    // entries moved, the largest of the entries the used ones went to.
    const std::vector<std::uint8_t>& indices = indexed->indices;
    int used_end = 0;
    if (same) {
        if (!indices.empty()) used_end = *std::max_element(indices.begin(), indices.end()) + 1;
    } else {
        std::array<std::uint8_t, 256> used{};
        for (const std::uint8_t index : indices) used[index] = 1;
        for (std::size_t j = 0; j < used.size(); ++j) {
            if (used[j] != 0) used_end = std::max(used_end, to[j] + 1);
        }
    }
    report.entries = static_cast<int>(entries.size());
    report.used_end = used_end;
    report.written = plan.trim_palette ? std::max(used_end, 1) : report.entries;
    const int needed = bits_for_entries(report.written);
    report.bits = plan.exact_bits ? plan.min_bits : std::max(needed, plan.min_bits);
    if (needed > report.bits) {
        result.refusal = Refusal::entries_beyond_bits;
        return result;
    }
    result.palette = palette_of_entries(std::span(entries).first(static_cast<std::size_t>(report.written)),
                                        plan.zero_transparent);
    result.texture = TextureBytes(unpacked_texture_size(picture.pixel_count()));
    if (!indexed->indices.empty()) {
        std::uint8_t* out = result.texture.data() + TEXTURE_HEADER_SIZE;
        if (same) {
            std::memcpy(out, indexed->indices.data(), indexed->indices.size());
        } else {
            for (std::size_t k = 0; k < indexed->indices.size(); ++k) out[k] = to[indexed->indices[k]];
        }
    }
    PartRunner runner(1);
    finish_texture(result.texture, picture, result.palette, result.palette.transparent_slot, report.bits, runner);
    return result;
}

}  // namespace

Conversion convert(const Picture& picture, const Plan& plan, PlanPalette* palette, const IndexedPixels* indexed) {
    if (!picture.in_memory() && !reads_on_demand(plan)) {
        return convert(picture.whole(AUTOMATIC_PARTS), plan, palette, indexed);
    }
    const TextureChoices choices{.min_bits = plan.min_bits};
    switch (plan.source) {
        case PaletteSource::built: {
            Conversion result = built(picture, choices);
            if (result.refusal == Refusal::none) put_in_order(result, plan.order, result.palette.search_start());
            return result;
        }
        case PaletteSource::reduced: {
            Conversion result = reduced(picture, plan, choices);
            if (result.refusal == Refusal::none) {
                put_in_order(result, plan.order, result.palette.search_start() + static_cast<int>(plan.pinned.size()));
            }
            return result;
        }
        case PaletteSource::forced:
            return forced(picture, plan, choices, *palette);
        case PaletteSource::shared:
            return shared(picture, plan, choices, *palette);
        case PaletteSource::kept:
            return kept(picture, plan, indexed);
    }
    return {};
}

}  // namespace paltex
