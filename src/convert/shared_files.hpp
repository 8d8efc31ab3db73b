// The palette several pictures share (--shared), made from their files one at a time: each
// file's picture read, its key colour made transparent, merged into the palette's colours
// (SharedPaletteMaker, reduce.hpp) and let go before the next is given, so that a pass over
// any number of pictures holds one at a time. The command line, the C API and a caller with
// pictures of its own (a GIF's frames) make the run's palette through this.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "convert/convert_file.hpp"
#include "convert/pipeline.hpp"
#include "convert/reduce.hpp"
#include "image/picture.hpp"

namespace paltex {

class SharedPass {
public:
    // `colors`: at most this many colours chosen for all the pictures together (2 to 256); 0:
    // their own colours, at most 256. `key_color` (0xRRGGBB): pixels of this colour are
    // transparent, as FileRequest's; `alpha_cut`: pixels of alpha below it are transparent
    // (--alpha-threshold), after the key colour; with `dither_alpha`, the partly transparent
    // ones dithered around it instead (--dither-alpha, with_dithered_alpha).
    // `pinned` (distinct words, only with `colors`): kept as the palette's first entries behind
    // the transparent one, the others chosen around them (--pin).
    SharedPass(int colors, std::optional<std::uint32_t> key_color, std::uint32_t alpha_cut = ALPHA_THRESHOLD,
               bool dither_alpha = false, std::vector<Color15> pinned = {});
    // The pass of the options' --colors, --transparent, --alpha-threshold, --dither-alpha and --pin.
    explicit SharedPass(const ConversionOptions& options)
        : SharedPass(options.colors, options.key_color, alpha_threshold_of(options.alpha_threshold),
                     options.dither_alpha, options.pinned) {}

    // Takes in the picture of the next file, named `name`. A file that is no picture paltex
    // reads is passed over: its own conversion says why. False once the palette cannot be made
    // (more than 256 colours without `colors`): the files after it change nothing.
    bool add_file(std::span<const std::uint8_t> file, const std::string& name);
    // Takes in every frame of the file's picture (read_picture_frames), one at a time: a GIF's
    // frames as a viewer shows them, another picture as its one frame. The frames read before
    // one that cannot be read are taken in; its own conversion says why.
    bool add_frames(std::span<const std::uint8_t> file, const std::string& name);
    // Takes in a picture already read, the key colour and the cut not yet applied.
    bool add_picture(const Picture& picture);

    // The run's palette, for a plan of PaletteSource::shared (FileRequest::palette); nothing
    // when the pictures have more than 256 colours together and no `colors` was given, or when
    // `colors` colours are pinned and the pictures have transparent pixels (pins_beyond_room).
    std::optional<PlanPalette> finish();
    bool pins_beyond_room() const { return maker_.pins_beyond_room(); }

private:
    // The picture as its conversion sees it: keyed, then cut; a copy only where one is made.
    bool add_prepared(const Picture& picture);

    std::optional<std::uint32_t> key_color_;
    std::uint32_t alpha_cut_;
    bool dither_alpha_;
    SharedPaletteMaker maker_;
    bool open_ = true;  // false: a picture made the palette impossible
};

// The line on standard error of pictures whose shared palette cannot be made (beside
// too_many_colors_message, convert_file.hpp).
inline constexpr const char* SHARED_TOO_MANY_COLORS_NOTE =
    "paltex: the pictures have more than 256 colours together: --colors 256 reduces them\n";

// The line on standard output of pictures with transparent pixels whose shared palette of
// `colors` entries would have all of them pinned (pins_beyond_room).
std::string shared_pins_beyond_room_message(int colors);

}  // namespace paltex
