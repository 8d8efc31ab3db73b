#include "convert/forced_palette.hpp"

#include "texture/texture_file.hpp"

namespace paltex {

Palette load_forced_palette(std::span<const std::uint8_t> file, std::string_view name) {
    const TextureView texture = read_texture(file, name);
    Palette palette;
    palette.count = texture.layout.palette_entries;
    for (int j = 0; j < palette.count; ++j) palette.entries[j] = texture.palette_entry(j);
    palette.transparent_slot = texture.header.transparency != 0;
    return palette;
}

}  // namespace paltex
