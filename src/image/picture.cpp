#include "image/picture.hpp"

#include <algorithm>
#include <vector>

#include "threads/parts.hpp"

namespace paltex {

Picture Picture::view(std::uint32_t width, std::uint32_t height, const std::uint8_t* top_row,
                      std::ptrdiff_t stride) {
    Picture picture;
    picture.width_ = width;
    picture.height_ = height;
    picture.top_ = top_row;
    picture.stride_ = stride;
    return picture;
}

Picture Picture::owned(std::uint32_t width, std::uint32_t height) {
    Picture picture;
    picture.width_ = width;
    picture.height_ = height;
    picture.owned_ = allocate_buffer(4 * picture.pixel_count());  // the reader writes every pixel
    picture.top_ = picture.owned_.get();
    picture.stride_ = static_cast<std::ptrdiff_t>(4 * std::size_t{width});
    return picture;
}

Picture Picture::on_demand(std::uint32_t width, std::uint32_t height, std::unique_ptr<const RowSource> source) {
    Picture picture;
    picture.width_ = width;
    picture.height_ = height;
    picture.source_ = std::move(source);
    return picture;
}

Picture Picture::whole(unsigned parts) const {
    Picture picture = owned(width_, height_);
    PartRunner runner(resolve_parts(parts, pixel_count(), DECODE_PIXELS_PER_PART, height_));
    const unsigned count = runner.parts();
    // One byte a part, because parts may run at once: vector<bool> would pack flags into shared
    // storage and their writes would race.
    std::vector<char> transparent(count, 0);
    runner.run([&](unsigned p) {
        const auto first = static_cast<std::uint32_t>(part_start(height_, count, p));
        const auto end = static_cast<std::uint32_t>(part_start(height_, count, p + 1));
        transparent[p] = source_->decode_rows(first, end, picture.owned_.get() + 4 * std::size_t{width_} * first);
    });
    picture.set_has_transparency(std::find(transparent.begin(), transparent.end(), 1) != transparent.end());
    picture.set_empty_stand_in(empty_stand_in_);
    return picture;
}

bool Picture::scan_for_transparency() const {
    if (source_) {
        RowBand band(*this);
        // At width 1000 a band takes 16 rows, so 40 rows load as [0, 16), [16, 32) and [32, 40).
        for (std::uint32_t y = 0; y < height_; y += band.rows()) {
            const std::uint32_t end = std::min(height_, y + band.rows());
            band.load(y, end);
            if (any_transparent(band.row(y), std::size_t{width_} * (end - y))) return true;
        }
        return false;
    }
    // In the order the rows are stored, which the processor fetches best.
    for (std::uint32_t k = 0; k < height_; ++k) {
        // With a negative stride the bottom row has the lowest address, so y counts down.
        const std::uint32_t y = stride_ < 0 ? height_ - 1 - k : k;
        if (any_transparent(row(y), width_)) return true;
    }
    return false;
}

namespace {

// A copy of a picture in memory, each pixel's word `map(x, y, word)`, its transparency found
// on the way and `stand_in` the stand-in of a picture of no pixels.
template <typename Map>
Picture mapped_copy(const Picture& picture, Pixel32 stand_in, const Map& map) {
    Picture copy = Picture::owned(picture.width(), picture.height());
    std::uint8_t* out = copy.owned_pixels();
    Pixel32 all = ~Pixel32{0};  // the AND of the words: alpha's top bit is clear when one is transparent
    for (std::uint32_t y = 0; y < picture.height(); ++y) {
        for (std::uint32_t x = 0; x < picture.width(); ++x, out += 4) {
            const Pixel32 p = map(x, y, picture.pixel(x, y));
            all &= p;
            std::memcpy(out, &p, 4);
        }
    }
    copy.set_has_transparency(is_transparent(all));
    copy.set_empty_stand_in(stand_in);
    return copy;
}

}  // namespace

Picture with_key_color(const Picture& picture, std::uint32_t rgb) {
    if (!picture.in_memory()) return with_key_color(picture.whole(AUTOMATIC_PARTS), rgb);
    return mapped_copy(picture, picture.empty_stand_in(),
                       [rgb](std::uint32_t, std::uint32_t, Pixel32 p) { return has_key_color(p, rgb) ? 0 : p; });
}

void make_key_entries_transparent(std::vector<Pixel32>& entries, std::uint32_t rgb) {
    for (Pixel32& entry : entries) {
        if (has_key_color(entry, rgb)) entry &= 0xFFFFFFu;
    }
}

namespace {

// The partly transparent words among the `count` at `pixels`, added to `counts`.
// Without a branch a pixel, which a picture of noisy alpha would mispredict: with one, a
// 4096 x 4096 picture of random alpha reduced to 256 colours took 0.15 s, without 0.09 (0.08
// without the count).
void add_partial_alpha(const std::uint8_t* pixels, std::size_t count, std::uint32_t cut, PartialAlpha& counts) {
    // Counts of 32 bits (a row holds fewer pixels), which the compiler vectorises.
    std::uint32_t partly = 0, below = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t alpha = pixels[4 * i + 3];
        const std::uint32_t is_partly = alpha - 1 < 254 ? 1 : 0;
        partly += is_partly;
        below += is_partly & (alpha < cut ? 1u : 0u);
    }
    counts.pixels += partly;
    counts.transparent += below;
}

}  // namespace

// In parts, as the passes over the pixels run: on one thread the count of a 4096 x 4096
// picture took longer than the built palette's whole pass. Each part counts its own run of rows
// with a band of its own.
PartialAlpha count_partial_alpha(const Picture& picture, std::uint32_t cut) {
    if (picture.alpha_known_full()) return {};  // no pixel partly transparent
    const std::uint32_t height = picture.height();
    PartRunner runner(resolve_parts(AUTOMATIC_PARTS, picture.pixel_count(), FORCED_PIXELS_PER_PART, height));
    const unsigned parts = runner.parts();
    std::vector<PartialAlpha> counted(parts);
    runner.run([&](unsigned p) {
        const auto first = static_cast<std::uint32_t>(part_start(height, parts, p));
        const auto last = static_cast<std::uint32_t>(part_start(height, parts, p + 1));
        RowBand band(picture);
        for (std::uint32_t y = first; y < last; y += band.rows()) {
            const std::uint32_t end = std::min(last, y + band.rows());
            band.load(y, end);
            for (std::uint32_t r = y; r < end; ++r) add_partial_alpha(band.row(r), picture.width(), cut, counted[p]);
        }
    });
    PartialAlpha counts;
    for (const PartialAlpha& part : counted) {
        counts.pixels += part.pixels;
        counts.transparent += part.transparent;
    }
    return counts;
}

Picture with_alpha_cut(const Picture& picture, std::uint32_t cut) {
    if (!picture.in_memory()) return with_alpha_cut(picture.whole(AUTOMATIC_PARTS), cut);
    return mapped_copy(picture, cut_alpha(picture.empty_stand_in(), cut),
                       [cut](std::uint32_t, std::uint32_t, Pixel32 p) { return cut_alpha(p, cut); });
}

Picture with_dithered_alpha(const Picture& picture, std::uint32_t cut, PartialAlpha& counts) {
    if (!picture.in_memory()) return with_dithered_alpha(picture.whole(AUTOMATIC_PARTS), cut, counts);
    counts = {};
    // A picture of no pixels: its stand-in cut as the usual cut would, there being no place.
    return mapped_copy(picture, cut_alpha(picture.empty_stand_in(), cut),
                       [cut, &counts](std::uint32_t x, std::uint32_t y, Pixel32 before) {
                           const Pixel32 p = dither_alpha(before, x, y, cut);
                           const std::uint32_t alpha = alpha_of(before);
                           if (alpha != 0 && alpha != 255) {
                               ++counts.pixels;
                               counts.transparent += is_transparent(p);
                           }
                           return p;
                       });
}

void cut_entries_alpha(std::vector<Pixel32>& entries, std::uint32_t cut) {
    for (Pixel32& entry : entries) entry = cut_alpha(entry, cut);
}

PixelRows pixel_rows_of(const Picture& picture) {
    if (!picture.in_memory()) {
        const RowSource* source = picture.row_source();
        PixelRows rows{.width = picture.width(),
                       .height = picture.height(),
                       .decode = [source](std::uint32_t first, std::uint32_t end, std::uint8_t* out) {
                           source->decode_rows(first, end, out);
                       }};
        if (source->stored_bgr_row(0) != nullptr) rows.bgr_row = [source](std::uint32_t y) { return source->stored_bgr_row(y); };
        return rows;
    }
    return {picture.width(), picture.height(), [&picture](std::uint32_t y) { return picture.row(y); }};
}

// With count 0 the starting bit survives and the answer is false.
bool any_transparent(const std::uint8_t* pixels, std::size_t count) {
    // Alpha below 128 is a clear top bit: the AND of all words keeps it only when none has.
    Pixel32 all = 0x80000000u;
    for (std::size_t i = 0; i < count; ++i) {
        Pixel32 p;
        std::memcpy(&p, pixels + 4 * i, 4);
        all &= p;
    }
    return (all & 0x80000000u) == 0;
}

}  // namespace paltex
