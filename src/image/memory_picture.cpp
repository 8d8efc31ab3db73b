/*
 * Turns RGBA pixels or palette indices held in memory into pictures with storage of their own, and
 * words what is wrong with input that cannot be read. The two builders check the picture's size
 * themselves, but not the layout or the entry count: layout_mistake and palette_entries_mistake
 * have to be asked first, and these return a text where the size check throws. Pixels and palette
 * entries pass through the same conversion, so both end up in one word format.
 */
#include "image/memory_picture.hpp"

#include <cstring>
#include <limits>

#include "error.hpp"

namespace paltex {

namespace {

// The RGBA bytes at `rgba` as a picture's word.
Pixel32 word_of_rgba(const std::uint8_t* rgba) {
    // Each byte is widened before its shift, as alpha shifted by 24 would reach the sign bit of an
    // int. Bytes 10 20 30 FF (hex) give 0xFF102030.
    return Pixel32{rgba[3]} << 24 | Pixel32{rgba[0]} << 16 | Pixel32{rgba[1]} << 8 | rgba[2];
}

}  // namespace

std::optional<std::string> layout_mistake(const MemoryLayout& layout, std::size_t pixel_bytes) {
    // Tested first, because the last check takes height - 1, which would wrap for a height of 0.
    if (layout.width == 0 || layout.height == 0) {
        return format("a picture of %u x %u pixels has none: width and height are 1 or more", layout.width,
                      layout.height);
    }
    // A width of 32 bits times 4 fits a size_t of 64 bits, but not of 32.
    constexpr std::size_t most = std::numeric_limits<std::size_t>::max();
    if (layout.width > most / pixel_bytes) {
        return format("rows of %u pixels do not fit in memory", layout.width);
    }
    const std::size_t row = std::size_t{layout.width} * pixel_bytes;
    // A row is at least one byte by now, so a stride that passes is not 0 and can be divided by
    // below.
    if (layout.stride < row) {
        return format("a stride of %zu bytes is shorter than a row of %u pixels (%zu bytes)", layout.stride,
                      layout.width, row);
    }
    // The last row starts (height - 1) * stride bytes after the first and takes `row` bytes.
    if (layout.height - 1 > (most - row) / layout.stride) {
        return format("%u rows of a stride of %zu bytes do not fit in memory", layout.height, layout.stride);
    }
    return std::nullopt;
}

std::optional<std::string> palette_entries_mistake(std::size_t entries) {
    if (entries == 0 || entries > MAX_KEPT_ENTRIES) {
        return format("a palette of %zu entries: a texture holds 1 to %zu", entries, MAX_KEPT_ENTRIES);
    }
    return std::nullopt;
}

void check_picture_size(std::string_view name, std::uint64_t width, std::uint64_t height) {
    // The sides are tested before the product, which then stays far inside 64 bits. 65535 x 4096
    // (268431360 pixels) passes, 65535 x 4097 (268496895) is refused.
    if (width > MAX_SIDE || height > MAX_SIDE || width * height > MAX_PIXELS) {
        throw Error(Reason::too_large, format("%.*s is too large (%llu x %llu pixels, at most %u a side and %llu in all)\n",
                           static_cast<int>(name.size()), name.data(), static_cast<unsigned long long>(width),
                           static_cast<unsigned long long>(height), MAX_SIDE,
                           static_cast<unsigned long long>(MAX_PIXELS)));
    }
}

Picture picture_of_rgba(const std::uint8_t* rgba, const MemoryLayout& layout, std::string_view name) {
    check_picture_size(name, layout.width, layout.height);
    Picture picture = Picture::owned(layout.width, layout.height);
    std::uint8_t* out = picture.owned_pixels();
    bool transparent = false;
    for (std::uint32_t y = 0; y < layout.height; ++y) {
        // Each row is found anew from its stride, which skips any padding, while `out` runs on
        // through packed rows.
        const std::uint8_t* in = rgba + y * layout.stride;
        for (std::uint32_t x = 0; x < layout.width; ++x, in += 4, out += 4) {
            const Pixel32 p = word_of_rgba(in);
            transparent = transparent || is_transparent(p);
            std::memcpy(out, &p, 4);
        }
    }
    // Recorded here so that has_transparency need not scan the pixels again.
    picture.set_has_transparency(transparent);
    return picture;
}

PictureRead indexed_picture_of(const std::uint8_t* indices, const MemoryLayout& layout, const std::uint8_t* palette,
                               std::size_t entries, std::string_view name) {
    check_picture_size(name, layout.width, layout.height);
    IndexedPixels indexed;
    for (std::size_t i = 0; i < entries; ++i) indexed.palette.push_back(word_of_rgba(palette + 4 * i));
    indexed.indices.resize(std::size_t{layout.width} * layout.height);
    std::uint8_t* out = indexed.indices.data();
    for (std::uint32_t y = 0; y < layout.height; ++y, out += layout.width) {
        const std::uint8_t* in = indices + y * layout.stride;
        std::memcpy(out, in, layout.width);
        for (std::uint32_t x = 0; x < layout.width; ++x) {
            // With 16 entries, index 15 passes and 16 is refused. The row is already copied, but
            // the throw discards `indexed` with it.
            if (in[x] >= entries) {
                throw Error(Reason::damaged, format("%.*s has palette index %u at pixel (%u, %u), outside its palette of "
                                   "%zu entries\n",
                                   static_cast<int>(name.size()), name.data(), unsigned{in[x]}, x, y, entries));
            }
        }
    }
    // The picture is built while `indexed` still holds its data; the move comes after.
    PictureRead read{.picture = picture_of_indices(indexed, layout.width, layout.height), .indexed = {}, .notes = {}};
    read.indexed = std::move(indexed);
    return read;
}

}  // namespace paltex
