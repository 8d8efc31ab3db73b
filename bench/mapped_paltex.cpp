// An estimate, for the benchmark, of paltex with its input mapped read-only rather than read
// into fresh memory: paltex's own conversion and output file code over a mapping of the TGA
// (mapped_paltex in.tga out.TPL [palette.TPL]). Nothing guards the mapping against the file
// shrinking meanwhile, which paltex itself must; this only measures.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <span>

#include "convert/forced_palette.hpp"
#include "convert/write_texture.hpp"
#include "files/file_io.hpp"
#include "image/tga.hpp"

using namespace paltex;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: mapped_paltex in.tga out.TPL [palette.TPL]\n", stderr);
        return 2;
    }
    OutputFile output(argv[2]);
    const int fd = ::open(argv[1], O_RDONLY);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size == 0) return 1;
    const auto size = static_cast<std::size_t>(st.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (map == MAP_FAILED) return 1;
    const Picture picture = read_tga({static_cast<const std::uint8_t*>(map), size});
    if (argc > 3) {
        FileBytes palette_file = InputFile(argv[3], Error::plain(Reason::cannot_read, "cannot open\n")).read_all();
        PaletteLookup lookup(load_forced_palette(palette_file.span(), argv[3]));
        std::printf("Number of colors : %d\n", lookup.palette().count);
        output.commit(write_texture(picture, lookup));
    } else {
        const BuiltTexture built = *write_texture_with_built_palette(picture);
        std::printf("Number of colors : %d\n", built.palette.count);
        output.commit(built.file);
    }
    return 0;
}
