// The PNG reader of every build: paltex's own decoder on zlib.
#include "image/png_decoder.hpp"
#include "image/png_reader.hpp"

namespace paltex {

Picture read_png(std::span<const std::uint8_t> file, std::string_view name) { return decode_png(file, name); }

PictureRead read_png_keeping_indices(std::span<const std::uint8_t> file, std::string_view name) {
    return decode_png_keeping_indices(file, name);
}

}  // namespace paltex
