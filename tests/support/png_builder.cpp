/*
 * Encodes a PNG in memory through libpng, whose write callback appends each piece to the vector
 * that is returned, and turns a libpng error into a C++ exception.
 */
#include "support/png_builder.hpp"

#include <png.h>

#include <csetjmp>
#include <stdexcept>

namespace paltex::test {

namespace {

void on_write(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Nothing is buffered here, but a null pointer would make libpng use its own flush, which takes
// the vector for a FILE.
void on_flush(png_structp) {}

}  // namespace

std::vector<std::uint8_t> encode_png_of(const PngParts& parts) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_color> palette;
    for (const PngColor& c : parts.palette) {
        palette.push_back({static_cast<png_byte>(c.red), static_cast<png_byte>(c.green), static_cast<png_byte>(c.blue)});
    }
    std::vector<png_bytep> rows;
    // libpng wants non-const row pointers though it only reads them. There must be a row for each
    // line of the height, packed as the bit depth and colour type require.
    for (const auto& row : parts.rows) rows.push_back(const_cast<png_bytep>(row.data()));
    png_color_16 key{};
    // Returns zero at first, and again non-zero when libpng reports an error. The vectors are
    // built before it, so the jump back skips no destructor of theirs.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng could not write the test PNG");
    }
    png_set_write_fn(png, &out, on_write, on_flush);
    png_set_IHDR(png, info, parts.width, parts.height, parts.bit_depth, parts.color_type,
                 parts.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    // Palette alphas win over a single transparent colour; entries beyond the end of a shorter
    // list stay opaque.
    if (!parts.palette_alpha.empty()) {
        png_set_tRNS(png, info, parts.palette_alpha.data(), static_cast<int>(parts.palette_alpha.size()), nullptr);
    } else if (parts.transparent) {
        key.red = parts.transparent->red;
        key.green = parts.transparent->green;
        key.blue = parts.transparent->blue;
        key.gray = parts.transparent->grey;
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    png_write_info(png, info);
    // Makes all the passes of an interlaced picture itself, so the rows are given once, in plain
    // order.
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace paltex::test
