/*
 * Expands palette indices into an owned picture of 32-bit words and settles its transparency in
 * the same pass.
 */
#include "image/indexed_picture.hpp"

#include <cstring>

namespace paltex {

Picture picture_of_indices(const IndexedPixels& indexed, std::uint32_t width, std::uint32_t height) {
    Picture picture = Picture::owned(width, height);
    std::uint8_t* out = picture.owned_pixels();
    bool transparent = false;
    // The number of indices, not width * height, bounds the writes, so both must agree.
    for (std::size_t k = 0; k < indexed.indices.size(); ++k) {
        const Pixel32 p = indexed.palette[indexed.indices[k]];
        transparent = transparent || is_transparent(p);
        std::memcpy(out + 4 * k, &p, 4);
    }
    picture.set_has_transparency(transparent);
    return picture;
}

}  // namespace paltex
