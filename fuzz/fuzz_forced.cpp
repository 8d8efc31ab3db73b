// Fuzz target: the texture reader and the conversion with a forced palette. The input is split
// in two: its first byte, times 4, is the length of the palette file; the rest is the TGA.
// Every index written must name an entry of the palette in use.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "color/palette_lookup.hpp"
#include "convert/forced_palette.hpp"
#include "convert/write_texture.hpp"
#include "error.hpp"
#include "image/tga.hpp"
#include "texture/texture_file.hpp"

using namespace paltex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t palette_size = std::min<std::size_t>(4u * data[0], size - 1);
    const std::vector<std::uint8_t> palette_file(data + 1, data + 1 + palette_size);
    const std::vector<std::uint8_t> tga(data + 1 + palette_size, data + size);
    try {
        const Picture picture = read_tga(tga);
        PaletteLookup lookup(load_forced_palette(palette_file, "fuzz.TPL"));
        const TextureBytes texture = write_texture(picture, lookup);
        const TextureView view = read_texture(texture, "fuzz");
        const int in_use = std::max(1, lookup.palette().count);
        for (std::size_t k = 0; k < picture.pixel_count(); ++k) {
            if (view.index_at(k) >= static_cast<unsigned>(in_use)) std::abort();
        }
    } catch (const Error&) {
    }
    return 0;
}
