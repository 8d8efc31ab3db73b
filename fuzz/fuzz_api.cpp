// Fuzz target: the C API. The first 4 bytes choose the options (colours, dithering, bits, the
// switches), the rest is the picture file. Any input must give a result whose code, status and
// texture agree; a texture must render and be described; the same call twice must give the
// same bytes and lines.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "paltex.h"

namespace {

struct Outcome {
    paltex_error code;
    int status;
    std::vector<std::uint8_t> texture;
    std::string messages, notes;
};

Outcome convert_once(const std::uint8_t* picture, std::size_t size, const paltex_options& options) {
    paltex_result result;
    const paltex_error code = paltex_convert(picture, size, &options, &result);
    if (code == PALTEX_ERROR_NULL) std::abort();
    if (result.messages == nullptr || result.notes == nullptr) std::abort();
    Outcome outcome{code, result.status, {}, result.messages, result.notes};
    if ((code == PALTEX_OK) != (result.texture != nullptr)) std::abort();
    if (result.texture) outcome.texture.assign(result.texture, result.texture + result.texture_size);
    paltex_result_free(&result);
    const int expected_status = code == PALTEX_OK ? 0 : code == PALTEX_ERROR_BAD_OPTIONS ? 2 : 1;
    if (code != PALTEX_ERROR_NO_MEMORY && outcome.status != expected_status) std::abort();
    return outcome;
}

void check_texture(const std::vector<std::uint8_t>& texture) {
    paltex_image image;
    if (paltex_render(texture.data(), texture.size(), "fuzz.TPL", &image) != PALTEX_OK) std::abort();
    if (image.rgba == nullptr || image.message != nullptr || image.width == 0 || image.height == 0) std::abort();
    paltex_image_free(&image);
    char* json = nullptr;
    char* message = nullptr;
    if (paltex_describe(texture.data(), texture.size(), "fuzz.TPL", &json, &message) != PALTEX_OK) std::abort();
    if (json == nullptr || message != nullptr || std::strchr(json, '{') != json) std::abort();
    paltex_free(json);
    paltex_free(message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    paltex_options options;
    paltex_options_init(&options);
    // Colours: none, 2 to 256, or one out of range (1, 257) that must be refused as bad options.
    options.colors = data[0] < 4 ? 0 : data[0] == 4 ? 1 : data[0] == 5 ? 257 : data[0];
    options.dither = static_cast<paltex_dither>(data[1] % 3);
    const int bits[] = {2, 4, 8, 3};
    options.bits = bits[data[2] % 4];
    options.keep_palette = data[3] & 1;
    options.zero_transparent = (data[3] >> 1) & 1;
    options.quiet = (data[3] >> 2) & 1;
    options.has_transparent = (data[3] >> 3) & 1;
    options.transparent_rgb = 0x102030u * ((data[3] >> 4) & 3);
    options.name = "fuzz.tga";
    const Outcome first = convert_once(data + 4, size - 4, options);
    if (first.code == PALTEX_OK) check_texture(first.texture);
    const Outcome second = convert_once(data + 4, size - 4, options);
    if (first.code != second.code || first.texture != second.texture || first.messages != second.messages ||
        first.notes != second.notes) {
        std::abort();
    }
    return 0;
}
