// paltex's PNG encoder, on zlib alone, in every build: IHDR, PLTE and tRNS of an indexed PNG,
// the Software tEXt, then the IDAT chunks of 8 KiB and IEND, in libpng's order.
//
// Rows are filtered as libpng filters them by default: indexed rows not at all, RGBA rows by
// whichever of the five filters gives the least sum of bytes taken as signed; the data is
// deflated at the settings libpng's writer is given (level 6, the larger hash table, zlib's
// filtered strategy where a filter other than None is tried), and a small stream claims the
// smallest window, as libpng's does.
//
// The filtered rows are deflated in chunks of png_chunk_rows rows, each on its own and ended
// with a full flush, the last with the stream's end; the chunks are compressed side by side,
// on as many parts as asked, and put in the file in order as they are done, with one Adler-32
// over them all; at most two chunks a part are held compressed.
// The chunks depend on the picture's width and kind alone, so the bytes are the same whatever
// the number of parts or processors. A picture of one chunk gets the bytes libpng's writer
// gives it with the same zlib.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/png_writer.hpp"
#include "threads/parts.hpp"

namespace paltex {

// The filtered bytes (rows with their filter byte) a chunk of rows holds at most, unless one
// row is longer.
inline constexpr std::size_t PNG_CHUNK_DATA = 256 * 1024;

// The rows of one deflated chunk of a PNG `width` wide of `kind`: as many whole filtered rows
// as PNG_CHUNK_DATA holds, at least 1.
std::uint32_t png_chunk_rows(std::uint32_t width, const PngFormat& kind);

// As write_png (image/png_writer.hpp), without the digest chunk, on `parts` parts
// (AUTOMATIC_PARTS: one a processor, never more than there are chunks): refuses what libpng
// refuses with libpng's message. The row source is called from the parts' threads at once, for
// different rows (and a chunk's first row's prior row once more); the sink from one of them at
// a time, the bytes in their order, while the others go on compressing.
void write_png_on_zlib(std::uint32_t width, std::uint32_t height, const PngFormat& kind, const PngRowSource& rows,
                       const PngSink& sink, unsigned parts = AUTOMATIC_PARTS);

}  // namespace paltex
