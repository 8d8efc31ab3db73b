// Fuzz target: the reader chosen by content (PNG, the TGA kinds, refused signatures) and the
// conversion with a palette built from the picture. Any input must give a texture or an
// Error; the one-pass and two-stage conversions must agree, and the texture must read back
// with the picture's size.
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "color/palette_lookup.hpp"
#include "convert/build_palette.hpp"
#include "convert/write_texture.hpp"
#include "error.hpp"
#include "image/read_picture.hpp"
#include "texture/texture_file.hpp"

using namespace paltex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> file(data, data + size);
    try {
        const Picture picture = read_picture(file, "fuzz");
        const BuiltTexture built = *write_texture_with_built_palette(picture);
        PaletteLookup lookup(*build_palette(picture));
        if (write_texture(picture, lookup) != built.file) std::abort();
        const TextureView view = read_texture(built.file, "fuzz");
        if (view.layout.file_size != built.file.size()) std::abort();
        if (view.header.width != picture.width() || view.header.height != picture.height()) std::abort();
    } catch (const Error&) {
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
