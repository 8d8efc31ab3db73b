/*
 * Merges pictures one after another into a single shared palette. Each passes through the same
 * steps, colour key first and then alpha, before the maker takes its colours. The open_ flag keeps
 * the maker's last answer: once it is false, further pictures are ignored. After the last picture,
 * finish turns the result into a PlanPalette.
 */
#include "convert/shared_files.hpp"

#include <utility>

#include "color/palette.hpp"
#include "error.hpp"
#include "image/read_picture.hpp"

namespace paltex {

// A count of 0 means no reduction: the limit is then MAX_COLORS, and the maker only gathers
// colours.
SharedPass::SharedPass(int colors, std::optional<std::uint32_t> key_color, std::uint32_t alpha_cut, bool dither_alpha,
                       std::vector<Color15> pinned)
    : key_color_(key_color),
      alpha_cut_(alpha_cut),
      dither_alpha_(dither_alpha),
      maker_(colors != 0 ? colors : MAX_COLORS, colors != 0, std::move(pinned)) {}

std::string shared_pins_beyond_room_message(int colors) {
    return pins_beyond_room_message("the pictures have", colors);
}

bool SharedPass::add_file(std::span<const std::uint8_t> file, const std::string& name) {
    if (!open_) return false;
    std::optional<Picture> picture;
    try {
        picture.emplace(read_picture(file, name));
        // The keyed copy takes the place of the picture read: one picture is held while merged.
        if (key_color_) picture = with_key_color(*picture, *key_color_);
    } catch (const Error&) {
        // A file that cannot be read adds nothing and does not end the pass.
        return true;
    }
    return add_prepared(*picture);
}

bool SharedPass::add_frames(std::span<const std::uint8_t> file, const std::string& name) {
    try {
        // Frames merged before a read error stay in the palette.
        read_picture_frames(file, name, false, [&](std::size_t, PictureRead& frame) {
            if (open_) add_picture(frame.picture);
        });
    } catch (const Error&) {
    }
    return open_;
}

bool SharedPass::add_picture(const Picture& picture) {
    if (!open_) return false;
    if (!key_color_) return add_prepared(picture);
    return add_prepared(with_key_color(picture, *key_color_));
}

// Does not test open_ itself, so callers must. At the default threshold the picture goes in
// without an altered copy.
bool SharedPass::add_prepared(const Picture& picture) {
    if (dither_alpha_) {
        PartialAlpha counts;
        open_ = maker_.add(with_dithered_alpha(picture, alpha_cut_, counts));
    } else {
        open_ = alpha_cut_ != ALPHA_THRESHOLD ? maker_.add(with_alpha_cut(picture, alpha_cut_)) : maker_.add(picture);
    }
    return open_;
}

std::optional<PlanPalette> SharedPass::finish() {
    const std::optional<SharedPalette> made = maker_.make();
    if (!made) return std::nullopt;
    return PlanPalette(made->palette, made->reduced, made->own_colors);
}

}  // namespace paltex
