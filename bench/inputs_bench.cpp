// Whole-process benchmark of the inputs: converting a PNG against a plain program that only
// decodes the same PNG with libpng (png_decode), and a run-length TGA against the uncompressed
// TGA of the same picture; the decoded pictures' large pages against paltex with its large
// buffers from new[], and optionally against an earlier paltex (its own run-length /
// uncompressed ratios beside). Makes its own pictures, runs
// each command several times, interleaved, and prints the medians and their ratios.
//
//   inputs_bench [--runs N] [--keep DIR] [--before PALTEX]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "color/color.hpp"
#include "support/png_builder.hpp"
#include "support/tga_builder.hpp"

namespace fs = std::filesystem;
using namespace paltex;
using Bytes = std::vector<std::uint8_t>;

using bench::load;
using bench::median;
using bench::save;
using bench::Random;

namespace {

// Keeps only the time of bench::run, as nothing here reports memory. A command that fails ends the
// whole benchmark inside bench::run, so no caller tests for failure.
double run(const std::vector<std::string>& command) { return bench::run(command).seconds; }

// A picture of w x h over 256 colours, top row first: random pixels, or runs of 1 to 32
// pixels of one colour (as drawn art has), a few colours transparent.
std::vector<Pixel32> picture(std::uint32_t w, std::uint32_t h, bool runs, Random& random) {
    std::vector<Pixel32> colors;
    // Entries 5, 69, 133 and 197 get alpha 0, so 4 of the 256 are transparent; their colour bits
    // stay random.
    for (int i = 0; i < 256; ++i) colors.push_back((i % 64 == 5 ? 0u : 0xFF000000u) | (random.next() & 0xFFFFFF));
    std::vector<Pixel32> pixels(std::size_t{w} * h);
    for (std::size_t i = 0; i < pixels.size();) {
        const Pixel32 p = colors[random.next() % 256];
        const std::size_t n = runs ? 1 + random.next() % 32 : 1;
        // `n` is at least 1, so the outer loop, which has no step of its own, moves on each time.
        // A run is cut at the end of the picture but not at the end of a row: it may go on into
        // the next one.
        for (std::size_t k = 0; k < n && i < pixels.size(); ++k) pixels[i++] = p;
    }
    return pixels;
}

// Color type 6 at 8 bits is RGBA, while a Pixel32 holds alpha in its top byte, then red, green and
// blue: 0x80112233 is stored as 11 22 33 80. `top_first` must hold w * h pixels; its rows are
// already in PNG's order.
Bytes png_of(std::uint32_t w, std::uint32_t h, const std::vector<Pixel32>& top_first) {
    test::PngParts parts{.width = w, .height = h, .color_type = 6, .bit_depth = 8};
    for (std::uint32_t y = 0; y < h; ++y) {
        Bytes row(4 * std::size_t{w});
        for (std::uint32_t x = 0; x < w; ++x) {
            const Pixel32 p = top_first[std::size_t{y} * w + x];
            row[4 * x] = static_cast<std::uint8_t>(p >> 16);
            row[4 * x + 1] = static_cast<std::uint8_t>(p >> 8);
            row[4 * x + 2] = static_cast<std::uint8_t>(p);
            row[4 * x + 3] = static_cast<std::uint8_t>(p >> 24);
        }
        parts.rows.push_back(std::move(row));
    }
    return test::encode_png_of(parts);
}

// The TGA of a picture, bottom row first, 32-bit BGRA: uncompressed, or run-length encoded.
Bytes tga_of(std::uint16_t w, std::uint16_t h, const std::vector<Pixel32>& top_first, bool run_length) {
    Bytes stored;
    stored.reserve(4 * top_first.size());
    // Testing before the decrement lets the unsigned `y` run from h - 1 down to 0 without wrapping
    // round.
    for (std::size_t y = h; y-- > 0;) {
        for (std::size_t x = 0; x < w; ++x) {
            const Pixel32 p = top_first[y * w + x];
            // Low byte first gives the BGRA order: 0x80112233 becomes 33 22 11 80.
            for (int b = 0; b < 4; ++b) stored.push_back(static_cast<std::uint8_t>(p >> (8 * b)));
        }
    }
    // Image type 10 is run-length true colour, 2 the uncompressed form. Both are made from the
    // same `stored` bytes, so the two files hold one picture and their textures can be compared.
    // Descriptor 0x08 declares eight alpha bits and leaves the top-origin bit clear, which matches
    // the bottom-first rows.
    return test::make_tga_of_parts({.image_type = static_cast<std::uint8_t>(run_length ? 10 : 2), .depth = 32,
                                    .descriptor = 0x08, .width = w, .height = h,
                                    .data = run_length ? test::run_length_encode(stored, 4) : stored});
}

// One line of the table. The ratio printed is `command` over `against`, so below 1 the first is
// the faster.
struct Pair {
    std::string name;
    std::vector<std::string> command, against;
    fs::path texture, other_texture;  // compared byte for byte where both are set
};

}  // namespace

int main(int argc, char** argv) {
    int runs = 11;
    std::string keep, before_binary;
    // Options are read as name and value, two arguments at a time; a last name without its value
    // is ignored. atoi gives 0 for text that is no number, which max raises to 1, because median
    // needs at least one time.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
        if (std::string(argv[i]) == "--keep") keep = argv[i + 1];
        if (std::string(argv[i]) == "--before") before_binary = argv[i + 1];
    }
    // mkdtemp writes the final name over the Xs in place, so it needs a string that can be
    // changed.
    std::string pattern = (fs::temp_directory_path() / "paltex-inputs-bench-XXXXXX").string();
    const fs::path dir = keep.empty() ? fs::path(mkdtemp(pattern.data())) : fs::path(keep);
    fs::create_directories(dir);

    Random random{20261221};
    const std::uint32_t side = 2048;
    // The order of these two calls matters: both draw from one generator, so swapping them would
    // change both pictures.
    const std::vector<Pixel32> noisy = picture(side, side, false, random);
    const std::vector<Pixel32> drawn = picture(side, side, true, random);
    save(dir / "noisy.png", png_of(side, side, noisy));
    save(dir / "drawn.png", png_of(side, side, drawn));
    for (const auto& [name, pixels] : {std::pair{"noisy", &noisy}, std::pair{"drawn", &drawn}}) {
        save(dir / (std::string(name) + "_raw.tga"), tga_of(side, side, *pixels, false));
        save(dir / (std::string(name) + "_rle.tga"), tga_of(side, side, *pixels, true));
    }
    auto paltex = [&](const std::string& file) { return std::vector<std::string>{PALTEX_BINARY, (dir / file).string()}; };
    auto decode = [&](const std::string& file) { return std::vector<std::string>{PNG_DECODE_BINARY, (dir / file).string()}; };
    std::vector<Pair> pairs = {
        {"PNG, 2048 x 2048 RGBA, 256 random colours: paltex / png_decode", paltex("noisy.png"), decode("noisy.png"), {}, {}},
        {"PNG, 2048 x 2048 RGBA, runs of 1-32 pixels: paltex / png_decode", paltex("drawn.png"), decode("drawn.png"), {}, {}},
        {"TGA 32-bit, 256 random colours: run-length / uncompressed", paltex("noisy_rle.tga"), paltex("noisy_raw.tga"),
         dir / "noisy_rle.TPL", dir / "noisy_raw.TPL"},
        {"TGA 32-bit, runs of 1-32 pixels: run-length / uncompressed", paltex("drawn_rle.tga"), paltex("drawn_raw.tga"),
         dir / "drawn_rle.TPL", dir / "drawn_raw.TPL"},
    };
    auto with = [&](const std::string& binary, const std::string& file) {
        return std::vector<std::string>{binary, (dir / file).string()};
    };
    if (!before_binary.empty()) {
        for (const char* name : {"noisy", "drawn"}) {
            pairs.push_back({std::string("earlier paltex, ") + name + ": run-length / uncompressed",
                             with(before_binary, std::string(name) + "_rle.tga"),
                             with(before_binary, std::string(name) + "_raw.tga"), {}, {}});
        }
    }
    // Both commands of these pairs write the same .TPL beside the same input, so there are no two
    // textures to compare and the paths stay empty.
    for (const char* file : {"noisy.png", "noisy_rle.tga", "drawn_rle.tga"}) {
        pairs.push_back({std::string(file) + ": paltex / paltex with plain buffers", paltex(file),
                         with(PLAIN_BUFFERS_BINARY, file), {}, {}});
        if (!before_binary.empty()) {
            pairs.push_back({std::string(file) + ": paltex / earlier paltex (--before)", paltex(file),
                             with(before_binary, file), {}, {}});
        }
    }
    std::printf("medians of %d runs each, whole process, interleaved\n\n", runs);
    std::printf("%-66s %10s %10s %7s\n", "case", "first ms", "second ms", "ratio");
    for (const Pair& pair : pairs) {
        run(pair.command), run(pair.against);  // warm-up, and the outputs to compare
        // Compared before the timed runs, so that no figures are printed for a pair whose textures
        // differ.
        if (!pair.texture.empty() && load(pair.texture) != load(pair.other_texture)) {
            std::fprintf(stderr, "%s: the two textures differ\n", pair.name.c_str());
            return 1;
        }
        std::vector<double> a, b;
        // The two commands take turns, so that a slow spell of the machine falls on both rather
        // than on one.
        for (int r = 0; r < runs; ++r) {
            a.push_back(run(pair.command));
            b.push_back(run(pair.against));
        }
        // The ratio of the medians, not the median of the ratios: 12 ms against 10 ms prints
        // 1.20x.
        std::printf("%-66s %10.2f %10.2f %6.2fx\n", pair.name.c_str(), 1e3 * median(a), 1e3 * median(b),
                    median(a) / median(b));
    }
    std::printf("\nfile sizes: noisy.png %ju, drawn.png %ju, noisy_raw.tga %ju, noisy_rle.tga %ju, drawn_rle.tga %ju bytes\n",
                fs::file_size(dir / "noisy.png"), fs::file_size(dir / "drawn.png"), fs::file_size(dir / "noisy_raw.tga"),
                fs::file_size(dir / "noisy_rle.tga"), fs::file_size(dir / "drawn_rle.tga"));
    // The targets are printed for the reader to compare; a ratio above them does not change the
    // exit status.
    std::printf("targets: PNG at most 1.15x png_decode; run-length TGA at most 1.3x uncompressed\n");
    if (keep.empty()) fs::remove_all(dir);
    return 0;
}
