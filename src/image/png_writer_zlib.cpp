// The PNG writer of a build without libpng: paltex's own encoder.
#include "image/png_encoder.hpp"
#include "image/png_writer.hpp"

namespace paltex {

void write_png_without_digest(std::uint32_t width, std::uint32_t height, const PngFormat& kind,
                              const PngRowSource& rows, const PngSink& sink) {
    write_png_on_zlib(width, height, kind, rows, sink);
}

}  // namespace paltex
