// The reader the WebAssembly build leaves to the page: the page decodes a PNG itself and hands
// the core its pixels as an uncompressed TGA (its palette and indices as a colour-mapped one for
// --keep-palette) (web/paltex.js). A PNG reaching the core here was sent past the page. The
// core reads a GIF's frames itself (the page converts every frame through it), and writes PNGs
// with tpl2png's own encoder.
#include "error.hpp"
#include "image/png_reader.hpp"

namespace paltex {

namespace {

[[noreturn]] void decoded_by_the_page(std::string_view name, const char* kind) {
    throw Error(format("Error : %.*s is a %s picture; in the browser the page decodes %ss before "
                       "paltex converts them\n",
                       static_cast<int>(name.size()), name.data(), kind, kind));
}

}  // namespace

Picture read_png(std::span<const std::uint8_t>, std::string_view name) { decoded_by_the_page(name, "PNG"); }

PictureRead read_png_keeping_indices(std::span<const std::uint8_t>, std::string_view name) {
    decoded_by_the_page(name, "PNG");
}

}  // namespace paltex
