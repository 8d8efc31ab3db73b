// The plain program the PNG input is measured against: reads a PNG into memory and decodes it
// with libpng to 8-bit RGBA rows, with the same checks and transformations as paltex's reader
// and nothing else; with --own, decodes it with paltex's own decoder instead (read_png), for
// the same measure of both. Exits 1 when the file cannot be decoded.
//
//   png_decode [--own] picture.png
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "error.hpp"
#include "image/png_reader.hpp"

namespace {

struct Source {
    std::vector<unsigned char> bytes;
    std::size_t at = 0;
};

void on_read(png_structp png, png_bytep data, png_size_t length) {
    auto* source = static_cast<Source*>(png_get_io_ptr(png));
    if (length > source->bytes.size() - source->at) png_error(png, "truncated");
    std::memcpy(data, source->bytes.data() + source->at, length);
    source->at += length;
}

bool decode(png_structp png, png_infop info, Source& source, std::vector<unsigned char>& pixels,
            std::vector<png_bytep>& rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, &source, on_read);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const std::size_t row_bytes = png_get_rowbytes(png, info);
    pixels.resize(row_bytes * height);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels.data() + y * row_bytes;
    png_read_image(png, rows.data());
    png_read_end(png, info);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const bool own = argc == 3 && std::strcmp(argv[1], "--own") == 0;
    if (argc != 2 && !own) return 2;
    std::FILE* file = std::fopen(argv[argc - 1], "rb");
    if (!file) return 1;
    Source source;
    unsigned char buffer[1 << 16];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        source.bytes.insert(source.bytes.end(), buffer, buffer + n);
    }
    std::fclose(file);
    if (own) {
        try {
            const paltex::Picture picture = paltex::read_png(source.bytes, argv[argc - 1]);
            return picture.pixel_count() != 0 ? 0 : 1;
        } catch (const paltex::Error& error) {
            std::fputs(error.what(), stderr);
            return 1;
        }
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<unsigned char> pixels;
    std::vector<png_bytep> rows;
    const bool ok = decode(png, info, source, pixels, rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return ok ? 0 : 1;
}
