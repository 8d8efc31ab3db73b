#include "image/gif_reader.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "error.hpp"
#include "image/gif_decoder.hpp"

namespace paltex {

namespace {

// The first frame as read: its part on the screen, its palette and transparent index.
struct First {
    gif::FrameIndices frame;
    std::vector<Pixel32> palette;  // opaque words
    int transparent = gif::NO_TRANSPARENT_INDEX;
};

// The frame on the screen: `covered` gives a pixel of the frame, `uncovered` one outside it.
template <class Covered, class Uncovered>
void compose(const gif::FrameIndices& frame, std::uint32_t width, std::uint32_t height, Covered covered,
             Uncovered uncovered) {
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::size_t k = std::size_t{y} * width + x;
            if (x >= frame.left && x - frame.left < frame.width && y >= frame.top && y - frame.top < frame.height) {
                covered(k, frame.index(x - frame.left, y - frame.top));
            } else {
                uncovered(k);
            }
        }
    }
}

// The first frame on a transparent screen, as compose_frames draws it.
Picture screen_picture(const First& first, std::uint32_t width, std::uint32_t height) {
    Picture picture = Picture::owned(width, height);
    std::uint8_t* pixels = picture.owned_pixels();
    std::memset(pixels, 0, 4 * picture.pixel_count());
    gif::draw_frame(first.frame, first.palette, first.transparent, pixels, width);
    bool transparent = false;
    for (std::size_t k = 0; k < picture.pixel_count() && !transparent; ++k) {
        Pixel32 p;
        std::memcpy(&p, pixels + 4 * k, 4);
        transparent = is_transparent(p);
    }
    picture.set_has_transparency(transparent);
    return picture;
}

IndexedPixels screen_indices(const First& first, std::uint32_t width, std::uint32_t height, std::string_view name) {
    IndexedPixels indexed{.palette = first.palette};
    const bool has_transparent =
        first.transparent >= 0 && static_cast<std::size_t>(first.transparent) < first.palette.size();
    if (has_transparent) indexed.palette[static_cast<std::size_t>(first.transparent)] &= 0x00FFFFFFu;
    indexed.indices.resize(std::size_t{width} * height);
    bool unkept = false;
    compose(
        first.frame, width, height, [&](std::size_t k, std::uint8_t index) { indexed.indices[k] = index; },
        [&](std::size_t k) {
            unkept = unkept || !has_transparent;
            indexed.indices[k] = static_cast<std::uint8_t>(has_transparent ? first.transparent : 0);
        });
    if (unkept) {
        throw Error(format("Error : %s leaves part of its screen uncovered and has no transparent entry for it; "
                           "--keep-palette cannot keep its palette\n",
                           std::string(name).c_str()));
    }
    return indexed;
}

}  // namespace

PictureRead read_gif(std::span<const std::uint8_t> file, std::string_view name, bool keep_indices) {
    gif::Stream stream(file, name);
    std::uint32_t width = stream.screen().width, height = stream.screen().height;
    gif::check_size(width, height, file.size(), name);

    // The first frame decoded; the frames behind it walked, their data skipped, not decoded.
    std::optional<First> first;
    std::uint64_t skipped = 0;
    while (const std::optional<gif::FrameHeader> frame = stream.next_frame()) {
        if (first) {
            stream.skip();
            ++skipped;
            continue;
        }
        const std::vector<Pixel32>& palette = frame->has_table ? frame->table : stream.screen().table;
        if (!frame->has_table && !stream.screen().has_table) stream.refuse_damaged("its first frame has no colour table");
        gif::check_size(frame->width, frame->height, file.size(), name);
        // A screen of no pixels takes the first frame's size (below): the frame is then
        // clipped to nothing but itself.
        const bool no_screen = width == 0 || height == 0;
        first = First{.frame = gif::decode_frame(stream, *frame, palette.size(), no_screen ? UINT32_MAX : width,
                                                 no_screen ? UINT32_MAX : height),
                      .palette = palette,
                      .transparent = frame->transparent};
    }
    if (!first) stream.refuse_damaged("it holds no frame");
    if (width == 0 || height == 0) {
        // A screen of no pixels, as viewers show it: the first frame's size, the frame in its
        // top left corner.
        width = first->frame.width;
        height = first->frame.height;
        first->frame.left = first->frame.top = 0;
    }
    if (width == 0 || height == 0) {
        throw Error(format("Error : %s has no pixels (%u x %u); a texture needs at least one\n",
                           std::string(name).c_str(), width, height));
    }

    PictureRead read{.picture = screen_picture(*first, width, height)};
    if (keep_indices) read.indexed = screen_indices(*first, width, height, name);
    if (skipped > 0) {
        read.notes = format("paltex: %s: %llu of its %llu frames left out: paltex converts the first frame of a GIF\n",
                            std::string(name).c_str(), static_cast<unsigned long long>(skipped),
                            static_cast<unsigned long long>(skipped + 1));
    }
    return read;
}

}  // namespace paltex
