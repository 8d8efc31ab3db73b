// --frames: every frame of a GIF its own texture, NAME_0.TPL, NAME_1.TPL, ..., composed on the
// screen as a viewer shows it, all of them with one palette: the GIF's own with --keep-palette,
// else one built or reduced over every frame. And the names of the frames' textures.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/run_names.hpp"
#include "convert/texture_files.hpp"
#include "convert/texture_revision.hpp"
#include "digest/sha256.hpp"
#include "image/gif_decoder.hpp"
#include "image/gif_reader.hpp"
#include "support/texture_contents.hpp"
#include "support/build_promises.hpp"
#include "support/gif_builder.hpp"
#include "support/indexed_fixtures.hpp"
#include "support/process.hpp"
#include "support/tga_builder.hpp"
#include "texture/texture_file.hpp"

namespace paltex::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const fs::path DATA = PALTEX_TEST_DATA;

// The frames of art_anim.gif as a viewer shows them, from what make_fixtures.sh gave Pillow: the
// picture Pillow reads as its first frame (indexed_pictures.txt), then with pixel (0, 0) of
// entry 5, then with pixel (1, 1) of entry 6 instead. Pillow writes each frame after the first
// as the rectangle that changed, of disposal 0 and transparent entry 0 as the first; pixel
// (0, 0) of the picture is entry 0, so the third frame leaves the second's entry 5 there.
struct AnimFrames {
    IndexedFixture first;
    std::vector<std::vector<unsigned>> indices;
};

AnimFrames anim_frames() {
    AnimFrames anim;
    for (const IndexedFixture& fixture : indexed_fixtures(DATA / "indexed_pictures.txt")) {
        if (fixture.name == "art_anim.gif") anim.first = fixture;
    }
    std::vector<unsigned> second = anim.first.indices, third = anim.first.indices;
    second.at(0) = 5;
    EXPECT_EQ(third.at(0), 0u);
    third.at(0) = 5;
    third.at(anim.first.width + 1) = 6;
    anim.indices = {anim.first.indices, second, third};
    return anim;
}

TEST(Frames, KeepPaletteWritesEveryFrameOfAPillowGifWithItsPaletteAndIndices) {
    const AnimFrames anim = anim_frames();
    ASSERT_EQ(anim.first.transparent, 0);
    TempDir dir;
    fs::copy_file(DATA / "art_anim.gif", dir / "art_anim.gif");
    const ProcessResult run = run_process(PALTEX_BINARY, {"--frames", "--keep-palette", "art_anim.gif"},
                                          {.directory = dir.path()});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"art_anim.gif", "art_anim_0.TPL", "art_anim_1.TPL", "art_anim_2.TPL"}));
    std::string lines;
    for (int k = 0; k < 3; ++k) lines += "art_anim.gif[" + std::to_string(k) + "]: Number of colors : 16\n";
    EXPECT_EQ(run.out, lines);
    for (std::size_t k = 0; k < 3; ++k) {
        const Bytes texture = read_file(dir / ("art_anim_" + std::to_string(k) + ".TPL"));
        const TextureView view = read_texture(texture, "frame");
        EXPECT_EQ(view.header.transparency, 1) << k;
        EXPECT_EQ(indices_of(view), anim.indices[k]) << k;
        const std::vector<Color15> words = palette_of(view);
        ASSERT_GE(words.size(), anim.first.entries.size());
        EXPECT_EQ(std::vector<Color15>(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(anim.first.entries.size())),
                  anim.first.entries)
            << k;
    }
    // The first frame's texture is the one paltex --keep-palette writes of the GIF.
    const ProcessResult first = run_process(PALTEX_BINARY, {"--keep-palette", "art_anim.gif"}, {.directory = dir.path()});
    ASSERT_EQ(first.status, 0);
    EXPECT_EQ(read_file(dir / "art_anim_0.TPL"), read_file(dir / "art_anim.TPL"));
}

// Built, reduced or forced: one palette in every frame's texture, each pixel the colour the
// frame shows there.
TEST(Frames, EveryFrameSharesOnePaletteAndShowsItsOwnColours) {
    const AnimFrames anim = anim_frames();
    const std::vector<Args> option_sets = {{}, {"--colors", "8"}, {"--colors", "4", "--dither"}, {"-fp", "art_p.png"}};
    for (const Args& options : option_sets) {
        TempDir dir;
        fs::copy_file(DATA / "art_anim.gif", dir / "art_anim.gif");
        fs::copy_file(DATA / "art_p.png", dir / "art_p.png");
        fs::create_directory(dir / "out");
        const ProcessResult run =
            run_process(PALTEX_BINARY, Args{"--frames", "-d", "out", "art_anim.gif"} + options, {.directory = dir.path()});
        const std::string what = options.empty() ? "built" : options[0] + " " + options[1];
        ASSERT_EQ(run.status, 0) << what << run.out;
        std::vector<Color15> first_palette;
        for (std::size_t k = 0; k < 3; ++k) {
            const Bytes texture = read_file(dir / "out" / ("art_anim_" + std::to_string(k) + ".TPL"));
            const TextureView view = read_texture(texture, "frame");
            const std::vector<Color15> words = palette_of(view);
            if (k == 0) first_palette = words;
            EXPECT_EQ(words, first_palette) << what << " frame " << k;
            if (!options.empty()) continue;
            // Built: every pixel keeps its colour exactly.
            const std::vector<unsigned> indices = indices_of(view);
            for (std::size_t p = 0; p < indices.size(); ++p) {
                const unsigned entry = anim.indices[k][p];
                if (static_cast<int>(entry) == anim.first.transparent) {
                    EXPECT_EQ(indices[p], 0u) << "frame " << k << " pixel " << p;
                } else {
                    EXPECT_EQ(words.at(indices[p]), anim.first.entries.at(entry)) << "frame " << k << " pixel " << p;
                }
            }
        }
        EXPECT_FALSE(fs::exists(dir / "out" / "art_anim_3.TPL")) << what;
    }
}

// Pinned colours are the first entries, behind the transparent one, of the palette every frame
// gets, in their order, whether the frames hold them or not.
TEST(Frames, PinnedColoursLeadTheOnePaletteOfEveryFrame) {
    const std::vector<std::uint32_t> pins = {0xFF00FF, 0x102030, 0x000000};
    TempDir dir;
    fs::copy_file(DATA / "art_anim.gif", dir / "art_anim.gif");
    fs::create_directory(dir / "out");
    const ProcessResult run = run_process(
        PALTEX_BINARY, {"--frames", "--colors", "8", "--pin", "#FF00FF,#102030,#000000", "-d", "out", "art_anim.gif"},
        {.directory = dir.path()});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    for (std::size_t k = 0; k < 3; ++k) {
        const Bytes texture = read_file(dir / "out" / ("art_anim_" + std::to_string(k) + ".TPL"));
        const TextureView view = read_texture(texture, "frame");
        const std::vector<Color15> words = palette_of(view);
        const std::size_t first = view.header.transparency != 0 ? 1 : 0;  // behind the transparent entry
        ASSERT_GE(words.size(), first + pins.size()) << "frame " << k;
        for (std::size_t j = 0; j < pins.size(); ++j) {
            EXPECT_EQ(words[first + j], to_color15(0xFF000000u | pins[j])) << "frame " << k << " pin " << j;
        }
    }
}

// A picture that is not a GIF is its one frame, NAME_0.TPL: every name --frames writes is numbered.
TEST(Frames, APictureOfOneFrameIsWrittenAsFrameZero) {
    struct Case {
        Args place, palette;
        std::string written;
    };
    const Case cases[] = {
        {{}, {}, "art_p_0.TPL"},
        {{"-o", "sub/hero.TPL"}, {}, "sub/hero_0.TPL"},
        {{"-d", "sub"}, {}, "sub/art_p_0.TPL"},
        {{}, {"--keep-palette"}, "art_p_0.TPL"},
        {{}, {"-fp", "art_p.png"}, "art_p_0.TPL"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        fs::copy_file(DATA / "art_p.png", dir / "art_p.png");
        fs::create_directory(dir / "sub");
        const ProcessResult frames =
            run_process(PALTEX_BINARY, Args{"--frames"} + c.place + c.palette + Args{"art_p.png"}, {.directory = dir.path()});
        ASSERT_EQ(frames.status, 0) << c.written << frames.out;
        EXPECT_EQ(frames.out.substr(0, frames.out.find(':') + 1), c.palette.empty() || c.palette[0] != "-fp"
                                                                        ? "art_p.png[0]:"
                                                                        : "Force Palette mode activated\nart_p.png[0]:");
        const ProcessResult one =
            run_process(PALTEX_BINARY, Args{"-o", "plain.TPL"} + c.palette + Args{"art_p.png"}, {.directory = dir.path()});
        ASSERT_EQ(one.status, 0);
        EXPECT_EQ(read_file(dir / c.written), read_file(dir / "plain.TPL")) << c.written;
    }
}

TEST(Frames, KeepPaletteRefusesFramesOfDifferentPalettes) {
    const std::vector<GifRgb> one = {{255, 0, 0}, {0, 255, 0}}, other = {{0, 0, 255}, {0, 255, 0}};
    struct Case {
        const char* what;
        GifParts parts;
        std::string message;  // empty: converted
    };
    const Case cases[] = {
        {"global table", {.width = 2, .height = 1, .global_table = one,
                          .frames = {{.width = 2, .height = 1, .indices = {0, 1}}, {.width = 1, .height = 1, .indices = {1}}}},
         ""},
        {"local tables that agree", {.width = 2, .height = 1, .global_table = other,
                                     .frames = {{.width = 2, .height = 1, .indices = {0, 1}, .local_table = one},
                                                {.width = 1, .height = 1, .indices = {1}, .local_table = one}}},
         ""},
        {"local tables that differ", {.width = 2, .height = 1, .global_table = one,
                                      .frames = {{.width = 2, .height = 1, .indices = {0, 1}},
                                                 {.width = 1, .height = 1, .indices = {1}, .local_table = other}}},
         "Error : g.gif: frame 1 has a colour table unlike frame 0's; --keep-palette --frames keeps one palette for "
         "every frame: convert without --keep-palette\n"},
        {"transparent entries that differ",
         {.width = 2, .height = 1, .global_table = one,
          .frames = {{.width = 2, .height = 1, .indices = {0, 1}, .transparent = 0},
                     {.width = 1, .height = 1, .indices = {1}, .transparent = 1}}},
         "Error : g.gif: frame 1 has another transparent entry than frame 0; --keep-palette --frames keeps one "
         "palette for every frame: convert without --keep-palette\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir / "g.gif", encode_gif_of(c.parts));
        const ProcessResult kept = run_process(PALTEX_BINARY, {"--frames", "--keep-palette", "g.gif"}, {.directory = dir.path()});
        if (c.message.empty()) {
            EXPECT_EQ(kept.status, 0) << c.what << kept.out;
            EXPECT_TRUE(fs::exists(dir / "g_1.TPL")) << c.what;
        } else {
            // Frame 0 was converted before frame 1 was met; no texture is written.
            EXPECT_EQ(kept.status, 1) << c.what;
            EXPECT_EQ(kept.out, "g.gif[0]: Number of colors : 2\n" + c.message) << c.what;
            EXPECT_FALSE(fs::exists(dir / "g_0.TPL")) << c.what;
        }
        // Without --keep-palette, a palette is built over the frames whatever their tables.
        const ProcessResult built = run_process(PALTEX_BINARY, {"--frames", "g.gif"}, {.directory = dir.path()});
        EXPECT_EQ(built.status, 0) << c.what;
        EXPECT_TRUE(fs::exists(dir / "g_1.TPL")) << c.what;
    }
}

// The frames in indices of their one palette show what gif::compose_frames shows, for every
// disposal, a frame that leaves pixels as they were, and a screen larger than the first frame.
TEST(Frames, KeptIndicesShowWhatTheComposedFramesShow) {
    const std::vector<GifRgb> table = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    for (std::uint8_t first = 0; first <= 3; ++first) {
        for (std::uint8_t second = 0; second <= 3; ++second) {
            const Bytes file = encode_gif_of(
                {.width = 3, .height = 2, .global_table = table,
                 .frames = {{.width = 3, .height = 1, .indices = {1, 1, 2}, .transparent = 0, .disposal = first},
                            {.left = 1, .top = 0, .width = 2, .height = 2, .indices = {3, 0, 2, 1}, .transparent = 0,
                             .disposal = second},
                            {.left = 0, .top = 1, .width = 2, .height = 1, .indices = {0, 3}, .transparent = 0}}});
            std::vector<std::vector<Pixel32>> shown, kept;
            auto words = [](const Picture& picture) {
                std::vector<Pixel32> pixels;
                for (std::uint32_t y = 0; y < picture.height(); ++y) {
                    for (std::uint32_t x = 0; x < picture.width(); ++x) {
                        const Pixel32 p = picture.pixel(x, y);
                        pixels.push_back(is_transparent(p) ? 0 : p);
                    }
                }
                return pixels;
            };
            gif::compose_frames(file, "g.gif", [&](std::size_t, const gif::FrameHeader&, const Picture& screen) {
                shown.push_back(words(screen));
                return true;
            });
            const std::size_t frames = read_gif_frames(file, "g.gif", true, [&](std::size_t number, PictureRead& frame) {
                EXPECT_EQ(number, kept.size());
                ASSERT_TRUE(frame.indexed);
                kept.push_back(words(frame.picture));
                EXPECT_EQ(words(picture_of_indices(*frame.indexed, 3, 2)), kept.back());
            });
            EXPECT_EQ(frames, 3u);
            EXPECT_EQ(kept, shown) << "disposals " << int{first} << ", " << int{second};
            EXPECT_EQ(count_gif_frames(file, "g.gif"), 3u);
        }
    }
}

TEST(Frames, AFrameTextureIsNumberedBeforeTheExtension) {
    const std::pair<std::string, std::string> cases[] = {
        {"hero.TPL", "hero_2.TPL"},
        {"art/hero.TPL", "art/hero_2.TPL"},
        {"art.v2/hero", "art.v2/hero_2"},
        {"a.b\\hero", "a.b\\hero_2"},
        {"hero.big.TPL", "hero.big_2.TPL"},
    };
    for (const auto& [texture, frame] : cases) EXPECT_EQ(frame_output_name(texture, 2), frame) << texture;
}

TEST(Frames, OptionsThatTakeOneTextureAPictureAreUsageErrors) {
    const std::pair<Args, std::string> cases[] = {
        {{"-o", "-"}, "--frames writes a texture a frame; -o - writes one"},
        {{"--sort", "luma"}, "--frames gives every frame one palette; --sort and --update-palette shape one picture's own"},
        {{"--update-palette", "old.TPL"},
         "--frames gives every frame one palette; --sort and --update-palette shape one picture's own"},
        // Of two rules broken, the one of where the textures go is named before the palette's;
        // the palette's is named with --json and --check too.
        {{"--sort", "hue", "-o", "-"}, "--frames writes a texture a frame; -o - writes one"},
        {{"--json", "--sort", "word"},
         "--frames gives every frame one palette; --sort and --update-palette shape one picture's own"},
        {{"--sort", "luma", "--check"},
         "--frames gives every frame one palette; --sort and --update-palette shape one picture's own"},
        {{"--sort", "luma", "--exact"}, "--exact needs -fp"},
        {{"--sort", "luma", "--keep-palette"},
         "--sort orders a palette built or reduced for the picture; -fp, --shared and --keep-palette give it"},
    };
    for (const auto& [options, message] : cases) {
        TempDir dir;
        const ProcessResult result =
            run_process(PALTEX_BINARY, Args{"--frames"} + options + Args{"art.gif"}, {.directory = dir.path()});
        EXPECT_EQ(result.status, 2) << message;
        EXPECT_EQ(result.err, "paltex: " + message + "\nTry 'paltex --help'.\n");
        EXPECT_TRUE(dir.names().empty());
    }
}

// --json, --depfile, --manifest and --check with --frames: a record of every frame's texture,
// as of every picture's without --frames. The textures and lines they speak of are those of a
// plain --frames run of the same pictures.
TEST(Frames, BuildFarmOptionsRecordEveryFrame) {
    TempDir dir;
    fs::copy_file(DATA / "art_anim.gif", dir / "art_anim.gif");
    write_file(dir / "still.tga", make_tga(3, 1, {RED, GREEN, BLUE}));
    fs::create_directory(dir / "made");
    const Args pictures = {"art_anim.gif", "still.tga"};
    const ProcessResult made = run_process(PALTEX_BINARY, Args{"--frames", "-d", "made"} + pictures, {.directory = dir.path()});
    ASSERT_EQ(made.status, 0) << made.out;
    ASSERT_EQ(names_in(dir / "made"),
              (std::vector<std::string>{"art_anim_0.TPL", "art_anim_1.TPL", "art_anim_2.TPL", "still_0.TPL"}));
    // Of each frame: its name in the lines, its texture, its line of that run.
    struct Frame {
        std::string name, texture, line, digest, layout;
    };
    std::vector<Frame> frames;
    std::size_t start = 0;
    for (const std::string& texture : names_in(dir / "made")) {
        const std::size_t end = made.out.find('\n', start);
        const std::string line = made.out.substr(start, end - start);
        start = end + 1;
        const Bytes bytes = read_file(dir / "made" / texture);
        const MadeLayout layout = layout_of_made(bytes);
        const std::string picture = texture.starts_with("still") ? "still.tga" : "art_anim.gif";
        const std::string name = picture + "[" + texture.substr(texture.size() - 5, 1) + "]";
        EXPECT_EQ(line.substr(0, name.size() + 2), name + ": ");
        frames.push_back({name, "out/" + texture, line,
                          hex_of(sha256(bytes)),
                          "\"colours\": " + line.substr(line.rfind(' ') + 1) + ", \"format\": " +
                              std::to_string(layout.format_code) + ", \"bits_per_index\": " +
                              std::to_string(layout.bits_per_index)});
    }
    ASSERT_EQ(start, made.out.size());
    auto each_frame = [&](auto&& text_of) {
        std::string text;
        for (const Frame& frame : frames) text += text_of(frame);
        return text;
    };
    auto digest_of = [&](const std::string& name) { return hex_of(sha256(read_file(dir / name))); };
    const std::string json = each_frame([](const Frame& f) {
        // The frame's lines without its name before them, as a picture's are without its name.
        return "{\"picture\": \"" + f.name + "\", \"texture\": \"" + f.texture + "\", \"status\": 0, \"messages\": [\"" +
               f.line.substr(f.name.size() + 2) + "\"], \"notes\": [], " + f.layout + ", \"sha256\": \"" + f.digest + "\"}\n";
    });
    const std::string manifest =
        "{\n  \"paltex\": \"" PALTEX_VERSION "\",\n  \"texture_bytes_revision\": " + std::to_string(TEXTURE_BYTES_REVISION) +
        ",\n  \"options\": [\"--frames\"],\n  \"pictures\": [\n    {\"name\": \"art_anim.gif\", \"sha256\": \"" +
        digest_of("art_anim.gif") + "\"},\n    {\"name\": \"still.tga\", \"sha256\": \"" + digest_of("still.tga") +
        "\"}\n  ],\n  \"palette\": null,\n  \"textures\": [\n" + each_frame([&](const Frame& f) {
            return std::string(f.name == "art_anim.gif[0]" ? "" : ",\n") + "    {\"name\": \"" + f.texture +
                   "\", \"sha256\": \"" + f.digest + "\"}";
        }) + "\n  ]\n}\n";
    // The palette is made over every frame of every picture, so each texture depends on them all.
    const std::string depfile =
        each_frame([](const Frame& f) { return f.texture + ": art_anim.gif still.tga\n"; });
    // Each frame's texture is compared with the one there: out/ holds the textures made, one
    // changed and one gone.
    const std::string checked = "out/art_anim_1.TPL differs: 0 pixels, 0 palette entries\nout/still_0.TPL is missing\n";
    const struct {
        Args options;
        std::string record;  // the file the record is in; "" for standard output
        std::string expected;
        int status;
    } cases[] = {
        {{"--json"}, "", json, 0},
        {{"-q", "--manifest", "m.json"}, "m.json", manifest, 0},
        {{"-q", "--depfile", "d.d"}, "d.d", depfile, 0},
        // A palette file gives the palette: each texture depends on its picture and on it.
        {{"-q", "--depfile", "d.d", "-fp", "made/still_0.TPL"},
         "d.d",
         each_frame([](const Frame& f) {
             return f.texture + ": " + f.name.substr(0, f.name.find('[')) + " made/still_0.TPL\n";
         }),
         0},
        {{"--check"}, "", checked, 1},
    };
    for (const auto& c : cases) {
        const bool check = c.options.front() == "--check";
        fs::remove_all(dir / "out");
        fs::create_directory(dir / "out");
        if (check) {
            for (const std::string& texture : names_in(dir / "made")) fs::copy_file(dir / "made" / texture, dir / "out" / texture);
            Bytes longer = read_file(dir / "out/art_anim_1.TPL");
            longer.push_back(0);
            write_file(dir / "out/art_anim_1.TPL", longer);
            fs::remove(dir / "out/still_0.TPL");
        }
        const std::vector<std::string> before = names_in(dir / "out");
        const ProcessResult run =
            run_process(PALTEX_BINARY, Args{"--frames", "-d", "out"} + c.options + pictures, {.directory = dir.path()});
        EXPECT_EQ(run.status, c.status) << c.options.front() << "\n" << run.out << run.err;
        const Bytes record = c.record.empty() ? Bytes{} : read_file(dir / c.record);
        EXPECT_EQ(c.record.empty() ? run.out : std::string(record.begin(), record.end()), c.expected) << c.options.front();
        if (check) {
            EXPECT_EQ(names_in(dir / "out"), before) << "--check writes nothing";
        } else if (std::find(c.options.begin(), c.options.end(), "-fp") == c.options.end()) {
            // The textures written are those of the plain run.
            EXPECT_EQ(names_in(dir / "out"), names_in(dir / "made")) << c.options.front();
            for (const Frame& frame : frames) EXPECT_EQ(digest_of(frame.texture), frame.digest) << frame.texture;
        }
    }
}

// --frames --json of a picture that fails before any frame: one object of the picture itself,
// without a texture, its frames' names not known.
TEST(Frames, JsonGivesAPictureThatFailsAsAWholeItsOwnObject) {
    TempDir dir;
    write_file(dir / "noext", make_tga(2, 1, {RED, GREEN}));
    const std::pair<std::string, std::string> cases[] = {
        {"gone.gif", "cannot open gone.gif for reading"},
        {"noext", "cannot find extension in input name"},
    };
    for (const auto& [picture, message] : cases) {
        const ProcessResult run = run_process(PALTEX_BINARY, {"--frames", "--json", picture}, {.directory = dir.path()});
        EXPECT_EQ(run.status, 1) << picture;
        EXPECT_EQ(run.out, "{\"picture\": \"" + picture + "\", \"texture\": null, \"status\": 1, \"messages\": [\"" +
                               message + "\"], \"notes\": [], \"colours\": null, \"format\": null, "
                               "\"bits_per_index\": null, \"sha256\": null}\n");
        EXPECT_EQ(run.err, message + "\n");
    }
}

// Frames of two GIFs that would write one texture are refused before any is read.
TEST(Frames, FramesThatWouldWriteOneTextureAreRefused) {
    TempDir dir;
    fs::copy_file(DATA / "art_anim.gif", dir / "art_anim.gif");
    fs::create_directory(dir / "a");
    fs::copy_file(DATA / "art_anim.gif", dir / "a" / "art_anim.gif");
    fs::create_directory(dir / "out");
    const ProcessResult run =
        run_process(PALTEX_BINARY, {"--frames", "-d", "out", "art_anim.gif", "a/art_anim.gif"}, {.directory = dir.path()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1),
              "Error : art_anim.gif and a/art_anim.gif would both write the texture out/art_anim_0.TPL\n");
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

}  // namespace
}  // namespace paltex::test
