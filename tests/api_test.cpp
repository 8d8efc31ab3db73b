// The C API against the programs: for the same picture and options, paltex_convert gives the
// bytes, lines and status the paltex command line gives, and paltex_render and
// paltex_describe what tpl2png shows and prints.
#include "api/paltex.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <pthread.h>
#endif

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/gif_builder.hpp"
#include "support/png_builder.hpp"
#include "support/png_pixels.hpp"
#include "support/process.hpp"
#include "support/tga_builder.hpp"

namespace paltex::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A result freed at the end of its scope.
struct Converted {
    // Members are initialised in the order they are declared, not in the order of the initialiser
    // list. Were `error` first, paltex_convert would fill `result` and the `{}` here would then
    // wipe it, losing the texture and the lines before a test could look at them.
    paltex_result result{};  // before `error`, which fills it
    paltex_error error = PALTEX_OK;
    Converted(const Bytes& picture, const paltex_options& options)
        : error(paltex_convert(picture.data(), picture.size(), &options, &result)) {}
    // The destructor frees whatever the call left in `result`, refused or not, so a test can stop
    // at a failed ASSERT without a leak. Two copies of a Converted would free the same pointers,
    // so each is built where it is used and passed on by reference.
    ~Converted() { paltex_result_free(&result); }
    // Copies the bytes out, so that they outlive the result. A refused picture has a null texture,
    // which becomes an empty vector rather than a range built on a null pointer.
    Bytes texture() const { return result.texture ? Bytes(result.texture, result.texture + result.texture_size) : Bytes{}; }
};

// Options for both callers: the command line's arguments and the API's fields.
struct OptionCase {
    // Names the row in failure messages; no test branches on it.
    const char* what;
    // The arguments as they stand in front of the picture's name: the tests append the name and
    // the output to them with +.
    Args args;
    // A plain function pointer, so a lambda given here can capture nothing. Whatever it points an
    // option at must therefore have static storage, as PINS has; a palette held in a local of a
    // test has to be set by the test itself.
    void (*set)(paltex_options&);
};

// Colours to pin, as the C API takes them and as the command line lists them.
const std::uint32_t PINS[] = {0x000000, 0xFF00FF, 0x123456};

// Each row says the same thing twice, once as arguments and once as fields, and a row that sets
// one side alone compares two different conversions. The files, the RGBA rows and the small-stack
// test all walk this table. The first two take any failing status to be a refusal of the picture,
// so a combination the command line rejects as a usage error (status 2) does not belong here;
// those rows are in RefusesOptionsAsTheCommandLineDoesWithNothingRead.
const OptionCase OPTION_CASES[] = {
    {"defaults", {}, [](paltex_options&) {}},
    {"quiet", {"-q"}, [](paltex_options& o) { o.quiet = 1; }},
    {"colors 16", {"--colors", "16"}, [](paltex_options& o) { o.colors = 16; }},
    {"colors 4 diffusion", {"--colors", "4", "--dither"}, [](paltex_options& o) {
         // Dithering goes with a colour count or a forced palette: --dither alone is refused as a
         // bad option, so the count is set along with it.
         o.colors = 4;
         o.dither = PALTEX_DITHER_DIFFUSION;
     }},
    {"colors 64 ordered", {"--colors", "64", "--dither=ordered"}, [](paltex_options& o) {
         o.colors = 64;
         o.dither = PALTEX_DITHER_ORDERED;
     }},
    {"bits 8", {"--bits", "8"}, [](paltex_options& o) { o.bits = 8; }},
    {"transparent key", {"--transparent", "FF0000"}, [](paltex_options& o) {
         // The flag is separate from the colour because every 24-bit value is a possible key,
         // black included: the frames test below uses 0x000000 as one.
         o.has_transparent = 1;
         o.transparent_rgb = 0xFF0000;
     }},
    {"keep palette", {"--keep-palette"}, [](paltex_options& o) { o.keep_palette = 1; }},
    {"keep palette, entry 0 transparent, bits 8", {"--keep-palette", "--zero-transparent", "--bits", "8"},
     [](paltex_options& o) {
         // Without --keep-palette or a palette given from outside, --zero-transparent is a bad
         // option, so this row sets both fields.
         o.keep_palette = 1;
         o.zero_transparent = 1;
         o.bits = 8;
     }},
    {"keep palette, bits 4 asked for", {"--keep-palette", "--bits", "4"}, [](paltex_options& o) {
         o.keep_palette = 1;
         o.bits = 4;
     }},
    {"keep palette, bits 2 asked for", {"--keep-palette", "--bits", "2"}, [](paltex_options& o) {
         // Two-bit indices can name 4 entries, so a picture that brings five or more is refused
         // here, while a smaller palette converts. Both outcomes are wanted: the test asks for
         // agreement with the command line, not for success.
         o.keep_palette = 1;
         o.bits = 2;
     }},
    {"keep palette, trimmed", {"--keep-palette", "--trim-palette"}, [](paltex_options& o) {
         o.keep_palette = 1;
         o.trim_palette = 1;
     }},
    {"alpha threshold 200", {"--alpha-threshold", "200"}, [](paltex_options& o) { o.alpha_threshold = 200; }},
    {"colors 16, alpha threshold 1", {"--colors", "16", "--alpha-threshold", "1"}, [](paltex_options& o) {
         // The accepted thresholds run from 1 to 255, so this row and the one with 255 below stand
         // at the two ends; 0 and 256 are tried as bad options in another test.
         o.colors = 16;
         o.alpha_threshold = 1;
     }},
    {"colors 16, pinned", {"--colors", "16", "--pin", "#000000,#FF00FF,#123456"}, [](paltex_options& o) {
         o.colors = 16;
         // The field borrows the array, and the count has to match it: PINS holds the three
         // colours of the --pin list in the same order. The pins need a colour count too, since
         // --pin without --colors is refused.
         o.pinned = PINS;
         o.pinned_count = 3;
     }},
    {"sort hue", {"--sort", "hue"}, [](paltex_options& o) { o.sort = PALTEX_SORT_HUE; }},
    {"colors 16, sort luma", {"--colors", "16", "--sort", "luma"}, [](paltex_options& o) {
         o.colors = 16;
         o.sort = PALTEX_SORT_LUMA;
     }},
    {"keep palette, alpha threshold 255", {"--keep-palette", "--alpha-threshold", "255"}, [](paltex_options& o) {
         o.keep_palette = 1;
         o.alpha_threshold = 255;
     }},
    {"alpha dithered", {"--dither-alpha"}, [](paltex_options& o) { o.dither_alpha = 1; }},
    {"colors 16, dithered, alpha dithered around 200", {"--colors", "16", "--dither", "--dither-alpha", "--alpha-threshold", "200"},
     [](paltex_options& o) {
         o.colors = 16;
         o.dither = PALTEX_DITHER_DIFFUSION;
         o.dither_alpha = 1;
         o.alpha_threshold = 200;
     }},
};

// Pictures of several kinds and sizes: few colours, transparency, too many colours.
std::vector<std::pair<std::string, Bytes>> pictures() {
    // Builds the whole set afresh on each call and returns it by value. The names matter as much
    // as the bytes: they become file names for the program and options.name for the API, and so
    // turn up in the lines that are compared.
    std::vector<std::pair<std::string, Bytes>> all;
    for (const char* name : {"pil_rgba.png", "pil_p.png", "im_rgba_rle.tga", "pil_l16.png", "im_mapped.tga", "art_p.gif",
                             "art_anim.gif", "im_palette.gif"}) {
        all.emplace_back(name, read_file(fs::path(PALTEX_TEST_DATA) / name));
    }
    // 300 colours: refused without --colors.
    std::vector<Pixel32> many;
    // The pair (i % 32, i / 32) differs for every i below 1024, so the 300 pixels have 300
    // colours: i = 299 gives (11, 9). That is past the 256 entries a texture's palette can hold,
    // and 30 x 10 is exactly 300 pixels.
    for (int i = 0; i < 300; ++i) many.push_back(opaque(i % 32, i / 32, 7));
    all.emplace_back("many.tga", make_tga(30, 10, many));
    // Four bytes, where a TGA header alone takes 18, so the reader gives up before it knows a
    // size.
    all.emplace_back("broken.tga", Bytes{0, 0, 2, 0});
    all.emplace_back("empty.tga", make_tga(0, 2, {}));  // refused: no pixels
    return all;
}

// Runs 11 pictures through 20 option rows, 220 pairs of one program run and one API call. Both are
// given the same bytes and the same picture name, and then the printed lines, the notes, the
// status and the texture are compared. A refusal is as good a case as a success, provided both
// sides refuse in the same words.
TEST(Api, ConvertsAsTheCommandLineDoes) {
    TempDir dir;
    for (const auto& [name, bytes] : pictures()) {
        write_file(dir / name, bytes);
        for (const OptionCase& c : OPTION_CASES) {
            const ProcessResult run = run_process(PALTEX_BINARY, c.args + Args{name, "-o", "out.TPL"}, {.directory = dir.path()});
            paltex_options options;
            // The initialiser comes first and `set` last: the initialiser writes the defaults, and
            // a row changes just the fields it names. In the other order each row would be put
            // back to the defaults and every case would test the same conversion.
            paltex_options_init(&options);
            // Messages name the picture, so the API is given the name the program gets as its
            // argument. The pointer borrows from the loop's string, which outlives the call.
            options.name = name.c_str();
            c.set(options);
            const Converted api(bytes, options);
            const std::string where = name + ", " + c.what;
            EXPECT_EQ(api.result.messages, run.out) << where;
            EXPECT_EQ(api.result.notes, run.err) << where;
            EXPECT_EQ(api.result.status, run.status) << where;
            // No row is a usage error, so every failing status is expected to be the refusal of a
            // picture and never PALTEX_ERROR_BAD_OPTIONS.
            EXPECT_EQ(api.error, run.status == 0 ? PALTEX_OK : PALTEX_ERROR_REFUSED) << where;
            if (run.status == 0) {
                EXPECT_EQ(api.texture(), read_file(dir / "out.TPL")) << where;
                // The same output name serves every row. Were the file left behind, a later run
                // that reported success without writing anything would be compared with an earlier
                // texture.
                fs::remove(dir / "out.TPL");
            } else {
                EXPECT_EQ(api.result.texture, nullptr) << where;
            }
        }
    }
}

// Each line of `lines` behind "NAME: ", as a run of several pictures prints them.
std::string behind_name(const std::string& name, const std::string& lines) {
    // Cuts `lines` after each newline and puts the name before every piece. "x\ny\n" behind "a"
    // becomes "a: x\na: y\n". Empty input gives an empty string, since the loop never starts.
    std::string result;
    for (std::size_t start = 0; start < lines.size();) {
        // `stop` is one past the newline. When the last line has none, find returns npos and the
        // min falls back to the last character, so the rest is taken as it is: for "x\ny" the
        // second round gives min(npos, 2) + 1 = 3. The loop's condition keeps size() at 1 or more
        // here, so size() - 1 cannot wrap.
        const std::size_t stop = std::min(lines.find('\n', start), lines.size() - 1) + 1;
        result += name + ": " + lines.substr(start, stop - start);
        start = stop;
    }
    return result;
}

// Sets of pictures converted with one palette by paltex_convert_shared and by paltex --shared:
// the same textures, lines and statuses, picture by picture.
TEST(Api, ConvertsSeveralPicturesWithOnePaletteAsTheSharedRunDoes) {
    std::vector<Pixel32> first, second;
    // Neither picture has too many colours by itself: 200 here and 100 below. The third channel (1
    // against 9) keeps the two sets apart, so together they need 300 entries, more than one
    // palette holds.
    for (int i = 0; i < 200; ++i) first.push_back(opaque(i % 32, i / 32, 1));
    for (int i = 0; i < 100; ++i) second.push_back(opaque(i % 32, i / 32, 9));
    const std::pair<std::string, Bytes> a{"a.tga", make_tga(3, 1, {RED, GREEN, CLEAR})},
        b{"b.tga", make_tga(2, 2, {BLUE, GREEN, WHITE, BLUE})}, broken{"broken.tga", Bytes{0, 0, 2, 0}},
        many1{"many1.tga", make_tga(200, 1, first)}, many2{"many2.tga", make_tga(100, 1, second)},
        rgba{"pil_rgba.png", read_file(fs::path(PALTEX_TEST_DATA) / "pil_rgba.png")},
        gif{"art_anim.gif", read_file(fs::path(PALTEX_TEST_DATA) / "art_anim.gif")};
    const struct {
        // This is the label the failures print; the OptionCase inside has its own, which this test
        // does not use.
        const char* what;
        std::vector<std::pair<std::string, Bytes>> pictures;
        OptionCase options;
    } cases[] = {
        {"own colours", {a, b}, {"defaults", {}, [](paltex_options&) {}}},
        {"own colours, a broken one between", {b, broken, a}, {"quiet", {"-q"}, [](paltex_options& o) { o.quiet = 1; }}},
        {"too many together", {many1, many2}, {"defaults", {}, [](paltex_options&) {}}},
        {"too many together, reduced", {many1, a, many2}, {"colors 64", {"--colors", "64"}, [](paltex_options& o) {
             // The same 300 colours as in the row before, now brought down to 64 entries, so the
             // shared palette can be built and the small picture between the two must find its
             // place in it as well.
             o.colors = 64;
         }}},
        {"reduced and dithered", {rgba, gif, b}, {"colors 16 diffusion", {"--colors", "16", "--dither"}, [](paltex_options& o) {
             o.colors = 16;
             o.dither = PALTEX_DITHER_DIFFUSION;
         }}},
        {"a key colour", {b, a}, {"transparent key", {"--transparent", "0000FF"}, [](paltex_options& o) {
             o.has_transparent = 1;
             o.transparent_rgb = 0x0000FF;
         }}},
        {"bits 8", {a, rgba}, {"bits 8", {"--bits", "8"}, [](paltex_options& o) { o.bits = 8; }}},
        {"alpha dithered", {rgba, a}, {"alpha dithered", {"--colors", "32", "--dither-alpha"}, [](paltex_options& o) {
             o.colors = 32;
             o.dither_alpha = 1;
         }}},
        {"keep palette refused", {a, b}, {"keep", {"--keep-palette"}, [](paltex_options& o) { o.keep_palette = 1; }}},
        {"pinned", {rgba, gif, b}, {"colors 8 pinned", {"--colors", "8", "--pin", "#000000,#FF00FF,#123456"},
                                    [](paltex_options& o) {
                                        o.colors = 8;
                                        o.pinned = PINS;
                                        o.pinned_count = 3;
                                    }}},
        {"every entry pinned, transparent pixels", {a, b}, {"colors 3 pinned", {"--colors", "3", "--pin", "#000000,#FF00FF,#123456"},
                                    [](paltex_options& o) {
                                        // Three pins take all three entries, and `a` has a clear
                                        // pixel that needs a transparent entry besides. That clash
                                        // shows only after the pictures are read, so it is no
                                        // usage error, unlike three pins with two colours.
                                        o.colors = 3;
                                        o.pinned = PINS;
                                        o.pinned_count = 3;
                                    }}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        fs::create_directory(dir / "out");
        Args args = c.options.args + Args{"--shared", "-j", "1", "-d", "out"};
        // Three parallel arrays, as the C call takes them: entry i of each belongs to picture i,
        // and so does result i. They borrow from `cases`, which outlives the call.
        std::vector<const std::uint8_t*> data;
        std::vector<std::size_t> sizes;
        std::vector<const char*> names;
        for (const auto& [name, bytes] : c.pictures) {
            write_file(dir / name, bytes);
            // The arguments are appended in the order of the arrays, because the program prints
            // picture by picture and the expected output is put together in result order.
            args.push_back(name);
            data.push_back(bytes.data());
            sizes.push_back(bytes.size());
            names.push_back(name.c_str());
        }
        const ProcessResult run = run_process(PALTEX_BINARY, args, {.directory = dir.path()});
        paltex_options options;
        paltex_options_init(&options);
        c.options.set(options);
        std::vector<paltex_result> results(c.pictures.size());
        const paltex_error error =
            paltex_convert_shared(data.data(), sizes.data(), names.data(), names.size(), &options, results.data());
        std::string out, err;
        bool all_converted = true;
        for (std::size_t i = 0; i < results.size(); ++i) {
            const std::string& name = c.pictures[i].first;
            const std::string where = std::string(c.what) + ", " + name;
            const paltex_result& r = results[i];
            // A run can fail as a whole, by a usage error or because the pictures together have
            // too many colours. It then prints its lines once, with no name in front, while the
            // API puts those same lines in every result. These results are checked one by one
            // here, and `out` and `err` stay empty.
            if (run.status == 2 || (run.status == 1 && (run.out.starts_with("Warning More than 256") ||
                                                         run.out.starts_with("Error : the pictures have")))) {
                // Refused before any picture: the lines the run prints once are every picture's.
                EXPECT_EQ(r.messages, run.out) << where;
                EXPECT_EQ(r.notes, run.err) << where;
                EXPECT_EQ(r.status, run.status) << where;
            } else {
                // The program puts the picture's name before each message line but not before the
                // notes, so just the messages pass through behind_name.
                out += behind_name(name, r.messages);
                err += r.notes;
            }
            all_converted = all_converted && r.status == 0;
            // The program names a texture after the picture's stem: a.tga gives out/a.TPL.
            // Pictures of one row therefore need different stems, or one texture would overwrite
            // another.
            const fs::path texture = dir / "out" / (fs::path(name).stem().string() + ".TPL");
            if (r.status == 0) {
                EXPECT_EQ(Bytes(r.texture, r.texture + r.texture_size), read_file(texture)) << where;
            } else {
                EXPECT_EQ(r.texture, nullptr) << where;
                EXPECT_FALSE(fs::exists(texture)) << where;
            }
            // Freed at the end of the round, since `r` refers to this very element and is read
            // until here. The array is the caller's own; just what the results point to goes back
            // to the library.
            paltex_result_free(&results[i]);
        }
        // Passed over when the run was refused as a whole, because its lines were compared above
        // and `out` is empty. The status has to be asked as well: a successful run with nothing to
        // say also leaves `out` empty, and it must still be shown to have printed nothing.
        if (run.status == 0 || !out.empty()) {
            EXPECT_EQ(out, run.out) << c.what;
            EXPECT_EQ(err, run.err) << c.what;
        }
        // One broken picture among good ones makes the run's status nonzero although the others
        // still get their textures, so the status is weighed against all the results together and
        // not against one of them.
        EXPECT_EQ(all_converted, run.status == 0) << c.what;
        EXPECT_EQ(error, run.status == 0 ? PALTEX_OK : run.status == 2 ? PALTEX_ERROR_BAD_OPTIONS : PALTEX_ERROR_REFUSED)
            << c.what;
    }
}

// With a count of 0 none of the arrays is looked at, so null ones are accepted. With pictures to
// convert, a null among the data, the options or the results refuses the call; the names may be
// null.
TEST(Api, ConvertsNoPicturesAndRefusesMissingPointersWithOnePalette) {
    paltex_options options;
    paltex_options_init(&options);
    EXPECT_EQ(paltex_convert_shared(nullptr, nullptr, nullptr, 0, &options, nullptr), PALTEX_OK);
    const Bytes a = make_tga(2, 1, {RED, GREEN});
    // The second picture has a size but no bytes. That refuses the whole call, so the first one,
    // though it is whole, is not converted either.
    const std::uint8_t* data[] = {a.data(), nullptr};
    const std::size_t sizes[] = {a.size(), 4};
    // Left uninitialised on purpose of the check below: the null texture read there can come from
    // nowhere but the call, which has to clear the results even when it refuses its arguments.
    paltex_result results[2];
    EXPECT_EQ(paltex_convert_shared(data, sizes, nullptr, 2, &options, results), PALTEX_ERROR_NULL);
    EXPECT_EQ(results[0].texture, nullptr);
    EXPECT_EQ(paltex_convert_shared(data, sizes, nullptr, 1, nullptr, results), PALTEX_ERROR_NULL);
    EXPECT_EQ(paltex_convert_shared(data, sizes, nullptr, 1, &options, nullptr), PALTEX_ERROR_NULL);
}

// A GIF of two frames of `colors` colours each, their local tables apart: the first frame's
// colours have blue 0, the second's blue 255.
Bytes two_frames_of_colors(int colors) {
    // The height is rounded up so that every colour has a pixel: 160 colours give (160 + 15) / 16
    // = 10 rows of 16, just enough, while 100 would give 7 rows and 112 pixels, the last 12
    // starting over at colour 0.
    GifParts parts{.width = 16, .height = static_cast<std::uint16_t>((colors + 15) / 16)};
    for (const std::uint8_t blue : {std::uint8_t{0}, std::uint8_t{255}}) {
        GifFrame frame{.width = parts.width, .height = parts.height};
        for (int i = 0; i < parts.width * parts.height; ++i) {
            const int c = i % colors;
            frame.indices.push_back(static_cast<std::uint8_t>(c));
            // The first `colors` pixels also fill the table, so entry c is the colour of index c.
            // Red climbs in steps of 8 and wraps every 32 entries, where green goes up by 30:
            // entry 31 is (248, 0), entry 32 is (0, 30) and entry 159 is (248, 120). No two
            // entries of a frame are alike, and blue tells the frames apart.
            if (i < colors) frame.local_table.push_back({static_cast<std::uint8_t>(c * 8 % 256), static_cast<std::uint8_t>(c / 32 * 30), blue});
        }
        parts.frames.push_back(frame);
    }
    return encode_gif_of(parts);
}

// Every frame of a picture converted by paltex_convert_frames and by paltex --frames: the same
// texture for each frame, the same lines, notes and status.
TEST(Api, ConvertsEveryFrameAsTheFramesRunDoes) {
    const fs::path data_dir = PALTEX_TEST_DATA;
    const Bytes anim = read_file(data_dir / "art_anim.gif"), still = read_file(data_dir / "art_p.png");
    const std::vector<GifRgb> one = {{255, 0, 0}, {0, 255, 0}}, other = {{0, 0, 255}, {0, 255, 0}};
    // The second frame has a table of its own whose entry 1 is the same green as in the global one
    // while entry 0 differs. The picture thus has no single palette that a kept palette could be
    // taken from without a decision, which the API and the program must make alike.
    const Bytes tables_apart = encode_gif_of({.width = 2, .height = 1, .global_table = one,
                                              .frames = {{.width = 2, .height = 1, .indices = {0, 1}},
                                                         {.width = 1, .height = 1, .indices = {1}, .local_table = other}}});
    // `many` has 2 x 160 = 320 colours over its two frames, though neither frame passes 256.
    // `broken` stops after 8 bytes, inside the 13 bytes of signature and screen descriptor that a
    // GIF begins with.
    const Bytes many = two_frames_of_colors(160), broken = {'G', 'I', 'F', '8', '9', 'a', 2, 0};
    const struct {
        const char* name;
        const Bytes& picture;
        OptionCase options;
    } cases[] = {
        {"art_anim.gif", anim, {"built", {}, [](paltex_options&) {}}},
        {"art_anim.gif", anim, {"quiet", {"-q"}, [](paltex_options& o) { o.quiet = 1; }}},
        {"art_anim.gif", anim, {"colors 8", {"--colors", "8"}, [](paltex_options& o) { o.colors = 8; }}},
        {"art_anim.gif", anim, {"colors 4 diffusion", {"--colors", "4", "--dither"}, [](paltex_options& o) {
             o.colors = 4;
             o.dither = PALTEX_DITHER_DIFFUSION;
         }}},
        {"art_anim.gif", anim, {"forced", {"-fp", "art_p.png"}, [](paltex_options&) {}}},
        {"art_anim.gif", anim, {"forced quiet", {"-q", "-fp", "art_p.png"}, [](paltex_options& o) { o.quiet = 1; }}},
        {"art_anim.gif", anim, {"kept", {"--keep-palette"}, [](paltex_options& o) { o.keep_palette = 1; }}},
        {"art_anim.gif", anim, {"kept 8 bits", {"--keep-palette", "--bits", "8"}, [](paltex_options& o) {
             o.keep_palette = 1;
             o.bits = 8;
         }}},
        {"art_anim.gif", anim, {"key colour", {"--transparent", "000000"}, [](paltex_options& o) {
             o.has_transparent = 1;
             o.transparent_rgb = 0x000000;
         }}},
        {"art_anim.gif", anim, {"pinned", {"--colors", "8", "--pin", "#000000"}, [](paltex_options& o) {
             o.colors = 8;
             o.pinned = PINS;
             // A count of 1 takes just the first colour of PINS, which is the one colour named by
             // this row's --pin.
             o.pinned_count = 1;
         }}},
        {"art_anim.gif", anim, {"sorted", {"--sort", "luma"}, [](paltex_options& o) { o.sort = PALTEX_SORT_LUMA; }}},
        {"art_p.png", still, {"built", {}, [](paltex_options&) {}}},
        {"apart.gif", tables_apart, {"kept", {"--keep-palette"}, [](paltex_options& o) { o.keep_palette = 1; }}},
        {"apart.gif", tables_apart, {"built", {}, [](paltex_options&) {}}},
        {"many.gif", many, {"built", {}, [](paltex_options&) {}}},
        {"many.gif", many, {"colors 64", {"--colors", "64"}, [](paltex_options& o) { o.colors = 64; }}},
        {"broken.gif", broken, {"built", {}, [](paltex_options&) {}}},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.name) + ", " + c.options.what;
        TempDir dir;
        fs::create_directory(dir / "out");
        write_file(dir / c.name, c.picture);
        // Written for every case, since the forced ones name it after -fp. In the case that
        // converts art_p.png itself this writes the same bytes over the same file.
        write_file(dir / "art_p.png", still);
        const ProcessResult run = run_process(PALTEX_BINARY, c.options.args + Args{"--frames", "-d", "out", c.name},
                                              {.directory = dir.path()});
        paltex_options options;
        paltex_options_init(&options);
        c.options.set(options);
        options.name = c.name;
        // A row's `set` captures nothing and cannot reach `still`, so the forced palette is
        // recognised by its argument and given here. The name is the one on the command line,
        // because messages about the palette use it.
        if (!c.options.args.empty() && std::find(c.options.args.begin(), c.options.args.end(), "-fp") != c.options.args.end()) {
            options.palette = still.data();
            options.palette_size = still.size();
            options.palette_name = "art_p.png";
        }
        // Unlike the shared call, this one allocates the array itself, as the caller cannot know
        // the number of frames beforehand. It goes back through paltex_results_free, together with
        // the count.
        paltex_result* results = nullptr;
        std::size_t count = 0;
        const paltex_error error = paltex_convert_frames(c.picture.data(), c.picture.size(), &options, &results, &count);
        // Fatal, because the code below reads results[0] and results[count - 1]. Even a refused
        // picture comes back with one result, which carries the reason.
        ASSERT_GE(count, 1u) << what;
        ASSERT_NE(results, nullptr) << what;
        EXPECT_EQ(error, run.status == 0 ? PALTEX_OK : run.status == 2 ? PALTEX_ERROR_BAD_OPTIONS : PALTEX_ERROR_REFUSED)
            << what;
        const bool run_refused = run.status == 2 || run.out.starts_with("Warning More than 256");
        if (run_refused) {
            // Refused before any frame: one result of the run's lines.
            EXPECT_EQ(count, 1u) << what;
            EXPECT_EQ(results[0].messages, run.out) << what;
            EXPECT_EQ(results[0].notes, run.err) << what;
            EXPECT_EQ(results[0].status, run.status) << what;
        } else {
            // paltex prints each frame's lines behind its name, "Force Palette mode activated" once
            // in front; a frame that cannot be read ends them with the reason alone.
            std::string out, err;
            for (std::size_t k = 0; k < count; ++k) {
                std::string lines = results[k].messages;
                const std::string activated = "Force Palette mode activated\n";
                // The line about the forced palette is in the first frame's messages but is
                // printed once for the whole run without a name, so it is moved in front before
                // the rest is given its "art_anim.gif[0]: ".
                if (k == 0 && lines.starts_with(activated)) {
                    out += activated;
                    lines.erase(0, activated.size());
                }
                // A frame that was read starts its lines with the number of colours. A last result
                // of a failed run that starts otherwise holds a reading error, which the program
                // prints without the frame's name, so it is appended bare. For broken.gif that is
                // the one result there is.
                const bool read_failure = k + 1 == count && run.status != 0 && !lines.starts_with("Number of colors");
                out += read_failure ? lines : behind_name(std::string(c.name) + "[" + std::to_string(k) + "]", lines);
                err += results[k].notes;
            }
            EXPECT_EQ(out, run.out) << what;
            EXPECT_EQ(err, run.err) << what;
            if (run.status == 0) {
                // The files are numbered from 0, so with 3 frames _2 must exist and _3 must not.
                // The pair shows that the program and the API agree on the number of frames, which
                // comparing the printed lines of a quiet run would not show.
                EXPECT_TRUE(fs::exists(dir / "out" / (fs::path(c.name).stem().string() + "_" + std::to_string(count - 1) + ".TPL"))) << what;
                EXPECT_FALSE(fs::exists(dir / "out" / (fs::path(c.name).stem().string() + "_" + std::to_string(count) + ".TPL"))) << what;
            }
            for (std::size_t k = 0; k < count; ++k) {
                const paltex_result& r = results[k];
                const fs::path texture = dir / "out" / (fs::path(c.name).stem().string() + "_" + std::to_string(k) + ".TPL");
                // Files are compared when the whole run went well. After a failure the check below
                // still holds for each frame: it has a texture exactly when its own status is 0.
                if (run.status == 0) {
                    EXPECT_EQ(r.status, 0) << what << " frame " << k;
                    EXPECT_EQ(Bytes(r.texture, r.texture + r.texture_size), read_file(texture)) << what << " frame " << k;
                }
                EXPECT_EQ(r.texture == nullptr, r.status != 0) << what << " frame " << k;
            }
            // The failure that ends a run is in the last result; the frames before it may well
            // have status 0.
            EXPECT_EQ(results[count - 1].status, run.status) << what;
        }
        paltex_results_free(results, count);
    }
}

// Each pointer is left out in turn, then the same picture goes through with all of them in place,
// so the refusals cannot be due to the picture. It also pins down what a refusal leaves in the two
// outputs.
TEST(Api, RefusesMissingPointersForEveryFrame) {
    paltex_options options;
    paltex_options_init(&options);
    const Bytes picture = make_tga(2, 1, {RED, GREEN});
    paltex_result* results = nullptr;
    // Starts at 7 so that the 0 expected after the refusals must have been written by a call and
    // cannot be the value it began with.
    std::size_t count = 7;
    EXPECT_EQ(paltex_convert_frames(picture.data(), picture.size(), &options, nullptr, &count), PALTEX_ERROR_NULL);
    EXPECT_EQ(paltex_convert_frames(picture.data(), picture.size(), &options, &results, nullptr), PALTEX_ERROR_NULL);
    EXPECT_EQ(paltex_convert_frames(nullptr, 4, &options, &results, &count), PALTEX_ERROR_NULL);
    EXPECT_EQ(results, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(paltex_convert_frames(picture.data(), picture.size(), nullptr, &results, &count), PALTEX_ERROR_NULL);
    EXPECT_EQ(paltex_convert_frames(picture.data(), picture.size(), &options, &results, &count), PALTEX_OK);
    // A still picture counts as one frame, so a caller may use this call without asking first what
    // kind of file it has.
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(results[0].status, 0);
    paltex_results_free(results, count);
    // Freeing a null array does nothing even with a count beside it, so a caller can free after a
    // refusal without a check of its own.
    paltex_results_free(nullptr, 3);
}

// The palette comes from a texture that the program itself made a moment before, and both sides
// then get those same bytes: the program as pal.TPL, the API from memory. The rows cover forcing
// the palette as it is and adding to it with --update-palette, with colours inside and outside it.
TEST(Api, TakesAForcedPaletteAsTheCommandLineDoes) {
    TempDir dir;
    // A palette of 4 colours with a transparent entry, and pictures with colours outside it.
    const Bytes palette_picture = make_tga(4, 1, {0, opaque(31, 0, 0), opaque(0, 31, 0), opaque(0, 0, 31)});
    write_file(dir / "pal.tga", palette_picture);
    // With no -o the texture takes the picture's name, so this leaves pal.TPL in the directory. It
    // is fatal because every case below needs that file.
    ASSERT_EQ(run_process(PALTEX_BINARY, {"-q", "pal.tga"}, {.directory = dir.path()}).status, 0);
    const Bytes palette = read_file(dir / "pal.TPL");
    // One colour of the palette, one close to it that the palette lacks, and a transparent pixel.
    // The middle one is what --exact, dithering and updating each treat in their own way.
    const Bytes one_outside = make_tga(3, 1, {opaque(31, 0, 0), opaque(30, 2, 0), 0});
    const Bytes inside = make_tga(2, 1, {opaque(0, 31, 0), opaque(0, 0, 31)});
    struct Case {
        const char* picture;
        // A reference, and the row of the broken picture binds it to a temporary. Brace
        // initialisation of this plain struct keeps that temporary alive as long as `cases`; a
        // constructor taking the reference would not.
        const Bytes& bytes;
        Args args;
        int exact;
        paltex_dither dither;
        int update = 0;  // --update-palette pal.TPL rather than -fp pal.TPL
        int colors = 0;  // with update: --colors
    };
    // Five of the six colours are not in the old palette. With its three opaque entries that makes
    // 8, more than the 6 or the 4 that the rows below allow, so these rows reach the point where
    // an updated palette has no room for every new colour.
    const Bytes many_outside = make_tga(6, 1, {opaque(1, 2, 3), opaque(5, 9, 1), opaque(20, 2, 7), opaque(3, 30, 3),
                                               opaque(9, 9, 9), opaque(31, 0, 0)});
    const Case cases[] = {
        {"one_outside.tga", one_outside, {}, 0, PALTEX_DITHER_NONE},
        {"one_outside.tga", one_outside, {}, 0, PALTEX_DITHER_NONE, 1},
        {"inside.tga", inside, {}, 0, PALTEX_DITHER_NONE, 1},
        {"one_outside.tga", one_outside, {"--colors", "8"}, 0, PALTEX_DITHER_NONE, 1, 8},
        {"one_outside.tga", one_outside, {"--colors", "3"}, 0, PALTEX_DITHER_NONE, 1, 3},
        {"many_outside.tga", many_outside, {"--colors", "6"}, 0, PALTEX_DITHER_NONE, 1, 6},
        {"many_outside.tga", many_outside, {"--colors", "4"}, 0, PALTEX_DITHER_NONE, 1, 4},
        {"one_outside.tga", one_outside, {"--exact"}, 1, PALTEX_DITHER_NONE},
        {"one_outside.tga", one_outside, {"--dither"}, 0, PALTEX_DITHER_DIFFUSION},
        {"inside.tga", inside, {"--exact"}, 1, PALTEX_DITHER_NONE},
        {"broken.tga", Bytes{1, 2, 3}, {}, 0, PALTEX_DITHER_NONE},
    };
    for (const Case& c : cases) {
        write_file(dir / c.picture, c.bytes);
        const ProcessResult run = run_process(
            PALTEX_BINARY, Args{c.picture, c.update ? "--update-palette" : "-fp", "pal.TPL", "-o", "out.TPL"} + c.args,
            {.directory = dir.path()});
        paltex_options options;
        paltex_options_init(&options);
        options.name = c.picture;
        options.palette = palette.data();
        options.palette_size = palette.size();
        options.palette_name = "pal.TPL";
        options.exact = c.exact;
        options.dither = c.dither;
        // One field tells the two uses of the palette apart; the bytes and the name are passed the
        // same way for both. The command line has two different options for it.
        options.update_palette = c.update;
        options.colors = c.colors;
        const Converted api(c.bytes, options);
        const std::string where = std::string(c.picture) + (c.exact ? " exact" : "") + (c.dither ? " dither" : "") +
                                  (c.update ? " updated" : "") + (c.colors != 0 ? " colors " + std::to_string(c.colors) : "");
        EXPECT_EQ(api.result.messages, run.out) << where;
        EXPECT_EQ(api.result.notes, run.err) << where;
        EXPECT_EQ(api.result.status, run.status) << where;
        if (run.status == 0) {
            EXPECT_EQ(api.texture(), read_file(dir / "out.TPL")) << where;
        }
        // Called after refused cases too: removing a file that is not there just returns false.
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

// Palettes from text files instead of textures: a GIMP palette, a bare list of hex colours and a
// GIMP palette whose colour line has two numbers instead of three. All three are stored as
// pal.gpl, so the hex list comes under a name that does not match its contents, and both sides
// have to judge it alike.
TEST(Api, TakesAPaletteFileOfAnArtToolAsTheCommandLineDoes) {
    TempDir dir;
    const std::string gpl = "GIMP Palette\nName: three\n#\n255 0 255\tkey\n250 200 160\n16 16 16\n";
    const std::string hex = "ff00ff\nfac8a0\n#101010\n";
    const std::string broken = "GIMP Palette\n1 2\n";
    // The pixels match the palette at 5 bits a channel: 250, 200, 160 shifted right by 3 are 31,
    // 25, 20, and 16 becomes 2. The first pixel is transparent, which matters for the round with
    // --zero-transparent, where the first entry stands for transparency.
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

// Every row breaks a rule about options alone. The program is pointed at files that do not exist
// and the API is given no bytes, so a side that read its input before checking the options would
// fail with different words and a different status.
TEST(Api, RefusesOptionsAsTheCommandLineDoesWithNothingRead) {
    struct Case {
        Args args;
        void (*set)(paltex_options&);
    };
    // Static so that the lambdas below can point options at it without a capture. What it holds is
    // never reached: the rows are refused because a palette is combined with another option,
    // before its bytes count.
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
        {{"--keep-palette", "--dither-alpha"}, [](paltex_options& o) {
             o.keep_palette = 1;
             o.dither_alpha = 1;
         }},
        {{"--alpha-threshold", "256"}, [](paltex_options& o) { o.alpha_threshold = 256; }},
        {{"--keep-palette", "--sort", "word"}, [](paltex_options& o) {
             o.keep_palette = 1;
             o.sort = PALTEX_SORT_WORD;
         }},
        {{"--sort", "brightness"}, [](paltex_options& o) { o.sort = static_cast<paltex_sort>(5); }},
        {{"--pin", "#000000"}, [](paltex_options& o) {
             o.pinned = PINS;
             o.pinned_count = 1;
         }},
        {{"--colors", "2", "--pin", "#000000,#FF00FF,#123456"}, [](paltex_options& o) {
             // Three pins can never fit into two colours, so this is known from the options alone.
             // Two pins with two colours pass this check and can fail later, when the picture
             // turns out to need a transparent entry.
             o.colors = 2;
             o.pinned = PINS;
             o.pinned_count = 3;
         }},
        {{"--alpha-threshold", "0"}, [](paltex_options& o) { o.alpha_threshold = -1; }},
        // A number that no value of the option spells: wrapped into a colour, or no mode.
        {{"--transparent", "1FF00FF"}, [](paltex_options& o) {
             o.has_transparent = 1;
             o.transparent_rgb = 0x1FF00FF;
         }},
        {{"--colors", "16", "--dither=3"}, [](paltex_options& o) {
             o.colors = 16;
             o.dither = static_cast<paltex_dither>(3);
         }},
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
        // The notes are equal to the last character, which means the API speaks of options by
        // their command-line spelling, such as --dither, even to a caller who set a field.
        EXPECT_EQ(api.result.notes, run.err);
        EXPECT_EQ(api.result.messages, run.out);
    }
}

// A small texture is made by the program, shown by tpl2png and by the API, and the two are
// compared as pixels and as JSON text. The PNG is decoded for this, so its compression does not
// matter here; equal file bytes are asked for in the preview test further down.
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
    // 4 bytes for each of the 3 x 2 pixels, 24 in all, with no padding between rows.
    EXPECT_EQ(Bytes(rendered.rgba, rendered.rgba + 4 * 6), shown);
    // Freed here because the same variable is passed to paltex_render again below.
    paltex_image_free(&rendered);

    char* json = nullptr;
    char* message = nullptr;
    ASSERT_EQ(paltex_describe(texture.data(), texture.size(), "p.TPL", &json, &message), PALTEX_OK);
    EXPECT_EQ(std::string(json), info.out);
    EXPECT_EQ(message, nullptr);
    // The JSON and the message are single strings that the library allocated, so they go back one
    // by one through paltex_free and not with a structure.
    paltex_free(json);

    // A texture cut short: refused with the reader's message, by both.
    const Bytes cut(texture.begin(), texture.begin() + 10);
    ASSERT_EQ(paltex_describe(cut.data(), cut.size(), "cut.TPL", &json, &message), PALTEX_ERROR_REFUSED);
    // `json` still held the pointer freed above, so the null has to come from the call. It means a
    // caller can reuse its variables without clearing them.
    EXPECT_EQ(json, nullptr);
    // rfind from position 0 matches at the very start or nowhere, which makes it a test for a
    // prefix. The rest of the message is left open.
    EXPECT_EQ(std::string(message).rfind("Error : cut.TPL is truncated", 0), 0u) << message;
    paltex_free(message);
    ASSERT_EQ(paltex_render(cut.data(), cut.size(), "cut.TPL", &rendered), PALTEX_ERROR_REFUSED);
    EXPECT_EQ(rendered.rgba, nullptr);
    // A refused image has no pixels but does have a message, and both belong to the image, so it
    // must be freed after a refusal too.
    EXPECT_NE(rendered.message, nullptr);
    paltex_image_free(&rendered);
}

// An image of paltex_read_picture, freed at the end of its scope.
struct ReadImage {
    // Declared before `error` for the same reason as in Converted: the call in the initialiser of
    // `error` writes here, and a later `{}` would undo it.
    paltex_image image{};
    paltex_error error = PALTEX_OK;
    ReadImage(const Bytes& file, const char* name) : error(paltex_read_picture(file.data(), file.size(), name, &image)) {}
    ~ReadImage() { paltex_image_free(&image); }
    Bytes rgba() const { return image.rgba ? Bytes(image.rgba, image.rgba + 4 * image.width * image.height) : Bytes{}; }
};

// RGBA bytes of pixels given as words (blue, green, red, alpha from the low byte).
Bytes rgba_of(const std::vector<Pixel32>& pixels) {
    Bytes out;
    for (const Pixel32 p : pixels) {
        // A worked pixel: 0x80102030 gives the bytes 10 20 30 80 in hex, red first and alpha last.
        out.insert(out.end(), {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                               static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 24)});
    }
    return out;
}

// Reading alone must give the same picture the conversion starts from. The TGA and the GIF are
// built here with the expected pixels written out by hand, and the two PNG files are compared with
// what read_rgba_png makes of them. A second part checks that a picture that cannot be read is
// refused in the same words as in a conversion.
TEST(Api, ReadsAPictureAsTheConversionReadsIt) {
    // 3 x 2, each pixel its own; a TGA stored bottom row first.
    const std::vector<Pixel32> top = {opaque(31, 0, 0), opaque(0, 31, 0), 0x80102030u};
    const std::vector<Pixel32> bottom = {opaque(0, 0, 31), BLACK, WHITE};
    std::vector<Pixel32> stored = bottom;
    // `stored` has the rows in file order, bottom row first, and `shown` the same rows from the
    // top down. A reader that forgot to turn the picture over would give `stored`.
    stored.insert(stored.end(), top.begin(), top.end());
    std::vector<Pixel32> shown = top;
    shown.insert(shown.end(), bottom.begin(), bottom.end());
    // A GIF's 3 x 2 screen with a 2 x 1 frame at (1, 1), its index 2 transparent: the rest of the
    // screen transparent.
    const Bytes gif = encode_gif_of({.width = 3, .height = 2,
                                     .global_table = {{200, 10, 20}, {30, 40, 250}, {0, 0, 0}, {9, 9, 9}},
                                     .frames = {{.left = 1, .top = 1, .width = 2, .height = 1, .indices = {1, 2},
                                                 .transparent = 2}}});
    // The frame covers (1, 1) and (2, 1), which are pixels 4 and 5 of the screen in reading order.
    // Index 1 is the colour (30, 40, 250), in hex 1E 28 FA, and stands at 4; index 2 is
    // transparent and leaves 5 at zero, like the four pixels the frame does not touch.
    const Bytes gif_rgba = rgba_of({0, 0, 0, 0, 0xFF1E28FAu, 0});
    struct Case {
        const char* name;
        Bytes file;
        std::uint32_t width, height;
        Bytes rgba;
    };
    const Bytes rgba_png = read_file(fs::path(PALTEX_TEST_DATA) / "pil_rgba.png");
    const Bytes indexed_png = read_file(fs::path(PALTEX_TEST_DATA) / "pil_p.png");
    const RgbaPng libpng_rgba = read_rgba_png(rgba_png), libpng_indexed = read_rgba_png(indexed_png);
    const Case cases[] = {
        {"p.tga", make_tga(3, 2, stored), 3, 2, rgba_of(shown)},
        {"p.gif", gif, 3, 2, gif_rgba},
        {"rgba.png", rgba_png, libpng_rgba.width, libpng_rgba.height, libpng_rgba.rgba},
        {"indexed.png", indexed_png, libpng_indexed.width, libpng_indexed.height, libpng_indexed.rgba},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadImage read(c.file, c.name);
        ASSERT_EQ(read.error, PALTEX_OK) << (read.image.message ? read.image.message : "");
        EXPECT_EQ(read.image.width, c.width);
        EXPECT_EQ(read.image.height, c.height);
        EXPECT_EQ(read.rgba(), c.rgba);
        EXPECT_EQ(read.image.message, nullptr);
    }

    // Refused with the words the conversion prints, the picture named as given.
    Bytes cut_png(rgba_png.begin(), rgba_png.begin() + 60);
    // A GIF's signature and screen descriptor take 13 bytes and the four colours of this one 12
    // more, so 20 bytes end in the middle of the colour table.
    Bytes cut_gif(gif.begin(), gif.begin() + 20);
    paltex_options options;
    paltex_options_init(&options);
    for (const auto& [name, file] : std::vector<std::pair<const char*, Bytes>>{
             {"cut.png", cut_png}, {"cut.gif", cut_gif}, {"short.tga", Bytes{0, 0, 2, 0}}, {"empty.tga", make_tga(0, 2, {})}}) {
        SCOPED_TRACE(name);
        options.name = name;
        const Converted converted(file, options);
        // The conversion's refusal is asserted first, since its message is the expected value of
        // the comparison below.
        ASSERT_EQ(converted.error, PALTEX_ERROR_REFUSED);
        const ReadImage read(file, name);
        EXPECT_EQ(read.error, PALTEX_ERROR_REFUSED);
        EXPECT_EQ(read.image.rgba, nullptr);
        ASSERT_NE(read.image.message, nullptr);
        // The forms differ, the text does not: the conversion has the line in `messages`, the
        // reading in the image's `message`, with the name given by the caller in both.
        EXPECT_STREQ(read.image.message, converted.result.messages);
    }
    // With nowhere to put an image the call can report nothing but its return value. The second
    // call has an image but a size of 4 without bytes.
    EXPECT_EQ(paltex_read_picture(nullptr, 0, nullptr, nullptr), PALTEX_ERROR_NULL);
    paltex_image image{};
    EXPECT_EQ(paltex_read_picture(nullptr, 4, nullptr, &image), PALTEX_ERROR_NULL);
}

// A file of paltex_preview or paltex_palette_file, freed at the end of its scope.
struct Made {
    // This holder has no constructor that makes the call, because two different functions fill it:
    // a test passes &made.file itself and stores the code in `error`. What it owns is still freed
    // once, at the end of the scope.
    paltex_file file{};
    paltex_error error = PALTEX_OK;
    ~Made() { paltex_file_free(&file); }
    Bytes bytes() const { return file.bytes ? Bytes(file.bytes, file.bytes + file.size) : Bytes{}; }
};

// Textures of each index width, opaque and transparent, made by paltex from small asymmetric
// pictures (and an indexed PNG whose palette is kept), each written into `dir` as NAME.TPL.
std::vector<std::pair<std::string, Bytes>> rendered_textures(const TempDir& dir) {
    // A transparent pixel and three opaque colours, four entries in all, which is as much as 2-bit
    // indices can name. The next case widens the same picture to 4 bits by asking for it.
    const Bytes small = make_tga(3, 2, {0, opaque(16, 0, 31), opaque(1, 2, 3), opaque(31, 31, 0), 0, opaque(16, 0, 31)});
    std::vector<Pixel32> ramp;
    // Each channel depends on i % 32 alone, so the 35 pixels have 32 colours and the last three
    // repeat the first three. 32 entries are too many for 4-bit indices. A picture of 5 x 7 also
    // has no symmetry that would hide swapped sides.
    for (int i = 0; i < 5 * 7; ++i) ramp.push_back(opaque(i % 32, (3 * i) % 32, 31 - i % 32));
    const Bytes ramp_tga = make_tga(5, 7, ramp);
    struct Case {
        const char* name;
        const Bytes* picture;
        Args args;
    };
    const Case cases[] = {{"two_bits", &small, {}},
                          {"four_bits", &small, {"--bits", "4"}},
                          {"eight_bits", &ramp_tga, {}},
                          {"reduced", &ramp_tga, {"--colors", "16", "--transparent", "000000"}}};
    std::vector<std::pair<std::string, Bytes>> all;
    for (const Case& c : cases) {
        const std::string picture = std::string(c.name) + ".tga";
        write_file(dir / picture, *c.picture);
        // No -o is given, so the texture appears beside the picture as NAME.TPL, which is the name
        // the callers use again for tpl2png.
        const ProcessResult made = run_process(PALTEX_BINARY, c.args + Args{"-q", picture}, {.directory = dir.path()});
        EXPECT_EQ(made.status, 0) << c.name << made.out << made.err;
        all.emplace_back(c.name, read_file(dir / (std::string(c.name) + ".TPL")));
    }
    // The list first receives the PNG's own bytes, which are written out, converted with the
    // palette kept and then replaced in the same element by the texture. The entry is thus a
    // texture like the others by the time it is returned.
    all.emplace_back("pil_p", read_file(fs::path(PALTEX_TEST_DATA) / "pil_p.png"));
    {
        write_file(dir / "pil_p.png", all.back().second);
        EXPECT_EQ(run_process(PALTEX_BINARY, {"-q", "--keep-palette", "pil_p.png"}, {.directory = dir.path()}).status, 0);
        all.back().second = read_file(dir / "pil_p.TPL");
    }
    return all;
}

// Here the files must be equal byte for byte, encoding included. Every texture goes through four
// kinds of preview and six spellings of palette file, and each time tpl2png writes the file while
// the API makes it in memory.
TEST(Api, WritesThePngAndThePaletteFilesTpl2pngWrites) {
    TempDir dir;
    struct Preview {
        const char* what;
        int rgba;
        std::uint32_t scale;
        Args args;
    };
    const Preview previews[] = {{"indexed", 0, 1, {}},
                                {"rgba", 1, 1, {"--rgba"}},
                                {"indexed, scale 3", 0, 3, {"--scale", "3"}},
                                {"rgba, scale 2", 1, 2, {"--rgba", "--scale", "2"}}};
    // The spellings vary on purpose, with a dot or without and in capitals. The API is given them
    // as they are, while the program takes the kind from the file's extension.
    const char* const kinds[] = {"png", ".gpl", "pal", ".act", "HEX", "ase"};
    for (const auto& [name, texture] : rendered_textures(dir)) {
        const std::string file = name + ".TPL";
        for (const Preview& p : previews) {
            const ProcessResult run =
                run_process(TPL2PNG_BINARY, p.args + Args{file, "-o", "out.png"}, {.directory = dir.path()});
            ASSERT_EQ(run.status, 0) << name << ", " << p.what << run.err;
            Made made;
            made.error = paltex_preview(texture.data(), texture.size(), file.c_str(), p.rgba, p.scale, &made.file);
            ASSERT_EQ(made.error, PALTEX_OK) << name << ", " << p.what;
            EXPECT_EQ(made.file.message, nullptr);
            EXPECT_EQ(made.bytes(), read_file(dir / "out.png")) << name << ", " << p.what;
        }
        for (const char* kind : kinds) {
            std::string extension = kind[0] == '.' ? kind + 1 : kind;
            // tolower takes an int that must be in the range of unsigned char, hence the cast
            // before the call and the one back after it.
            for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // The palette's title is its file's stem, which differs from the texture's name.
            const std::string palette = "swatch_" + name + "." + extension;
            const ProcessResult run = run_process(TPL2PNG_BINARY, {file, "-o", "out.png", "--palette", palette},
                                                  {.directory = dir.path()});
            ASSERT_EQ(run.status, 0) << name << ", " << kind << run.err;
            Made made;
            // The title is passed without an extension because some of the formats carry a name
            // inside the file. tpl2png takes it from the palette file's stem, so both must say
            // "swatch_" and the texture's name for the bytes to agree.
            made.error = paltex_palette_file(texture.data(), texture.size(), file.c_str(), kind,
                                             ("swatch_" + name).c_str(), &made.file);
            ASSERT_EQ(made.error, PALTEX_OK) << name << ", " << kind;
            EXPECT_EQ(made.bytes(), read_file(dir / palette)) << name << ", " << kind;
        }
    }
}

// Refusals of three sorts: a value out of range, a pointer that is missing and a texture that is
// cut. The row with scale 65 and no texture fixes their order: the scale is reported first. A null
// kind counts as a missing pointer, while an empty or unknown one is a bad option whose message
// lists the kinds there are.
TEST(Api, RefusesAPreviewOrPaletteFileItCannotMake) {
    TempDir dir;
    const Bytes texture = rendered_textures(dir).front().second;
    const Bytes cut(texture.begin(), texture.begin() + 10);
    struct Case {
        const char* what;
        // std::function instead of a plain pointer, because these lambdas capture the textures of
        // the test. The two functions have different parameters, and the wrapper leaves the output
        // as the one they share.
        std::function<paltex_error(paltex_file*)> call;
        paltex_error error;
        // Compared as a prefix, so a row may give the whole line or just its beginning. The last
        // row passes no texture name and expects "texture.TPL" in its place.
        const char* message;  // how the message begins; nullptr: none
    };
    const Case cases[] = {
        {"scale 0", [&](paltex_file* f) { return paltex_preview(texture.data(), texture.size(), nullptr, 0, 0, f); },
         PALTEX_ERROR_BAD_OPTIONS, "scale takes a number from 1 to 64, not 0\n"},
        {"scale 65", [&](paltex_file* f) { return paltex_preview(texture.data(), texture.size(), nullptr, 1, 65, f); },
         PALTEX_ERROR_BAD_OPTIONS, "scale takes a number from 1 to 64, not 65\n"},
        {"scale 65 of no texture", [&](paltex_file* f) { return paltex_preview(nullptr, 0, nullptr, 0, 65, f); },
         PALTEX_ERROR_BAD_OPTIONS, "scale takes"},
        {"kind unknown",
         [&](paltex_file* f) { return paltex_palette_file(texture.data(), texture.size(), nullptr, "gif", nullptr, f); },
         PALTEX_ERROR_BAD_OPTIONS, "a palette file is one of .png, .gpl, .pal, .act, .hex, .ase, not gif\n"},
        {"kind empty",
         [&](paltex_file* f) { return paltex_palette_file(texture.data(), texture.size(), nullptr, "", nullptr, f); },
         PALTEX_ERROR_BAD_OPTIONS, "a palette file is one of"},
        {"kind longer than any",
         [&](paltex_file* f) {
             return paltex_palette_file(texture.data(), texture.size(), nullptr, "gpl.gpl.gpl.gpl.gpl", nullptr, f);
         },
         PALTEX_ERROR_BAD_OPTIONS, "a palette file is one of .png, .gpl, .pal, .act, .hex, .ase, not gpl.gpl.gpl.gpl.gpl\n"},
        {"kind NULL",
         [&](paltex_file* f) { return paltex_palette_file(texture.data(), texture.size(), nullptr, nullptr, nullptr, f); },
         PALTEX_ERROR_NULL, nullptr},
        {"texture NULL with a size", [&](paltex_file* f) { return paltex_preview(nullptr, 5, nullptr, 0, 1, f); },
         PALTEX_ERROR_NULL, nullptr},
        {"preview of a cut texture",
         [&](paltex_file* f) { return paltex_preview(cut.data(), cut.size(), "cut.TPL", 0, 1, f); },
         PALTEX_ERROR_REFUSED, "Error : cut.TPL is truncated"},
        {"palette of a cut texture, named by default",
         [&](paltex_file* f) { return paltex_palette_file(cut.data(), cut.size(), nullptr, "gpl", "x", f); },
         PALTEX_ERROR_REFUSED, "Error : texture.TPL is truncated"},
    };
    for (const Case& c : cases) {
        Made made;
        made.file.size = 99;  // what the call finds is not taken as its own
        made.error = c.call(&made.file);
        EXPECT_EQ(made.error, c.error) << c.what;
        EXPECT_EQ(made.file.bytes, nullptr) << c.what;
        EXPECT_EQ(made.file.size, 0u) << c.what;
        if (c.message == nullptr) {
            EXPECT_EQ(made.file.message, nullptr) << c.what;
        } else {
            ASSERT_NE(made.file.message, nullptr) << c.what;
            EXPECT_EQ(std::string(made.file.message).rfind(c.message, 0), 0u) << c.what << ": " << made.file.message;
        }
    }
    EXPECT_EQ(paltex_preview(texture.data(), texture.size(), nullptr, 0, 1, nullptr), PALTEX_ERROR_NULL);
    EXPECT_EQ(paltex_palette_file(texture.data(), texture.size(), nullptr, "gpl", nullptr, nullptr), PALTEX_ERROR_NULL);
    // Freeing null is accepted, as with free().
    paltex_file_free(nullptr);
}

TEST(Api, ConvertsOnSeveralThreadsAtOnceWithTheBytesOfOne) {
    // Large enough for the conversions' own parts, reduced and dithered.
    std::vector<Pixel32> pixels;
    // The three channels count like the digits of a number in base 32, so each of the 32768
    // possible combinations comes up once in every 32 rows and 32 times in the whole picture. That
    // gives the reduction to 64 colours real work on every thread.
    for (std::uint32_t i = 0; i < 1024 * 1024; ++i) pixels.push_back(opaque(i % 32, (i / 32) % 32, (i / 1024) % 32));
    const Bytes picture = make_tga(1024, 1024, pixels);
    paltex_options options;
    paltex_options_init(&options);
    options.colors = 64;
    options.dither = PALTEX_DITHER_DIFFUSION;
    const Converted alone(picture, options);
    ASSERT_EQ(alone.error, PALTEX_OK);
    // Sized before the first thread starts, because each thread writes to its own element through
    // a reference. Growing the vector in the loop would move the elements away under the threads
    // already running.
    std::vector<Bytes> textures(4);
    std::vector<std::thread> threads;
    for (Bytes& texture : textures) {
        // The lambda refers to the vector's element and not to the loop's variable, so each thread
        // keeps its own target after the loop moves on. The temporary Converted lives until the
        // end of the statement, which lets texture() copy the bytes before they are freed.
        threads.emplace_back([&] { texture = Converted(picture, options).texture(); });
    }
    // All are joined before the comparison; reading an element while its thread still writes it
    // would be a data race.
    for (std::thread& thread : threads) thread.join();
    for (const Bytes& texture : textures) EXPECT_EQ(texture, alone.texture());
}

TEST(Api, RefusesAPictureOfNoPixels) {
    paltex_options options;
    paltex_options_init(&options);
    options.name = "empty.tga";
    const Converted empty(make_tga(3, 0, {}), options);
    EXPECT_EQ(empty.error, PALTEX_ERROR_REFUSED);
    EXPECT_EQ(empty.result.status, 1);
    EXPECT_STREQ(empty.result.messages, "Error : TGA has no pixels (3 x 0); a texture needs at least one\n");
    EXPECT_EQ(empty.result.texture, nullptr);
}

// A result of pixels in memory, freed at the end of its scope.
struct ConvertedPixels {
    paltex_result result{};
    paltex_error error = PALTEX_OK;
    // Takes any callable that fills a paltex_result, so one holder serves both the RGBA and the
    // indexed call with their different parameters. It is called while `error` is initialised,
    // after `result` has been zeroed.
    template <typename Call>
    explicit ConvertedPixels(Call call) : error(call(&result)) {}
    ~ConvertedPixels() { paltex_result_free(&result); }
    Bytes texture() const { return result.texture ? Bytes(result.texture, result.texture + result.texture_size) : Bytes{}; }
};

// `pixels` (top row first) as RGBA bytes, each row `stride` bytes, the bytes past a row's end
// filled with a colour of their own, which must not be read.
Bytes rgba_rows(const std::vector<Pixel32>& pixels, std::uint32_t width, std::size_t stride) {
    // The height follows from the number of pixels, which must be a whole number of rows; a rest
    // would be written past the end of the buffer.
    const std::size_t height = pixels.size() / width;
    Bytes rows(stride * height, 0x5A);
    for (std::size_t k = 0; k < pixels.size(); ++k) {
        // For a width of 3 and a stride of 13, pixel 4 is in row 1 and column 1 and so begins at
        // byte 1 * 13 + 4 * 1 = 17. Byte 12 of each row is then padding and keeps its filler.
        std::uint8_t* at = rows.data() + (k / width) * stride + 4 * (k % width);
        const Pixel32 p = pixels[k];
        at[0] = static_cast<std::uint8_t>(p >> 16);
        at[1] = static_cast<std::uint8_t>(p >> 8);
        at[2] = static_cast<std::uint8_t>(p);
        at[3] = static_cast<std::uint8_t>(p >> 24);
    }
    return rows;
}

// The same pixels go to the program as a TGA and to the API as rows in memory, for each picture
// and option row. The picture's name is the TGA's on both sides. One run of the program serves
// three calls that differ in the stride, since padding must not change anything.
TEST(Api, ConvertsRgbaPixelsAsTheCommandLineDoesATgaOfThem) {
    struct PictureCase {
        const char* name;
        std::uint32_t width;
        std::vector<Pixel32> pixels;  // top row first
    };
    std::vector<Pixel32> many;  // 300 colours: refused without --colors
    for (int i = 0; i < 300; ++i) many.push_back(opaque(i % 32, i / 32, 7));
    std::vector<Pixel32> faded;  // every alpha once, and a key colour among them
    // The alpha is the pixel's own number. Every third pixel is FF0000, the key colour of the
    // "transparent key" row, so that key meets many alphas: i = 3 gives 0x03FF0000. The others are
    // green with i in the blue byte: i = 4 gives 0x0400FF04.
    for (int i = 0; i < 256; ++i) faded.push_back((static_cast<Pixel32>(i) << 24) | (i % 3 == 0 ? 0xFF0000u : 0x00FF00u + i));
    const PictureCase pictures[] = {
        {"three.tga", 3, {RED, GREEN, BLUE, WHITE, CLEAR, opaque(0xFF >> 3, 0, 0), BLACK, RED, 0x7FFFFFFF}},
        {"many.tga", 30, many},
        {"faded.tga", 16, faded},
        {"one.tga", 1, {0x80123456}},
    };
    TempDir dir;
    for (const PictureCase& picture : pictures) {
        const auto height = static_cast<std::uint32_t>(picture.pixels.size() / picture.width);
        // Top-left origin, 8 bits of alpha: stored as the rows are given.
        write_file(dir / picture.name, make_tga(static_cast<std::uint16_t>(picture.width),
                                                static_cast<std::uint16_t>(height), picture.pixels,
                                                {.descriptor = 0x28}));
        for (const OptionCase& c : OPTION_CASES) {
            const ProcessResult run =
                run_process(PALTEX_BINARY, c.args + Args{picture.name, "-o", "out.TPL"}, {.directory = dir.path()});
            // Read before the file is removed and kept for the three strides below. A refused run
            // expects an empty texture, which is what texture() returns for a null one.
            const Bytes expected = run.status == 0 ? read_file(dir / "out.TPL") : Bytes{};
            fs::remove(dir / "out.TPL");
            // For a picture 3 pixels wide the strides are 12, 13 and 24 bytes. The 13 puts later
            // rows at addresses that are no multiple of 4, so a call that read whole words or
            // assumed a multiple of the pixel size would show it.
            for (const std::size_t padding : {std::size_t{0}, std::size_t{1}, std::size_t{12}}) {
                const std::size_t stride = 4 * std::size_t{picture.width} + padding;
                const Bytes rows = rgba_rows(picture.pixels, picture.width, stride);
                paltex_options options;
                paltex_options_init(&options);
                options.name = picture.name;
                c.set(options);
                const ConvertedPixels api([&](paltex_result* result) {
                    return paltex_convert_rgba(rows.data(), picture.width, height, stride, &options, result);
                });
                const std::string where = std::string(picture.name) + ", " + c.what + ", stride " + std::to_string(stride);
                EXPECT_EQ(api.result.messages, run.out) << where;
                EXPECT_EQ(api.result.notes, run.err) << where;
                EXPECT_EQ(api.result.status, run.status) << where;
                EXPECT_EQ(api.error, run.status == 0 ? PALTEX_OK : PALTEX_ERROR_REFUSED) << where;
                EXPECT_EQ(api.texture(), expected) << where;
            }
        }
    }
}

// Indexed pixels in memory bring their own palette, so the call corresponds to --keep-palette on
// an indexed PNG with the same entries. The last two rows ask for colours or dithering, which do
// not go with a kept palette, and so expect a usage error from both sides.
TEST(Api, ConvertsIndexedPixelsAsTheCommandLineKeepsThePaletteOfAnIndexedPng) {
    // 5 x 3 indices into a palette of 6 entries, entry 4 transparent, entry 5 unused.
    const std::uint32_t width = 5, height = 3;
    // Three rows of five. Index 4 is the transparent entry in one palette and an opaque one in the
    // other, so the same pixels test both.
    const Bytes indices = {0, 1, 2, 3, 4, 4, 3, 2, 1, 0, 1, 1, 4, 0, 2};
    const Bytes palette = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 250, 250, 0, 255, 9, 9, 9, 0, 1, 2, 3, 255};
    const Bytes opaque_palette = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 250, 250, 0, 255, 9, 9, 9, 255};
    struct Case {
        const char* what;
        // These say --keep-palette in every row while no `set` touches keep_palette:
        // paltex_convert_indexed keeps the palette it is given without being asked.
        Args args;
        const Bytes& palette;
        void (*set)(paltex_options&);
    };
    const Case cases[] = {
        {"defaults", {"--keep-palette"}, palette, [](paltex_options&) {}},
        {"no transparent entry", {"--keep-palette"}, opaque_palette, [](paltex_options&) {}},
        {"quiet, bits 8", {"--keep-palette", "-q", "--bits", "8"}, palette, [](paltex_options& o) {
             o.quiet = 1;
             o.bits = 8;
         }},
        // The transparent entry is entry 4, not 0: refused.
        {"entry 0 transparent", {"--keep-palette", "--zero-transparent"}, palette,
         [](paltex_options& o) { o.zero_transparent = 1; }},
        {"transparent key", {"--keep-palette", "--transparent", "FF0000"}, opaque_palette, [](paltex_options& o) {
             o.has_transparent = 1;
             o.transparent_rgb = 0xFF0000;
         }},
        {"with colours", {"--keep-palette", "--colors", "4"}, palette, [](paltex_options& o) { o.colors = 4; }},
        {"with dithering", {"--keep-palette", "--dither"}, palette,
         [](paltex_options& o) { o.dither = PALTEX_DITHER_DIFFUSION; }},
    };
    TempDir dir;
    for (const Case& c : cases) {
        // Colour type 3 is PNG's indexed kind.
        PngParts png{.width = width, .height = height, .color_type = 3, .bit_depth = 8};
        for (std::uint32_t y = 0; y < height; ++y) png.rows.emplace_back(indices.begin() + y * width, indices.begin() + (y + 1) * width);
        const std::size_t entries = c.palette.size() / 4;
        for (std::size_t i = 0; i < entries; ++i) {
            // The API takes the palette as RGBA in one piece, whereas a PNG keeps colours and
            // alphas in separate chunks, so each entry is split here.
            png.palette.push_back({.red = c.palette[4 * i], .green = c.palette[4 * i + 1], .blue = c.palette[4 * i + 2]});
            png.palette_alpha.push_back(c.palette[4 * i + 3]);
        }
        write_file(dir / "indexed.png", encode_png_of(png));
        const ProcessResult run =
            run_process(PALTEX_BINARY, c.args + Args{"indexed.png", "-o", "out.TPL"}, {.directory = dir.path()});
        const Bytes expected = run.status == 0 ? read_file(dir / "out.TPL") : Bytes{};
        fs::remove(dir / "out.TPL");
        for (const std::size_t stride : {std::size_t{width}, std::size_t{width + 3}}) {
            // The filler 0xEE is index 238. A call that read the padding would find an index
            // outside a palette of at most 6 entries and refuse the picture, so a slip could not
            // go unnoticed.
            Bytes rows(stride * height, 0xEE);  // past each row an index far past the palette
            for (std::uint32_t y = 0; y < height; ++y) std::copy_n(indices.begin() + y * width, width, rows.begin() + y * stride);
            paltex_options options;
            paltex_options_init(&options);
            options.name = "indexed.png";
            c.set(options);
            const ConvertedPixels api([&](paltex_result* result) {
                return paltex_convert_indexed(rows.data(), width, height, stride, c.palette.data(), entries, &options,
                                              result);
            });
            const std::string where = std::string(c.what) + ", stride " + std::to_string(stride);
            EXPECT_EQ(api.result.messages, run.out) << where;
            EXPECT_EQ(api.result.notes, run.err) << where;
            EXPECT_EQ(api.result.status, run.status) << where;
            // Unlike in the RGBA test, status 2 does occur here, so all three codes are told
            // apart.
            EXPECT_EQ(api.error, run.status == 0   ? PALTEX_OK
                                 : run.status == 2 ? PALTEX_ERROR_BAD_OPTIONS
                                                   : PALTEX_ERROR_REFUSED)
                << where;
            EXPECT_EQ(api.texture(), expected) << where;
        }
    }
}

// Sizes, strides and palettes that describe no picture are refused as bad arguments with a note
// (status 2). Pixels that do describe one, but one that is too large or has a bad index, are
// refused like a file with a message (status 1). Each is checked for the words and for the silence
// of the other channel.
TEST(Api, RefusesPixelsInMemoryThatMakeNoPicture) {
    const Bytes pixels(64, 7);  // more than any case below reads
    const Bytes palette = {1, 2, 3, 255, 4, 5, 6, 255};
    const std::size_t most = SIZE_MAX;
    struct Case {
        const char* what;
        std::uint32_t width, height;
        std::size_t stride;
        std::size_t entries;  // indexed only
        int status;
        const char* says;  // the start of the note (status 2) or the message (status 1)
    };
    // The buffer has 64 bytes, so the cases with huge sizes must be refused from the numbers
    // alone. The two strides near SIZE_MAX try the arithmetic: 2 rows of 8 bytes at a stride of
    // SIZE_MAX - 7 end at SIZE_MAX + 1, one past what a size can hold. 16385 x 16384 is 268451840
    // pixels, over the limit by one column although both sides are allowed.
    const Case rgba_cases[] = {
        {"no width", 0, 2, 8, 0, 2, "paltex: px: a picture of 0 x 2 pixels has none"},
        {"no height", 2, 0, 8, 0, 2, "paltex: px: a picture of 2 x 0 pixels has none"},
        {"stride short of a row", 3, 1, 11, 0, 2, "paltex: px: a stride of 11 bytes is shorter than a row of 3 pixels (12 bytes)"},
        {"no stride", 1, 1, 0, 0, 2, "paltex: px: a stride of 0 bytes is shorter"},
        {"rows past the end of memory", 2, 3, most / 2, 0, 2, "paltex: px: 3 rows of a stride of"},
        {"rows past the end of memory by one byte", 2, 2, most - 7, 0, 2, "paltex: px: 2 rows of a stride of"},
        {"wider than a texture", 65536, 1, 4 * 65536, 0, 1,
         "Error : px is too large (65536 x 1 pixels, at most 65535 a side and 268435456 in all)\n"},
        {"more pixels than paltex converts", 16385, 16384, 4 * 16385, 0, 1, "Error : px is too large (16385 x 16384"},
    };
    // SIZE_MAX is a multiple of 3, so the last of 4 rows begins at exactly SIZE_MAX and its single
    // byte passes the end by one. The palette may have 1 to 256 entries, and 0 and 257 stand just
    // outside. In the last case the pixels are read: each byte is 7, so the first one already lies
    // outside a palette of 2.
    const Case indexed_cases[] = {
        {"no width", 0, 1, 1, 2, 2, "paltex: px: a picture of 0 x 1 pixels has none"},
        {"stride short of a row", 4, 2, 3, 2, 2, "paltex: px: a stride of 3 bytes is shorter than a row of 4 pixels (4 bytes)"},
        {"rows past the end of memory", 1, 4, most / 3, 2, 2, "paltex: px: 4 rows of a stride of"},
        {"no palette entries", 2, 2, 2, 0, 2, "paltex: px: a palette of 0 entries: a texture holds 1 to 256"},
        {"too many palette entries", 2, 2, 2, 257, 2, "paltex: px: a palette of 257 entries: a texture holds 1 to 256"},
        {"an index past the palette", 4, 2, 4, 2, 1,
         "Error : px has palette index 7 at pixel (0, 0), outside its palette of 2 entries\n"},
    };
    paltex_options options;
    paltex_options_init(&options);
    options.name = "px";
    // Takes the result by reference, so the temporary built in the call's arguments stays alive
    // until the checks are done and is then freed.
    auto check = [](const Case& c, const ConvertedPixels& api, const char* call) {
        const std::string where = std::string(call) + ": " + c.what;
        EXPECT_EQ(api.result.status, c.status) << where;
        EXPECT_EQ(api.error, c.status == 2 ? PALTEX_ERROR_BAD_OPTIONS : PALTEX_ERROR_REFUSED) << where;
        EXPECT_EQ(api.result.texture, nullptr) << where;
        // Status 2 speaks through the notes and status 1 through the messages; the last line of
        // this function makes sure the other of the two stayed empty.
        const std::string said = c.status == 2 ? api.result.notes : api.result.messages;
        EXPECT_EQ(said.rfind(c.says, 0), 0u) << where << ": " << said;
        EXPECT_EQ(std::string(c.status == 2 ? api.result.messages : api.result.notes), "") << where;
    };
    for (const Case& c : rgba_cases) {
        check(c, ConvertedPixels([&](paltex_result* r) {
                  return paltex_convert_rgba(pixels.data(), c.width, c.height, c.stride, &options, r);
              }),
              "rgba");
    }
    for (const Case& c : indexed_cases) {
        // At least one entry is allocated even for a count of 0, because an empty vector may have
        // a null data() and the call would then be refused for the pointer, not for the count.
        Bytes palette_of(std::max<std::size_t>(4 * c.entries, 4), 255);
        check(c, ConvertedPixels([&](paltex_result* r) {
                  return paltex_convert_indexed(pixels.data(), c.width, c.height, c.stride, palette_of.data(), c.entries,
                                                &options, r);
              }),
              "indexed");
    }
    // Pointers the calls need.
    paltex_result result;
    EXPECT_EQ(paltex_convert_rgba(nullptr, 1, 1, 4, &options, &result), PALTEX_ERROR_NULL);
    EXPECT_EQ(result.messages, nullptr);
    EXPECT_EQ(paltex_convert_rgba(pixels.data(), 1, 1, 4, nullptr, &result), PALTEX_ERROR_NULL);
    EXPECT_EQ(paltex_convert_rgba(pixels.data(), 1, 1, 4, &options, nullptr), PALTEX_ERROR_NULL);
    EXPECT_EQ(paltex_convert_indexed(nullptr, 1, 1, 1, palette.data(), 2, &options, &result), PALTEX_ERROR_NULL);
    EXPECT_EQ(paltex_convert_indexed(pixels.data(), 1, 1, 1, nullptr, 2, &options, &result), PALTEX_ERROR_NULL);
    EXPECT_EQ(result.messages, nullptr);
    // A forced palette is not announced for pixels that make no picture.
    options.palette = palette.data();
    options.palette_size = palette.size();
    // The width of 0 is found before the palette is mentioned, so the messages are empty and lack
    // the "Force Palette mode activated" that a real picture would begin with.
    const ConvertedPixels forced([&](paltex_result* r) { return paltex_convert_rgba(pixels.data(), 0, 1, 4, &options, r); });
    EXPECT_EQ(forced.result.status, 2);
    EXPECT_STREQ(forced.result.messages, "");
}

// The version of the library matches the header it was compiled against, null arguments are
// refused without touching a null result, and each error code has a text of more than a few
// letters.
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

// Each refusal of a picture, of pixels and of options, with the reason it gives beside its
// words, and a picture converted with none.
TEST(Api, GivesEachRefusalItsReason) {
    std::vector<Pixel32> many;
    for (int i = 0; i < 300; ++i) many.push_back(opaque(i % 32, i / 32, 7));
    const Bytes too_many = make_tga(30, 10, many);
    const Bytes two = make_tga(2, 1, {opaque(31, 0, 0), opaque(0, 0, 31)});
    const Bytes with_clear = make_tga(3, 1, {0, opaque(31, 0, 0), opaque(0, 0, 31)});
    // 30 bytes are the 18 of the header and 12 of pixels, which cannot hold the sixteen pixels the
    // header announces.
    Bytes cut = make_tga(4, 4, std::vector<Pixel32>(16, opaque(1, 2, 3)));
    cut.resize(30);
    // Colour-mapped, with no colour map.
    const Bytes no_map = make_tga_of_parts({.image_type = 1, .depth = 8, .width = 1, .height = 1, .data = {0}});
    // Each side is just within the limit of 65535, but the product is far above the 268435456
    // pixels allowed. No pixels follow the header, so the size has to be judged before the missing
    // data for the reason to be TOO_LARGE.
    const Bytes huge = make_tga_of_parts({.width = 65535, .height = 65535});
    const Bytes empty = make_tga(3, 0, {});
    const Bytes png = read_file(fs::path(PALTEX_TEST_DATA) / "pil_p.png");
    const Bytes gif = read_file(fs::path(PALTEX_TEST_DATA) / "art_p.gif");
    const Bytes png_cut(png.begin(), png.begin() + png.size() / 2), gif_cut(gif.begin(), gif.begin() + gif.size() / 2);
    Bytes png_crc = png;
    // The signature takes 8 bytes, then come 4 of length, 4 of type and 13 of data, so IHDR's
    // checksum begins at byte 29. One flipped bit leaves the header itself as it was and makes
    // just the checksum wrong.
    png_crc[29] ^= 1;  // IHDR's CRC
    Bytes gif_block = gif;
    gif_block[gif.size() - 1] = '!' + 1;  // no block begins so, where the trailer was
    const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    // The texts, palettes and arrays from here on are static because the rows' lambdas without
    // captures use them.
    static const std::string black = "GIMP Palette\n0 0 0\n255 255 255\n";
    static const Bytes gpl(black.begin(), black.end());
    static const std::string three = "GIMP Palette\n0 0 0\n255 255 255\n255 0 0\n";
    static const Bytes three_entries(three.begin(), three.end());
    static const Bytes true_colour_palette = make_tga(2, 1, {opaque(1, 1, 1), opaque(2, 2, 2)});
    static const std::uint32_t two_pins[] = {0x000000, 0xFFFFFF};
    // Entries 1 and 2 transparent, 2 only partly: nothing merges them into entry 0.
    static const std::uint8_t partly[] = {10, 20, 30, 255, 0, 0, 0, 0, 5, 5, 5, 100};
    static const std::uint8_t indices[] = {0, 1, 2};
    static const std::uint8_t one_pixel[] = {1, 2, 3, 255};
    static const std::uint8_t five[] = {0, 1, 2, 3, 4};
    static const std::uint8_t five_entries[] = {1, 0, 0, 255, 2, 0, 0, 255, 3, 0, 0, 255, 4, 0, 0, 255, 5, 0, 0, 255};
    using Call = std::function<paltex_error(const paltex_options&, paltex_result*)>;
    // Wraps a file's bytes as a call. The inner lambda holds a reference to them, so it must be
    // given a variable that outlives `cases`, never a temporary.
    const auto file = [](const Bytes& bytes) -> Call {
        return [&bytes](const paltex_options& o, paltex_result* r) { return paltex_convert(bytes.data(), bytes.size(), &o, r); };
    };
    struct Case {
        const char* what;
        Call call;
        void (*set)(paltex_options&);
        paltex_error error;
        paltex_reason reason;
    };
    const Case cases[] = {
        {"converted", file(two), [](paltex_options&) {}, PALTEX_OK, PALTEX_REASON_NONE},
        {"300 colours", file(too_many), [](paltex_options&) {}, PALTEX_ERROR_REFUSED, PALTEX_REASON_TOO_MANY_COLORS},
        {"colours outside the palette, exact", file(two),
         [](paltex_options& o) {
             // The palette has black and white, the picture red and blue. Without `exact` they
             // would be matched to the nearest entries; with it the conversion is refused.
             o.palette = gpl.data();
             o.palette_size = gpl.size();
             o.exact = 1;
         },
         PALTEX_ERROR_REFUSED, PALTEX_REASON_NOT_IN_PALETTE},
        {"true colour, palette kept", file(two), [](paltex_options& o) { o.keep_palette = 1; }, PALTEX_ERROR_REFUSED,
         PALTEX_REASON_NO_PALETTE_OF_ITS_OWN},
        {"partly transparent entry kept",
         [](const paltex_options& o, paltex_result* r) {
             return paltex_convert_indexed(indices, 3, 1, 3, partly, 3, &o, r);
         },
         [](paltex_options&) {}, PALTEX_ERROR_REFUSED, PALTEX_REASON_TRANSPARENT_ENTRY},
        {"colour-mapped without a map", file(no_map), [](paltex_options&) {}, PALTEX_ERROR_REFUSED, PALTEX_REASON_DAMAGED},
        {"cut short", file(cut), [](paltex_options&) {}, PALTEX_ERROR_REFUSED, PALTEX_REASON_TRUNCATED},
        {"a PNG cut short", file(png_cut), [](paltex_options&) {}, PALTEX_ERROR_REFUSED, PALTEX_REASON_TRUNCATED},
        {"a GIF cut short", file(gif_cut), [](paltex_options&) {}, PALTEX_ERROR_REFUSED, PALTEX_REASON_TRUNCATED},
        {"a PNG of a wrong CRC", file(png_crc), [](paltex_options&) {}, PALTEX_ERROR_REFUSED, PALTEX_REASON_DAMAGED},
        {"a GIF of an unknown block", file(gif_block), [](paltex_options&) {}, PALTEX_ERROR_REFUSED,
         PALTEX_REASON_DAMAGED},
        {"a JPEG", file(jpeg), [](paltex_options&) {}, PALTEX_ERROR_REFUSED, PALTEX_REASON_UNKNOWN_KIND},
        {"65535 x 65535", file(huge), [](paltex_options&) {}, PALTEX_ERROR_REFUSED, PALTEX_REASON_TOO_LARGE},
        {"colors 1", file(two), [](paltex_options& o) { o.colors = 1; }, PALTEX_ERROR_BAD_OPTIONS,
         PALTEX_REASON_BAD_OPTIONS},
        {"no pixels", file(empty), [](paltex_options&) {}, PALTEX_ERROR_REFUSED, PALTEX_REASON_NO_PIXELS},
        {"a true-colour picture as the palette", file(two),
         [](paltex_options& o) {
             o.palette = true_colour_palette.data();
             o.palette_size = true_colour_palette.size();
         },
         PALTEX_ERROR_REFUSED, PALTEX_REASON_NOT_A_PALETTE},
        {"two pins, two colours and a transparent pixel", file(with_clear),
         [](paltex_options& o) {
             // The options pass, since two pins fit into two colours. The clear pixel then needs
             // an entry too, so the refusal comes from the picture and is no usage error.
             o.colors = 2;
             o.pinned = two_pins;
             o.pinned_count = 2;
         },
         PALTEX_ERROR_REFUSED, PALTEX_REASON_PINS_BEYOND_COLORS},
        {"pixels of no width",
         [](const paltex_options& o, paltex_result* r) { return paltex_convert_rgba(one_pixel, 0, 1, 4, &o, r); },
         [](paltex_options&) {}, PALTEX_ERROR_BAD_OPTIONS, PALTEX_REASON_BAD_OPTIONS},
        {"5 entries kept in 2 bits",
         [](const paltex_options& o, paltex_result* r) {
             return paltex_convert_indexed(five, 5, 1, 5, five_entries, 5, &o, r);
         },
         [](paltex_options& o) { o.bits = 2; }, PALTEX_ERROR_REFUSED, PALTEX_REASON_TOO_MANY_ENTRIES},
        {"an index past the palette",
         [](const paltex_options& o, paltex_result* r) {
             // The same arrays as in an earlier row, but with 2 entries declared instead of 3,
             // which leaves the third index, 2, outside.
             return paltex_convert_indexed(indices, 3, 1, 3, partly, 2, &o, r);
         },
         [](paltex_options&) {}, PALTEX_ERROR_REFUSED, PALTEX_REASON_DAMAGED},
        {"an old palette of more entries than --colors", file(two),
         [](paltex_options& o) {
             // The old palette already has 3 entries and --colors allows 2; entries of an old
             // palette are not dropped to make room, so this is refused.
             o.palette = three_entries.data();
             o.palette_size = three_entries.size();
             o.update_palette = 1;
             o.colors = 2;
         },
         PALTEX_ERROR_REFUSED, PALTEX_REASON_TOO_MANY_ENTRIES},
        {"every frame of a GIF cut short, its last result",
         [&gif_cut](const paltex_options& o, paltex_result* r) {
             paltex_result* results = nullptr;
             size_t count = 0;
             const paltex_error error = paltex_convert_frames(gif_cut.data(), gif_cut.size(), &o, &results, &count);
             if (count == 0) return error;
             *r = results[count - 1];
             // The last result has just been copied to the caller, pointers and all. Blanking its
             // slot keeps paltex_results_free from freeing what the caller now owns and will free
             // with paltex_result_free.
             results[count - 1] = paltex_result{};
             paltex_results_free(results, count);
             return error;
         },
         [](paltex_options&) {}, PALTEX_ERROR_REFUSED, PALTEX_REASON_TRUNCATED},
    };
    for (const Case& c : cases) {
        paltex_options options;
        paltex_options_init(&options);
        c.set(options);
        paltex_result result;
        result.reason = -1;  // what the call finds is not taken as its own
        const paltex_error error = c.call(options, &result);
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(result.reason, c.reason) << c.what << ": " << (result.messages ? result.messages : "")
                                           << (result.notes ? result.notes : "");
        // The words stay: a refusal says why in its messages or notes.
        if (c.error != PALTEX_OK) {
            EXPECT_NE(std::string(result.messages) + result.notes, "") << c.what;
        }
        paltex_result_free(&result);
    }
}

// Several pictures with one palette: each result has its own reason, or all the reason of them all.
TEST(Api, GivesEachPictureOfASharedPaletteItsReason) {
    std::vector<Pixel32> many, others;
    // The same 200 pairs twice, with 9 and with 20 as the third channel: each picture fits a
    // palette alone, and together they need 400 entries.
    for (int i = 0; i < 200; ++i) {
        many.push_back(opaque(i % 32, i / 32, 9));
        others.push_back(opaque(i % 32, i / 32, 20));
    }
    const Bytes half = make_tga(20, 10, many);
    const Bytes other_half = make_tga(20, 10, others);
    const Bytes two = make_tga(2, 1, {opaque(31, 0, 0), opaque(0, 0, 31)});
    Bytes cut = two;
    // The 18 bytes of the header and 2 of pixels, so the size is read and the pixels are not.
    cut.resize(20);
    struct Case {
        const char* what;
        std::vector<const Bytes*> pictures;
        int colors;
        paltex_error error;
        // One reason for each picture, in the order of `pictures`. A cut picture keeps its reason
        // to itself and the other one still converts, whereas too many colours or a bad option
        // gives all of them the same.
        std::vector<int> reasons;
    };
    const Case cases[] = {
        {"both fit", {&two, &half}, 0, PALTEX_OK, {PALTEX_REASON_NONE, PALTEX_REASON_NONE}},
        {"400 colours together", {&half, &other_half}, 0, PALTEX_ERROR_REFUSED,
         {PALTEX_REASON_TOO_MANY_COLORS, PALTEX_REASON_TOO_MANY_COLORS}},
        {"one cut short", {&cut, &two}, 0, PALTEX_ERROR_REFUSED, {PALTEX_REASON_TRUNCATED, PALTEX_REASON_NONE}},
        {"colors 300", {&two, &half}, 300, PALTEX_ERROR_BAD_OPTIONS,
         {PALTEX_REASON_BAD_OPTIONS, PALTEX_REASON_BAD_OPTIONS}},
    };
    for (const Case& c : cases) {
        std::vector<const uint8_t*> data;
        std::vector<size_t> sizes;
        for (const Bytes* b : c.pictures) {
            data.push_back(b->data());
            sizes.push_back(b->size());
        }
        paltex_options options;
        paltex_options_init(&options);
        options.colors = c.colors;
        std::vector<paltex_result> results(c.pictures.size());
        EXPECT_EQ(paltex_convert_shared(data.data(), sizes.data(), nullptr, data.size(), &options, results.data()), c.error)
            << c.what;
        std::vector<int> reasons;
        for (paltex_result& r : results) {
            // Taken before the result is freed, and compared as a list once all of them are.
            reasons.push_back(r.reason);
            paltex_result_free(&r);
        }
        EXPECT_EQ(reasons, c.reasons) << c.what;
    }
}

// A C caller may store any int in an enum field: one that is no value of it is refused as an
// option out of its range, read as the int it is, never as the enum (UBSan checks the reads).
TEST(Api, RefusesEnumFieldsOutOfTheirRangeAsBadOptions) {
    struct Case {
        const char* field;
        int value;
        const char* note;
    };
    const Case cases[] = {
        {"dither", -1, "paltex: --dither takes no value, or =ordered or =diffusion\nTry 'paltex --help'.\n"},
        {"dither", 3, "paltex: --dither takes no value, or =ordered or =diffusion\nTry 'paltex --help'.\n"},
        {"dither", 99, "paltex: --dither takes no value, or =ordered or =diffusion\nTry 'paltex --help'.\n"},
        {"dither", INT_MIN, "paltex: --dither takes no value, or =ordered or =diffusion\nTry 'paltex --help'.\n"},
        {"dither", INT_MAX, "paltex: --dither takes no value, or =ordered or =diffusion\nTry 'paltex --help'.\n"},
        {"sort", -1, "paltex: --sort takes appearance, luma, hue or word\nTry 'paltex --help'.\n"},
        {"sort", 5, "paltex: --sort takes appearance, luma, hue or word\nTry 'paltex --help'.\n"},
        {"sort", 99, "paltex: --sort takes appearance, luma, hue or word\nTry 'paltex --help'.\n"},
        {"sort", INT_MIN, "paltex: --sort takes appearance, luma, hue or word\nTry 'paltex --help'.\n"},
    };
    const Bytes picture = make_tga(2, 1, {opaque(31, 0, 0), opaque(0, 0, 31)});
    const std::uint8_t rgba[] = {255, 0, 0, 255, 0, 0, 255, 255};
    const std::uint8_t index[] = {0};
    const std::uint8_t entry[] = {1, 2, 3, 255};
    const std::uint8_t* pictures[] = {picture.data()};
    const size_t sizes[] = {picture.size()};
    for (const Case& c : cases) {
        paltex_options options;
        paltex_options_init(&options);
        // Without a colour count a valid dither mode would be refused as well, and the test could
        // not tell that refusal from the one it wants.
        options.colors = 16;  // dithering needs it
        // Stored as a C caller stores it: the int's bytes in the field.
        void* field = std::string_view(c.field) == "dither" ? static_cast<void*>(&options.dither)
                                                            : static_cast<void*>(&options.sort);
        // Copied as bytes because a cast would not do: converting an int outside the range of such
        // an enum to it is undefined in C++, and the test itself would then be what the sanitizer
        // reports.
        std::memcpy(field, &c.value, sizeof c.value);
        const std::string label = std::string(c.field) + " " + std::to_string(c.value);
        paltex_result results[4];
        // The same options go to the four ways of converting, since each has to check the fields
        // itself or through a shared check before it reads them as enums.
        const paltex_error errors[] = {
            paltex_convert(picture.data(), picture.size(), &options, &results[0]),
            paltex_convert_rgba(rgba, 2, 1, 8, &options, &results[1]),
            paltex_convert_shared(pictures, sizes, nullptr, 1, &options, &results[2]),
            paltex_convert_indexed(index, 1, 1, 1, entry, 1, &options, &results[3]),
        };
        for (int k = 0; k < 4; ++k) {
            const std::string call = label + ", call " + std::to_string(k);
            EXPECT_EQ(errors[k], PALTEX_ERROR_BAD_OPTIONS) << call;
            EXPECT_EQ(results[k].status, 2) << call;
            EXPECT_EQ(results[k].reason, PALTEX_REASON_BAD_OPTIONS) << call;
            // The others refuse another option first: --sort with --shared, --colors with the
            // palette kept.
            if (k < 2) {
                EXPECT_STREQ(results[k].notes, c.note) << call;
            }
            EXPECT_EQ(results[k].texture, nullptr) << call;
            paltex_result_free(&results[k]);
        }
    }
}

// Every code and every reason has its words, and any other int its own, never NULL.
TEST(Api, SaysWhatEachErrorAndReasonMeansForAnyInt) {
    std::vector<std::string> seen;
    // Walks from the first reason to the last, so these two names must stay the ends of the enum.
    // A reason added after TOO_MANY_ENTRIES would be left out here, and the check of the number
    // after it below would fail as a reminder.
    for (int reason = PALTEX_REASON_NONE; reason <= PALTEX_REASON_TOO_MANY_ENTRIES; ++reason) {
        const char* message = paltex_reason_message(reason);
        ASSERT_NE(message, nullptr) << reason;
        EXPECT_NE(std::string(message), "unknown reason") << reason;
        // No two reasons may share their words; `seen` grows by one after each check, so a reason
        // is not compared with itself.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), message), 0) << reason << ": " << message;
        seen.emplace_back(message);
    }
    for (const int stranger : {-1, PALTEX_REASON_TOO_MANY_ENTRIES + 1, 99, INT_MIN, INT_MAX}) {
        EXPECT_STREQ(paltex_reason_message(stranger), "unknown reason") << stranger;
    }
    for (const int stranger : {-1, PALTEX_ERROR_NULL + 1, 99, INT_MIN, INT_MAX}) {
        EXPECT_STREQ(paltex_error_message(stranger), "unknown error code") << stranger;
    }
}

// A texture that cannot be shown, rendered or described: the reason beside its line.
TEST(Api, GivesTheReasonOfATextureItCannotShow) {
    TempDir dir;
    const Bytes texture = rendered_textures(dir).front().second;
    const Bytes cut(texture.begin(), texture.begin() + 10);
    Bytes unknown_format = texture;
    // The first byte of a texture is its format code, and 7 is none that is known. The file keeps
    // its full length, so the reason is damage and not truncation.
    unknown_format[0] = 7;
    const Bytes picture = make_tga(2, 1, {opaque(31, 0, 0), opaque(0, 0, 31)});
    // 4 bytes are less than the 8 of a texture's header, which counts as truncated just as a cut
    // in the data does.
    const Bytes four(picture.begin(), picture.begin() + 4);
    struct Case {
        const char* what;
        const Bytes& bytes;
        paltex_reason reason;
    };
    const Case cases[] = {
        {"whole", texture, PALTEX_REASON_NONE},
        {"cut short", cut, PALTEX_REASON_TRUNCATED},
        {"of format code 7", unknown_format, PALTEX_REASON_DAMAGED},
        {"4 bytes", four, PALTEX_REASON_TRUNCATED},
    };
    for (const Case& c : cases) {
        paltex_image image;
        // No reason has the value -1, so a call that forgot to write the field would be caught
        // even for the whole texture, where the reason is NONE.
        image.reason = -1;
        // The return codes are left aside here; the test is about the reason, which rendering, the
        // preview and the palette file must give alike for the same bytes.
        paltex_render(c.bytes.data(), c.bytes.size(), nullptr, &image);
        EXPECT_EQ(image.reason, c.reason) << c.what;
        paltex_image_free(&image);
        paltex_file preview;
        preview.reason = -1;
        paltex_preview(c.bytes.data(), c.bytes.size(), nullptr, 0, 1, &preview);
        EXPECT_EQ(preview.reason, c.reason) << c.what;
        paltex_file_free(&preview);
        paltex_file palette;
        palette.reason = -1;
        paltex_palette_file(c.bytes.data(), c.bytes.size(), nullptr, "gpl", nullptr, &palette);
        EXPECT_EQ(palette.reason, c.reason) << c.what;
        paltex_file_free(&palette);
    }
    paltex_file file;
    EXPECT_EQ(paltex_preview(texture.data(), texture.size(), nullptr, 0, 65, &file), PALTEX_ERROR_BAD_OPTIONS);
    EXPECT_EQ(file.reason, PALTEX_REASON_BAD_OPTIONS);
    paltex_file_free(&file);
    EXPECT_EQ(paltex_palette_file(texture.data(), texture.size(), nullptr, "gif", nullptr, &file), PALTEX_ERROR_BAD_OPTIONS);
    EXPECT_EQ(file.reason, PALTEX_REASON_BAD_OPTIONS);
    paltex_file_free(&file);
}

#ifndef _WIN32
// What one call gives, to compare calls on two threads.
struct Outcome {
    Bytes texture;
    std::string messages, notes;
    // The program's statuses are 0, 1 and 2, so an Outcome that was never filled, because its
    // thread did not start, differs from every real one.
    int status = -1;
    // Compares the members one by one: the texture, both texts and the status.
    bool operator==(const Outcome&) const = default;
};

Outcome outcome_of(const Bytes& picture, const paltex_options& options) {
    // Everything is copied into the Outcome before this is freed, so the two outcomes can be
    // compared after both calls have ended. A missing text counts as an empty one.
    const Converted converted(picture, options);
    return {converted.texture(), converted.result.messages ? converted.result.messages : "",
            converted.result.notes ? converted.result.notes : "", converted.result.status};
}

// Runs `work` on a thread of a stack of `bytes`, as a host program's thread may have (musl's
// default is 128 KiB), and waits for it.
void run_on_stack_of(std::size_t bytes, const std::function<void()>& work) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
    pthread_t thread;
    // pthread_create takes a plain function and one pointer, so the work travels as a copy on the
    // heap. The new thread takes it over in a unique_ptr and deletes it when it is done.
    auto* call = new std::function<void()>(work);
    ASSERT_EQ(pthread_create(&thread, &attributes,
                             [](void* given) -> void* {
                                 std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(given));
                                 (*run)();
                                 return nullptr;
                             },
                             call),
              0);
    pthread_attr_destroy(&attributes);
    // Waiting here is what lets the work capture the caller's variables by reference, and it makes
    // its results visible to the caller.
    pthread_join(thread, nullptr);
}

// paltex.h promises that a call needs at most 64 KiB of its caller's stack: every palette
// source, reduction and dithering, on every kind of picture, converts on a thread of 128 KiB
// (a call that needed more would end the test's process) as on the main thread.
TEST(Api, ConvertsOnAThreadOfA128KiBStackAsOnTheMainThread) {
    std::vector<std::pair<std::string, Bytes>> all = pictures();
    std::vector<Pixel32> photo;  // every pixel its own colour: a histogram and the whole reduction
    for (std::uint32_t i = 0; i < 512 * 512; ++i) photo.push_back(opaque(i % 32, (i / 32) % 32, (i / 1024) % 32) | (i % 7) << 3);
    all.emplace_back("photo.tga", make_tga(512, 512, photo));
    paltex_options defaults;
    paltex_options_init(&defaults);
    // The texture of a small picture serves as a palette: a transparent pixel and two colours. The
    // next line makes sure it was made, since an empty palette would test something else.
    const Bytes texture_palette = outcome_of(make_tga(3, 1, {0, opaque(31, 2, 0), opaque(0, 9, 31)}), defaults).texture;
    ASSERT_FALSE(texture_palette.empty());
    const std::string gpl = "GIMP Palette\n255 0 255\n250 200 160\n16 16 16\n";
    const Bytes gpl_palette(gpl.begin(), gpl.end());
    struct Source {
        const char* what;
        const Bytes* palette;
    };
    const Source sources[] = {{"", nullptr}, {"texture palette", &texture_palette}, {"gpl palette", &gpl_palette}};
    // With a palette, dithering and --exact besides the shared cases.
    std::vector<OptionCase> option_cases(std::begin(OPTION_CASES), std::end(OPTION_CASES));
    // These rows leave the arguments empty because no program is run here; the API on the main
    // thread is the standard for the API on the small stack.
    option_cases.push_back({"diffusion", {}, [](paltex_options& o) { o.dither = PALTEX_DITHER_DIFFUSION; }});
    option_cases.push_back({"ordered", {}, [](paltex_options& o) { o.dither = PALTEX_DITHER_ORDERED; }});
    option_cases.push_back({"exact", {}, [](paltex_options& o) { o.exact = 1; }});
    // Counts the comparisons so that the skips below cannot empty the test unnoticed. With 12
    // pictures, 20 rows run without a palette and 10 with each of the two palettes, which makes 40
    // x 12 = 480, well above the 150 asked for at the end.
    int compared = 0;
    for (const Source& source : sources) {
        for (const OptionCase& option : option_cases) {
            paltex_options options;
            paltex_options_init(&options);
            option.set(options);
            if (source.palette) {
                if (options.colors != 0 || options.keep_palette) continue;  // not with -fp
            } else if (options.colors == 0 && (options.dither != PALTEX_DITHER_NONE || options.exact)) {
                continue;  // only with -fp or --colors
            }
            if (source.palette) {
                options.palette = source.palette->data();
                options.palette_size = source.palette->size();
            }
            for (const auto& picture : all) {
                const Bytes& bytes = picture.second;
                options.name = picture.first.c_str();
                // The conversion runs first on the ordinary stack. Should the small one overflow,
                // the process ends inside the next call, so it is the stack and not the picture
                // that failed.
                const Outcome main_thread = outcome_of(bytes, options);
                Outcome small_stack;
                run_on_stack_of(128 * 1024, [&] { small_stack = outcome_of(bytes, options); });
                EXPECT_EQ(small_stack, main_thread) << picture.first << " " << option.what << " " << source.what;
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 150);
}
#endif

}  // namespace
}  // namespace paltex::test
