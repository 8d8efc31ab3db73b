// What a texture file holds, read back for the tests' comparisons.
#pragma once

#include <cstddef>
#include <vector>

#include "color/color.hpp"
#include "texture/texture_file.hpp"

namespace paltex::test {

// Every entry of the palette block, in order.
inline std::vector<Color15> palette_of(const TextureView& view) {
    std::vector<Color15> words;
    for (int j = 0; j < view.layout.palette_entries; ++j) words.push_back(view.palette_entry(j));
    return words;
}

// The index of every pixel, top row first.
inline std::vector<unsigned> indices_of(const TextureView& view) {
    std::vector<unsigned> indices;
    for (std::size_t k = 0; k < std::size_t{view.header.width} * view.header.height; ++k) {
        indices.push_back(view.index_at(k));
    }
    return indices;
}

}  // namespace paltex::test
