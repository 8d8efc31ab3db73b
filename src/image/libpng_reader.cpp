#include "image/libpng_reader.hpp"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"
#include "image/indexed_picture.hpp"
#include "image/png_checks.hpp"
#include "image/png_decoder.hpp"
#include "image/png_reader.hpp"

namespace paltex {

namespace {

// Ancillary chunks the picture does not need, skipped unread: colour management (gamma,
// chromaticities, profiles, significant bits), background, histogram, suggested palettes,
// physical size, offsets, text, time and Exif.
constexpr png_byte SKIPPED_CHUNKS[] =
    "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0"
    "tEXt\0tIME\0zTXt";
constexpr int SKIPPED_CHUNK_COUNT = 17;

struct Decoder {
    std::span<const std::uint8_t> file;
    std::string_view name;
    std::size_t position = 0;
    bool truncated = false;
    char message[256] = "";
    // The refusal of the compressed data past the last row (check_image_data), whole.
    std::optional<Error> refusal;
    // Set once the rows are read: the picture's height, and whether the data past them has
    // been judged.
    std::uint32_t height = 0;
    bool past_rows_judged = false;
    // The rows of a picture stored in order, finished one by one (on_row); null for an
    // interlaced picture, whose rows are finished when all of them are read.
    png_bytepp rows = nullptr;
    std::uint32_t width = 0;
    bool check_transparency = false;
    bool transparent = false;
};

// libpng reports errors through this function and must not return to it: jump back to the
// setjmp of the stage that called libpng, where the message becomes an Error.
[[noreturn]] void on_error(png_structp png, png_const_charp message) {
    auto* decoder = static_cast<Decoder*>(png_get_error_ptr(png));
    std::snprintf(decoder->message, sizeof decoder->message, "%s", message);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// Whether libpng has read every row: it is then past the last row of the last pass, on the
// end of the compressed data.
bool rows_read(png_structp png, const Decoder& decoder) {
    return decoder.height != 0 && (png_get_current_pass_number(png) >= 7 || png_get_current_row_number(png) >= decoder.height);
}

// libpng inflates all of the compressed data past the last row before it says there is too
// much of it (seconds for megabytes that inflate to gigabytes): at its first read past the
// rows, the rest is judged here, unless there is too little of it to matter.
void judge_past_rows(png_structp png, Decoder& decoder) {
    decoder.past_rows_judged = true;
    if (idat_bytes_from(decoder.file, decoder.position) <= UNJUDGED_IDAT_BYTES) return;
    // No jump out of libpng from inside a handler: the exception is done with first.
    bool out_of_memory = false;
    try {
        check_image_data(decoder.file, decoder.name);
        return;
    } catch (const Error& error) {
        try {
            decoder.refusal = error;
        } catch (const std::bad_alloc&) {
            out_of_memory = true;
        }
    } catch (const std::bad_alloc&) {
        out_of_memory = true;
    }
    png_error(png, out_of_memory ? "Out of memory" : "judged past the rows");
}

void on_read(png_structp png, png_bytep data, png_size_t length) {
    auto* decoder = static_cast<Decoder*>(png_get_io_ptr(png));
    if (!decoder->past_rows_judged && rows_read(png, *decoder)) judge_past_rows(png, *decoder);
    if (length > decoder->file.size() - decoder->position) {
        decoder->truncated = true;
        png_error(png, "truncated");
    }
    std::memcpy(data, decoder->file.data() + decoder->position, length);
    decoder->position += length;
}

struct Info {
    png_uint_32 width = 0, height = 0;
    int bit_depth = 0, color_type = 0, interlace = 0;
    bool has_alpha = false;     // an alpha channel or tRNS
    std::size_t row_bytes = 0;  // after the transformations
};

// The stages below are kept free of objects with destructors: a longjmp out of libpng passes
// over their frames.

// The limits and the chunk handling of every read.
void set_up(png_structp png, Decoder& decoder) {
    png_set_read_fn(png, &decoder, on_read);
    png_set_user_limits(png, MAX_SIDE, MAX_SIDE);
    png_set_chunk_malloc_max(png, PNG_CHUNK_MALLOC_MAX);
    png_set_chunk_cache_max(png, PNG_CHUNK_CACHE_MAX);
    // A bad checksum in any chunk is a damaged file, and so is compressed data beyond the
    // last row, which libpng would otherwise only warn about.
    png_set_crc_action(png, PNG_CRC_DEFAULT, PNG_CRC_ERROR_QUIT);
    png_set_benign_errors(png, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, SKIPPED_CHUNKS, SKIPPED_CHUNK_COUNT);
}

// Reads the chunks before the pixels and sets the transformations to 8-bit RGBA.
bool read_header(png_structp png, png_infop info, Decoder& decoder, Info& out) {
    if (setjmp(png_jmpbuf(png))) return false;
    set_up(png, decoder);
    png_read_info(png, info);
    png_get_IHDR(png, info, &out.width, &out.height, &out.bit_depth, &out.color_type, &out.interlace,
                 nullptr, nullptr);
    out.has_alpha = (out.color_type & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);  // opaque where there is no alpha
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    out.row_bytes = png_get_rowbytes(png, info);
    return true;
}

// The palette of a picture of colour type 3, and the transformations to one index byte a pixel.
bool read_indexed_header(png_structp png, png_infop info, Decoder& decoder, Info& out, IndexedPixels& indexed) {
    if (setjmp(png_jmpbuf(png))) return false;
    set_up(png, decoder);
    png_read_info(png, info);
    png_get_IHDR(png, info, &out.width, &out.height, &out.bit_depth, &out.color_type, &out.interlace,
                 nullptr, nullptr);
    png_colorp entries = nullptr;
    int count = 0;
    png_get_PLTE(png, info, &entries, &count);
    png_bytep alphas = nullptr;
    int alpha_count = 0;
    if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) png_get_tRNS(png, info, &alphas, &alpha_count, nullptr);
    for (int j = 0; j < count; ++j) {
        const Pixel32 alpha = j < alpha_count ? alphas[j] : 0xFF;
        indexed.palette.push_back(alpha << 24 | Pixel32{entries[j].red} << 16 | Pixel32{entries[j].green} << 8 |
                                  entries[j].blue);
    }
    png_set_packing(png);  // indices below 8 bits to a byte each
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    out.row_bytes = png_get_rowbytes(png, info);
    return true;
}

// libpng gives red, green, blue, alpha; a Pixel32 is stored blue first. Whole words, which the
// compiler vectorises, rather than libpng's byte by byte png_set_bgr.
void swap_red_and_blue(std::uint8_t* row, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t p;
        std::memcpy(&p, row + 4 * i, 4);
        p = (p & 0xFF00FF00u) | (p >> 16 & 0xFFu) | (p & 0xFFu) << 16;
        std::memcpy(row + 4 * i, &p, 4);
    }
}

// Each row as libpng finishes it, while it is still in the cache (rows stored in order only).
void on_row(png_structp png, png_uint_32 next_row, int) {
    auto* decoder = static_cast<Decoder*>(png_get_io_ptr(png));
    if (!decoder->rows || next_row == 0) return;
    std::uint8_t* row = decoder->rows[next_row - 1];
    swap_red_and_blue(row, decoder->width);
    if (decoder->check_transparency && !decoder->transparent) decoder->transparent = any_transparent(row, decoder->width);
}

bool read_rows(png_structp png, png_infop info, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_status_fn(png, on_row);
    png_read_image(png, rows);
    png_read_end(png, info);
    return true;
}

class PngReader {
public:
    explicit PngReader(Decoder& decoder) {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &decoder, on_error, on_warning);
        info_ = png_ ? png_create_info_struct(png_) : nullptr;
        if (!info_) {
            png_destroy_read_struct(&png_, nullptr, nullptr);
            throw std::bad_alloc();
        }
    }
    ~PngReader() { png_destroy_read_struct(&png_, &info_, nullptr); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    png_structp png() const { return png_; }
    png_infop info() const { return info_; }

private:
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

[[noreturn]] void refuse(const Decoder& decoder, std::string_view name) {
    const int length = static_cast<int>(name.size());
    if (decoder.refusal) throw *decoder.refusal;
    if (decoder.truncated) {
        throw Error(Reason::truncated, format("%.*s is truncated (the PNG ends after %zu bytes)\n", length, name.data(),
                           decoder.file.size()));
    }
    if (std::strcmp(decoder.message, "Insufficient memory") == 0 || std::strcmp(decoder.message, "Out of memory") == 0) {
        throw std::bad_alloc();
    }
    throw Error(Reason::damaged, format("%.*s is a damaged PNG (%s)\n", length, name.data(), decoder.message));
}

bool has_ihdr(std::span<const std::uint8_t> file) {
    static constexpr std::uint8_t IHDR[4] = {'I', 'H', 'D', 'R'};
    return file.size() >= 8 + 8 + 13 && std::memcmp(file.data() + 12, IHDR, 4) == 0;  // through IHDR
}

// What the header says against the file's size and the rows libpng will give.
void check_header(const Info& info, std::size_t file_size, std::size_t pixel_bytes, std::string_view name) {
    check_holdable(info.width, info.height, info.color_type, info.bit_depth, file_size, name);
    if (info.row_bytes != pixel_bytes * info.width) {
        throw Error(Reason::damaged, format("%.*s is a damaged PNG (rows of %zu bytes for %u pixels)\n",
                           static_cast<int>(name.size()), name.data(), info.row_bytes, info.width));
    }
}

std::vector<png_bytep> rows_of(std::uint8_t* pixels, std::size_t height, std::size_t row_bytes) {
    std::vector<png_bytep> rows(height);
    for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = pixels + y * row_bytes;
    return rows;
}

// The picture of colour type 3 with its palette and indices.
PictureRead read_indexed_png(std::span<const std::uint8_t> file, std::string_view name) {
    Decoder decoder;
    decoder.file = file;
    decoder.name = name;
    PngReader reader(decoder);
    Info info;
    IndexedPixels indexed;
    if (!read_indexed_header(reader.png(), reader.info(), decoder, info, indexed)) refuse(decoder, name);
    check_header(info, file.size(), 1, name);
    decoder.height = info.height;
    indexed.indices.resize(std::size_t{info.width} * info.height);
    std::vector<png_bytep> rows = rows_of(indexed.indices.data(), info.height, info.width);
    if (!read_rows(reader.png(), reader.info(), rows.data())) refuse(decoder, name);
    for (const std::uint8_t index : indexed.indices) {
        if (index >= indexed.palette.size()) {
            throw Error(Reason::damaged, format("%.*s is a damaged PNG (a pixel has index %u, its palette has %zu entries)\n",
                               static_cast<int>(name.size()), name.data(), index, indexed.palette.size()));
        }
    }
    PictureRead read{.picture = picture_of_indices(indexed, info.width, info.height)};
    read.indexed = std::move(indexed);
    return read;
}

}  // namespace

PictureRead libpng_read_png_keeping_indices(std::span<const std::uint8_t> file, std::string_view name) {
    check_announced_size(file, name);
    // The colour type is the 10th byte of IHDR; libpng checks it with the rest.
    if (has_ihdr(file) && file[25] == PNG_COLOR_TYPE_PALETTE) return read_indexed_png(file, name);
    return {.picture = libpng_read_png(file, name)};
}

Picture libpng_read_png(std::span<const std::uint8_t> file, std::string_view name) {
    check_announced_size(file, name);

    Decoder decoder;
    decoder.file = file;
    decoder.name = name;
    PngReader reader(decoder);
    Info info;
    if (!read_header(reader.png(), reader.info(), decoder, info)) refuse(decoder, name);
    check_header(info, file.size(), 4, name);
    decoder.height = info.height;

    Picture picture = Picture::owned(info.width, info.height);
    std::vector<png_bytep> rows = rows_of(picture.owned_pixels(), info.height, info.row_bytes);
    const bool by_row = info.interlace == PNG_INTERLACE_NONE;
    if (by_row) {
        decoder.rows = rows.data();
        decoder.width = info.width;
        decoder.check_transparency = info.has_alpha;
    }
    if (!read_rows(reader.png(), reader.info(), rows.data())) refuse(decoder, name);
    if (!by_row) {
        for (png_bytep row : rows) {
            swap_red_and_blue(row, info.width);
            if (info.has_alpha && !decoder.transparent) decoder.transparent = any_transparent(row, info.width);
        }
    }
    picture.set_has_transparency(decoder.transparent);  // without alpha every pixel has 255
    return picture;
}

}  // namespace paltex
