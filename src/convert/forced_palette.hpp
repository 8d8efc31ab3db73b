// The palette of -fp: from a palette file of an art tool (palette_files.hpp), every entry in
// file order, or else from an existing texture file: its entries in use (4, 16 or 256, by its
// format code) and, from its transparency flag, the transparent slot.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "color/palette.hpp"

namespace paltex {

// The palette of the file held in `file`, which `name` names in messages; with
// `zero_transparent`, entry 0 is the transparent entry whatever the file says. Throws Error
// for a broken file and for a palette whose transparent entry is not entry 0.
Palette load_forced_palette(std::span<const std::uint8_t> file, std::string_view name, bool zero_transparent = false);

}  // namespace paltex
