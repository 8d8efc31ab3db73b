// libpng's PNG writer, the tests' oracle for paltex's own encoder (image/png_encoder.hpp).
#include "support/libpng_writer.hpp"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "error.hpp"

namespace paltex::test {

namespace {

// Pieces go to the sink this large: libpng hands over each IDAT chunk of 8 KiB on its own.
constexpr std::size_t SINK_PIECE = 256 * 1024;

struct Encoder {
    const PngSink* sink = nullptr;
    std::vector<std::uint8_t> pending;
    std::exception_ptr failure;  // what the sink threw, carried over libpng's frames
    std::vector<std::uint8_t> row;
    char message[256] = "";

    void flush() {
        (*sink)(pending);
        pending.clear();
    }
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
        encoder->pending.insert(encoder->pending.end(), data, data + length);
        if (encoder->pending.size() >= SINK_PIECE) encoder->flush();
    } catch (...) {
        encoder->failure = std::current_exception();  // no exception may cross libpng's frames
    }
    if (encoder->failure) png_error(png, "the output failed");
}

void on_flush(png_structp) {}

// Kept free of objects with destructors: a longjmp out of libpng passes over this frame.
// The row source must not throw.
bool write_all(png_structp png, png_infop info, Encoder& encoder, std::uint32_t width,
               std::uint32_t height, const PngFormat& kind, const PngRowSource& rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, &encoder, on_write, on_flush);
    // zlib at the settings common encoders use by default (level 6, as Pillow's, with its
    // larger hash table), so that a large picture costs no more than they take for it.
    png_set_compression_level(png, 6);
    png_set_compression_mem_level(png, 9);
    const bool indexed = !kind.palette.empty();
    png_set_IHDR(png, info, width, height, indexed ? kind.bit_depth : 8,
                 indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (indexed) {
        // png_color is three bytes, red, green, blue, as the entries are.
        png_set_PLTE(png, info, reinterpret_cast<png_const_colorp>(kind.palette.data()),
                     static_cast<int>(kind.palette.size()));
        if (!kind.alphas.empty()) {
            png_set_tRNS(png, info, kind.alphas.data(), static_cast<int>(kind.alphas.size()), nullptr);
        }
    }
    png_text text{};
    if (!kind.software.empty()) {
        text.compression = PNG_TEXT_COMPRESSION_NONE;
        text.key = const_cast<png_charp>("Software");
        text.text = const_cast<png_charp>(kind.software.c_str());
        png_set_text(png, info, &text, 1);
    }
    png_write_info(png, info);
    if (indexed) png_set_packing(png);  // one index a byte in, bit_depth bits each out
    for (std::uint32_t y = 0; y < height; ++y) {
        rows(y, encoder.row.data());
        png_write_row(png, encoder.row.data());
    }
    png_write_end(png, info);
    return true;
}

}  // namespace

void write_png_with_libpng(std::uint32_t width, std::uint32_t height, const PngFormat& kind, const PngRowSource& rows,
                           const PngSink& sink) {
    Encoder encoder;
    encoder.sink = &sink;
    encoder.pending.reserve(SINK_PIECE + 8192);
    encoder.row.resize(std::size_t{width} * (kind.palette.empty() ? 4 : 1));
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &encoder, on_error, on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        throw Error(Reason::no_memory, "cannot start the PNG writer (out of memory)\n");
    }
    const bool written = write_all(png, info, encoder, width, height, kind, rows);
    png_destroy_write_struct(&png, &info);
    if (encoder.failure) std::rethrow_exception(encoder.failure);
    if (!written) throw Error(Reason::cannot_write, format("cannot encode the PNG: %s\n", encoder.message));
    encoder.flush();
}

std::vector<std::uint8_t> encode_png_with_libpng(std::uint32_t width, std::uint32_t height, const PngFormat& kind,
                                                 const PngRowSource& rows) {
    std::vector<std::uint8_t> bytes;
    write_png_with_libpng(width, height, kind, rows,
                          [&](std::span<const std::uint8_t> piece) { bytes.insert(bytes.end(), piece.begin(), piece.end()); });
    return bytes;
}

}  // namespace paltex::test
