// A texture file turned back into a picture people can look at, and a description of it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "texture/texture_file.hpp"

namespace paltex {

inline constexpr std::uint32_t MAX_SCALE = 64;
// Side of one entry's square in a palette swatch, and entries a row.
inline constexpr std::uint32_t SWATCH_SQUARE = 16;
inline constexpr std::uint32_t SWATCH_COLUMNS = 16;

struct Rgba {
    std::uint8_t red, green, blue, alpha;
    bool operator==(const Rgba&) const = default;
};

// The colour of each index: the palette entry, opaque, but index 0 fully transparent when the
// texture's transparency flag is set.
std::array<Rgba, 256> index_colors(const TextureView& texture);

// The texture as a PNG, each pixel enlarged to scale x scale (1 to MAX_SCALE). Throws Error
// for a texture without pixels or a result too large for a PNG.
std::vector<std::uint8_t> texture_to_png(const TextureView& texture, std::uint32_t scale,
                                         std::string_view name);

// The palette entries in use as squares of SWATCH_SQUARE pixels, SWATCH_COLUMNS a row.
std::vector<std::uint8_t> palette_to_png(const TextureView& texture);

// The header, the layout and the palette, as printed by `tpl2png --info`.
std::string describe_texture(const TextureView& texture, std::size_t file_size);

}  // namespace paltex
