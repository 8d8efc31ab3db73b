// What a reader gives beside the picture for a file that stores palette indices (a PNG of
// colour type 3, a GIF, a colour-mapped TGA): the file's own palette, in its order, and the
// index of every pixel, so that a texture can keep both (--keep-palette).
//
// - palette: every entry of the file's palette, used or not, duplicates included, as Pixel32
//   words; an entry whose alpha is below ALPHA_THRESHOLD (a PNG's tRNS, a GIF's transparent
//   index, a TGA map entry's alpha) is a transparent entry. 1 to 256 entries.
// - indices: width * height bytes, top row first, each row left to right, each below
//   palette.size().
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "color/color.hpp"
#include "image/picture.hpp"

namespace paltex {

// The most entries a kept palette may have: a texture holds at most 256.
inline constexpr std::size_t MAX_KEPT_ENTRIES = 256;

struct IndexedPixels {
    std::vector<Pixel32> palette;
    std::vector<std::uint8_t> indices;
};

// A picture as read, with what its file says beyond the pixels.
struct PictureRead {
    Picture picture;
    std::optional<IndexedPixels> indexed;  // asked for and the file stores indices
    std::string notes;                     // lines for standard error (frames of a GIF left out)
};

// The picture of `indexed`, `width` x `height` pixels: each pixel its entry's word.
Picture picture_of_indices(const IndexedPixels& indexed, std::uint32_t width, std::uint32_t height);

}  // namespace paltex
