#include "convert/pipeline.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>
#include <utility>

#include "convert/palette_files.hpp"
#include "convert/write_texture.hpp"

namespace paltex {

PaletteLookup& PlanPalette::lookup() {
    if (!lookup_) lookup_.emplace(palette_);
    return *lookup_;
}

const Matcher& PlanPalette::matcher() {
    if (!matcher_) matcher_.emplace(matcher_of(palette_));
    return *matcher_;
}

namespace {

Conversion built(const Picture& picture, const TextureChoices& choices) {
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
        result.forced = report_forced(picture, lookup);
    } else {
        KeySet keys_seen;
        result.texture = write_texture(picture, lookup, choices, AUTOMATIC_PARTS, &keys_seen);
        result.forced = report_forced(picture, lookup, keys_seen);
    }
    if (plan.exact && result.forced.colors_not_in_palette > 0) {
        result.refusal = Refusal::colors_not_in_palette;
        result.texture = TextureBytes();
    }
    return result;
}

// Every texture keeps the shared palette's transparent entry, so any of them serves as -fp.
Conversion shared(const Picture& picture, const Plan& plan, TextureChoices choices, PlanPalette& palette) {
    choices.transparency = TransparencyRule::palette;
    Conversion result{.palette = palette.palette()};
    const Dither dither = palette.own_colors() ? Dither::none : plan.dither;
    result.texture = palette.chosen()
                         ? write_matched_texture(picture, palette.palette(), palette.matcher(), dither, choices)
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
        case PaletteSource::built:
            return built(picture, choices);
        case PaletteSource::reduced:
            return reduced(picture, plan, choices);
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
