// Fuzz target: the reader chosen by content (PNG, GIF, the TGA kinds, refused signatures) and
// the conversion with a palette built from the picture, and with the picture's own palette
// kept. Any input must give a texture or an Error; the one-pass and two-stage conversions must
// agree, the texture must read back with the picture's size, and a kept texture must hold the
// picture's own indices (its transparent entries settled on entry 0).
#include <array>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "color/palette_lookup.hpp"
#include "convert/build_palette.hpp"
#include "convert/kept_palette.hpp"
#include "convert/pipeline.hpp"
#include "convert/write_texture.hpp"
#include "error.hpp"
#include "image/read_picture.hpp"
#include "texture/texture_file.hpp"

using namespace paltex;

namespace {

void check_size(const TextureBytes& texture, const Picture& picture) {
    const TextureView view = read_texture(texture, "fuzz");
    if (view.layout.file_size != texture.size()) std::abort();
    if (view.header.width != picture.width() || view.header.height != picture.height()) std::abort();
}

void convert_built(const std::vector<std::uint8_t>& file) {
    const Picture picture = read_picture(file, "fuzz");
    const BuiltTexture built = *write_texture_with_built_palette(picture);
    PaletteLookup lookup(*build_palette(picture));
    if (write_texture(picture, lookup) != built.file) std::abort();
    check_size(built.file, picture);
}

void convert_kept(const std::vector<std::uint8_t>& file) {
    const PictureRead read = read_picture_file(file, "fuzz", true);
    const Conversion kept = convert(read.picture, {.source = PaletteSource::kept}, nullptr,
                                    read.indexed ? &*read.indexed : nullptr);
    if (kept.refusal != Refusal::none) return;
    check_size(kept.texture, read.picture);
    const TextureView view = read_texture(kept.texture, "fuzz");
    // The picture's own indices, but for the transparent entries settled on entry 0.
    const std::array<std::uint8_t, 256> to = settled_indices(kept.kept.transparent);
    for (std::size_t k = 0; k < read.indexed->indices.size(); ++k) {
        if (view.index_at(k) != to[read.indexed->indices[k]]) std::abort();
    }
    if (kept.kept.transparent.moved != 0 || !kept.kept.transparent.merged.empty()) {
        if (view.header.transparency != 1) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> file(data, data + size);
    for (void (*run)(const std::vector<std::uint8_t>&) : {convert_built, convert_kept}) {
        try {
            run(file);
        } catch (const Error&) {
        } catch (const std::bad_alloc&) {
        }
    }
    return 0;
}
