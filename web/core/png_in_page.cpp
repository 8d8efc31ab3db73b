// The readers the WebAssembly build leaves to the page: the page decodes a PNG or a GIF itself
// and hands the core its pixels as an uncompressed TGA (its palette and indices as a
// colour-mapped one for --keep-palette) (web/paltex.js). A PNG or GIF reaching the core here
// was sent past the page. The core writes PNGs with tpl2png's own encoder.
#include "error.hpp"
#include "image/gif_reader.hpp"
#include "image/png_reader.hpp"

namespace paltex {

namespace {

[[noreturn]] void decoded_by_the_page(std::string_view name, const char* kind) {
    throw Error(Reason::unknown_kind, format("%.*s is a %s picture; in the browser the page decodes %ss before "
                       "paltex converts them\n",
                       static_cast<int>(name.size()), name.data(), kind, kind));
}

}  // namespace

Picture read_png(std::span<const std::uint8_t>, std::string_view name) { decoded_by_the_page(name, "PNG"); }

PictureRead read_png_keeping_indices(std::span<const std::uint8_t>, std::string_view name) {
    decoded_by_the_page(name, "PNG");
}

PictureRead read_gif(std::span<const std::uint8_t>, std::string_view name, bool) { decoded_by_the_page(name, "GIF"); }

}  // namespace paltex
