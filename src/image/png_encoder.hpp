// A PNG encoder of paltex's own on zlib alone, for builds without libpng (Windows): the same
// files as image/png_writer.hpp's libpng writer, which it stands in for there
// (image/png_writer_zlib.cpp), byte for byte with the same zlib: IHDR, PLTE and tRNS of an
// indexed PNG, the Software tEXt, then the IDAT chunks of 8 KiB and IEND, in libpng's order.
//
// Rows are filtered as libpng filters them by default: indexed rows not at all, RGBA rows by
// whichever of the five filters gives the least sum of bytes taken as signed; the data is
// deflated at the libpng writer's settings (level 6, the larger hash table, zlib's filtered
// strategy where a filter other than None is tried), and a small stream claims the smallest window, as libpng's does.
#pragma once

#include <cstdint>

#include "image/png_writer.hpp"

namespace paltex {

// As write_png (image/png_writer.hpp): refuses what libpng refuses with libpng's message.
void write_png_on_zlib(std::uint32_t width, std::uint32_t height, const PngFormat& kind, const PngRowSource& rows,
                       const PngSink& sink);

}  // namespace paltex
