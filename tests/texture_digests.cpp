// Prints one line for each picture file named and each of a few plans: the texture's size and
// CRC-32, or the picture's refusal, a CRC-32 of the lines paltex prints of it, and CRC-32s of
// the PNGs tpl2png makes of the texture (indexed, RGBA enlarged twice, the swatch). The lines of
// two builds (Linux natively, Windows under Wine) are compared with diff by CI, so that every
// texture byte, every message and every PNG byte is seen to be the same.
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "convert/convert_file.hpp"
#include "convert/render.hpp"
#include "texture/texture_file.hpp"

namespace {

std::uint32_t crc_of(const std::uint8_t* bytes, std::size_t size) {
    return static_cast<std::uint32_t>(crc32(0, bytes, static_cast<uInt>(size)));
}

std::uint32_t crc_of(const std::vector<std::uint8_t>& bytes) { return crc_of(bytes.data(), bytes.size()); }

// The PNGs tpl2png writes of a texture, or "none" for a texture without pixels, which it refuses.
std::string png_digests(const paltex::TextureBytes& texture, const std::string& name) {
    const paltex::TextureView view = paltex::read_texture(texture, name);
    if (view.header.width == 0 || view.header.height == 0) return "none";
    char text[64];
    std::snprintf(text, sizeof text, "%08x %08x %08x", crc_of(paltex::texture_to_png(view, 1, name)),
                  crc_of(paltex::texture_to_png(view, 2, name, paltex::PngPixels::rgba)),
                  crc_of(paltex::palette_to_png(view)));
    return text;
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
            const std::string pngs = outcome.status == 0 ? png_digests(outcome.texture, name) : "none";
            std::printf("%s %s status %d texture %zu bytes %08x said %08x pngs %s\n", name.c_str(), p.name,
                        outcome.status, outcome.texture.size(), crc_of(outcome.texture.data(), outcome.texture.size()),
                        crc_of(reinterpret_cast<const std::uint8_t*>(said.data()), said.size()), pngs.c_str());
        }
    }
    return 0;
}
