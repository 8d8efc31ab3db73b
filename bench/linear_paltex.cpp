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

    const TextureLayout layout = texture_layout(format_for_count(palette.count), image.pixel_count());
    std::vector<std::uint8_t> out(layout.file_size, 0);
    out[0] = static_cast<std::uint8_t>(layout.format);
    out[1] = image.has_transparency ? 1 : 0;
    out[4] = static_cast<std::uint8_t>(image.width), out[5] = static_cast<std::uint8_t>(image.width >> 8);
    out[6] = static_cast<std::uint8_t>(image.height), out[7] = static_cast<std::uint8_t>(image.height >> 8);
    auto map_row = [&palette](const std::uint8_t* pixels, std::size_t count, std::uint8_t* indices) {
        for (std::size_t k = 0; k < count; ++k) {
            Pixel32 p;
            std::memcpy(&p, pixels + 4 * k, 4);
            indices[k] = static_cast<std::uint8_t>(linear::index_of(palette, p));
        }
    };
    std::uint8_t* area = out.data() + TEXTURE_HEADER_SIZE;
    if (layout.bits_per_index == 2) pack_indices<2>(image, map_row, area);
    if (layout.bits_per_index == 4) pack_indices<4>(image, map_row, area);
    if (layout.bits_per_index == 8) pack_indices<8>(image, map_row, area);
    for (int j = 0; j < std::min(palette.count, layout.palette_entries); ++j) {
        out[layout.palette_offset + 2 * j] = static_cast<std::uint8_t>(palette.entries[j]);
        out[layout.palette_offset + 2 * j + 1] = static_cast<std::uint8_t>(palette.entries[j] >> 8);
    }
    output.commit(out);
    return 0;
}
