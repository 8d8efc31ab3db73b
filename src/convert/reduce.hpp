// Pictures with more colours than a texture may have: their colours chosen in 15-bit space for
// the error of the colours as shown, and their pixels mapped to the nearest shown entry, with or
// without dithering. Also the palette one set of pictures shares, and what a forced palette
// changed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "color/key_set.hpp"
#include "color/palette.hpp"
#include "color/palette_lookup.hpp"
#include "color/quantize.hpp"
#include "convert/own_colors.hpp"
#include "convert/write_texture.hpp"
#include "image/picture.hpp"

namespace paltex {

struct ReducedTexture {
    Palette palette;
    TextureBytes file;
    bool reduced = false;  // false: the picture's own colours fitted (own_colors.hpp)
};

// The texture of a picture with at most `max_colors` colours (2 to 256, the transparent entry
// counted). A picture with no more 24-bit colours of its own than that keeps them in the
// layout of its built palette, each its nearest shown colour word (own_colors.hpp); any other
// has its colours chosen for it, for the error as shown. Its passes run in `parts` parts on
// threads of their own (parts.hpp), with the same bytes for any part count.
// With `pinned` (distinct words, at most max_colors less the transparent entry), those are the
// first entries behind the transparent one, in their order, used or not, and the others are
// chosen around them (choose_colors.hpp), even where the picture's own colours would fit.
ReducedTexture write_reduced_texture(const Picture& picture, int max_colors, Dither dither,
                                     const TextureChoices& choices = {}, unsigned parts = AUTOMATIC_PARTS,
                                     std::span<const Color15> pinned = {});

// The picture's colour words by the classic rounding (to_color15), TRANSPARENT_KEY for its
// transparent pixels: the keys a lookup meets for it.
KeySet picture_keys(const Picture& picture);

// At most `max_colors` colours chosen for the picture (choose_colors.hpp, the transparent entry
// counted where it has transparent pixels), `pinned` (distinct words) the first of them, in
// their order; in parts, the same for any part count.
std::vector<Color15> choose_colors_around(const Picture& picture, int max_colors, std::span<const Color15> pinned);

// One palette for several pictures: their own colours in order of first appearance across them,
// in the order given (each picture bottom row first), behind the transparent entry when any of
// them has transparent pixels. Nothing beyond `max_colors` when `reduce` is false. With
// `reduce`, chosen for all of them together for the error as shown (`reduced`), as for one
// picture: their own colours, when no more than `max_colors`, each the word shown nearest it
// (`own_colors`), else colours chosen for them even where their classic rounding would fit.
struct SharedPalette {
    Palette palette;
    bool reduced = false;  // chosen: pictures are mapped to the nearest shown entry
    bool own_colors = false;  // reduced and holding every colour's nearest word: never dithered
};
std::optional<SharedPalette> shared_palette(std::span<const Picture* const> pictures, int max_colors, bool reduce);

// The same palette made one picture at a time, each merged into the colours and the histogram
// of those before it, so that no picture need be held beside another.
class SharedPaletteMaker {
public:
    // With `pinned` (distinct words, only with `reduce`), those are the first entries behind the
    // transparent one, in their order, used or not, and the others are chosen around them
    // (choose_colors.hpp), even where the pictures' own colours would fit.
    SharedPaletteMaker(int max_colors, bool reduce, std::vector<Color15> pinned = {});
    // Takes in the colours of the next picture; false once the palette cannot be made (more
    // than `max_colors` without `reduce`), when the pictures after it change nothing.
    bool add(const Picture& picture);
    // The palette of the pictures added, as shared_palette makes it; nothing, too, when as many
    // colours are pinned as `max_colors` and the pictures have transparent pixels, whose entry
    // leaves no room for them all (pins_beyond_room).
    std::optional<SharedPalette> make();
    bool pins_beyond_room() const { return pins_beyond_room_; }

private:
    int max_colors_;
    bool reduce_;
    std::vector<Color15> pinned_;
    bool pins_beyond_room_ = false;
    bool fits_ = true;                        // without reduce: the colours so far fit
    PaletteBuilder entered_{false};           // without reduce: the colours, the key among them
    OwnColors::Gathering own_;                // with reduce: their own colours, while few enough
    std::optional<Histogram> histogram_;      // with reduce
    std::size_t most_pixels_ = 0, most_rows_ = 0;  // of one picture, for the choice's parts
};

// The texture of a picture with a palette chosen elsewhere (shared, or forced), each pixel
// mapped to the entry whose shown colour is nearest, with the dithering asked for.
TextureBytes write_matched_texture(const Picture& picture, const Palette& palette, Dither dither,
                                   const TextureChoices& choices = {});
// The same with the palette's matcher, made once for all the pictures of a palette: a matcher
// of 256 entries takes longer to make than a small picture to map. With `levels` (a palette
// chosen for the pictures by --colors), smooth areas are dithered between the 5-bit levels
// (map_pixels.hpp).
TextureBytes write_matched_texture(const Picture& picture, const Palette& palette, const Matcher& matcher,
                                   Dither dither, const TextureChoices& choices = {}, bool levels = false);
// The matcher of a palette's searched entries; with a runner, made in its parts.
Matcher matcher_of(const Palette& palette);
Matcher matcher_of(const Palette& palette, PartRunner& runner);

// What a forced palette does to a picture: the number of its distinct colours the palette does
// not hold (they go to their nearest entry), and the number of its transparent pixels when the
// palette has no transparent entry (they go to an opaque entry).
struct ForcedReport {
    std::size_t colors_not_in_palette = 0;
    std::uint64_t transparent_pixels_made_opaque = 0;
};
ForcedReport report_forced(const Picture& picture, const PaletteLookup& lookup);
// The same from the keys write_texture saw, with a pass over the pixels only where they cannot
// tell: how many transparent pixels a palette without a transparent entry made opaque.
ForcedReport report_forced(const Picture& picture, const PaletteLookup& lookup, const KeySet& keys_seen);

}  // namespace paltex
