// Fuzz target: the TGA reader and the conversion with a palette built from the picture.
// Any input must give a texture or an Error; the one-pass and two-stage conversions must agree,
// so must the pass in one part and in three (on one input in 4), and the texture must read back
// with the layout it was written with.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "color/palette_lookup.hpp"
#include "convert/build_palette.hpp"
#include "convert/write_texture.hpp"
#include "error.hpp"
#include "image/tga.hpp"
#include "texture/texture_file.hpp"

using namespace paltex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> tga(data, data + size);
    std::optional<Picture> read;
    try {
        read = read_tga(tga);
    } catch (const Error&) {
        return 0;
    }
    const Picture& picture = *read;
    // The pass in three parts starts two threads, which takes longer than the rest of a run:
    // one input in 4, by its last byte, is converted that way too.
    const bool check_parts = size > 0 && data[size - 1] % 4 == 0;
    std::optional<BuiltTexture> in_parts;
    if (check_parts) in_parts = write_texture_with_built_palette(picture, 3);
    const std::optional<BuiltTexture> built = write_texture_with_built_palette(picture, 1);
    if (check_parts && in_parts.has_value() != built.has_value()) std::abort();
    if (!built) return 0;  // more than 256 colours, in any number of parts
    if (check_parts && (in_parts->file != built->file || in_parts->palette != built->palette)) std::abort();
    PaletteLookup lookup(*build_palette(picture));
    if (write_texture(picture, lookup) != built->file) std::abort();
    const TextureView view = read_texture(built->file, "fuzz");
    if (view.layout.file_size != built->file.size()) std::abort();
    if (view.header.width != picture.width() || view.header.height != picture.height()) std::abort();
    return 0;
}
