// The PNG reader of the WebAssembly build, which has no libpng: the page decodes a PNG itself
// and hands the core its pixels as an uncompressed TGA (web/paltex.js), so a PNG reaching the
// core here was sent past the page.
#include "error.hpp"
#include "image/png_reader.hpp"

namespace paltex {

Picture read_png(std::span<const std::uint8_t>, std::string_view name) {
    throw Error(format("Error : %.*s is a PNG picture; in the browser the page decodes PNGs before "
                       "paltex converts them\n",
                       static_cast<int>(name.size()), name.data()));
}

}  // namespace paltex
