// The C API against the programs: for the same picture and options, paltex_convert gives the
// bytes, lines and status the paltex command line gives, and paltex_render and
// paltex_describe what tpl2png shows and prints.
#include "api/paltex.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/png_pixels.hpp"
#include "support/process.hpp"
#include "support/tga_builder.hpp"

namespace paltex::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A result freed at the end of its scope.
struct Converted {
    paltex_result result{};  // before `error`, which fills it
    paltex_error error = PALTEX_OK;
    Converted(const Bytes& picture, const paltex_options& options)
        : error(paltex_convert(picture.data(), picture.size(), &options, &result)) {}
    ~Converted() { paltex_result_free(&result); }
    Bytes texture() const { return result.texture ? Bytes(result.texture, result.texture + result.texture_size) : Bytes{}; }
};

// Options for both callers: the command line's arguments and the API's fields.
struct OptionCase {
    const char* what;
    Args args;
    void (*set)(paltex_options&);
};

const OptionCase OPTION_CASES[] = {
    {"defaults", {}, [](paltex_options&) {}},
    {"quiet", {"-q"}, [](paltex_options& o) { o.quiet = 1; }},
    {"colors 16", {"--colors", "16"}, [](paltex_options& o) { o.colors = 16; }},
    {"colors 4 diffusion", {"--colors", "4", "--dither"}, [](paltex_options& o) {
         o.colors = 4;
         o.dither = PALTEX_DITHER_DIFFUSION;
     }},
    {"colors 64 ordered", {"--colors", "64", "--dither=ordered"}, [](paltex_options& o) {
         o.colors = 64;
         o.dither = PALTEX_DITHER_ORDERED;
     }},
    {"bits 8", {"--bits", "8"}, [](paltex_options& o) { o.bits = 8; }},
    {"transparent key", {"--transparent", "FF0000"}, [](paltex_options& o) {
         o.has_transparent = 1;
         o.transparent_rgb = 0xFF0000;
     }},
    {"keep palette", {"--keep-palette"}, [](paltex_options& o) { o.keep_palette = 1; }},
    {"keep palette, entry 0 transparent, bits 8", {"--keep-palette", "--zero-transparent", "--bits", "8"},
     [](paltex_options& o) {
         o.keep_palette = 1;
         o.zero_transparent = 1;
         o.bits = 8;
     }},
    {"keep palette, bits 4 asked for", {"--keep-palette", "--bits", "4"}, [](paltex_options& o) {
         o.keep_palette = 1;
         o.bits = 4;
     }},
    {"keep palette, bits 2 asked for", {"--keep-palette", "--bits", "2"}, [](paltex_options& o) {
         o.keep_palette = 1;
         o.bits = 2;
     }},
    {"keep palette, trimmed", {"--keep-palette", "--trim-palette"}, [](paltex_options& o) {
         o.keep_palette = 1;
         o.trim_palette = 1;
     }},
};

// Pictures of several kinds and sizes: few colours, transparency, too many colours.
std::vector<std::pair<std::string, Bytes>> pictures() {
    std::vector<std::pair<std::string, Bytes>> all;
    for (const char* name : {"pil_rgba.png", "pil_p.png", "im_rgba_rle.tga", "pil_l16.png", "im_mapped.tga", "art_p.gif",
                             "art_anim.gif", "im_palette.gif"}) {
        all.emplace_back(name, read_file(fs::path(PALTEX_TEST_DATA) / name));
    }
    // 300 colours: refused without --colors.
    std::vector<Pixel32> many;
    for (int i = 0; i < 300; ++i) many.push_back(opaque(i % 32, i / 32, 7));
    all.emplace_back("many.tga", make_tga(30, 10, many));
    all.emplace_back("broken.tga", Bytes{0, 0, 2, 0});
    return all;
}

TEST(Api, ConvertsAsTheCommandLineDoes) {
    TempDir dir;
    for (const auto& [name, bytes] : pictures()) {
        write_file(dir / name, bytes);
        for (const OptionCase& c : OPTION_CASES) {
            const ProcessResult run = run_process(PALTEX_BINARY, c.args + Args{name, "-o", "out.TPL"}, {.directory = dir.path()});
            paltex_options options;
            paltex_options_init(&options);
            options.name = name.c_str();
            c.set(options);
            const Converted api(bytes, options);
            const std::string where = name + ", " + c.what;
            EXPECT_EQ(api.result.messages, run.out) << where;
            EXPECT_EQ(api.result.notes, run.err) << where;
            EXPECT_EQ(api.result.status, run.status) << where;
            EXPECT_EQ(api.error, run.status == 0 ? PALTEX_OK : PALTEX_ERROR_REFUSED) << where;
            if (run.status == 0) {
                EXPECT_EQ(api.texture(), read_file(dir / "out.TPL")) << where;
                fs::remove(dir / "out.TPL");
            } else {
                EXPECT_EQ(api.result.texture, nullptr) << where;
            }
        }
    }
}

TEST(Api, TakesAForcedPaletteAsTheCommandLineDoes) {
    TempDir dir;
    // A palette of 4 colours with a transparent entry, and pictures with colours outside it.
    const Bytes palette_picture = make_tga(4, 1, {0, opaque(31, 0, 0), opaque(0, 31, 0), opaque(0, 0, 31)});
    write_file(dir / "pal.tga", palette_picture);
    ASSERT_EQ(run_process(PALTEX_BINARY, {"-q", "pal.tga"}, {.directory = dir.path()}).status, 0);
    const Bytes palette = read_file(dir / "pal.TPL");
    const Bytes one_outside = make_tga(3, 1, {opaque(31, 0, 0), opaque(30, 2, 0), 0});
    const Bytes inside = make_tga(2, 1, {opaque(0, 31, 0), opaque(0, 0, 31)});
    struct Case {
        const char* picture;
        const Bytes& bytes;
        Args args;
        int exact;
        paltex_dither dither;
    };
    const Case cases[] = {
        {"one_outside.tga", one_outside, {}, 0, PALTEX_DITHER_NONE},
        {"one_outside.tga", one_outside, {"--exact"}, 1, PALTEX_DITHER_NONE},
        {"one_outside.tga", one_outside, {"--dither"}, 0, PALTEX_DITHER_DIFFUSION},
        {"inside.tga", inside, {"--exact"}, 1, PALTEX_DITHER_NONE},
        {"broken.tga", Bytes{1, 2, 3}, {}, 0, PALTEX_DITHER_NONE},
    };
    for (const Case& c : cases) {
        write_file(dir / c.picture, c.bytes);
        const ProcessResult run = run_process(
            PALTEX_BINARY, Args{c.picture, "-fp", "pal.TPL", "-o", "out.TPL"} + c.args, {.directory = dir.path()});
        paltex_options options;
        paltex_options_init(&options);
        options.name = c.picture;
        options.palette = palette.data();
        options.palette_size = palette.size();
        options.palette_name = "pal.TPL";
        options.exact = c.exact;
        options.dither = c.dither;
        const Converted api(c.bytes, options);
        const std::string where = std::string(c.picture) + (c.exact ? " exact" : "") + (c.dither ? " dither" : "");
        EXPECT_EQ(api.result.messages, run.out) << where;
        EXPECT_EQ(api.result.notes, run.err) << where;
        EXPECT_EQ(api.result.status, run.status) << where;
        if (run.status == 0) {
            EXPECT_EQ(api.texture(), read_file(dir / "out.TPL")) << where;
        }
        fs::remove(dir / "out.TPL");
    }
    // A broken palette is named in the message, after the picture has been read.
    paltex_options options;
    paltex_options_init(&options);
    const Bytes not_a_texture{7, 7, 7};
    options.palette = not_a_texture.data();
    options.palette_size = not_a_texture.size();
    options.palette_name = "bad.TPL";
    const Converted api(inside, options);
    EXPECT_EQ(api.error, PALTEX_ERROR_REFUSED);
    EXPECT_EQ(std::string(api.result.messages),
              "Force Palette mode activated\nError : bad.TPL is too short for a texture file (3 bytes, the header has 8)\n");
}

TEST(Api, TakesAPaletteFileOfAnArtToolAsTheCommandLineDoes) {
    TempDir dir;
    const std::string gpl = "GIMP Palette\nName: three\n#\n255 0 255\tkey\n250 200 160\n16 16 16\n";
    const std::string hex = "ff00ff\nfac8a0\n#101010\n";
    const std::string broken = "GIMP Palette\n1 2\n";
    const Bytes picture = make_tga(3, 1, {0, opaque(31, 25, 20), opaque(2, 2, 2)});
    write_file(dir / "pic.tga", picture);
    for (const std::string& text : {gpl, hex, broken}) {
        const Bytes palette(text.begin(), text.end());
        write_file(dir / "pal.gpl", palette);
        for (const int zero : {0, 1}) {
            const ProcessResult run =
                run_process(PALTEX_BINARY, Args{"pic.tga", "-fp", "pal.gpl", "-o", "out.TPL"} +
                                               (zero ? Args{"--zero-transparent"} : Args{}),
                            {.directory = dir.path()});
            paltex_options options;
            paltex_options_init(&options);
            options.name = "pic.tga";
            options.palette = palette.data();
            options.palette_size = palette.size();
            options.palette_name = "pal.gpl";
            options.zero_transparent = zero;
            const Converted api(picture, options);
            EXPECT_EQ(api.result.messages, run.out) << text;
            EXPECT_EQ(api.result.notes, run.err) << text;
            EXPECT_EQ(api.result.status, run.status) << text;
            if (run.status == 0) {
                EXPECT_EQ(api.texture(), read_file(dir / "out.TPL")) << text;
            }
            fs::remove(dir / "out.TPL");
        }
    }
}

TEST(Api, RefusesOptionsAsTheCommandLineDoesWithNothingRead) {
    struct Case {
        Args args;
        void (*set)(paltex_options&);
    };
    static const Bytes palette(42, 0);
    const Case cases[] = {
        {{"--exact"}, [](paltex_options& o) { o.exact = 1; }},
        {{"--dither"}, [](paltex_options& o) { o.dither = PALTEX_DITHER_DIFFUSION; }},
        {{"--colors", "1"}, [](paltex_options& o) { o.colors = 1; }},
        {{"--colors", "257"}, [](paltex_options& o) { o.colors = 257; }},
        {{"--bits", "3"}, [](paltex_options& o) { o.bits = 3; }},
        {{"-fp", "pal.TPL", "--colors", "16"}, [](paltex_options& o) {
             o.palette = palette.data();
             o.palette_size = palette.size();
             o.colors = 16;
         }},
        {{"--keep-palette", "-fp", "pal.TPL"}, [](paltex_options& o) {
             o.keep_palette = 1;
             o.palette = palette.data();
             o.palette_size = palette.size();
         }},
        {{"--keep-palette", "--colors", "16"}, [](paltex_options& o) {
             o.keep_palette = 1;
             o.colors = 16;
         }},
        {{"--zero-transparent"}, [](paltex_options& o) { o.zero_transparent = 1; }},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const ProcessResult run = run_process(PALTEX_BINARY, c.args + Args{"missing.tga"}, {.directory = dir.path()});
        paltex_options options;
        paltex_options_init(&options);
        c.set(options);
        const Converted api(Bytes{}, options);  // no picture at all: the options are refused first
        EXPECT_EQ(api.error, PALTEX_ERROR_BAD_OPTIONS) << run.err;
        EXPECT_EQ(api.result.status, 2) << run.err;
        EXPECT_EQ(api.result.notes, run.err);
        EXPECT_EQ(api.result.messages, run.out);
    }
}

TEST(Api, RendersAndDescribesAsTpl2pngDoes) {
    TempDir dir;
    // Transparent, opaque and a colour whose channels widen differently, 3 x 2.
    const Bytes picture = make_tga(3, 2, {0, opaque(16, 0, 31), opaque(1, 2, 3), opaque(31, 31, 0), 0, opaque(16, 0, 31)});
    write_file(dir / "p.tga", picture);
    ASSERT_EQ(run_process(PALTEX_BINARY, {"-q", "p.tga"}, {.directory = dir.path()}).status, 0);
    const Bytes texture = read_file(dir / "p.TPL");
    ASSERT_EQ(run_process(TPL2PNG_BINARY, {"p.TPL"}, {.directory = dir.path()}).status, 0);
    const ProcessResult info = run_process(TPL2PNG_BINARY, {"--info", "--json", "p.TPL"}, {.directory = dir.path()});

    const Bytes shown = read_rgba_png(read_file(dir / "p.png")).rgba;

    paltex_image rendered{};
    ASSERT_EQ(paltex_render(texture.data(), texture.size(), "p.TPL", &rendered), PALTEX_OK);
    EXPECT_EQ(rendered.width, 3u);
    EXPECT_EQ(rendered.height, 2u);
    EXPECT_EQ(Bytes(rendered.rgba, rendered.rgba + 4 * 6), shown);
    paltex_image_free(&rendered);

    char* json = nullptr;
    char* message = nullptr;
    ASSERT_EQ(paltex_describe(texture.data(), texture.size(), "p.TPL", &json, &message), PALTEX_OK);
    EXPECT_EQ(std::string(json), info.out);
    EXPECT_EQ(message, nullptr);
    paltex_free(json);

    // A texture cut short: refused with the reader's message, by both.
    const Bytes cut(texture.begin(), texture.begin() + 10);
    ASSERT_EQ(paltex_describe(cut.data(), cut.size(), "cut.TPL", &json, &message), PALTEX_ERROR_REFUSED);
    EXPECT_EQ(json, nullptr);
    EXPECT_EQ(std::string(message).rfind("Error : cut.TPL is truncated", 0), 0u) << message;
    paltex_free(message);
    ASSERT_EQ(paltex_render(cut.data(), cut.size(), "cut.TPL", &rendered), PALTEX_ERROR_REFUSED);
    EXPECT_EQ(rendered.rgba, nullptr);
    EXPECT_NE(rendered.message, nullptr);
    paltex_image_free(&rendered);
}

TEST(Api, ConvertsOnSeveralThreadsAtOnceWithTheBytesOfOne) {
    // Large enough for the conversions' own parts, reduced and dithered.
    std::vector<Pixel32> pixels;
    for (std::uint32_t i = 0; i < 1024 * 1024; ++i) pixels.push_back(opaque(i % 32, (i / 32) % 32, (i / 1024) % 32));
    const Bytes picture = make_tga(1024, 1024, pixels);
    paltex_options options;
    paltex_options_init(&options);
    options.colors = 64;
    options.dither = PALTEX_DITHER_DIFFUSION;
    const Converted alone(picture, options);
    ASSERT_EQ(alone.error, PALTEX_OK);
    std::vector<Bytes> textures(4);
    std::vector<std::thread> threads;
    for (Bytes& texture : textures) {
        threads.emplace_back([&] { texture = Converted(picture, options).texture(); });
    }
    for (std::thread& thread : threads) thread.join();
    for (const Bytes& texture : textures) EXPECT_EQ(texture, alone.texture());
}

TEST(Api, SaysWhatItIs) {
    EXPECT_STREQ(paltex_version(), PALTEX_VERSION);
    EXPECT_EQ(paltex_convert(nullptr, 1, nullptr, nullptr), PALTEX_ERROR_NULL);
    paltex_result result;
    EXPECT_EQ(paltex_convert(nullptr, 1, nullptr, &result), PALTEX_ERROR_NULL);
    EXPECT_EQ(result.messages, nullptr);
    for (const paltex_error error : {PALTEX_OK, PALTEX_ERROR_REFUSED, PALTEX_ERROR_BAD_OPTIONS, PALTEX_ERROR_NO_MEMORY,
                                     PALTEX_ERROR_NULL}) {
        EXPECT_GT(std::string(paltex_error_message(error)).size(), 3u);
    }
}

}  // namespace
}  // namespace paltex::test
