// Small TGA pictures built in memory by the tests.
#pragma once

#include <cstdint>
#include <vector>

#include "color/color.hpp"

namespace paltex::test {

struct TgaOptions {
    std::uint8_t image_type = 2;
    std::uint8_t depth = 32;
    std::uint8_t descriptor = 0;  // bottom-left origin
    std::vector<std::uint8_t> image_id;
    std::uint16_t color_map_length = 0;  // entries; a colour map is present when above 0
    std::uint8_t color_map_entry_bits = 24;
    std::vector<std::uint8_t> trailer;  // bytes behind the pixels
};

// `pixels` are in the order they are stored in the file.
inline std::vector<std::uint8_t> make_tga(std::uint16_t width, std::uint16_t height,
                                          const std::vector<Pixel32>& pixels,
                                          const TgaOptions& options = {}) {
    const std::size_t map_bytes =
        std::size_t{options.color_map_length} * ((options.color_map_entry_bits + 7u) / 8u);
    const std::size_t pixel_offset = 18 + options.image_id.size() + map_bytes;
    // Sized once and filled in place (g++ 12 warns falsely about inserts into a vector).
    std::vector<std::uint8_t> file(pixel_offset + 4 * pixels.size() + options.trailer.size(), 0);
    file[0] = static_cast<std::uint8_t>(options.image_id.size());
    file[1] = options.color_map_length > 0 ? 1 : 0;
    file[2] = options.image_type;
    file[5] = static_cast<std::uint8_t>(options.color_map_length);
    file[6] = static_cast<std::uint8_t>(options.color_map_length >> 8);
    file[7] = options.color_map_length > 0 ? options.color_map_entry_bits : 0;
    file[12] = static_cast<std::uint8_t>(width);
    file[13] = static_cast<std::uint8_t>(width >> 8);
    file[14] = static_cast<std::uint8_t>(height);
    file[15] = static_cast<std::uint8_t>(height >> 8);
    file[16] = options.depth;
    file[17] = options.descriptor;
    std::size_t at = 18;
    for (const std::uint8_t b : options.image_id) file[at++] = b;
    for (std::size_t i = 0; i < map_bytes; ++i) file[at++] = 0xAB;
    for (const Pixel32 p : pixels) {
        for (int shift = 0; shift < 32; shift += 8) file[at++] = static_cast<std::uint8_t>(p >> shift);
    }
    for (const std::uint8_t b : options.trailer) file[at++] = b;
    return file;
}

inline constexpr Pixel32 RED = 0xFFFF0000;
inline constexpr Pixel32 GREEN = 0xFF00FF00;
inline constexpr Pixel32 BLUE = 0xFF0000FF;
inline constexpr Pixel32 WHITE = 0xFFFFFFFF;
inline constexpr Pixel32 BLACK = 0xFF000000;
inline constexpr Pixel32 CLEAR = 0x00000000;

// An opaque pixel of the given 5-bit channels.
inline Pixel32 opaque(int red5, int green5, int blue5) {
    return 0xFF000000u | static_cast<Pixel32>(red5 << 3) << 16 |
           static_cast<Pixel32>(green5 << 3) << 8 | static_cast<Pixel32>(blue5 << 3);
}

// A TGA of any kind from its parts, as they are stored.
struct TgaParts {
    std::uint8_t image_type = 2;
    std::uint8_t depth = 32;
    std::uint8_t descriptor = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t map_first = 0;
    std::uint16_t map_length = 0;  // a colour map is present when above 0
    std::uint8_t map_bits = 0;
    std::vector<std::uint8_t> map;   // the colour map's bytes
    std::vector<std::uint8_t> data;  // the pixels' bytes, run-length packets included
};

inline std::vector<std::uint8_t> make_tga_of_parts(const TgaParts& parts) {
    std::vector<std::uint8_t> file(18 + parts.map.size() + parts.data.size(), 0);
    file[1] = parts.map_length > 0 ? 1 : 0;
    file[2] = parts.image_type;
    file[3] = static_cast<std::uint8_t>(parts.map_first);
    file[4] = static_cast<std::uint8_t>(parts.map_first >> 8);
    file[5] = static_cast<std::uint8_t>(parts.map_length);
    file[6] = static_cast<std::uint8_t>(parts.map_length >> 8);
    file[7] = parts.map_bits;
    file[12] = static_cast<std::uint8_t>(parts.width);
    file[13] = static_cast<std::uint8_t>(parts.width >> 8);
    file[14] = static_cast<std::uint8_t>(parts.height);
    file[15] = static_cast<std::uint8_t>(parts.height >> 8);
    file[16] = parts.depth;
    file[17] = parts.descriptor;
    std::size_t at = 18;
    for (const std::uint8_t b : parts.map) file[at++] = b;
    for (const std::uint8_t b : parts.data) file[at++] = b;
    return file;
}

// Stored pixels of `pixel_bytes` bytes each as run-length packets: two or more equal pixels
// in a row become a run, the others raw packets, at most 128 pixels a packet, running on
// across row ends.
inline std::vector<std::uint8_t> run_length_encode(const std::vector<std::uint8_t>& stored,
                                                   std::size_t pixel_bytes) {
    const std::size_t count = stored.size() / pixel_bytes;
    auto same = [&](std::size_t a, std::size_t b) {
        for (std::size_t k = 0; k < pixel_bytes; ++k) {
            if (stored[a * pixel_bytes + k] != stored[b * pixel_bytes + k]) return false;
        }
        return true;
    };
    std::vector<std::uint8_t> out;
    std::size_t i = 0;
    while (i < count) {
        std::size_t run = 1;
        while (i + run < count && run < 128 && same(i, i + run)) ++run;
        if (run >= 2) {
            out.push_back(static_cast<std::uint8_t>(0x80 | (run - 1)));
            out.insert(out.end(), stored.begin() + static_cast<std::ptrdiff_t>(i * pixel_bytes),
                       stored.begin() + static_cast<std::ptrdiff_t>((i + 1) * pixel_bytes));
            i += run;
            continue;
        }
        std::size_t raw = 1;
        while (i + raw < count && raw < 128 && !(i + raw + 1 < count && same(i + raw, i + raw + 1))) ++raw;
        out.push_back(static_cast<std::uint8_t>(raw - 1));
        out.insert(out.end(), stored.begin() + static_cast<std::ptrdiff_t>(i * pixel_bytes),
                   stored.begin() + static_cast<std::ptrdiff_t>((i + raw) * pixel_bytes));
        i += raw;
    }
    return out;
}

}  // namespace paltex::test
