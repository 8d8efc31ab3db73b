// Fuzz target: tpl2png's side: the texture reader, the description, the PNG rendering (each
// PNG carrying the mark that lets tpl2png replace it) and the palette files, and the look for
// the mark in any bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "error.hpp"
#include "texture/texture_file.hpp"
#include "convert/palette_writers.hpp"
#include "convert/render.hpp"

using namespace paltex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)carries_png_mark({data, size});
    (void)picture_instead_of_texture({data, size});
    try {
        const TextureView view = read_texture({data, size}, "fuzz.TPL");
        (void)describe_texture(view, size);
        (void)describe_texture_json(view, size);
        // Large pictures only make the PNG encoder slow, not different.
        if (std::uint32_t{view.header.width} * view.header.height <= 4096) {
            const PngPixels pixels = data[size - 1] & 4 ? PngPixels::rgba : PngPixels::indexed;
            if (!carries_png_mark(texture_to_png(view, 1 + data[size - 1] % 3, "fuzz.TPL", pixels))) std::abort();
            for (const PaletteWriter& writer : palette_writers()) (void)writer.write(view, "fuzz");
        }
    } catch (const Error&) {
    }
    return 0;
}
