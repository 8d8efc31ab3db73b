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
    SharedPass(int colors, std::optional<std::uint32_t> key_color, std::uint32_t alpha_cut = ALPHA_THRESHOLD,
               bool dither_alpha = false);

    // Takes in the picture of the next file, named `name`. A file that is no picture paltex
    // reads is passed over: its own conversion says why. False once the palette cannot be made
    // (more than 256 colours without `colors`): the files after it change nothing.
    bool add_file(std::span<const std::uint8_t> file, const std::string& name);
    // Takes in a picture already read, the key colour and the cut not yet applied.
    bool add_picture(const Picture& picture);

    // The run's palette, for a plan of PaletteSource::shared (FileRequest::palette); nothing
    // when the pictures have more than 256 colours together and no `colors` was given.
    std::optional<PlanPalette> finish();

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

}  // namespace paltex
