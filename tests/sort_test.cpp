// --sort, end to end: a built or reduced palette put in order of first appearance, luma, hue or
// colour word, every pixel showing the colour it showed without it; the transparent entry and
// pinned colours staying in front; the order each source has without --sort given by name
// writing the same bytes; and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/build_promises.hpp"
#include "support/process.hpp"
#include "support/tga_builder.hpp"
#include "texture/texture_file.hpp"

namespace paltex::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const fs::path DATA = PALTEX_TEST_DATA;

// What each pixel shows: its entry's word, or -1 where it is transparent.
std::vector<int> shown_pixels(const Bytes& texture) {
    // Sorting renumbers the entries, so two textures are compared by the words their pixels lead
    // to and not by their indices. Entry 0 counts as transparent only when the header says so;
    // otherwise it is a colour like the others.
    const TextureView view = read_texture(texture, "t");
    std::vector<int> shown;
    for (std::size_t k = 0; k < std::size_t{view.header.width} * view.header.height; ++k) {
        const unsigned j = view.index_at(k);
        shown.push_back(view.header.transparency != 0 && j == 0 ? -1 : view.palette_entry(static_cast<int>(j)));
    }
    return shown;
}

double luma_of(Color15 c) {
    // The weights add up to 1000 and the sum is not divided, as only the order of two results
    // matters.
    return 299.0 * shown_channel(red_of(c)) + 587.0 * shown_channel(green_of(c)) + 114.0 * shown_channel(blue_of(c));
}

// The hue in degrees (0 to 360) of the colour shown, or -1 for a grey.
double hue_of(Color15 c) {
    const double r = shown_channel(red_of(c)), g = shown_channel(green_of(c)), b = shown_channel(blue_of(c));
    const double high = std::max({r, g, b}), low = std::min({r, g, b});
    // Greys leave here, before the division by high - low, which would be zero for them.
    if (high == low) return -1;
    // The highest channel picks the base, 0 for red, 2 for green and 4 for blue, in steps of 60
    // degrees. Red 200, green 0, blue 100 gives (0 - 100) / 200 = -0.5, so -30 degrees, which the
    // return turns into 330.
    double hue = high == r ? (g - b) / (high - low) : high == g ? 2 + (b - r) / (high - low) : 4 + (r - g) / (high - low);
    hue *= 60;
    return hue < 0 ? hue + 360 : hue;
}

// 48 x 24 pixels of many colours, a few transparent: more than any reduction here keeps.
Bytes many_colours() {
    std::vector<Pixel32> pixels;
    for (std::uint32_t y = 0; y < 24; ++y) {
        for (std::uint32_t x = 0; x < 48; ++x) {
            const Pixel32 alpha = (x + 3 * y) % 11 == 0 ? 0 : 0xFF;
            // 5 * x reaches 235 and 10 * y reaches 230, so neither spills into the next channel; x
            // * y reaches 1081 and needs the mask.
            pixels.push_back(alpha << 24 | (5 * x) << 16 | (10 * y) << 8 | ((x * y) & 0xFF));
        }
    }
    return make_tga(48, 24, pixels);
}

TEST(Sort, OrdersBuiltAndReducedPalettesAndEveryPixelShowsTheSame) {
    TempDir dir;
    write_file(dir / "many.tga", many_colours());
    for (const char* name : {"pil_p.png", "im_rgb.tga", "pil_rgba.png"}) fs::copy(DATA / name, dir / name);
    struct Source {
        const char* what;
        std::string picture;
        Args args;
        std::string order_as_made;  // the order it has without --sort
        // How many colours --pin names in `args`; they are expected right behind the transparent
        // entry, if there is one.
        int pins = 0;
    };
    const Source sources[] = {
        {"built", "pil_p.png", {}, "appearance"},
        {"built, transparent pixels", "pil_rgba.png", {}, "appearance"},
        {"reduced, its own colours fitting", "im_rgb.tga", {"--colors", "64"}, "appearance"},
        {"reduced", "many.tga", {"--colors", "16"}, "word"},
        {"reduced, diffused", "many.tga", {"--colors", "200", "--dither"}, "word"},
        {"reduced, pinned", "many.tga", {"--colors", "8", "--pin", "#00FF00,#808080"}, "word", 2},
    };
    // Each call of convert overwrites this, so it belongs to the latest run only; the checks below
    // read it after the sorted conversion.
    int count = 0;  // the palette's colours, as "Number of colors" tells them
    const auto convert = [&](const Source& s, const Args& more) {
        // Without this, a run that wrote nothing would be judged by the texture of the run before.
        // A missing output comes back as empty bytes, which the callers' assertions stop at.
        fs::remove(dir / "out.TPL");
        const ProcessResult run = run_process(PALTEX_BINARY, Args{s.picture, "-o", "out.TPL"} + s.args + more,
                                              {.directory = dir.path()});
        EXPECT_EQ(run.status, 0) << s.what << ": " << run.out << run.err;
        // The number starts after the first colon and space, and stoi stops at the first character
        // that is no digit.
        count = std::stoi(run.out.substr(run.out.find(": ") + 2));
        return fs::exists(dir / "out.TPL") ? read_file(dir / "out.TPL") : Bytes{};
    };
    for (const Source& s : sources) {
        const Bytes plain = convert(s, {});
        ASSERT_FALSE(plain.empty()) << s.what;
        const TextureView plain_view = read_texture(plain, "plain");
        for (const char* order : {"appearance", "luma", "hue", "word"}) {
            const std::string what = std::string(s.what) + ", --sort " + order;
            const Bytes sorted = convert(s, {"--sort", order});
            ASSERT_FALSE(sorted.empty()) << what;
            EXPECT_EQ(shown_pixels(sorted), shown_pixels(plain)) << what;
            // Naming the order a source already has must change nothing, so the whole files are
            // compared here and not just the pixels.
            if (s.order_as_made == order) { EXPECT_EQ(sorted, plain) << what; }
            const TextureView view = read_texture(sorted, "sorted");
            ASSERT_EQ(view.header.format_code, plain_view.header.format_code) << what;
            // With a transparent entry and two pins this is 3: entries 0 to 2 must match the
            // unsorted palette, and the order is checked from entry 3 on.
            const int fixed = (view.header.transparency != 0 ? 1 : 0) + s.pins;
            for (int j = 0; j < fixed; ++j) EXPECT_EQ(view.palette_entry(j), plain_view.palette_entry(j)) << what;
            // The entries behind the fixed ones.
            std::vector<Color15> entries;
            // Ends at the colours the run reported, not at the size of the palette, so that
            // entries beyond them do not enter the order checks.
            for (int j = fixed; j < count; ++j) entries.push_back(view.palette_entry(j));
            for (std::size_t k = 1; k < entries.size(); ++k) {
                const Color15 a = entries[k - 1], b = entries[k];
                const std::string at = what + ", entries " + std::to_string(fixed + k - 1) + " and " + std::to_string(fixed + k);
                // Strict, so a word that occurs twice fails too. Luma below allows equality, since
                // different colours can share one.
                if (std::string(order) == "word") { EXPECT_LT(a, b) << at; }
                if (std::string(order) == "luma") { EXPECT_LE(luma_of(a), luma_of(b)) << at; }
                if (std::string(order) == "hue") {
                    // The small allowance absorbs rounding in the divisions. Greys have hue -1 and
                    // so must come before all other colours; among themselves they are ordered by
                    // luma, checked next.
                    EXPECT_LE(hue_of(a), hue_of(b) + 0.01) << at;
                    if (hue_of(a) < 0 && hue_of(b) < 0) { EXPECT_LE(luma_of(a), luma_of(b)) << at; }
                }
            }
            if (std::string(order) == "appearance") {
                // Each entry first shows up behind the one before it, the bottom row read first.
                std::vector<std::size_t> first(static_cast<std::size_t>(view.layout.palette_entries), SIZE_MAX);
                const std::size_t width = view.header.width;
                std::size_t at = 0;
                // The rows run from the last to the first while `at` counts up in reading order:
                // at 48 x 24, the first pixel looked at is number 23 * 48 = 1104, with `at` 0.
                for (std::size_t y = view.header.height; y-- > 0;) {
                    for (std::size_t x = 0; x < width; ++x, ++at) {
                        const unsigned j = view.index_at(y * width + x);
                        first[j] = std::min(first[j], at);
                    }
                }
                // Starts one behind the first sorted entry, so the fixed ones are not held to this
                // order. An entry no pixel uses keeps SIZE_MAX and fails the strict comparison
                // unless it is the last.
                for (int j = fixed + 1; j < count; ++j) {
                    EXPECT_LT(first[static_cast<std::size_t>(j - 1)], first[static_cast<std::size_t>(j)]) << what << ", entry " << j;
                }
            }
        }
    }
}

TEST(Sort, IsRefusedWhereThePaletteIsGiven) {
    TempDir dir;
    write_file(dir / "a.tga", make_tga(2, 1, {RED, BLUE}));
    const std::string given = "paltex: --sort orders a palette built or reduced for the picture; -fp, --shared and "
                              "--keep-palette give it\nTry 'paltex --help'.\n";
    const std::string unknown = "paltex: --sort takes appearance, luma, hue or word\nTry 'paltex --help'.\n";
    // --sort stands before and behind the option it clashes with, so the refusal may not depend on
    // their order. "Luma" shows that capitals matter in the names.
    const std::pair<Args, std::string> cases[] = {
        {{"--sort", "luma", "-fp", "a.tga"}, given},
        {{"--sort", "hue", "--shared"}, given},
        {{"--keep-palette", "--sort", "word"}, given},
        {{"--sort", "brightness"}, unknown},
        {{"--sort", "Luma"}, unknown},
    };
    for (const auto& [args, err] : cases) {
        const ProcessResult run = run_process(PALTEX_BINARY, Args{"a.tga"} + args, {.directory = dir.path()});
        // Each case has at least two arguments, so args[1] can label a failure.
        EXPECT_EQ(run.status, 2) << args[1];
        EXPECT_EQ(run.err, err) << args[1];
        // No -o is given here, so the check is for the picture's own name with the texture's
        // extension: a refused run must not leave one.
        EXPECT_FALSE(fs::exists(dir / "a.TPL")) << args[1];
    }
}

}  // namespace
}  // namespace paltex::test
