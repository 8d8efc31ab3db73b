// The benchmark's baseline: paltex's conversion with the straightforward linear searches,
// as a whole program of its own (linear_paltex in.tga out.TPL [palette.TPL]). It reads and
// writes through paltex's own file code, so that the two differ in their lookups only.
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/file_io.hpp"
#include "color/palette.hpp"
#include "image/texture_file.hpp"
#include "image/tga.hpp"
#include "linear_palette.hpp"

using namespace paltex;

namespace {

FileBytes read_all(const char* name) { return InputFile(name, "cannot open\n").read_all(); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: linear_paltex in.tga out.TPL [palette.TPL]\n", stderr);
        return 2;
    }
    OutputFile output(argv[2]);
    FileBytes tga = read_all(argv[1]);
    const SourceImage image = read_tga(tga.span());
    Palette palette;
    if (argc > 3) {
        palette = load_forced_palette(read_all(argv[3]).span(), argv[3]);
    } else if (!linear::build(image, palette)) {
        std::puts("more than 256 colours");
        return 1;
    }
    std::printf("Number of colors : %d\n", palette.count);

    std::vector<std::uint8_t> out(unpacked_texture_size(image));
    auto map_row = [&palette](const std::uint8_t* pixels, std::size_t count, std::uint8_t* indices) {
        for (std::size_t k = 0; k < count; ++k) {
            Pixel32 p;
            std::memcpy(&p, pixels + 4 * k, 4);
            indices[k] = static_cast<std::uint8_t>(linear::index_of(palette, p));
        }
    };
    map_rows_top_first(image, map_row, out.data() + TEXTURE_HEADER_SIZE);
    finish_texture(out, image, palette);
    output.commit(out);
    return 0;
}
