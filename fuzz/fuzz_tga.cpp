// Fuzz target: the TGA reader and the conversion with a palette built from the picture.
// Any input must give a texture or an Error; the one-pass and two-stage conversions must agree,
// and the texture must read back with the layout it was written with.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "color/palette.hpp"
#include "error.hpp"
#include "image/texture_file.hpp"
#include "image/tga.hpp"

using namespace paltex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> tga(data, data + size);
    try {
        const SourceImage image = read_tga(tga);
        const BuiltTexture built = write_texture_with_built_palette(image);
        Palette palette = build_palette(image);
        if (write_texture(image, palette) != built.file) std::abort();
        const TextureView view = read_texture(built.file, "fuzz");
        if (view.layout.file_size != built.file.size()) std::abort();
        if (view.header.width != image.width || view.header.height != image.height) std::abort();
    } catch (const Error&) {
    }
    return 0;
}
