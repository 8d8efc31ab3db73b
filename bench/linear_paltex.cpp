// The benchmark's baseline: paltex's conversion with the straightforward linear searches,
// as a whole program of its own (linear_paltex in.tga out.TPL [palette.TPL]). It reads and
// writes through paltex's own file code, so that the two differ in their lookups only.
#include <cstdio>
#include <cstring>

#include "convert/forced_palette.hpp"
#include "files/file_io.hpp"
#include "image/tga.hpp"
#include "support/linear_palette.hpp"
#include "texture/texture_file.hpp"

using namespace paltex;

namespace {

FileBytes read_all(const char* name) {
    return InputFile(name, Error::plain(Reason::cannot_read, "cannot open\n")).read_all();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: linear_paltex in.tga out.TPL [palette.TPL]\n", stderr);
        return 2;
    }
    OutputFile output(argv[2]);
    FileBytes tga = read_all(argv[1]);
    const Picture picture = read_tga(tga.span());
    Palette palette;
    if (argc > 3) {
        palette = load_forced_palette(read_all(argv[3]).span(), argv[3]);
    } else if (!linear::build(picture, palette)) {
        std::puts("more than 256 colours");
        return 1;
    }
    std::printf("Number of colors : %d\n", palette.count);

    TextureBytes out(unpacked_texture_size(picture.pixel_count()));
    std::uint8_t* indices = out.data() + TEXTURE_HEADER_SIZE;
    for (std::uint32_t y = 0; y < picture.height(); ++y) {
        for (std::uint32_t x = 0; x < picture.width(); ++x) {
            *indices++ = static_cast<std::uint8_t>(linear::index_of(palette, picture.pixel(x, y)));
        }
    }
    pack_indices(out.data() + TEXTURE_HEADER_SIZE, picture.pixel_count(),
                 texture_layout(format_for_count(palette.count), picture.pixel_count()).bits_per_index);
    finish_packed_texture(out, static_cast<std::uint16_t>(picture.width()),
                          static_cast<std::uint16_t>(picture.height()), picture.has_transparency(), palette);
    output.commit(out);
    return 0;
}
