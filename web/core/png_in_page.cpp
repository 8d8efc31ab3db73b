// The readers and the writer of the WebAssembly build that would need libpng or giflib, which
// it has not: the page decodes a PNG or a GIF itself and hands the core its pixels as an
// uncompressed TGA (its palette and indices as a colour-mapped one for --keep-palette), and
// writes its PNGs itself (web/paltex.js). A PNG or GIF reaching the core here was sent past the
// page, and the core is never asked for a PNG.
#include "error.hpp"
#include "image/gif_reader.hpp"
#include "image/png_reader.hpp"
#include "image/png_writer.hpp"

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

PictureRead read_gif(std::span<const std::uint8_t>, std::string_view name, bool) { decoded_by_the_page(name, "GIF"); }

void write_png(std::uint32_t, std::uint32_t, const PngFormat&, const PngRowSource&, const PngSink&) {
    throw Error("Error : in the browser the page writes the PNGs\n");
}

std::vector<std::uint8_t> encode_png(std::uint32_t, std::uint32_t, const PngFormat&, const PngRowSource&) {
    throw Error("Error : in the browser the page writes the PNGs\n");
}

// Only tpl2png asks who wrote a file, and the page never does.
std::optional<std::string_view> png_text_before_pixels(std::span<const std::uint8_t>, std::string_view) {
    return std::nullopt;
}

PngDigest check_png_digest(std::span<const std::uint8_t>, std::string_view) { return PngDigest::absent; }

}  // namespace paltex
