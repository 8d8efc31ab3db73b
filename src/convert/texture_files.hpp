// Texture files as the command lines meet them, behind the conversion layer: how large one may
// be and how much of one to read, the view of one read that the rendering takes (render.hpp),
// what a texture made holds, and how a texture file there differs from one made (--check).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "image/read_picture.hpp"
#include "texture/texture_difference.hpp"
#include "texture/texture_file.hpp"

namespace paltex {

// The most bytes a texture file can hold, a palette file read as one too.
inline constexpr std::uint64_t TEXTURE_FILE_LIMIT = TEXTURE_MAX_FILE_SIZE;

// The first bytes of a file that tell a picture from a texture (picture_instead_of_texture,
// render.hpp) and how much of a texture to read.
inline constexpr std::size_t FILE_HEAD_BYTES = PICTURE_HEAD_BYTES;

// The bytes of a texture file whose first bytes (FILE_HEAD_BYTES or more) are `head` that its
// reading looks at.
std::uint64_t texture_file_bytes_needed(std::span<const std::uint8_t> head);

// The texture file held in `file`, named `name` in its messages; throws Error for one that is
// no texture paltex reads.
TextureView texture_of_file(std::span<const std::uint8_t> file, std::string_view name);

// The layout a texture the conversion made has: its format code and the bits of an index.
struct MadeLayout {
    int format_code = 0;
    int bits_per_index = 0;
};
MadeLayout layout_of_made(std::span<const std::uint8_t> texture);

// Nothing when `existing` holds the very bytes of `made`; otherwise what differs
// (texture_difference.hpp).
std::optional<TextureDifference> difference_from_made(std::span<const std::uint8_t> made,
                                                      std::span<const std::uint8_t> existing);

}  // namespace paltex
