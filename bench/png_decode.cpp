// The plain program the PNG input is measured against: reads a PNG into memory and decodes it
// with libpng to 8-bit RGBA rows, with the same checks and transformations as paltex's reader
// and nothing else; with --own, decodes it with paltex's own decoder instead (read_png), for
// the same measure of both. Exits 1 when the file cannot be decoded. With --compare, makes RGBA
// PNGs of 1024 x 1024 and 4096 x 4096 (libpng's writer, its adaptive filters) and prints the
// median time of each decoder on each, in process, side by side.
//
//   png_decode [--own] picture.png
//   png_decode --compare [RUNS]
#include <png.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "error.hpp"
#include "image/png_reader.hpp"

namespace {

struct Source {
    std::vector<unsigned char> bytes;
    // Never exceeds bytes.size(): on_read moves it on only after checking that the bytes are
    // there, so the subtraction in that check cannot wrap.
    std::size_t at = 0;
};

void on_read(png_structp png, png_bytep data, png_size_t length) {
    auto* source = static_cast<Source*>(png_get_io_ptr(png));
    // png_error does not return. It jumps back to the setjmp in decode, so the copy below never
    // runs past the end of the bytes.
    if (length > source->bytes.size() - source->at) png_error(png, "truncated");
    std::memcpy(data, source->bytes.data() + source->at, length);
    source->at += length;
}

// The buffers belong to the caller because a libpng error leaves by longjmp, which runs no
// destructors for what it skips. The caller also destroys png and info, whichever result comes
// back.
bool decode(png_structp png, png_infop info, Source& source, std::vector<unsigned char>& pixels,
            std::vector<png_bytep>& rows) {
    // Gives 0 when first called. An error in a libpng call below lands here again with a nonzero
    // value, so this has to come before them.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, &source, on_read);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    // Adds an opaque alpha byte only to pixels that have no alpha of their own, so a picture with
    // alpha or expanded transparency keeps it.
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    // Applies the transformations to info, so the row size read below is that of the output: a row
    // of 100 8-bit RGB pixels takes 400 bytes here, not 300.
    png_read_update_info(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const std::size_t row_bytes = png_get_rowbytes(png, info);
    pixels.resize(row_bytes * height);
    rows.resize(height);
    // The pointers lead into pixels, which must not be resized from here on.
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels.data() + y * row_bytes;
    png_read_image(png, rows.data());
    // Reads on to the end chunk, so a file cut off after its last row still fails.
    png_read_end(png, info);
    return true;
}

void on_write(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// There is nothing to flush in a vector, but a null callback would make libpng use its default,
// which takes the io pointer for a FILE.
void on_flush(png_structp) {}

// Kept apart from picture_png so that an error's longjmp lands in a frame that owns no vectors.
bool write_rows(png_structp png, png_infop info, std::vector<png_bytep>& rows, std::uint32_t side) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, info);
    return true;
}

// An RGBA picture of smooth ramps, a sprite's hard edges and noise, as a PNG.
std::vector<unsigned char> picture_png(std::uint32_t side) {
    std::vector<unsigned char> pixels(4 * std::size_t{side} * side);
    std::uint32_t state = 12345;
    for (std::uint32_t y = 0; y < side; ++y) {
        for (std::uint32_t x = 0; x < side; ++x) {
            // A linear congruential step modulo 2^32 from a fixed seed, so each run decodes the
            // same picture. The noise uses the top bits, as the low ones repeat after short
            // periods.
            state = state * 1103515245u + 12345u;
            unsigned char* p = &pixels[4 * (std::size_t{y} * side + x)];
            // Odd cells of a 37 x 53 checkerboard: (40, 10) gives 1 ^ 0, an edge cell, while (40,
            // 60) gives 1 ^ 1, a plain one.
            const bool edge = ((x / 37) ^ (y / 53)) & 1;
            p[0] = static_cast<unsigned char>(x * 255 / side + (state >> 28));
            p[1] = static_cast<unsigned char>(edge ? 200 : y * 255 / side);
            // The cast keeps the low byte, so this ramp starts again every 2048 steps of x + y.
            p[2] = static_cast<unsigned char>((x + y) / 8 + (state >> 29));
            p[3] = static_cast<unsigned char>(edge ? 255 : 128 + (state >> 27));
        }
    }
    std::vector<png_bytep> rows(side);
    for (std::uint32_t y = 0; y < side; ++y) rows[y] = &pixels[4 * std::size_t{y} * side];
    std::vector<unsigned char> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, on_write, on_flush);
    const bool ok = write_rows(png, info, rows, side);
    png_destroy_write_struct(&png, &info);
    // An empty result stands for failure; compare then stops at its first decode, libpng's, which
    // finds no signature to read.
    if (!ok) out.clear();
    return out;
}

bool libpng_decode(const std::vector<unsigned char>& file) {
    Source source{file, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<unsigned char> pixels;
    std::vector<png_bytep> rows;
    const bool ok = decode(png, info, source, pixels, rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return ok;
}

bool own_decode(const std::vector<unsigned char>& file) {
    try {
        return paltex::read_png(file, "bench.png").pixel_count() != 0;
    } catch (const paltex::Error&) {
        return false;
    }
}

// Sorts its own copy. The list must not be empty, which compare's callers ensure with at least one
// run; of an even number it takes the upper middle, the third of four.
double median_ms(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

int compare(int runs) {
    for (const std::uint32_t side : {1024u, 4096u}) {
        const std::vector<unsigned char> file = picture_png(side);
        std::vector<double> libpng_ms, own_ms;
        for (int run = 0; run < runs; ++run) {
            // Taking turns within each run spreads a drift in the machine's speed over both
            // decoders.
            for (const bool own : {false, true}) {
                const auto start = std::chrono::steady_clock::now();
                if (!(own ? own_decode(file) : libpng_decode(file))) {
                    std::fprintf(stderr, "png_decode: the %u x %u PNG was refused\n", side, side);
                    return 1;
                }
                const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                (own ? own_ms : libpng_ms).push_back(ms);
            }
        }
        const double libpng = median_ms(libpng_ms), own = median_ms(own_ms);
        // The ratio is own time over libpng's, so below 1 means paltex's decoder is faster: 40 ms
        // against 50 ms prints 0.80x.
        std::printf("%u x %u RGBA, %zu bytes: libpng %.1f ms, own %.1f ms (%.2fx), medians of %d\n", side, side,
                    file.size(), libpng, own, own / libpng, runs);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A RUNS that is not a number reads as 0 and is raised to 1.
    if (argc >= 2 && std::strcmp(argv[1], "--compare") == 0) return compare(argc >= 3 ? std::max(1, std::atoi(argv[2])) : 9);
    // Needs exactly three arguments, so a lone --own is taken as a file name.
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
