/*
 * Forwards the conversion layer's questions about texture files to the texture reader and the
 * comparison, adding no checks of its own.
 */
#include "convert/texture_files.hpp"

namespace paltex {

std::uint64_t texture_file_bytes_needed(std::span<const std::uint8_t> head) { return texture_bytes_needed(head); }

TextureView texture_of_file(std::span<const std::uint8_t> file, std::string_view name) {
    return read_texture(file, name);
}

// Reads the finished bytes back, so the answer comes from the texture itself, not from choices
// remembered while writing it.
MadeLayout layout_of_made(std::span<const std::uint8_t> texture) {
    const TextureView view = read_texture(texture, "");
    return {view.header.format_code, view.layout.bits_per_index};
}

std::optional<TextureDifference> difference_from_made(std::span<const std::uint8_t> made,
                                                      std::span<const std::uint8_t> existing) {
    return texture_difference(made, existing);
}

}  // namespace paltex
