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

}  // namespace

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
    std::vector<uint32_t> pins(pinned_count);
    if (pinned != nullptr && pinned_count > 0) std::memcpy(pins.data(), pinned, 4 * pinned_count);
    options.pinned = pinned != nullptr ? pins.data() : nullptr;
    options.pinned_count = pinned_count;
    std::memcpy(&options.sort, &sort, sizeof sort);
    options.update_palette = update_palette;
    if (paltex_convert(picture, size, &options, result) == PALTEX_ERROR_NO_MEMORY) {
        std::free(result);
        return nullptr;
    }
    return result;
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
        image->reason = static_cast<int>(error.reason());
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
