// The entry points the page's JavaScript calls (web/paltex.js): the C API (paltex.h) with its
// options one paltex_options, set field by field by name, and its results read through
// functions, so that the JavaScript depends on no struct's layout. Also a PNG of RGBA pixels by paltex's own encoder.
#include <emscripten.h>

#include <cstdint>
#include <iterator>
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

// The JavaScript's numbers are the module's 32-bit words: an int as it is, an address or size
// as the unsigned word it is stored in.
static_assert(sizeof(void*) == 4 && sizeof(size_t) == 4, "the page's core is built for 32-bit WebAssembly");

template <typename T>
T* address(int32_t word) {
    return reinterpret_cast<T*>(static_cast<uintptr_t>(static_cast<uint32_t>(word)));
}

// Every field of paltex_options by its name, as the JavaScript sets it (web/paltex.js), so that
// the JavaScript depends on the names, not on the struct's layout.
struct OptionField {
    const char* name;
    void (*set)(paltex_options&, int32_t);
};
constexpr OptionField OPTION_FIELDS[] = {
    {"colors", [](paltex_options& o, int32_t v) { o.colors = v; }},
    // The int, which paltex_convert judges.
    {"dither", [](paltex_options& o, int32_t v) { std::memcpy(&o.dither, &v, sizeof v); }},
    {"palette", [](paltex_options& o, int32_t v) { o.palette = address<const uint8_t>(v); }},
    {"palette_size", [](paltex_options& o, int32_t v) { o.palette_size = static_cast<uint32_t>(v); }},
    {"palette_name", [](paltex_options& o, int32_t v) { o.palette_name = address<const char>(v); }},
    {"exact", [](paltex_options& o, int32_t v) { o.exact = v; }},
    {"bits", [](paltex_options& o, int32_t v) { o.bits = v; }},
    {"has_transparent", [](paltex_options& o, int32_t v) { o.has_transparent = v; }},
    // The C API's unsigned colour, which paltex_convert judges.
    {"transparent_rgb", [](paltex_options& o, int32_t v) { o.transparent_rgb = static_cast<uint32_t>(v); }},
    {"quiet", [](paltex_options& o, int32_t v) { o.quiet = v; }},
    {"name", [](paltex_options& o, int32_t v) { o.name = address<const char>(v); }},
    {"keep_palette", [](paltex_options& o, int32_t v) { o.keep_palette = v; }},
    {"zero_transparent", [](paltex_options& o, int32_t v) { o.zero_transparent = v; }},
    {"trim_palette", [](paltex_options& o, int32_t v) { o.trim_palette = v; }},
    {"alpha_threshold", [](paltex_options& o, int32_t v) { o.alpha_threshold = v; }},
    // 0xRRGGBB words in the module's (little-endian) order, in memory malloc gave (aligned).
    {"pinned", [](paltex_options& o, int32_t v) { o.pinned = address<const uint32_t>(v); }},
    {"pinned_count", [](paltex_options& o, int32_t v) { o.pinned_count = static_cast<uint32_t>(v); }},
    {"sort", [](paltex_options& o, int32_t v) { std::memcpy(&o.sort, &v, sizeof v); }},
    {"update_palette", [](paltex_options& o, int32_t v) { o.update_palette = v; }},
    {"dither_alpha", [](paltex_options& o, int32_t v) { o.dither_alpha = v; }},
};
// Every field of paltex_options is a word here: a field without its row breaks this.
static_assert(sizeof(paltex_options) == 4 * std::size(OPTION_FIELDS), "a field of paltex_options has no row");

}  // namespace

// The results of paltex_convert_frames, one a frame.
struct web_frames {
    paltex_result* results;
    size_t count;
};

extern "C" {

// The options of a call, paltex_options_init's, each field then set by its name; NULL when
// out of memory. Freed with free().
EMSCRIPTEN_KEEPALIVE paltex_options* web_options_new() {
    auto* options = static_cast<paltex_options*>(std::malloc(sizeof(paltex_options)));
    if (options != nullptr) paltex_options_init(options);
    return options;
}

// Sets the field of the options named `field` (as paltex.h names it) to `value`, an address or
// size as its unsigned word; 0, or -1 for a name no field has.
EMSCRIPTEN_KEEPALIVE int web_options_set(paltex_options* options, const char* field, int32_t value) {
    for (const OptionField& row : OPTION_FIELDS) {
        if (std::strcmp(row.name, field) == 0) {
            row.set(*options, value);
            return 0;
        }
    }
    return -1;
}

// paltex_convert; NULL when not even the result could be allocated.
EMSCRIPTEN_KEEPALIVE paltex_result* web_convert(const uint8_t* picture, size_t size, const paltex_options* options) {
    auto* result = static_cast<paltex_result*>(std::calloc(1, sizeof(paltex_result)));
    if (result == nullptr) return nullptr;
    if (paltex_convert(picture, size, options, result) == PALTEX_ERROR_NO_MEMORY) {
        std::free(result);
        return nullptr;
    }
    return result;
}

// paltex_convert_shared: `count` results, read with web_results_at and freed with
// web_results_free; NULL when out of memory.
EMSCRIPTEN_KEEPALIVE paltex_result* web_convert_shared(const uint8_t* const* pictures, const size_t* sizes,
                                                       const char* const* names, size_t count,
                                                       const paltex_options* options) {
    auto* results = static_cast<paltex_result*>(std::calloc(count == 0 ? 1 : count, sizeof(paltex_result)));
    if (results == nullptr) return nullptr;
    if (paltex_convert_shared(pictures, sizes, names, count, options, results) == PALTEX_ERROR_NO_MEMORY) {
        std::free(results);
        return nullptr;
    }
    return results;
}

// paltex_convert_frames: every frame of a GIF, which the core reads itself; NULL when not even
// the results could be allocated.
EMSCRIPTEN_KEEPALIVE web_frames* web_convert_frames(const uint8_t* picture, size_t size, const paltex_options* options) {
    auto* frames = static_cast<web_frames*>(std::calloc(1, sizeof(web_frames)));
    if (frames == nullptr) return nullptr;
    if (paltex_convert_frames(picture, size, options, &frames->results, &frames->count) == PALTEX_ERROR_NO_MEMORY) {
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
