// Fuzz target: tpl2png's side: the texture reader, the description and the PNG rendering.
#include <cstdint>
#include <vector>

#include "error.hpp"
#include "texture/texture_file.hpp"
#include "convert/render.hpp"

using namespace paltex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const TextureView view = read_texture({data, size}, "fuzz.TPL");
        (void)describe_texture(view, size);
        (void)describe_texture_json(view, size);
        // Large pictures only make the PNG encoder slow, not different.
        if (std::uint32_t{view.header.width} * view.header.height <= 4096) {
            (void)texture_to_png(view, 1 + data[size - 1] % 3, "fuzz.TPL");
            (void)palette_to_png(view);
        }
    } catch (const Error&) {
    }
    return 0;
}
