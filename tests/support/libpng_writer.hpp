// libpng's PNG writer, at the settings paltex's own encoder (image/png_encoder.hpp) uses: the
// oracle the tests and the encoder's fuzz target hold the encoder to. Not in the programs.
#pragma once

#include <cstdint>
#include <vector>

#include "image/png_writer.hpp"

namespace paltex::test {

// As write_png_on_zlib, through libpng (the row source is called on the caller's thread alone);
// throws Error with libpng's message.
void write_png_with_libpng(std::uint32_t width, std::uint32_t height, const PngFormat& kind, const PngRowSource& rows,
                           const PngSink& sink);
// The same into memory.
std::vector<std::uint8_t> encode_png_with_libpng(std::uint32_t width, std::uint32_t height, const PngFormat& kind,
                                                 const PngRowSource& rows);

}  // namespace paltex::test
