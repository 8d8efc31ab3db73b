// A palette taken from an existing texture file: its entries in use (4, 16 or 256, by its
// format code) and, from its transparency flag, the transparent slot.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "color/palette.hpp"

namespace paltex {

// The palette of the texture file held in `file`, which `name` names in messages. Throws Error
// for a broken file.
Palette load_forced_palette(std::span<const std::uint8_t> file, std::string_view name);

}  // namespace paltex
