#include "image/png_writer.hpp"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <new>
#include <string>

#include "error.hpp"

namespace paltex {

namespace {

struct Encoder {
    std::vector<std::uint8_t> bytes;
    bool out_of_memory = false;
    std::vector<std::uint8_t> row;
    char message[256] = "";
};

// libpng reports errors through this function and must not return to it: jump back to the
// setjmp in write_all, where the message becomes an Error.
[[noreturn]] void on_error(png_structp png, png_const_charp message) {
    auto* encoder = static_cast<Encoder*>(png_get_error_ptr(png));
    std::snprintf(encoder->message, sizeof encoder->message, "%s", message);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, png_size_t length) {
    auto* encoder = static_cast<Encoder*>(png_get_io_ptr(png));
    try {
        encoder->bytes.insert(encoder->bytes.end(), data, data + length);
    } catch (const std::bad_alloc&) {
        encoder->out_of_memory = true;  // no exception may cross libpng's frames
    }
    if (encoder->out_of_memory) png_error(png, "out of memory");
}

void on_flush(png_structp) {}

// Kept free of objects with destructors: a longjmp out of libpng passes over this frame.
// The row source must not throw.
bool write_all(png_structp png, png_infop info, Encoder& encoder, std::uint32_t width,
               std::uint32_t height, const PngRowSource& rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, &encoder, on_write, on_flush);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < height; ++y) {
        rows(y, encoder.row.data());
        png_write_row(png, encoder.row.data());
    }
    png_write_end(png, info);
    return true;
}

}  // namespace

std::vector<std::uint8_t> encode_png(std::uint32_t width, std::uint32_t height,
                                     const PngRowSource& rows) {
    Encoder encoder;
    encoder.row.resize(std::size_t{width} * 4);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &encoder, on_error, on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        throw Error("Error : cannot start the PNG writer (out of memory)\n");
    }
    const bool written = write_all(png, info, encoder, width, height, rows);
    png_destroy_write_struct(&png, &info);
    if (!written) throw Error(format("Error : cannot encode the PNG: %s\n", encoder.message));
    return std::move(encoder.bytes);
}

}  // namespace paltex
