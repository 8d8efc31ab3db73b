#include "image/picture.hpp"

#include <sys/mman.h>

#include <new>

namespace paltex {

namespace {

// Below this a picture comes from new[]: mapping pays off for many pages only.
constexpr std::size_t MAPPED_PICTURE_BYTES = 1u << 20;

}  // namespace

void PixelRelease::operator()(std::uint8_t* pixels) const {
    if (mapped_bytes != 0) {
        munmap(pixels, mapped_bytes);
    } else {
        delete[] pixels;
    }
}

Picture Picture::view(std::uint32_t width, std::uint32_t height, const std::uint8_t* top_row,
                      std::ptrdiff_t stride) {
    Picture picture;
    picture.width_ = width;
    picture.height_ = height;
    picture.top_ = top_row;
    picture.stride_ = stride;
    return picture;
}

Picture Picture::owned(std::uint32_t width, std::uint32_t height, [[maybe_unused]] bool pages_now) {
    Picture picture;
    picture.width_ = width;
    picture.height_ = height;
    // Not zero-filled: the reader writes every pixel.
    const std::size_t bytes = 4 * picture.pixel_count();
    if (bytes >= MAPPED_PICTURE_BYTES) {
        void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) throw std::bad_alloc();
        // Hints: large pages halve the cost of a fresh picture's memory, and making them all
        // present in one call costs a fraction of faulting them in one by one. A system
        // without them faults pages in as they are written.
        madvise(block, bytes, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
        if (pages_now) madvise(block, bytes, MADV_POPULATE_WRITE);
#endif
        picture.owned_ = std::unique_ptr<std::uint8_t[], PixelRelease>(static_cast<std::uint8_t*>(block), PixelRelease{bytes});
    } else {
        picture.owned_ = std::unique_ptr<std::uint8_t[], PixelRelease>(new std::uint8_t[bytes], PixelRelease{0});
    }
    picture.top_ = picture.owned_.get();
    picture.stride_ = static_cast<std::ptrdiff_t>(4 * std::size_t{width});
    return picture;
}

bool Picture::scan_for_transparency() const {
    // In the order the rows are stored, which the processor fetches best.
    for (std::uint32_t k = 0; k < height_; ++k) {
        const std::uint32_t y = stride_ < 0 ? height_ - 1 - k : k;
        if (any_transparent(row(y), width_)) return true;
    }
    return false;
}

Picture with_key_color(const Picture& picture, std::uint32_t rgb) {
    Picture keyed = Picture::owned(picture.width(), picture.height());
    std::uint8_t* out = keyed.owned_pixels();
    Pixel32 all = ~Pixel32{0};  // the AND of the words: alpha's top bit is clear when one is transparent
    for (std::uint32_t y = 0; y < picture.height(); ++y) {
        for (std::uint32_t x = 0; x < picture.width(); ++x, out += 4) {
            Pixel32 p = picture.pixel(x, y);
            if ((p & 0xFFFFFF) == rgb) p = 0;
            all &= p;
            std::memcpy(out, &p, 4);
        }
    }
    keyed.set_has_transparency(is_transparent(all));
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
