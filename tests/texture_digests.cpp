// Prints one line for each picture file named and each of a few plans: the texture's size and
// CRC-32, or the picture's refusal, and a CRC-32 of the lines paltex prints of it. The lines of
// two builds (Linux natively, Windows under Wine) are compared with diff by CI, so that every
// texture byte and every message is seen to be the same.
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "convert/convert_file.hpp"

namespace {

std::uint32_t crc_of(const std::uint8_t* bytes, std::size_t size) {
    return static_cast<std::uint32_t>(crc32(0, bytes, static_cast<uInt>(size)));
}

}  // namespace

int main(int argc, char** argv) {
    using paltex::Dither;
    using paltex::PaletteSource;
    const struct {
        const char* name;
        paltex::Plan plan;
    } plans[] = {
        {"built", {}},
        {"reduced-16", {.source = PaletteSource::reduced, .colors = 16}},
        {"reduced-16-diffused", {.source = PaletteSource::reduced, .colors = 16, .dither = Dither::diffusion}},
        {"reduced-4-ordered", {.source = PaletteSource::reduced, .colors = 4, .dither = Dither::ordered}},
        {"kept", {.source = PaletteSource::kept}},
    };
    for (int a = 1; a < argc; ++a) {
        std::ifstream in(argv[a], std::ios::binary);
        const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string name = argv[a];
        name = name.substr(name.find_last_of("/\\") + 1);
        for (const auto& p : plans) {
            const paltex::FileOutcome outcome = paltex::convert_file(file, name, {.plan = p.plan});
            const std::string said = outcome.messages + outcome.notes;
            std::printf("%s %s status %d texture %zu bytes %08x said %08x\n", name.c_str(), p.name, outcome.status,
                        outcome.texture.size(), crc_of(outcome.texture.data(), outcome.texture.size()),
                        crc_of(reinterpret_cast<const std::uint8_t*>(said.data()), said.size()));
        }
    }
    return 0;
}
