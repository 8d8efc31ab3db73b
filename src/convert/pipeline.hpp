// One conversion: a picture and a plan in; the texture, its palette and a report out.
//
// The plan says where the palette comes from:
//   built    the picture's own colours in order of first appearance, at most 256
//   reduced  the same while they are at most `colors`, else `colors` chosen for the picture
//   forced   a palette given (a texture file's), every pixel mapped to its exact or nearest
//            entry, the sum of the channel differences deciding (the classic rule)
//   shared   one palette made for a set of pictures (shared_palette in reduce.hpp)
//   kept     an indexed picture's own palette and indices (image/indexed_picture.hpp), every
//            entry in its order, used or not, duplicates included, its transparent entries
//            settled on entry 0 (kept_palette.hpp), which is then the transparent entry, as it
//            is with `zero_transparent`; trailing unused entries dropped with `trim_palette`
// how the pixels are mapped where no entry is exact (dithering), and the layout (the narrowest
// index width). A refusal (too many colours, colours outside a palette under `exact`) is a
// value of the result (a kept plan's picture without a palette of its own, with transparent
// entries that cannot be merged, or with more entries than an exact width holds, too), not an exception: Error is left to broken input and to memory.
//
// Everything that decides a byte of the texture is here and below; the callers read files,
// print and write.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "color/palette.hpp"
#include "color/palette_lookup.hpp"
#include "color/quantize.hpp"
#include "convert/kept_palette.hpp"
#include "convert/reduce.hpp"
#include "image/indexed_picture.hpp"
#include "image/picture.hpp"
#include "texture/texture_file.hpp"

namespace paltex {

enum class PaletteSource { built, reduced, forced, shared, kept };

// The order of a built or reduced palette's entries (the transparent entry and pinned ones
// staying in front): as it is made (built: first appearance; reduced: by colour word, or first
// appearance where the picture's own colours fit), or by first appearance (the bottom row
// first, each row left to right, as a built palette enters its colours; entries no pixel uses
// behind, in their order), by luma of the shown colour, by hue (greys first, by luma; then by
// hue from red through green and blue, luma on a tie), or by colour word. Ties keep the order
// as made.
enum class PaletteOrder { as_made, appearance, luma, hue, word };
// The order --sort names ("appearance", "luma", "hue", "word"); nothing for another name.
std::optional<PaletteOrder> palette_order_named(std::string_view name);

struct Plan {
    PaletteSource source = PaletteSource::built;
    int colors = MAX_COLORS;  // reduced: the most entries, the transparent one counted
    Dither dither = Dither::none;
    bool exact = false;       // forced: refuse a picture with colours the palette does not hold
    int min_bits = 2;         // the narrowest index width: 2, 4 or 8
    bool zero_transparent = false;  // kept: entry 0 is the transparent entry in any case
    bool exact_bits = false;        // kept: min_bits was asked for, and is the width written
    bool trim_palette = false;      // kept: the entries behind the last one a pixel uses are dropped
    // reduced: colours kept as the first entries (behind the transparent one), in this order,
    // distinct, at most `colors`; the others chosen around them
    std::vector<Color15> pinned;
    PaletteOrder order = PaletteOrder::as_made;  // built and reduced
};

// The palette of a forced or shared plan, with the searches made from it, each made when first
// needed and then kept for every later picture (a search structure of 256 entries takes longer
// to make than a small picture to map). Not to be used from several threads at once: the
// lookup fills its answers as it goes.
class PlanPalette {
public:
    // `chosen`: the palette was chosen by reduction, and pixels go to the entry whose shown
    // colour is nearest rather than by the classic rule. `own_colors`: chosen, and it holds the
    // nearest shown word of every colour of the pictures, so nothing is dithered.
    explicit PlanPalette(const Palette& palette, bool chosen = false, bool own_colors = false)
        : palette_(palette), chosen_(chosen), own_colors_(own_colors) {}

    const Palette& palette() const { return palette_; }
    bool chosen() const { return chosen_; }
    bool own_colors() const { return own_colors_; }
    PaletteLookup& lookup();
    const Matcher& matcher();

private:
    Palette palette_;
    bool chosen_;
    bool own_colors_;
    std::optional<PaletteLookup> lookup_;
    std::optional<Matcher> matcher_;
};

enum class Refusal {
    none,
    too_many_colors,        // built: more than 256 (the transparent entry counted)
    colors_not_in_palette,  // forced with `exact`
    no_palette_of_its_own,  // kept: the picture's file stores no indices
    partly_transparent_entries,  // kept: several transparent entries, one not fully
    entries_beyond_bits,    // kept with exact_bits: more entries than the width holds
    pins_beyond_colors,     // reduced: as many pinned colours as `colors`, and transparent pixels
};

// What a kept plan did to the picture's palette, for the notes that say so, or why it refused.
struct KeptReport {
    TransparentEntries transparent;
    int entries = 0;    // the entries the picture's palette has
    int used_end = 0;   // one behind the last entry a pixel uses (after the transparent ones settled)
    int written = 0;    // the entries written (entries, or used_end when trimmed)
    int bits = 0;       // the index width written, or asked for when refused
};

struct Conversion {
    Refusal refusal = Refusal::none;
    TextureBytes texture;  // empty when refused
    Palette palette;       // the texture's (forced and shared: the plan's)
    ForcedReport forced;   // forced: what the palette changed
    KeptReport kept;            // kept: what was done to the palette
};

// Whether the plan's passes read a picture's rows in order, a band at a time, so that a picture
// on demand is never decoded whole: a built palette, and a reduction (its own-colours check,
// histogram and mapping, a dithered mapping too, which keeps the rows around the one it maps).
inline bool reads_on_demand(const Plan& plan) {
    return plan.source == PaletteSource::built || plan.source == PaletteSource::reduced;
}

// Converts the picture by the plan; `palette` is the plan's palette for forced and shared
// plans and unused by the others, `indexed` the picture's own palette and indices for a kept
// plan (nullptr: it has none). A plan that reads_on_demand reads a picture on demand band by
// band; every other decodes it whole first. Throws only std::bad_alloc (and Error for a texture too large
// to lay out, which readers do not let through).
Conversion convert(const Picture& picture, const Plan& plan, PlanPalette* palette,
                   const IndexedPixels* indexed = nullptr);

}  // namespace paltex
