// Fuzz target: the TGA reader and the conversion with a palette built from the picture.
// Any input must give a texture or an Error; the one-pass and two-stage conversions must agree,
// so must the decode and the pass in one part and in three (on one input in 4), and the picture
// read on demand and read whole (its rows one at a time, its whole decode, its texture); the
// texture must read back with the layout it was written with.
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

namespace {

// The picture of a TGA decoded in `parts` parts, or the message it is refused with.
struct Read {
    std::optional<Picture> picture;
    std::string refusal;
};

Read read_in_parts(const std::vector<std::uint8_t>& tga, unsigned parts, Decoding decoding = Decoding::whole) {
    Read read;
    try {
        read.picture = read_tga(tga, parts, decoding);
    } catch (const Error& error) {
        read.refusal = error.what();
    }
    return read;
}

bool same_pixels(const Picture& a, const Picture& b) {
    if (a.width() != b.width() || a.height() != b.height() || a.known_transparency() != b.known_transparency()) {
        return false;
    }
    for (std::uint32_t y = 0; y < a.height(); ++y) {
        for (std::uint32_t x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y)) return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> tga(data, data + size);
    // The passes in three parts start two threads, which takes longer than the rest of a run:
    // one input in 4, by its last byte, is decoded and converted that way too, and must give
    // the same pixels or the same refusal.
    const bool check_parts = size > 0 && data[size - 1] % 4 == 0;
    const Read read = read_in_parts(tga, 1);
    if (check_parts) {
        const Read again = read_in_parts(tga, 3);
        if (again.refusal != read.refusal || again.picture.has_value() != read.picture.has_value()) std::abort();
        if (read.picture && !same_pixels(*read.picture, *again.picture)) std::abort();
    }
    // Read on demand: the same refusal, and rows decoded one at a time and the whole decode in
    // three parts give the same pixels; its built texture is compared below.
    const Read on_demand = read_in_parts(tga, 1, Decoding::on_demand);
    if (on_demand.refusal != read.refusal) std::abort();
    if (on_demand.picture && !on_demand.picture->in_memory()) {
        const Picture& lazy = *on_demand.picture;
        const std::size_t row_bytes = 4 * std::size_t{lazy.width()};
        std::vector<std::uint8_t> row(row_bytes);
        for (std::uint32_t y = 0; y < lazy.height(); ++y) {
            const bool transparent = lazy.row_source()->decode_rows(y, y + 1, row.data());
            if (std::memcmp(row.data(), read.picture->row(y), row_bytes) != 0) std::abort();
            if (transparent != any_transparent(row.data(), lazy.width())) std::abort();
        }
        if (!same_pixels(lazy.whole(3), *read.picture)) std::abort();
    }
    if (!read.picture) return 0;
    const Picture& picture = *read.picture;
    std::optional<BuiltTexture> in_parts;
    if (check_parts) in_parts = write_texture_with_built_palette(picture, 3);
    const std::optional<BuiltTexture> built = write_texture_with_built_palette(picture, 1);
    if (check_parts && in_parts.has_value() != built.has_value()) std::abort();
    if (!built) return 0;  // more than 256 colours, in any number of parts
    if (check_parts && (in_parts->file != built->file || in_parts->palette != built->palette)) std::abort();
    if (on_demand.picture) {
        const std::optional<BuiltTexture> lazy = write_texture_with_built_palette(*on_demand.picture, check_parts ? 3 : 1);
        if (!lazy || lazy->file != built->file || lazy->palette != built->palette) std::abort();
    }
    PaletteLookup lookup(*build_palette(picture));
    if (write_texture(picture, lookup) != built->file) std::abort();
    const TextureView view = read_texture(built->file, "fuzz");
    if (view.layout.file_size != built->file.size()) std::abort();
    if (view.header.width != picture.width() || view.header.height != picture.height()) std::abort();
    return 0;
}
