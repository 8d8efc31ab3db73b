// Texture files built byte by byte by the tests, apart from the code that writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "color/color.hpp"

namespace paltex::test {

// The header, `index_bytes` bytes of `index_fill`, then the words of `block`.
inline std::vector<std::uint8_t> make_texture(std::uint8_t code, std::uint8_t flag, std::uint16_t w,
                                              std::uint16_t h, std::size_t index_bytes,
                                              const std::vector<Color15>& block,
                                              std::uint8_t index_fill = 0xEE) {
    std::vector<std::uint8_t> file(8 + index_bytes + 2 * block.size(), index_fill);
    file[0] = code;
    file[1] = flag;
    file[2] = file[3] = 0;
    file[4] = static_cast<std::uint8_t>(w);
    file[5] = static_cast<std::uint8_t>(w >> 8);
    file[6] = static_cast<std::uint8_t>(h);
    file[7] = static_cast<std::uint8_t>(h >> 8);
    std::size_t at = 8 + index_bytes;
    for (const Color15 c : block) {
        file[at++] = static_cast<std::uint8_t>(c);
        file[at++] = static_cast<std::uint8_t>(c >> 8);
    }
    return file;
}

}  // namespace paltex::test
