// Writes the damaged PNGs support/png_mutations.hpp makes from each PNG named, into a folder,
// for a test outside this program (the page's, another build's) to read:
//
//   make_png_mutations FOLDER PICTURE.png...
//
// Each is FOLDER/NAME.KIND.N.png, N counting from 0 within the kind; a file that is not a PNG
// gives none. Prints how many it wrote of each kind. Exits 1 where a file cannot be read or
// written.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/png_mutations.hpp"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: make_png_mutations FOLDER PICTURE.png...\n", stderr);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::map<std::string, int> written;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "make_png_mutations: cannot read %s\n", argv[i]);
            return 1;
        }
        const std::vector<std::uint8_t> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::map<std::string, int> counts;
        for (const paltex::test::PngMutation& m : paltex::test::png_mutations(png)) {
            const std::string name = std::filesystem::path(argv[i]).filename().string() + "." + m.kind + "." +
                                     std::to_string(counts[m.kind]++) + ".png";
            std::ofstream out(folder / name, std::ios::binary);
            out.write(reinterpret_cast<const char*>(m.file.data()), static_cast<std::streamsize>(m.file.size()));
            if (!out) {
                std::fprintf(stderr, "make_png_mutations: cannot write %s\n", (folder / name).string().c_str());
                return 1;
            }
            ++written[m.kind];
        }
    }
    int total = 0;
    for (const auto& [kind, count] : written) {
        std::printf("%s %d\n", kind.c_str(), count);
        total += count;
    }
    std::printf("%d files\n", total);
    return 0;
}
