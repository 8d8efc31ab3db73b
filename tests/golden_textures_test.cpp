// The texture bytes paltex writes, held to known digests: a table of pictures (every kind it
// reads) times option sets (every palette source, dithering, layouts), each option set one run
// over all the pictures. An unintended change of bytes fails here; an intended one is an edit
// of data/golden_textures.txt, whose first line is the texture-bytes revision `paltex
// --version` reports, and which then changes too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "digest/sha256.hpp"
#include "support/build_promises.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tga_builder.hpp"

namespace paltex::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A picture of more colours than a palette holds: smooth ramps and a few lone pixels, wider
// than high, with transparent corners.
Bytes ramps_picture() {
    constexpr int W = 48, H = 20;
    std::vector<Pixel32> pixels;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const bool corner = (x < 3 || x >= W - 3) && (y < 2 || y >= H - 2);
            const std::uint32_t r = static_cast<std::uint32_t>(x * 255 / (W - 1));
            const std::uint32_t g = static_cast<std::uint32_t>(y * 255 / (H - 1));
            const std::uint32_t b = static_cast<std::uint32_t>((x * 7 + y * 13) % 256);
            Pixel32 p = 0xFF000000u | r << 16 | g << 8 | b;
            if ((x * 31 + y * 17) % 97 == 0) p = 0xFFFFFFFFu;
            pixels.push_back(corner ? 0x00000000u : p);
        }
    }
    return make_tga(W, H, pixels);
}

// A sprite drawn on a magenta key colour, of a few colours.
Bytes keyed_sprite() {
    constexpr int W = 7, H = 5;
    const Pixel32 key = 0xFFFF00FF, ink[] = {0xFF102030, 0xFFF0E0D0, 0xFF40A040, 0xFFC03020};
    std::vector<Pixel32> pixels;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) pixels.push_back(x == 0 || y == H - 1 ? key : ink[(x * y + x) % 4]);
    }
    return make_tga(W, H, pixels);
}

const std::string GPL_PALETTE =
    "GIMP Palette\nName: golden\n#\n  0   0   0\tblack\n255 255 255\twhite\n200  40  30\n 30 160  60\n"
    " 40  60 200\n250 220  90\n";

// The pictures: their names in the run, and where their bytes come from.
struct PictureSource {
    const char* name;
    const char* data_file;  // in tests/data, or nullptr for one made here
    Bytes (*make)();
};
const PictureSource PICTURES[] = {
    {"art_p.png", "art_p.png", nullptr},       {"im_rgba.tga", "im_rgba.tga", nullptr},
    {"im_mapped.tga", "im_mapped.tga", nullptr}, {"im_grey.tga", "im_grey.tga", nullptr},
    {"pil_la.png", "pil_la.png", nullptr},     {"im_interlaced.png", "im_interlaced.png", nullptr},
    {"im_rgba16.png", "im_rgba16.png", nullptr}, {"pil_p.gif", "pil_p.gif", nullptr},
    {"ramps.tga", nullptr, ramps_picture},      {"keyed.tga", nullptr, keyed_sprite},
};

struct OptionSet {
    const char* name;
    std::vector<std::string> options;
    // One palette over all the pictures: the GIF is left out, so that the palette is the same
    // on a build that refuses GIFs (Windows).
    bool without_gif = false;
};
const OptionSet OPTION_SETS[] = {
    {"built", {}},
    {"bits-8", {"--bits", "8"}},
    {"colors-16", {"--colors", "16"}},
    {"colors-16-diffusion", {"--colors", "16", "--dither"}},
    {"colors-4-ordered", {"--colors", "4", "--dither=ordered"}},
    {"colors-256-diffusion-bits-8", {"--colors", "256", "--dither", "--bits", "8"}},
    {"forced-gpl", {"-fp", "golden.gpl"}},
    {"forced-gpl-diffusion", {"-fp", "golden.gpl", "--dither"}},
    {"forced-gpl-ordered-zero", {"-fp", "golden.gpl", "--dither=ordered", "--zero-transparent"}},
    {"forced-texture", {"-fp", "golden.TPL"}},
    {"forced-texture-key-exact", {"-fp", "golden.TPL", "--transparent", "FF00FF", "--exact"}},
    {"shared-colors-32", {"--shared", "--colors", "32"}, true},
    {"kept", {"--keep-palette"}},
    {"kept-zero-bits-8", {"--keep-palette", "--zero-transparent", "--bits", "8"}},
    {"transparent-key-colors-8", {"--transparent", "FF00FF", "--colors", "8"}},
};

// The golden file: "revision N", then "OPTION-SET PICTURE DIGEST" lines, "refused" for a
// picture the options refuse.
struct Golden {
    std::string revision;
    std::map<std::string, std::string> digests;  // "OPTION-SET PICTURE" to the digest
};

Golden read_golden(const fs::path& path) {
    std::ifstream in(path);
    Golden golden;
    std::string line;
    std::getline(in, golden.revision);
    while (std::getline(in, line)) {
        const std::size_t last = line.rfind(' ');
        if (last != std::string::npos) golden.digests[line.substr(0, last)] = line.substr(last + 1);
    }
    return golden;
}

TEST(GoldenTextures, EveryPictureAndOptionSetGivesItsKnownBytes) {
    TempDir dir;
    fs::create_directory(dir / "out");
    std::vector<std::string> names;
    for (const PictureSource& picture : PICTURES) {
        write_file(dir / picture.name, picture.make ? picture.make() : read_file(fs::path(PALTEX_TEST_DATA) / picture.data_file));
        names.emplace_back(picture.name);
    }
    write_file(dir / "golden.gpl", Bytes(GPL_PALETTE.begin(), GPL_PALETTE.end()));
    // A texture as palette: the keyed sprite's own, with its key made transparent.
    ASSERT_EQ(run_process(PALTEX_BINARY, {"-q", "--transparent", "FF00FF", "-o", "golden.TPL", "keyed.tga"},
                          {.directory = dir.path()}).status, 0);

    const Golden golden = read_golden(fs::path(PALTEX_TEST_DATA) / "golden_textures.txt");
    const ProcessResult version = run_process(PALTEX_BINARY, {"--version"}, {.directory = dir.path()});
    EXPECT_NE(version.out.find("\ntexture bytes " + golden.revision + "\n"), std::string::npos)
        << "golden_textures.txt holds the digests of " << golden.revision << "; paltex says\n" << version.out;

    std::ostringstream actual;  // the whole table as it came out, for the golden file
    actual << golden.revision << "\n";
    int differing = 0;
    for (const OptionSet& set : OPTION_SETS) {
        std::vector<std::string> args = set.options;
        for (const char* a : {"-q", "-d", "out", "--"}) args.emplace_back(a);
        for (const std::string& name : names) {
            if (!(set.without_gif && name.ends_with(".gif"))) args.push_back(name);
        }
        const ProcessResult run = run_process(PALTEX_BINARY, args, {.directory = dir.path()});
        ASSERT_EQ(run.signal, 0) << set.name;
        for (const PictureSource& picture : PICTURES) {
            const std::string stem = std::string(picture.name).substr(0, std::string(picture.name).rfind('.'));
            const fs::path texture = dir / "out" / (stem + ".TPL");
            if (set.without_gif && std::string(picture.name).ends_with(".gif")) continue;
            std::string digest = "refused";
            if (fs::exists(texture)) {
                const Bytes bytes = read_file(texture);
                digest = hex_of(sha256(bytes));
                fs::remove(texture);
            }
            const std::string cell = std::string(set.name) + " " + picture.name;
            actual << cell << " " << digest << "\n";
            const auto expected = golden.digests.find(cell);
            const std::string wanted = expected == golden.digests.end() ? "(none)" : expected->second;
            if (digest != wanted) ++differing;
            EXPECT_EQ(digest, wanted) << cell;
        }
    }
    EXPECT_EQ(differing, 0) << "the table as this build gives it:\n" << actual.str();
}

}  // namespace
}  // namespace paltex::test
