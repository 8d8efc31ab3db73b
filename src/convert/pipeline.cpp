#include "convert/pipeline.hpp"

#include <utility>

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
    ReducedTexture texture = write_reduced_texture(picture, plan.colors, plan.dither, choices);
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
    result.texture = palette.chosen()
                         ? write_matched_texture(picture, palette.palette(), palette.matcher(), plan.dither, choices)
                         : write_texture(picture, palette.lookup(), choices);
    return result;
}

}  // namespace

Conversion convert(const Picture& picture, const Plan& plan, PlanPalette* palette) {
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
    }
    return {};
}

}  // namespace paltex
