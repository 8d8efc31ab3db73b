/*
 * Turns a GIF held in memory into a picture of its first frame, a picture of every frame, or a
 * bare frame count. Headers are pulled from a gif::Stream, which keeps a single read position, so
 * the loops here decode or skip a frame's data before asking for the next header. A single frame
 * is decoded once, then drawn in colours and, on request, laid out as indices. For all frames,
 * gif::compose_frames does the drawing unless indices are kept; it hands out only pictures, so
 * that case has its own canvas and disposal handling here.
 */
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
    // A copy, because the header or stream table it comes from does not outlive the reading loop
    // or the stream.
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
            // Testing the lower edge first keeps the unsigned subtraction from wrapping. With left
            // 2 and width 3, x = 4 gives 2 < 3 and is inside; x = 5 gives 3 and is outside.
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
    // Zero words have alpha 0. The clearing must come before drawing, since draw_frame leaves
    // pixels of the transparent index as they were.
    std::memset(pixels, 0, 4 * picture.pixel_count());
    gif::draw_frame(first.frame, first.palette, first.transparent, pixels, width);
    bool transparent = false;
    // The flag is taken from the finished pixels, so uncovered pixels count too, and a transparent
    // index that no pixel uses does not. The scan stops at the first hit.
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
    // A transparent index past the palette counts as none: index 7 with a table of 4 entries gives
    // false. The sign is tested first because -1 cast to size_t would be huge.
    const bool has_transparent =
        first.transparent >= 0 && static_cast<std::size_t>(first.transparent) < first.palette.size();
    // Clears only the alpha byte and keeps the colour: 0xFF102030 becomes 0x00102030.
    if (has_transparent) indexed.palette[static_cast<std::size_t>(first.transparent)] &= 0x00FFFFFFu;
    indexed.indices.resize(std::size_t{width} * height);
    bool unkept = false;
    compose(
        first.frame, width, height, [&](std::size_t k, std::uint8_t index) { indexed.indices[k] = index; },
        [&](std::size_t k) {
            // Only noted here and thrown after the walk; the 0 stored meanwhile never reaches the
            // caller.
            unkept = unkept || !has_transparent;
            indexed.indices[k] = static_cast<std::uint8_t>(has_transparent ? first.transparent : 0);
        });
    if (unkept) {
        throw Error(Reason::transparent_entry, format("%s leaves part of its screen uncovered and has no transparent entry for it; "
                           "--keep-palette cannot keep its palette\n",
                           std::string(name).c_str()));
    }
    return indexed;
}

// The frames composed in indices of the one palette they share (read_gif_frames).
std::size_t compose_kept_frames(std::span<const std::uint8_t> file, std::string_view name,
                                const std::function<void(std::size_t number, PictureRead& frame)>& each) {
    // A string_view need not end in a null byte, which the %s in the messages below requires.
    const std::string named(name);
    gif::Stream stream(file, name);
    std::uint32_t width = stream.screen().width, height = stream.screen().height;
    gif::check_size(width, height, file.size(), name);
    std::vector<Pixel32> palette;
    int transparent = gif::NO_TRANSPARENT_INDEX;
    // An index in canvas has meaning only where covered is true. Elsewhere it is the initial 0 or
    // a leftover of a cleared frame, so it must be replaced before output.
    std::vector<std::uint8_t> canvas, previous;
    std::vector<bool> covered;  // pixels no frame has covered yet, or cleared since, are false
    std::size_t number = 0;
    for (std::optional<gif::FrameHeader> frame = stream.next_frame(); frame; frame = stream.next_frame(), ++number) {
        const std::vector<Pixel32>& table = frame->has_table ? frame->table : stream.screen().table;
        if (!frame->has_table && !stream.screen().has_table) {
            stream.refuse_damaged(format("its frame %zu has no colour table", number + 1));
        }
        gif::check_size(frame->width, frame->height, file.size(), name);
        if (number == 0) {
            // One side of 0 is enough to drop both screen sides. This is settled on frame 0 only,
            // before the canvas is allocated, and the size then holds for all later frames.
            if (width == 0 || height == 0) {
                width = frame->width;
                height = frame->height;
                frame->left = frame->top = 0;
            }
            if (width == 0 || height == 0) {
                throw Error(Reason::no_pixels, format("%s has no pixels (%u x %u); a texture needs at least one\n", named.c_str(),
                                   width, height));
            }
            palette = table;
            transparent = frame->transparent;
            canvas.assign(std::size_t{width} * height, 0);
            covered.assign(canvas.size(), false);
        } else if (table != palette) {
            // Vectors compare by length and order as well as by entry, so the same colours
            // rearranged or followed by extra entries are refused too.
            throw Error(Reason::frames_differ, format("%s: frame %zu has a colour table unlike frame 0's; --keep-palette --frames "
                               "keeps one palette for every frame: convert without --keep-palette\n",
                               named.c_str(), number));
        } else if (frame->transparent != transparent) {
            throw Error(Reason::frames_differ, format("%s: frame %zu has another transparent entry than frame 0; --keep-palette "
                               "--frames keeps one palette for every frame: convert without --keep-palette\n",
                               named.c_str(), number));
        }
        // Passing the table's size makes the decoder refuse any index beyond it, so what lands on
        // the canvas can be looked up in the palette.
        const gif::FrameIndices indices = gif::decode_frame(stream, *frame, table.size(), width, height);
        // Saved before this frame is drawn, and together with the coverage below: restoring one
        // without the other would show stale indices or hide valid ones.
        if (frame->disposal == gif::Disposal::previous) previous = canvas;
        const std::vector<bool> covered_before = frame->disposal == gif::Disposal::previous ? covered : std::vector<bool>{};
        for (std::uint32_t y = 0; y < indices.height; ++y) {
            for (std::uint32_t x = 0; x < indices.width; ++x) {
                const std::uint8_t index = indices.index(x, y);
                // A transparent pixel changes neither canvas nor coverage, so what earlier frames
                // drew there stays visible. With transparent at -1 no index matches.
                if (index == transparent) continue;
                // For width 10, top 2 and left 3, the frame's pixel (1, 0) lands at 2 * 10 + 3 + 1
                // = 24.
                const std::size_t k = std::size_t{indices.top + y} * width + indices.left + x;
                canvas[k] = index;
                covered[k] = true;
            }
        }
        const bool has_transparent = transparent >= 0 && static_cast<std::size_t>(transparent) < palette.size();
        IndexedPixels indexed{.palette = palette, .indices = canvas};
        // Only the copy loses its alpha. The shared palette must stay opaque, or the next frame's
        // identical table would compare as different and be refused.
        if (has_transparent) indexed.palette[static_cast<std::size_t>(transparent)] &= 0x00FFFFFFu;
        for (std::size_t k = 0; k < canvas.size(); ++k) {
            if (covered[k]) continue;
            // Judged after the frame is drawn, so without a transparent entry frame 0 must cover
            // the whole screen, and a later frame must refill whatever a disposal cleared.
            if (!has_transparent) {
                throw Error(Reason::transparent_entry, format("%s leaves part of its screen uncovered in frame %zu and has no transparent "
                                   "entry for it; --keep-palette cannot keep its palette\n",
                                   named.c_str(), number));
            }
            indexed.indices[k] = static_cast<std::uint8_t>(transparent);
        }
        // Members are initialised in the order written, so the picture is made from the indices
        // before they are moved away.
        PictureRead read{.picture = picture_of_indices(indexed, width, height), .indexed = std::move(indexed)};
        each(number, read);
        // Disposal comes after the frame is handed over, since it only affects what the next one
        // is drawn on. Clearing coverage is enough; the whole rectangle is cleared, including
        // pixels this frame left transparent.
        if (frame->disposal == gif::Disposal::background) {
            for (std::uint32_t y = 0; y < indices.height; ++y) {
                const std::size_t row = std::size_t{indices.top + y} * width + indices.left;
                std::fill(covered.begin() + static_cast<std::ptrdiff_t>(row),
                          covered.begin() + static_cast<std::ptrdiff_t>(row + indices.width), false);
            }
        } else if (frame->disposal == gif::Disposal::previous) {
            // For frame 0 this brings back the empty, wholly uncovered screen.
            canvas = previous;
            covered = covered_before;
        }
    }
    if (number == 0) stream.refuse_damaged("it holds no frame");
    return number;
}

}  // namespace

std::size_t read_gif_frames(std::span<const std::uint8_t> file, std::string_view name, bool keep_indices,
                            const std::function<void(std::size_t number, PictureRead& frame)>& each) {
    if (keep_indices) return compose_kept_frames(file, name, each);
    const std::size_t frames =
        gif::compose_frames(file, name, [&](std::size_t number, const gif::FrameHeader&, const Picture& screen) {
            if (screen.width() == 0 || screen.height() == 0) {
                throw Error(Reason::no_pixels, format("%s has no pixels (%u x %u); a texture needs at least one\n",
                                   std::string(name).c_str(), screen.width(), screen.height()));
            }
            // Rows follow each other without padding: a screen 10 pixels wide has a stride of 40
            // bytes.
            PictureRead read{.picture = Picture::view(screen.width(), screen.height(), screen.row(0),
                                                      4 * static_cast<std::ptrdiff_t>(screen.width()))};
            each(number, read);
            return true;
        });
    // compose_frames has finished with its own reading, so a fresh stream is opened just to word
    // the refusal.
    if (frames == 0) gif::Stream(file, name).refuse_damaged("it holds no frame");
    return frames;
}

std::size_t count_gif_frames(std::span<const std::uint8_t> file, std::string_view name) {
    gif::Stream stream(file, name);
    std::size_t frames = 0;
    while (stream.next_frame()) {
        // next_frame stops at the frame's data, so without this the next call would read image
        // data as a record. A GIF without frames gives 0 here instead of a refusal.
        stream.skip();
        ++frames;
    }
    return frames;
}

PictureRead read_gif(std::span<const std::uint8_t> file, std::string_view name, bool keep_indices) {
    gif::Stream stream(file, name);
    std::uint32_t width = stream.screen().width, height = stream.screen().height;
    gif::check_size(width, height, file.size(), name);

    // The first frame decoded; the frames behind it walked, their data skipped, not decoded.
    std::optional<First> first;
    std::uint64_t skipped = 0;
    while (const std::optional<gif::FrameHeader> frame = stream.next_frame()) {
        // Walking on after the first frame is what lets damage further back in the file be found
        // and refused, at little cost.
        if (first) {
            stream.skip();
            ++skipped;
            continue;
        }
        const std::vector<Pixel32>& palette = frame->has_table ? frame->table : stream.screen().table;
        // The palette reference above may name an empty table; refusing here comes before anything
        // is decoded against it.
        if (!frame->has_table && !stream.screen().has_table) stream.refuse_damaged("its first frame has no colour table");
        gif::check_size(frame->width, frame->height, file.size(), name);
        // A screen of no pixels takes the first frame's size (below): the frame is then
        // clipped to nothing but itself.
        const bool no_screen = width == 0 || height == 0;
        // GIF offsets and sizes are 16-bit fields, so left plus width is at most 131070 and a
        // limit of UINT32_MAX cuts nothing off.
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
    // Reached only when the first frame had a side of 0 as well, since a screen with pixels keeps
    // its own size.
    if (width == 0 || height == 0) {
        throw Error(Reason::no_pixels, format("%s has no pixels (%u x %u); a texture needs at least one\n",
                           std::string(name).c_str(), width, height));
    }

    PictureRead read{.picture = screen_picture(*first, width, height)};
    if (keep_indices) read.indexed = screen_indices(*first, width, height, name);
    if (skipped > 0) {
        // The total is the skipped frames plus the one converted: a GIF of 4 frames reports 3 of
        // its 4.
        read.notes = format("paltex: %s: %llu of its %llu frames left out: paltex converts the first frame of a GIF\n",
                            std::string(name).c_str(), static_cast<unsigned long long>(skipped),
                            static_cast<unsigned long long>(skipped + 1));
    }
    return read;
}

}  // namespace paltex
