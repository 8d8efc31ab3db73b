// --alpha-threshold and the note of partly transparent pixels, end to end: the cut moved for
// every palette source (built, reduced, forced, shared, kept), each pixel on the side of the
// cut its alpha puts it, the note counting the pixels of alpha 1 to 254 and the side each went
// to, and the default cut's bytes whether or not 128 is given.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "support/build_promises.hpp"
#include "support/png_builder.hpp"
#include "support/process.hpp"
#include "support/tga_builder.hpp"
#include "color/bayer.hpp"
#include "texture/texture_file.hpp"

namespace paltex::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Every alpha that sits on a side of some cut: 0 and 255, the ends of the partly transparent
// ones, and those on either side of the usual cut.
constexpr std::uint32_t ALPHAS[] = {0, 1, 100, 127, 128, 200, 254, 255};
constexpr std::size_t PIXELS = std::size(ALPHAS);

// 8 x 1 pixels, each of its own colour and of the alpha above.
std::vector<Pixel32> alpha_pixels() {
    std::vector<Pixel32> pixels;
    for (std::size_t k = 0; k < PIXELS; ++k) {
        const auto five = static_cast<int>(3 * k + 2);
        pixels.push_back(ALPHAS[k] << 24 | (opaque(five, 31 - five, k % 2 == 0 ? 4 : 27) & 0xFFFFFFu));
    }
    return pixels;
}

// The note paltex gives of `name` cut at `cut`, of the pixels above.
std::string partly_note(const std::string& name, std::uint32_t cut) {
    int partly = 0, transparent = 0;
    for (const std::uint32_t alpha : ALPHAS) {
        if (alpha == 0 || alpha == 255) continue;
        ++partly;
        transparent += alpha < cut;
    }
    return "paltex: " + name + ": " + std::to_string(partly) + " pixels are partly transparent (alpha 1 to 254): " +
           std::to_string(transparent) + " of alpha below " + std::to_string(cut) + " went transparent, " +
           std::to_string(partly - transparent) + " opaque; --alpha-threshold N moves the cut\n";
}

std::vector<unsigned> indices_of(const Bytes& texture) {
    const TextureView view = read_texture(texture, "t");
    std::vector<unsigned> indices;
    for (std::size_t k = 0; k < std::size_t{view.header.width} * view.header.height; ++k) {
        indices.push_back(view.index_at(k));
    }
    return indices;
}

// A palette source of a table of runs: its options, and whether each opaque pixel's entry is
// its own colour.
struct Source {
    const char* what;
    Args args;
    bool own_colours;
};

// What the sources need beside a.tga: all.TPL, a texture of every one of `colours` (made
// opaque) and a transparent entry, for -fp; b.tga, a second picture for --shared.
void write_palette_sources(const TempDir& dir, const std::vector<Pixel32>& colours) {
    std::vector<Pixel32> all{0};
    for (const Pixel32 p : colours) all.push_back(0xFF000000u | p);
    write_file(dir / "all.tga", make_tga(static_cast<std::uint16_t>(all.size()), 1, all));
    ASSERT_EQ(run_process(PALTEX_BINARY, {"-q", "all.tga"}, {.directory = dir.path()}).status, 0);
    write_file(dir / "b.tga", make_tga(2, 1, {RED, 0x40FFFFFFu}));
}

TEST(AlphaThreshold, PutsEachPixelOnTheSideOfTheCutForEveryPaletteSource) {
    TempDir dir;
    const std::vector<Pixel32> pixels = alpha_pixels();
    write_file(dir / "a.tga", make_tga(static_cast<std::uint16_t>(PIXELS), 1, pixels));
    ASSERT_NO_FATAL_FAILURE(write_palette_sources(dir, pixels));
    const Source sources[] = {
        {"built", {}, true},
        {"reduced to 3", {"--colors", "3"}, false},
        {"reduced, dithered", {"--colors", "4", "--dither"}, false},
        {"forced", {"-fp", "all.TPL"}, true},
        {"shared", {"--shared", "b.tga"}, true},
    };
    const std::uint32_t cuts[] = {0, 1, 101, 128, 200, 255};  // 0: not given
    for (const Source& source : sources) {
        Bytes usual;
        for (const std::uint32_t cut : cuts) {
            const std::string what = std::string(source.what) + ", cut " + std::to_string(cut);
            fs::remove(dir / "a.TPL");
            const Args given = cut == 0 ? Args{} : Args{"--alpha-threshold", std::to_string(cut)};
            const ProcessResult run = run_process(PALTEX_BINARY, Args{"a.tga"} + source.args + given, {.directory = dir.path()});
            ASSERT_EQ(run.status, 0) << what << ": " << run.out << run.err;
            const std::string note = partly_note("a.tga", cut == 0 ? 128 : cut);
            EXPECT_NE(run.err.find(note), std::string::npos) << what << ": " << run.err;
            const Bytes texture = read_file(dir / "a.TPL");
            const TextureView view = read_texture(texture, "a.TPL");
            const std::vector<unsigned> indices = indices_of(texture);
            bool any = false;
            for (std::size_t k = 0; k < PIXELS; ++k) {
                const bool transparent = ALPHAS[k] < (cut == 0 ? 128 : cut);
                any = any || transparent;
                EXPECT_EQ(view.header.transparency == 1 && indices[k] == 0, transparent) << what << ", pixel " << k;
                if (source.own_colours && !transparent) {
                    EXPECT_EQ(view.palette_entry(static_cast<int>(indices[k])), to_color15(0xFF000000u | pixels[k]))
                        << what << ", pixel " << k;
                }
            }
            EXPECT_EQ(view.header.transparency, any ? 1 : 0) << what;
            // The usual cut gives the same bytes whether it is named or not.
            if (cut == 0) usual = texture;
            if (cut == 128) {
                EXPECT_EQ(texture, usual) << what;
            }
        }
    }
}

TEST(AlphaThreshold, CutsTheEntriesOfAKeptPalette) {
    // Entries of alpha 255, 0 and 200 on the pixels 0, 1, 2.
    const Bytes png = encode_png_of({.width = 3, .height = 1, .color_type = 3, .bit_depth = 8, .rows = {{0, 1, 2}},
                                     .palette = {{.red = 255, .blue = 255}, {.red = 200}, {.green = 200}},
                                     .palette_alpha = {255, 0, 200}});
    const std::string swapped = "paltex: a.png: its transparent entry 1 is now entry 0 and entry 0 entry 1, their "
                                "pixels with them\n";
    const std::string partly = "paltex: a.png: 1 pixel is partly transparent (alpha 1 to 254): ";
    struct Case {
        Args given;
        std::vector<unsigned> indices;
        std::string notes;
    };
    const Case cases[] = {
        {{}, {1, 0, 2}, partly + "0 of alpha below 128 went transparent, 1 opaque; --alpha-threshold N moves the cut\n" + swapped},
        {{"--alpha-threshold", "1"}, {1, 0, 2},
         partly + "0 of alpha below 1 went transparent, 1 opaque; --alpha-threshold N moves the cut\n" + swapped},
        {{"--alpha-threshold", "201"}, {1, 0, 0},
         partly + "1 of alpha below 201 went transparent, 0 opaque; --alpha-threshold N moves the cut\n" + swapped +
             "paltex: a.png: its transparent entry 2 went into entry 0, its pixels with it\n"},
    };
    TempDir dir;
    write_file(dir / "a.png", png);
    for (const Case& c : cases) {
        const std::string what = c.given.empty() ? "not given" : c.given[1];
        const ProcessResult run = run_process(PALTEX_BINARY, Args{"--keep-palette", "a.png"} + c.given, {.directory = dir.path()});
        ASSERT_EQ(run.status, 0) << what << ": " << run.out;
        EXPECT_EQ(run.err, c.notes) << what;
        const Bytes texture = read_file(dir / "a.TPL");
        EXPECT_EQ(read_texture(texture, "a.TPL").header.transparency, 1) << what;
        EXPECT_EQ(indices_of(texture), c.indices) << what;
    }
}

// A picture large enough to be counted in several parts, of every alpha in turn.
TEST(AlphaThreshold, CountsEveryPartlyTransparentPixelOfALargePicture) {
    constexpr std::uint32_t W = 1024, H = 600;
    std::vector<Pixel32> pixels;
    std::uint64_t partly = 0, below = 0;
    for (std::uint32_t y = 0; y < H; ++y) {
        for (std::uint32_t x = 0; x < W; ++x) {
            const std::uint32_t alpha = (x * 7 + y * 3) % 256;
            pixels.push_back(alpha << 24 | 0x203040u);
            partly += alpha >= 1 && alpha <= 254;
            below += alpha >= 1 && alpha < 90;
        }
    }
    TempDir dir;
    write_file(dir / "big.tga", make_tga(W, H, pixels));
    const ProcessResult run = run_process(PALTEX_BINARY, {"big.tga", "--alpha-threshold", "90"}, {.directory = dir.path()});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.err, "paltex: big.tga: " + std::to_string(partly) + " pixels are partly transparent (alpha 1 to 254): " +
                           std::to_string(below) + " of alpha below 90 went transparent, " +
                           std::to_string(partly - below) + " opaque; --alpha-threshold N moves the cut\n");
}

TEST(AlphaThreshold, IsRefusedOutsideOneTo255AndSaysNothingOfAnOpaquePicture) {
    TempDir dir;
    write_file(dir / "a.tga", make_tga(2, 1, {RED, CLEAR}));
    for (const char* value : {"0", "256", "-1", "12x", ""}) {
        const ProcessResult run = run_process(PALTEX_BINARY, {"a.tga", "--alpha-threshold", value}, {.directory = dir.path()});
        EXPECT_EQ(run.status, 2) << value;
        EXPECT_EQ(run.err, "paltex: --alpha-threshold takes a number from 1 to 255\nTry 'paltex --help'.\n") << value;
    }
    // Alpha 0 and 255 alone: nothing to say, whatever the cut.
    for (const Args& given : {Args{}, Args{"--alpha-threshold", "255"}}) {
        const ProcessResult run = run_process(PALTEX_BINARY, Args{"a.tga"} + given, {.directory = dir.path()});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
    }
}


// --dither-alpha, end to end: a soft alpha ramp of 8 x 8 tiles, each of one colour and one alpha.
constexpr std::uint32_t RAMP_ALPHAS[] = {0, 1, 32, 64, 128, 192, 254, 255};
constexpr std::uint32_t TILE = 8, TILES = std::size(RAMP_ALPHAS);

std::vector<Pixel32> alpha_ramp_pixels() {
    std::vector<Pixel32> pixels;
    for (std::uint32_t y = 0; y < TILE; ++y) {
        for (std::uint32_t x = 0; x < TILE * TILES; ++x) {
            const std::uint32_t k = x / TILE;
            const auto five = static_cast<int>(3 * k + 4);
            pixels.push_back(RAMP_ALPHAS[k] << 24 | (opaque(five, 30 - five, k % 2 == 0 ? 6 : 25) & 0xFFFFFFu));
        }
    }
    return pixels;
}

TEST(DitherAlpha, MakesAsManyPixelsOfEachAlphaOpaqueAsItSaysForEveryPaletteSource) {
    TempDir dir;
    const std::vector<Pixel32> pixels = alpha_ramp_pixels();
    write_file(dir / "a.tga", make_tga(static_cast<std::uint16_t>(TILE * TILES), TILE, pixels));
    std::vector<Pixel32> colours;
    for (std::uint32_t k = 0; k < TILES; ++k) colours.push_back(pixels[k * TILE]);
    ASSERT_NO_FATAL_FAILURE(write_palette_sources(dir, colours));
    const Source sources[] = {
        {"built", {}, true},
        {"reduced to 5", {"--colors", "5"}, false},
        {"reduced, dithered", {"--colors", "6", "--dither"}, false},
        {"forced", {"-fp", "all.TPL"}, true},
        {"forced, ordered", {"-fp", "all.TPL", "--dither=ordered"}, true},
        {"shared", {"--shared", "b.tga"}, true},
    };
    // The opaque pixels of each tile of 64, by its alpha: a pixel is opaque where its Bayer
    // value is below the count. The cut shifts the ramp: at 192, alpha 128 is a quarter opaque.
    struct Cut {
        std::uint32_t cut;  // 0: not given
        std::array<int, TILES> opaque;
    };
    const Cut cuts[] = {{0, {0, 0, 8, 16, 32, 48, 64, 64}},
                        {128, {0, 0, 8, 16, 32, 48, 64, 64}},
                        {192, {0, 0, 0, 0, 16, 32, 48, 64}},
                        {64, {0, 16, 24, 32, 48, 64, 64, 64}}};
    for (const Source& source : sources) {
        for (const Cut& cut : cuts) {
            const std::uint32_t at = cut.cut == 0 ? 128 : cut.cut;
            const std::string what = std::string(source.what) + ", cut " + std::to_string(at);
            fs::remove(dir / "a.TPL");
            const Args given = cut.cut == 0 ? Args{} : Args{"--alpha-threshold", std::to_string(cut.cut)};
            const ProcessResult run =
                run_process(PALTEX_BINARY, Args{"a.tga", "--dither-alpha"} + source.args + given, {.directory = dir.path()});
            ASSERT_EQ(run.status, 0) << what << ": " << run.out << run.err;
            int partly_opaque = 0;
            for (std::uint32_t k = 1; k + 1 < TILES; ++k) partly_opaque += cut.opaque[k];
            const int partly = static_cast<int>(TILE * TILE * (TILES - 2));
            const std::string note = "paltex: a.tga: " + std::to_string(partly) +
                                     " pixels are partly transparent (alpha 1 to 254): --dither-alpha dithered them "
                                     "around " + std::to_string(at) + ", " + std::to_string(partly - partly_opaque) +
                                     " went transparent, " + std::to_string(partly_opaque) + " opaque\n";
            EXPECT_NE(run.err.find(note), std::string::npos) << what << ": " << run.err;
            const Bytes texture = read_file(dir / "a.TPL");
            const TextureView view = read_texture(texture, "a.TPL");
            ASSERT_EQ(view.header.transparency, 1) << what;
            const std::vector<unsigned> indices = indices_of(texture);
            for (std::uint32_t y = 0; y < TILE; ++y) {
                for (std::uint32_t x = 0; x < TILE * TILES; ++x) {
                    const std::size_t i = std::size_t{y} * TILE * TILES + x;
                    const bool opaque_here = bayer_at(x, y) < cut.opaque[x / TILE];
                    ASSERT_EQ(indices[i] != 0, opaque_here) << what << ", pixel " << x << "," << y;
                    if (source.own_colours && opaque_here) {
                        EXPECT_EQ(view.palette_entry(static_cast<int>(indices[i])), to_color15(0xFF000000u | pixels[i]))
                            << what << ", pixel " << x << "," << y;
                    }
                }
            }
        }
    }
}

TEST(DitherAlpha, ChangesNothingWithoutItOrWithoutPartlyTransparentPixels) {
    TempDir dir;
    write_file(dir / "a.tga", make_tga(static_cast<std::uint16_t>(TILE * TILES), TILE, alpha_ramp_pixels()));
    // Alpha 0 and 255 alone, in the same tiles.
    std::vector<Pixel32> hard = alpha_ramp_pixels();
    for (Pixel32& p : hard) p = alpha_of(p) < 128 ? p & 0xFFFFFFu : p | 0xFF000000u;
    write_file(dir / "hard.tga", make_tga(static_cast<std::uint16_t>(TILE * TILES), TILE, hard));
    for (const Args& source : {Args{}, Args{"--colors", "5", "--dither"}, Args{"--colors", "4", "--dither=ordered"}}) {
        // Without the option the ramp is cut at 128, as it always was: each tile whole.
        ASSERT_EQ(run_process(PALTEX_BINARY, Args{"-q", "a.tga"} + source, {.directory = dir.path()}).status, 0);
        const std::vector<unsigned> cut = indices_of(read_file(dir / "a.TPL"));
        for (std::size_t i = 0; i < cut.size(); ++i) {
            ASSERT_EQ(cut[i] != 0, RAMP_ALPHAS[i % (TILE * TILES) / TILE] >= 128) << i;
        }
        // The hard picture's bytes are the same with the option as without, and no note.
        ASSERT_EQ(run_process(PALTEX_BINARY, Args{"-q", "hard.tga"} + source, {.directory = dir.path()}).status, 0);
        const Bytes without = read_file(dir / "hard.TPL");
        const ProcessResult run = run_process(PALTEX_BINARY, Args{"hard.tga", "--dither-alpha"} + source, {.directory = dir.path()});
        ASSERT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(read_file(dir / "hard.TPL"), without);
    }
}

TEST(DitherAlpha, IsRefusedWithAKeptPalette) {
    TempDir dir;
    write_file(dir / "a.tga", make_tga(2, 1, {RED, CLEAR}));
    const ProcessResult run = run_process(PALTEX_BINARY, {"a.tga", "--keep-palette", "--dither-alpha"}, {.directory = dir.path()});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "paltex: --keep-palette keeps the picture's indices; --dither-alpha would change them\n"
                       "Try 'paltex --help'.\n");
}

}  // namespace
}  // namespace paltex::test
