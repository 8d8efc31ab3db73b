#include "convert/write_texture.hpp"

#include "convert/build_palette.hpp"
#include "texture/texture_file.hpp"

namespace paltex {

namespace {

// The header's fields of a picture; readers refuse sides above MAX_SIDE.
void finish(std::vector<std::uint8_t>& file, const Picture& picture, const Palette& palette,
            const TextureChoices& choices = {}) {
    finish_texture(file, static_cast<std::uint16_t>(picture.width()),
                   static_cast<std::uint16_t>(picture.height()),
                   transparency_flag_of(picture, palette, choices), palette, choices.min_bits);
}

}  // namespace

bool transparency_flag_of(const Picture& picture, const Palette& palette, const TextureChoices& choices) {
    return choices.transparency_flag.value_or(picture.has_transparency() && palette.transparent_slot);
}

std::vector<std::uint8_t> write_texture(const Picture& picture, PaletteLookup& lookup,
                                        const TextureChoices& choices) {
    std::vector<std::uint8_t> file(unpacked_texture_size(picture.pixel_count()));
    std::uint8_t* indices = file.data() + TEXTURE_HEADER_SIZE;
    const std::size_t w = picture.width();
    for (std::uint32_t y = 0; y < picture.height(); ++y) lookup.index_block(picture.row(y), w, indices + y * w);
    finish(file, picture, lookup.palette(), choices);
    return file;
}

BuiltTexture write_texture_with_built_palette(const Picture& picture, const TextureChoices& choices) {
    BuiltTexture built;
    built.file.resize(unpacked_texture_size(picture.pixel_count()));
    built.palette = build_palette(picture, built.file.data() + TEXTURE_HEADER_SIZE);
    finish(built.file, picture, built.palette, choices);
    return built;
}

}  // namespace paltex
