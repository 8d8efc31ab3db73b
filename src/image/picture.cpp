#include "image/picture.hpp"

namespace paltex {

Picture Picture::view(std::uint32_t width, std::uint32_t height, const std::uint8_t* top_row,
                      std::ptrdiff_t stride, bool has_transparency) {
    Picture picture;
    picture.width_ = width;
    picture.height_ = height;
    picture.top_ = top_row;
    picture.stride_ = stride;
    picture.has_transparency_ = has_transparency;
    return picture;
}

Picture Picture::owned(std::uint32_t width, std::uint32_t height) {
    Picture picture;
    picture.width_ = width;
    picture.height_ = height;
    // Not zero-filled: the reader writes every pixel.
    picture.owned_ = std::make_unique_for_overwrite<std::uint8_t[]>(4 * picture.pixel_count());
    picture.top_ = picture.owned_.get();
    picture.stride_ = static_cast<std::ptrdiff_t>(4 * std::size_t{width});
    return picture;
}

void Picture::scan_transparency() {
    has_transparency_ = false;
    // In the order the rows are stored, which the processor fetches best.
    for (std::uint32_t k = 0; k < height_ && !has_transparency_; ++k) {
        const std::uint32_t y = stride_ < 0 ? height_ - 1 - k : k;
        has_transparency_ = any_transparent(row(y), width_);
    }
}

Picture with_key_color(const Picture& picture, std::uint32_t rgb) {
    Picture keyed = Picture::owned(picture.width(), picture.height());
    std::uint8_t* out = keyed.owned_pixels();
    for (std::uint32_t y = 0; y < picture.height(); ++y) {
        for (std::uint32_t x = 0; x < picture.width(); ++x, out += 4) {
            Pixel32 p = picture.pixel(x, y);
            if ((p & 0xFFFFFF) == rgb) p = 0;
            std::memcpy(out, &p, 4);
        }
    }
    keyed.scan_transparency();
    keyed.set_empty_stand_in(picture.empty_stand_in());
    return keyed;
}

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
