// The entry points the page's JavaScript calls (web/paltex.js): the C API (paltex.h) with its
// options as plain arguments, and its results read through functions, so that the JavaScript
// depends on no struct's layout. Also a PNG of RGBA pixels by paltex's own encoder.
#include <emscripten.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "error.hpp"
#include "image/png_writer.hpp"
#include "paltex.h"

namespace {

char* c_string(const char* text) {
    const std::size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(size));
    if (copy != nullptr) std::memcpy(copy, text, size);
    return copy;
}

// The options of paltex_options as arguments, as web_convert and web_convert_shared take them;
// the colours to pin held in `pins`, which must outlive the options.
#define WEB_OPTION_PARAMETERS                                                                              \
    const uint8_t *palette, size_t palette_size, int colors, int dither, int exact, int bits,              \
        int transparent_rgb, int has_transparent, int quiet, const char *name, const char *palette_name,  \
        int keep_palette, int zero_transparent, int trim_palette, int alpha_threshold, const uint8_t *pinned, \
        size_t pinned_count, int sort, int update_palette
#define WEB_OPTION_ARGUMENTS                                                                             \
    palette, palette_size, colors, dither, exact, bits, transparent_rgb, has_transparent, quiet, name,  \
        palette_name, keep_palette, zero_transparent, trim_palette, alpha_threshold, pinned, pinned_count, sort, \
        update_palette

paltex_options options_of(std::vector<uint32_t>& pins, WEB_OPTION_PARAMETERS) {
    paltex_options options;
    paltex_options_init(&options);
    options.colors = colors;
    std::memcpy(&options.dither, &dither, sizeof dither);  // an int, which paltex_convert judges
    options.palette = palette;
    options.palette_size = palette_size;
    options.palette_name = palette_name;
    options.exact = exact;
    options.bits = bits;
    options.has_transparent = has_transparent;
    options.transparent_rgb = static_cast<uint32_t>(transparent_rgb);
    options.quiet = quiet;
    options.name = name;
    options.keep_palette = keep_palette;
    options.zero_transparent = zero_transparent;
    options.trim_palette = trim_palette;
    options.alpha_threshold = alpha_threshold;
    // The colours to pin, 0xRRGGBB words in the module's (little-endian) order, any alignment.
    pins.resize(pinned_count);
    if (pinned != nullptr && pinned_count > 0) std::memcpy(pins.data(), pinned, 4 * pinned_count);
    options.pinned = pinned != nullptr ? pins.data() : nullptr;
    options.pinned_count = pinned_count;
    std::memcpy(&options.sort, &sort, sizeof sort);
    options.update_palette = update_palette;
    return options;
}

}  // namespace

// The results of paltex_convert_frames, one a frame.
struct web_frames {
    paltex_result* results;
    size_t count;
};

extern "C" {

// paltex_convert with the options of paltex_options as arguments; `transparent_rgb` is taken
// as the C API's unsigned colour, which paltex_convert judges. NULL when not even the result
// could be allocated.
EMSCRIPTEN_KEEPALIVE paltex_result* web_convert(const uint8_t* picture, size_t size, WEB_OPTION_PARAMETERS) {
    auto* result = static_cast<paltex_result*>(std::calloc(1, sizeof(paltex_result)));
    if (result == nullptr) return nullptr;
    std::vector<uint32_t> pins;
    const paltex_options options = options_of(pins, WEB_OPTION_ARGUMENTS);
    if (paltex_convert(picture, size, &options, result) == PALTEX_ERROR_NO_MEMORY) {
        std::free(result);
        return nullptr;
    }
    return result;
}

// paltex_convert_shared with the options as web_convert takes them: `count` results, read with
// web_results_at and freed with web_results_free; NULL when out of memory.
EMSCRIPTEN_KEEPALIVE paltex_result* web_convert_shared(const uint8_t* const* pictures, const size_t* sizes,
                                                       const char* const* names, size_t count,
                                                       WEB_OPTION_PARAMETERS) {
    auto* results = static_cast<paltex_result*>(std::calloc(count == 0 ? 1 : count, sizeof(paltex_result)));
    if (results == nullptr) return nullptr;
    std::vector<uint32_t> pins;
    const paltex_options options = options_of(pins, WEB_OPTION_ARGUMENTS);
    if (paltex_convert_shared(pictures, sizes, names, count, &options, results) == PALTEX_ERROR_NO_MEMORY) {
        std::free(results);
        return nullptr;
    }
    return results;
}

// paltex_convert_frames with web_convert's arguments: every frame of a GIF, which the core reads
// itself; NULL when not even the results could be allocated.
EMSCRIPTEN_KEEPALIVE web_frames* web_convert_frames(const uint8_t* picture, size_t size, WEB_OPTION_PARAMETERS) {
    auto* frames = static_cast<web_frames*>(std::calloc(1, sizeof(web_frames)));
    if (frames == nullptr) return nullptr;
    std::vector<uint32_t> pins;
    const paltex_options options = options_of(pins, WEB_OPTION_ARGUMENTS);
    if (paltex_convert_frames(picture, size, &options, &frames->results, &frames->count) == PALTEX_ERROR_NO_MEMORY) {
        std::free(frames);
        return nullptr;
    }
    return frames;
}

EMSCRIPTEN_KEEPALIVE size_t web_frames_count(const web_frames* f) { return f->count; }
EMSCRIPTEN_KEEPALIVE paltex_result* web_frames_result(const web_frames* f, size_t k) { return &f->results[k]; }
EMSCRIPTEN_KEEPALIVE void web_frames_free(web_frames* f) {
    paltex_results_free(f->results, f->count);
    std::free(f);
}

EMSCRIPTEN_KEEPALIVE paltex_result* web_results_at(paltex_result* results, size_t i) { return results + i; }
EMSCRIPTEN_KEEPALIVE void web_results_free(paltex_result* results, size_t count) {
    for (size_t i = 0; i < count; ++i) paltex_result_free(&results[i]);
    std::free(results);
}

EMSCRIPTEN_KEEPALIVE const uint8_t* web_result_texture(const paltex_result* r) { return r->texture; }
EMSCRIPTEN_KEEPALIVE size_t web_result_texture_size(const paltex_result* r) { return r->texture_size; }
EMSCRIPTEN_KEEPALIVE const char* web_result_messages(const paltex_result* r) { return r->messages; }
EMSCRIPTEN_KEEPALIVE const char* web_result_notes(const paltex_result* r) { return r->notes; }
EMSCRIPTEN_KEEPALIVE int web_result_status(const paltex_result* r) { return r->status; }
EMSCRIPTEN_KEEPALIVE int web_result_reason(const paltex_result* r) { return r->reason; }

// A reason's name, as the JavaScript results give it ("too_many_colors"); "unknown" for a number
// no reason has.
EMSCRIPTEN_KEEPALIVE const char* web_reason_name(int reason) {
    const paltex::ReasonRow* row = paltex::reason_row(reason);
    return row != nullptr ? row->name : "unknown";
}
EMSCRIPTEN_KEEPALIVE void web_result_free(paltex_result* r) {
    paltex_result_free(r);
    std::free(r);
}

// paltex_render into an image of its own; NULL when out of memory.
EMSCRIPTEN_KEEPALIVE paltex_image* web_render(const uint8_t* texture, size_t size, const char* name) {
    auto* image = static_cast<paltex_image*>(std::calloc(1, sizeof(paltex_image)));
    if (image == nullptr) return nullptr;
    if (paltex_render(texture, size, name, image) == PALTEX_ERROR_NO_MEMORY) {
        std::free(image);
        return nullptr;
    }
    return image;
}

// paltex_read_picture into an image of its own; NULL when out of memory.
EMSCRIPTEN_KEEPALIVE paltex_image* web_read_picture(const uint8_t* file, size_t size, const char* name) {
    auto* image = static_cast<paltex_image*>(std::calloc(1, sizeof(paltex_image)));
    if (image == nullptr) return nullptr;
    if (paltex_read_picture(file, size, name, image) == PALTEX_ERROR_NO_MEMORY) {
        std::free(image);
        return nullptr;
    }
    return image;
}

// A PNG of `width` x `height` RGBA pixels (top row first), by paltex's own encoder, without
// tpl2png's mark; NULL when out of memory.
EMSCRIPTEN_KEEPALIVE paltex_file* web_encode_png(const uint8_t* rgba, uint32_t width, uint32_t height) {
    auto* file = static_cast<paltex_file*>(std::calloc(1, sizeof(paltex_file)));
    if (file == nullptr) return nullptr;
    try {
        const std::vector<uint8_t> png = paltex::encode_png(width, height, paltex::PngFormat{}, [&](uint32_t y, uint8_t* row) {
            std::memcpy(row, rgba + 4 * std::size_t{width} * y, 4 * std::size_t{width});
        });
        file->bytes = static_cast<uint8_t*>(std::malloc(png.size()));
        if (file->bytes == nullptr) throw std::bad_alloc();
        std::memcpy(file->bytes, png.data(), png.size());
        file->size = png.size();
        return file;
    } catch (const paltex::Error& error) {
        file->message = c_string(error.what());
        file->reason = static_cast<int>(error.reason());
        if (file->message != nullptr) return file;
    } catch (const std::bad_alloc&) {
    }
    paltex_file_free(file);
    std::free(file);
    return nullptr;
}

EMSCRIPTEN_KEEPALIVE uint32_t web_image_width(const paltex_image* i) { return i->width; }
EMSCRIPTEN_KEEPALIVE uint32_t web_image_height(const paltex_image* i) { return i->height; }
EMSCRIPTEN_KEEPALIVE const uint8_t* web_image_rgba(const paltex_image* i) { return i->rgba; }
EMSCRIPTEN_KEEPALIVE const char* web_image_message(const paltex_image* i) { return i->message; }
EMSCRIPTEN_KEEPALIVE int web_image_reason(const paltex_image* i) { return i->reason; }
EMSCRIPTEN_KEEPALIVE void web_image_free(paltex_image* i) {
    paltex_image_free(i);
    std::free(i);
}

// paltex_preview and paltex_palette_file into a file of its own; NULL when out of memory.
EMSCRIPTEN_KEEPALIVE paltex_file* web_preview(const uint8_t* texture, size_t size, const char* name, int rgba,
                                              uint32_t scale) {
    auto* file = static_cast<paltex_file*>(std::calloc(1, sizeof(paltex_file)));
    if (file == nullptr) return nullptr;
    if (paltex_preview(texture, size, name, rgba, scale, file) == PALTEX_ERROR_NO_MEMORY) {
        std::free(file);
        return nullptr;
    }
    return file;
}

EMSCRIPTEN_KEEPALIVE paltex_file* web_palette_file(const uint8_t* texture, size_t size, const char* name,
                                                   const char* kind, const char* title) {
    auto* file = static_cast<paltex_file*>(std::calloc(1, sizeof(paltex_file)));
    if (file == nullptr) return nullptr;
    if (paltex_palette_file(texture, size, name, kind, title, file) == PALTEX_ERROR_NO_MEMORY) {
        std::free(file);
        return nullptr;
    }
    return file;
}

EMSCRIPTEN_KEEPALIVE const uint8_t* web_file_bytes(const paltex_file* f) { return f->bytes; }
EMSCRIPTEN_KEEPALIVE size_t web_file_size(const paltex_file* f) { return f->size; }
EMSCRIPTEN_KEEPALIVE const char* web_file_message(const paltex_file* f) { return f->message; }
EMSCRIPTEN_KEEPALIVE int web_file_reason(const paltex_file* f) { return f->reason; }
EMSCRIPTEN_KEEPALIVE void web_file_free(paltex_file* f) {
    paltex_file_free(f);
    std::free(f);
}

// paltex_describe: the JSON, or the message with *refused set to its reason (a texture it cannot
// describe is one it cannot read, whose rendering is refused for the same reason); NULL when out
// of memory.
EMSCRIPTEN_KEEPALIVE char* web_describe(const uint8_t* texture, size_t size, const char* name, int* refused) {
    char* json = nullptr;
    char* message = nullptr;
    paltex_describe(texture, size, name, &json, &message);
    *refused = PALTEX_REASON_NONE;
    if (message != nullptr) {
        paltex_image image;
        paltex_render(texture, size, name, &image);
        *refused = image.reason != PALTEX_REASON_NONE ? image.reason : PALTEX_REASON_DAMAGED;
        paltex_image_free(&image);
    }
    return json != nullptr ? json : message;
}

}  // extern "C"
