// GIF input, read with paltex's own decoder (image/gif_decoder.hpp) from memory: the first frame, composed on the logical screen as
// GIF viewers show it, with the palette that frame uses (its local colour table, else the
// global one) and its transparent index (from the graphic control extension before it).
//
// A screen of no pixels (a width or height of 0) takes the first frame's size, the frame in its
// top left corner, as viewers show it; a GIF whose frame has no pixels either is refused.
// Pixels of the screen the frame does not cover are transparent, as browsers show them; a
// pixel of the transparent index is transparent, every other takes its palette entry, opaque.
// The frames behind the first are counted, not decoded, and a note says how many were left
// out. A file damaged or cut short anywhere, a frame without a palette and a pixel whose index
// lies beyond its palette are refused.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "image/gif_decoder.hpp"
#include "image/indexed_picture.hpp"
#include "image/picture.hpp"

namespace paltex {

// The most pixels a byte of GIF can give (see gif::MAX_PIXELS_PER_BYTE).
inline constexpr std::uint64_t GIF_MAX_PIXELS_PER_BYTE = gif::MAX_PIXELS_PER_BYTE;

// The picture of the GIF held in `file`, named `name` in messages and notes, and with
// `keep_indices` its palette and the index of every pixel of the screen (an uncovered pixel
// takes the transparent index; a frame that leaves some uncovered without one is refused).
// Throws Error; std::bad_alloc when memory runs out.
PictureRead read_gif(std::span<const std::uint8_t> file, std::string_view name, bool keep_indices);

// Every frame of the GIF, composed on its screen as gif::compose_frames shows it, given to
// `each` with its number from 0; the number of frames. With `keep_indices`, each frame also
// with the index of every pixel of the screen in the one palette all frames use: their tables
// (local or global) must be one and the same, and their transparent index too (an uncovered
// or cleared pixel takes it; a screen left uncovered without one is refused). No notes.
// Throws Error; std::bad_alloc when memory runs out.
std::size_t read_gif_frames(std::span<const std::uint8_t> file, std::string_view name, bool keep_indices,
                            const std::function<void(std::size_t number, PictureRead& frame)>& each);

// The number of frames of the GIF, their data walked, not decoded. Throws Error.
std::size_t count_gif_frames(std::span<const std::uint8_t> file, std::string_view name);

}  // namespace paltex
