// Fuzz target: tpl2png's side: the texture reader, the description, the PNG rendering and
// the palette files.
#include <cstdint>
#include <vector>

#include "error.hpp"
#include "texture/texture_file.hpp"
#include "convert/palette_writers.hpp"
#include "convert/render.hpp"

using namespace paltex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const TextureView view = read_texture({data, size}, "fuzz.TPL");
        (void)describe_texture(view, size);
        (void)describe_texture_json(view, size);
        // Large pictures only make the PNG encoder slow, not different.
        if (std::uint32_t{view.header.width} * view.header.height <= 4096) {
            const PngPixels pixels = data[size - 1] & 4 ? PngPixels::rgba : PngPixels::indexed;
            (void)texture_to_png(view, 1 + data[size - 1] % 3, "fuzz.TPL", pixels);
            for (const PaletteWriter& writer : palette_writers()) (void)writer.write(view, "fuzz");
        }
    } catch (const Error&) {
    }
    return 0;
}
