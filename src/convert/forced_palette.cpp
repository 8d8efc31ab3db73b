#include "convert/forced_palette.hpp"

#include <optional>
#include <string>
#include <vector>

#include "convert/palette_files.hpp"
#include "convert/palette_kinds.hpp"
#include "error.hpp"
#include "texture/texture_file.hpp"

namespace paltex {

Palette load_forced_palette(std::span<const std::uint8_t> file, std::string_view name, bool zero_transparent) {
    if (const std::optional<std::vector<Pixel32>> entries = read_art_palette(file, name)) {
        if (const std::optional<int> entry = misplaced_transparent_entry(*entries)) {
            std::string line = misplaced_transparent_message(std::string(name), *entry);
            // A GIF or a TGA has a cure: --keep-palette moves the entry to 0 in a texture.
            if (is_gif_palette(file) || is_mapped_tga_palette(file)) {
                line.insert(line.size() - 1, "; --keep-palette of it writes a texture with that entry at 0, which -fp reads");
            }
            throw Error(line);
        }
        return palette_of_entries(*entries, zero_transparent);
    }
    const TextureView texture = read_texture(file, name);
    Palette palette;
    palette.count = texture.layout.palette_entries;
    for (int j = 0; j < palette.count; ++j) palette.entries[j] = texture.palette_entry(j);
    palette.transparent_slot = texture.header.transparency != 0 || zero_transparent;
    return palette;
}

}  // namespace paltex
