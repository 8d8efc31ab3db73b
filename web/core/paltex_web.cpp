// The entry points the page's JavaScript calls (web/paltex.js): the C API (paltex.h) with its
// options as plain arguments, and its results read through functions, so that the JavaScript
// depends on no struct's layout. Also the picture as paltex reads it, for the page to show.
#include <emscripten.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "error.hpp"
#include "image/read_picture.hpp"
#include "paltex.h"

namespace {

paltex_image* new_image() {
    auto* image = static_cast<paltex_image*>(std::calloc(1, sizeof(paltex_image)));
    if (image == nullptr) throw std::bad_alloc();
    return image;
}

char* c_string(const char* text) {
    const std::size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(size));
    if (copy != nullptr) std::memcpy(copy, text, size);
    return copy;
}

// Red, green, blue, alpha, top row first, from paltex's blue-first words.
void copy_rgba(const paltex::Picture& picture, std::uint8_t* out) {
    for (std::uint32_t y = 0; y < picture.height(); ++y) {
        for (std::uint32_t x = 0; x < picture.width(); ++x, out += 4) {
            const paltex::Pixel32 p = picture.pixel(x, y);
            out[0] = static_cast<std::uint8_t>(p >> 16);
            out[1] = static_cast<std::uint8_t>(p >> 8);
            out[2] = static_cast<std::uint8_t>(p);
            out[3] = static_cast<std::uint8_t>(p >> 24);
        }
    }
}

// The options of web_convert's arguments; the pins copied into `pins`, which they point into.
paltex_options options_of(const uint8_t* palette, size_t palette_size, int colors, int dither, int exact, int bits,
                          int transparent_rgb, int has_transparent, int quiet, const char* name,
                          const char* palette_name, int keep_palette, int zero_transparent, int trim_palette,
                          int alpha_threshold, const uint8_t* pinned, size_t pinned_count, int sort, int update_palette,
                          std::vector<uint32_t>& pins) {
    paltex_options options;
    paltex_options_init(&options);
    options.colors = colors;
    options.dither = static_cast<paltex_dither>(dither);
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
    pins.assign(pinned_count, 0);
    if (pinned != nullptr && pinned_count > 0) std::memcpy(pins.data(), pinned, 4 * pinned_count);
    options.pinned = pinned != nullptr ? pins.data() : nullptr;
    options.pinned_count = pinned_count;
    options.sort = static_cast<paltex_sort>(sort);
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
EMSCRIPTEN_KEEPALIVE paltex_result* web_convert(const uint8_t* picture, size_t size, const uint8_t* palette,
                                                size_t palette_size, int colors, int dither, int exact, int bits,
                                                int transparent_rgb, int has_transparent, int quiet, const char* name,
                                                const char* palette_name, int keep_palette,
                                                int zero_transparent, int trim_palette, int alpha_threshold,
                                                const uint8_t* pinned, size_t pinned_count, int sort,
                                                int update_palette) {
    auto* result = static_cast<paltex_result*>(std::calloc(1, sizeof(paltex_result)));
    if (result == nullptr) return nullptr;
    std::vector<uint32_t> pins;
    const paltex_options options =
        options_of(palette, palette_size, colors, dither, exact, bits, transparent_rgb, has_transparent, quiet, name,
                   palette_name, keep_palette, zero_transparent, trim_palette, alpha_threshold, pinned, pinned_count,
                   sort, update_palette, pins);
    if (paltex_convert(picture, size, &options, result) == PALTEX_ERROR_NO_MEMORY) {
        std::free(result);
        return nullptr;
    }
    return result;
}

// paltex_convert_frames with web_convert's arguments: every frame of a GIF, which the core reads
// itself; NULL when not even the results could be allocated.
EMSCRIPTEN_KEEPALIVE web_frames* web_convert_frames(const uint8_t* picture, size_t size, const uint8_t* palette,
                                                    size_t palette_size, int colors, int dither, int exact, int bits,
                                                    int transparent_rgb, int has_transparent, int quiet,
                                                    const char* name, const char* palette_name, int keep_palette,
                                                    int zero_transparent, int trim_palette, int alpha_threshold,
                                                    const uint8_t* pinned, size_t pinned_count, int sort,
                                                    int update_palette) {
    auto* frames = static_cast<web_frames*>(std::calloc(1, sizeof(web_frames)));
    if (frames == nullptr) return nullptr;
    std::vector<uint32_t> pins;
    const paltex_options options =
        options_of(palette, palette_size, colors, dither, exact, bits, transparent_rgb, has_transparent, quiet, name,
                   palette_name, keep_palette, zero_transparent, trim_palette, alpha_threshold, pinned, pinned_count,
                   sort, update_palette, pins);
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

EMSCRIPTEN_KEEPALIVE const uint8_t* web_result_texture(const paltex_result* r) { return r->texture; }
EMSCRIPTEN_KEEPALIVE size_t web_result_texture_size(const paltex_result* r) { return r->texture_size; }
EMSCRIPTEN_KEEPALIVE const char* web_result_messages(const paltex_result* r) { return r->messages; }
EMSCRIPTEN_KEEPALIVE const char* web_result_notes(const paltex_result* r) { return r->notes; }
EMSCRIPTEN_KEEPALIVE int web_result_status(const paltex_result* r) { return r->status; }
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

// The picture file's pixels as paltex reads them (every TGA kind; not PNG, which the page
// decodes), or the message that refuses it; NULL when out of memory.
EMSCRIPTEN_KEEPALIVE paltex_image* web_read_picture(const uint8_t* file, size_t size, const char* name) {
    paltex_image* image = nullptr;
    try {
        image = new_image();
        const paltex::Picture picture = paltex::read_picture({file, size}, name);
        image->rgba = static_cast<uint8_t*>(std::malloc(4 * picture.pixel_count() + 1));
        if (image->rgba == nullptr) throw std::bad_alloc();
        copy_rgba(picture, image->rgba);
        image->width = picture.width();
        image->height = picture.height();
        return image;
    } catch (const paltex::Error& error) {
        image->message = c_string(error.what());
        if (image->message != nullptr) return image;
    } catch (const std::bad_alloc&) {
    }
    paltex_image_free(image);
    std::free(image);
    return nullptr;
}

EMSCRIPTEN_KEEPALIVE uint32_t web_image_width(const paltex_image* i) { return i->width; }
EMSCRIPTEN_KEEPALIVE uint32_t web_image_height(const paltex_image* i) { return i->height; }
EMSCRIPTEN_KEEPALIVE const uint8_t* web_image_rgba(const paltex_image* i) { return i->rgba; }
EMSCRIPTEN_KEEPALIVE const char* web_image_message(const paltex_image* i) { return i->message; }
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
EMSCRIPTEN_KEEPALIVE void web_file_free(paltex_file* f) {
    paltex_file_free(f);
    std::free(f);
}

// paltex_describe: the JSON, or the message with *refused set; NULL when out of memory.
EMSCRIPTEN_KEEPALIVE char* web_describe(const uint8_t* texture, size_t size, const char* name, int* refused) {
    char* json = nullptr;
    char* message = nullptr;
    paltex_describe(texture, size, name, &json, &message);
    *refused = message != nullptr;
    return json != nullptr ? json : message;
}

}  // extern "C"
