// Pictures whose pixels a caller holds in memory rather than in a file: RGBA bytes (red, green,
// blue, alpha, 8 bits each), or palette indices (a byte each) with their palette of RGBA
// entries. Each row `stride` bytes after the one above it, top row first; the bytes between the
// end of a row and the next row are not read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "image/indexed_picture.hpp"
#include "image/picture.hpp"

namespace paltex {

struct MemoryLayout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0;  // bytes from a row to the next
};

// What is wrong with the layout of pixels of `pixel_bytes` bytes, in a few words: a side of 0,
// a stride shorter than a row, rows that reach past the end of the address space. Nothing when
// the rows can be read.
std::optional<std::string> layout_mistake(const MemoryLayout& layout, std::size_t pixel_bytes);

// What is wrong with a palette of `entries` entries: none, or more than a texture holds.
std::optional<std::string> palette_entries_mistake(std::size_t entries);

// A picture of more than MAX_SIDE pixels a side or MAX_PIXELS in all is refused, with the
// size, as the PNG readers refuse one. Throws Error.
void check_picture_size(std::string_view name, std::uint64_t width, std::uint64_t height);

// The picture of the RGBA pixels at `rgba`, copied, for a layout without mistake. Throws Error
// (check_picture_size) or std::bad_alloc.
Picture picture_of_rgba(const std::uint8_t* rgba, const MemoryLayout& layout, std::string_view name);

// The picture of the indices at `indices` and the palette of `entries` RGBA entries at
// `palette`, with both kept as a reader of an indexed file keeps them, for a layout and a
// palette without mistake. An index past the palette is refused. Throws Error or std::bad_alloc.
PictureRead indexed_picture_of(const std::uint8_t* indices, const MemoryLayout& layout, const std::uint8_t* palette,
                               std::size_t entries, std::string_view name);

}  // namespace paltex
