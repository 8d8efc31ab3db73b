// The GIF reader and the choice of reader by content, in-process: the first frame on its
// screen, its palette, transparent index and interlacing, the frames behind it; and files
// that begin like one of the refused kinds but are TGAs paltex reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "convert/convert_file.hpp"
#include "error.hpp"
#include "image/gif_decoder.hpp"
#include "image/gif_reader.hpp"
#include "image/read_picture.hpp"
#include "support/build_promises.hpp"
#include "support/gif_builder.hpp"
#include "support/reader_checks.hpp"
#include "support/tga_builder.hpp"

namespace paltex {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::GifFrame;
using test::GifParts;

std::vector<Pixel32> pixels_of(const Picture& picture) {
    std::vector<Pixel32> pixels;
    for (std::uint32_t y = 0; y < picture.height(); ++y) {
        for (std::uint32_t x = 0; x < picture.width(); ++x) pixels.push_back(picture.pixel(x, y));
    }
    return pixels;
}

constexpr Pixel32 R = 0xFFFF0000, G = 0xFF00FF00, B = 0xFF0000FF, W = 0xFFFFFFFF, K = 0xFF000000;

TEST(GifReader, ComposesTheFirstFrameOnItsScreenWithItsOwnTable) {
    // A 2 x 2 frame at (1, 1) of a 4 x 3 screen, with a local table that wins over the global.
    const Bytes gif = test::encode_gif_of(
        {.width = 4, .height = 3, .global_table = {{9, 9, 9}, {8, 8, 8}},
         .frames = {{.left = 1, .top = 1, .width = 2, .height = 2, .indices = {0, 1, 2, 3},
                     .local_table = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}}}}});
    const PictureRead read = read_gif(gif, "g", false);
    EXPECT_EQ(pixels_of(read.picture), (std::vector<Pixel32>{0, 0, 0, 0, 0, R, G, 0, 0, B, W, 0}));
    EXPECT_TRUE(read.picture.has_transparency());
    // Kept, the uncovered pixels would need a transparent entry the frame does not have.
    EXPECT_THROW(read_gif(gif, "g", true), Error);
}

TEST(GifReader, AScreenOfNoPixelsTakesTheFirstFramesSizeAsViewersShowIt) {
    // A 2 x 3 frame at (1, 2), behind it a larger frame that plays no part.
    const GifFrame frame{.left = 1, .top = 2, .width = 2, .height = 3, .indices = {0, 1, 2, 3, 1, 0}};
    const GifFrame second{.width = 4, .height = 4, .indices = std::vector<std::uint8_t>(16, 2)};
    const std::vector<test::GifRgb> table = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    for (const auto& [width, height] : {std::pair{0, 0}, std::pair{0, 9}, std::pair{9, 0}}) {
        const Bytes gif = test::encode_gif_of({.width = static_cast<std::uint16_t>(width),
                                               .height = static_cast<std::uint16_t>(height),
                                               .global_table = table,
                                               .frames = {frame, second}});
        const PictureRead read = read_gif(gif, "g", true);
        ASSERT_EQ(read.picture.width(), 2u) << width << " x " << height;
        ASSERT_EQ(read.picture.height(), 3u) << width << " x " << height;
        EXPECT_EQ(pixels_of(read.picture), (std::vector<Pixel32>{R, G, B, W, G, R})) << width << " x " << height;
        EXPECT_FALSE(read.picture.has_transparency());
        ASSERT_TRUE(read.indexed);
        EXPECT_EQ(read.indexed->indices, frame.indices);
    }
    // No pixels in the frame either: nothing to convert.
    for (const auto& [width, height] : {std::pair{0, 0}, std::pair{0, 2}}) {
        const Bytes empty = test::encode_gif_of({.width = static_cast<std::uint16_t>(width),
                                                 .height = static_cast<std::uint16_t>(height),
                                                 .global_table = table,
                                                 .frames = {{.left = 3, .width = 0, .height = 5}}});
        for (const bool keep : {false, true}) {
            EXPECT_EQ(test::refusal_of([&] { read_gif(empty, "g.gif", keep); }),
                      "Error : g.gif has no pixels (0 x 5); a texture needs at least one\n");
        }
    }
}

TEST(GifReader, UncoveredPixelsTakeTheTransparentIndexWhenKept) {
    const Bytes gif = test::encode_gif_of(
        {.width = 3, .height = 1, .global_table = {{255, 0, 0}, {0, 0, 0}, {0, 255, 0}},
         .frames = {{.left = 1, .width = 2, .height = 1, .indices = {0, 2}, .transparent = 1}}});
    const PictureRead read = read_gif(gif, "g", true);
    EXPECT_EQ(pixels_of(read.picture), (std::vector<Pixel32>{0, R, G}));
    ASSERT_TRUE(read.indexed);
    EXPECT_EQ(read.indexed->indices, (std::vector<std::uint8_t>{1, 0, 2}));
    // Three colours give a table of four, the fourth black: every entry the file holds.
    EXPECT_EQ(read.indexed->palette, (std::vector<Pixel32>{R, 0x00000000, G, K}));
}

TEST(GifReader, AnInterlacedFrameGivesTheRowsOfAPlainOne) {
    GifFrame frame{.width = 2, .height = 11};
    for (std::uint8_t y = 0; y < 11; ++y) frame.indices.insert(frame.indices.end(), {static_cast<std::uint8_t>(y % 4), 3});
    const GifParts plain{.width = 2, .height = 11, .global_table = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {1, 2, 3}},
                         .frames = {frame}};
    GifParts interlaced = plain;
    interlaced.frames[0].interlaced = true;
    const PictureRead a = read_gif(test::encode_gif_of(plain), "a", true);
    const PictureRead b = read_gif(test::encode_gif_of(interlaced), "b", true);
    EXPECT_EQ(pixels_of(a.picture), pixels_of(b.picture));
    EXPECT_EQ(a.indexed->indices, frame.indices);
    EXPECT_EQ(b.indexed->indices, frame.indices);
}

TEST(GifReader, FramesBehindTheFirstAreCountedNotDecoded) {
    GifParts parts{.width = 2, .height = 1, .global_table = {{255, 0, 0}, {0, 255, 0}},
                   .frames = {{.width = 2, .height = 1, .indices = {0, 1}},
                              // a later frame's transparency is its own
                              {.width = 2, .height = 1, .indices = {1, 1}, .transparent = 0},
                              {.width = 1, .height = 1, .indices = {0}}}};
    const PictureRead read = read_gif(test::encode_gif_of(parts), "walk.gif", false);
    EXPECT_EQ(pixels_of(read.picture), (std::vector<Pixel32>{R, G}));
    EXPECT_FALSE(read.indexed);
    EXPECT_EQ(read.notes, "paltex: walk.gif: 2 of its 3 frames left out: paltex converts the first frame of a GIF\n");
    parts.frames.resize(1);
    EXPECT_EQ(read_gif(test::encode_gif_of(parts), "still.gif", false).notes, "");
}

TEST(GifReader, ATransparentIndexIsTheWordZero) {
    const Bytes gif = test::encode_gif_of({.width = 3, .height = 1, .global_table = {{255, 0, 0}, {0, 255, 0}},
                                           .frames = {{.width = 3, .height = 1, .indices = {0, 1, 0}, .transparent = 0}}});
    const Picture picture = read_picture(gif, "g");
    EXPECT_EQ(pixels_of(picture), (std::vector<Pixel32>{0, G, 0}));
}

// A frame that reaches beyond its screen shows the part on the screen, however it is stored.
TEST(GifReader, AFrameBeyondItsScreenShowsThePartOnIt) {
    constexpr std::uint8_t T = 3;  // the transparent index
    const std::vector<std::uint8_t> four_by_three = {0, 1, 2, 0, 1, 2, 0, 1, 2, 2, 1, 1};
    struct Case {
        const char* what;
        GifFrame frame;
        bool packed;
        std::vector<std::uint8_t> screen;  // 3 x 2, kept indices
    };
    const Case cases[] = {
        {"wider and taller, from (1, 0)", {.left = 1, .width = 4, .height = 3, .indices = four_by_three}, false,
         {T, 0, 1, T, 1, 2}},
        {"the same, packed", {.left = 1, .width = 4, .height = 3, .indices = four_by_three}, true, {T, 0, 1, T, 1, 2}},
        {"interlaced, from (0, 1)", {.top = 1, .width = 4, .height = 3, .indices = four_by_three, .interlaced = true},
         false, {T, T, T, 0, 1, 2}},
        {"wholly right of the screen", {.left = 5, .width = 4, .height = 3, .indices = four_by_three}, false,
         {T, T, T, T, T, T}},
        {"wholly below the screen", {.top = 2, .width = 4, .height = 3, .indices = four_by_three}, false,
         {T, T, T, T, T, T}},
    };
    for (const Case& c : cases) {
        GifFrame frame = c.frame;
        frame.transparent = T;
        const GifParts parts{.width = 3, .height = 2, .global_table = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}},
                             .frames = {frame}, .packed = c.packed};
        const PictureRead read = read_gif(test::encode_gif_of(parts), "g", true);
        ASSERT_EQ(read.picture.width(), 3u) << c.what;
        ASSERT_EQ(read.picture.height(), 2u) << c.what;
        ASSERT_TRUE(read.indexed) << c.what;
        EXPECT_EQ(read.indexed->indices, c.screen) << c.what;
        const Pixel32 words[] = {R, G, B, 0};
        std::vector<Pixel32> shown;
        for (const std::uint8_t index : c.screen) shown.push_back(words[index]);
        EXPECT_EQ(pixels_of(read.picture), shown) << c.what;
    }
}

// What lies off the screen is decoded all the same: an index beyond the palette there is
// refused, the first in row order named, in whatever order the rows are stored.
TEST(GifReader, AnIndexBeyondThePaletteOffTheScreenIsRefused) {
    // Rows 0, 2, 1 as stored interlaced: row 2 holds index 7, row 1 index 6.
    for (const bool interlaced : {false, true}) {
        const GifParts parts{.width = 1, .height = 1, .global_table = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {1, 2, 3}},
                             .frames = {{.width = 3, .height = 3, .indices = {0, 1, 2, 1, 2, 6, 7, 0, 0},
                                         .interlaced = interlaced}}};
        try {
            read_gif(test::encode_gif_of(parts), "far.gif", false);
            ADD_FAILURE() << "read; interlaced " << interlaced;
        } catch (const Error& error) {
            EXPECT_STREQ(error.what(), "Error : far.gif is a damaged GIF (a pixel has index 6, its palette has 4 entries)\n")
                << "interlaced " << interlaced;
        }
    }
}

// Every frame composed in turn, each frame's disposal applied before the next is drawn.
TEST(GifFrames, EveryFrameIsComposedOnTheScreenAfterTheDisposalOfTheOneBefore) {
    struct Case {
        const char* what;
        std::uint8_t first_disposal, second_disposal;
        std::vector<std::vector<Pixel32>> shown;  // the 3 x 1 screen after each frame
    };
    const Case cases[] = {
        {"kept, kept", 1, 1, {{R, R, G}, {R, B, G}, {R, B, W}}},
        {"unspecified, kept", 0, 1, {{R, R, G}, {R, B, G}, {R, B, W}}},
        {"cleared, kept", 2, 1, {{R, R, G}, {0, B, 0}, {0, B, W}}},
        {"kept, as before it", 1, 3, {{R, R, G}, {R, B, G}, {R, R, W}}},
        {"cleared, cleared", 2, 2, {{R, R, G}, {0, B, 0}, {0, 0, W}}},
    };
    for (const Case& c : cases) {
        // The third frame's transparent index leaves the pixel under it as it was.
        const Bytes file = test::encode_gif_of(
            {.width = 3, .height = 1, .global_table = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}},
             .frames = {{.width = 3, .height = 1, .indices = {0, 0, 1}, .disposal = c.first_disposal},
                        {.left = 1, .width = 1, .height = 1, .indices = {2}, .disposal = c.second_disposal},
                        {.left = 1, .width = 2, .height = 1, .indices = {1, 3}, .transparent = 1}}});
        std::vector<std::vector<Pixel32>> shown;
        const std::size_t frames = gif::compose_frames(file, "g.gif", [&](std::size_t number, const gif::FrameHeader&,
                                                                         const Picture& screen) {
            EXPECT_EQ(number, shown.size()) << c.what;
            shown.push_back(pixels_of(screen));
            return true;
        });
        EXPECT_EQ(frames, 3u) << c.what;
        EXPECT_EQ(shown, c.shown) << c.what;
        // The first frame is the one read_gif converts.
        EXPECT_EQ(pixels_of(read_gif(file, "g.gif", false).picture), c.shown[0]) << c.what;
    }
    // Told to stop, it reads no further: a damaged second frame is then never met.
    Bytes cut = test::encode_gif_of({.width = 1, .height = 1, .global_table = {{1, 2, 3}, {4, 5, 6}},
                                     .frames = {{.width = 1, .height = 1, .indices = {1}}, {.width = 1, .height = 1, .indices = {0}}}});
    cut.resize(cut.size() - 4);
    EXPECT_EQ(gif::compose_frames(cut, "g.gif", [](std::size_t, const gif::FrameHeader&, const Picture&) { return false; }),
              1u);
    EXPECT_EQ(test::refusal_of([&] {
                  gif::compose_frames(cut, "g.gif", [](std::size_t, const gif::FrameHeader&, const Picture&) { return true; });
              }),
              "Error : g.gif is truncated (the GIF ends after " + std::to_string(cut.size()) + " bytes)\n");
}

// Bytes that begin like a kind paltex refuses but make a TGA it reads: read as the TGA.
TEST(PictureKinds, ATgaThatBeginsLikeARefusedKindIsReadAsTheTga) {
    // A CUR directory: type 2, no map, a colour-map first entry of 1 (the CUR's count), and the
    // "image offset" at bytes 18-21 inside the file.
    Bytes cur = test::make_tga(2, 1, {0xFF102030, 0xFF405060});
    cur[4] = 1;
    const Bytes first_pixel = {22, 0, 0, 0};
    std::copy(first_pixel.begin(), first_pixel.end(), cur.begin() + 18);
    // A PNM's "P6\n": an image ID of 80 bytes, colour-map type '6', run-length true colour.
    Bytes pnm = test::make_tga_of_parts({.image_type = 10, .depth = 32, .width = 1, .height = 1,
                                         .data = Bytes(80, 'x')});
    pnm[0] = 'P';
    pnm[1] = '6';
    pnm.insert(pnm.end(), {0x80, 0x30, 0x20, 0x10, 0xFF});
    ASSERT_EQ(pnm[2], '\n');
    const std::tuple<const char*, Bytes, Pixel32, std::string> cases[] = {
        {"CUR", cur, 0x00000016, "a CUR cursor"},
        {"PNM", pnm, 0xFF102030, "a PNM picture (PBM, PGM, PPM or PAM)"},
    };
    for (const auto& [name, file, first, kind] : cases) {
        Picture picture;
        ASSERT_NO_THROW(picture = read_picture(file, name)) << name;
        EXPECT_EQ(picture.pixel(0, 0), first) << name;
        // One byte short, the TGA is broken and the signature names the kind.
        try {
            read_picture(Bytes(file.begin(), file.end() - 1), name);
            ADD_FAILURE() << name << " was read";
        } catch (const Error& error) {
            EXPECT_EQ(std::string(error.what()), std::string("Error : ") + name + " is " + kind +
                                                     "; paltex reads PNG, GIF and TGA pictures\n");
        }
    }
}

// A run's budget takes a picture's share before the picture is read, from the sides its first
// bytes announce: a GIF's screen of no pixels, which takes its first frame's sides, is counted
// as the largest frame its file can hold, never as nothing.
TEST(GifMemoryShare, AScreenOfNoPixelsIsCountedAsTheLargestFrameItsFileCanHold) {
    constexpr std::uint16_t SIDE = 1000;
    const Bytes file = test::encode_gif_of({.global_table = {{1, 2, 3}, {4, 5, 6}},
                                            .frames = {{.width = SIDE, .height = SIDE,
                                                        .indices = std::vector<std::uint8_t>(SIDE * SIDE, 1)}},
                                            .packed = true});
    ASSERT_LT(file.size(), std::size_t{SIDE} * SIDE / 100);  // small beside the frame it holds
    const PictureRead read = read_gif(file, "frame.gif", false);
    ASSERT_EQ(read.picture.pixel_count(), std::size_t{SIDE} * SIDE);
    const std::optional<PictureSides> sides = announced_sides(file);
    ASSERT_TRUE(sides);
    EXPECT_GE(conversion_memory(file.size(), sides, {}), 6u * SIDE * SIDE);  // pixels, frame, texture
}

}  // namespace
}  // namespace paltex
