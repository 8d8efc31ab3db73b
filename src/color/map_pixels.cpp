// The mapping of rows: each pixel through the cache of the matcher's answers, plainly, with
// Floyd-Steinberg error diffusion (serpentine, damped, integer) or with Bayer thresholds.
// Transparent pixels take the given index and neither send nor receive error.
#include "color/map_pixels.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "color/nearest_cache.hpp"

namespace paltex {

namespace {

// The channels of a Pixel32 word as red, green, blue.
Rgb channels_of(Pixel32 p) {
    return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
            static_cast<int>(p & 0xFF)};
}

Pixel32 load_word(const std::uint8_t* bytes) {
    Pixel32 p;
    std::memcpy(&p, bytes, 4);
    return p;
}

constexpr int BAYER_SIDE = 8;
// The 8x8 Bayer threshold matrix: each of 0..63 once, neighbours far apart in value.
constexpr std::array<std::array<int, BAYER_SIDE>, BAYER_SIDE> BAYER = {{
    {0, 32, 8, 40, 2, 34, 10, 42},
    {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},
    {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},
    {63, 31, 55, 23, 61, 29, 53, 21},
}};
// The thresholds span this share of the palette's spacing along one channel: entries a
// distance d apart are d / sqrt(3) apart in each channel when they differ along the grey axis.
constexpr double ORDERED_STRENGTH = 1.0;
// Floyd and Steinberg's weights in sixteenths, the error passed on damped to 15/16: areas whose
// colour the palette cannot reach then stop piling error up into streaks (the damping the
// quality benchmark's blurred PSNR liked best). Kept in 256ths.
constexpr int FS_DAMPING = 15;
constexpr int FS_RIGHT = 7 * FS_DAMPING, FS_BELOW_BEHIND = 3 * FS_DAMPING, FS_BELOW = 5 * FS_DAMPING,
              FS_BELOW_AHEAD = 1 * FS_DAMPING;
constexpr int FS_SHIFT = 8;

void map_row_plain(const std::uint8_t* row, std::uint32_t width, NearestCache& cache,
                   std::uint8_t transparent_index, std::uint8_t* out) {
    const NearestCache::Tables tables = cache.tables();
    for (std::uint32_t x = 0; x < width; ++x) {
        const Pixel32 p = load_word(row + 4 * std::size_t{x});
        const Rgb c = channels_of(p);
        out[x] = is_transparent(p) ? transparent_index : cache.nearest<true>(tables, c[0], c[1], c[2]);
    }
}

// The offsets of the 64 thresholds, in 8-bit levels, centred on zero.
struct OrderedOffsets {
    std::array<int, BAYER_SIDE * BAYER_SIDE> offsets;
    // The squared distance from its nearest entry at which a pixel takes the whole offset: an
    // eighth of the spread. Nearer, the offset shrinks with the square of the distance, so a
    // colour the palette holds, or nearly, keeps its entry: flat areas of such a colour stay
    // flat instead of taking the neighbours' entries by turns (the quality benchmark's blurred
    // PSNR of a few-coloured picture at 16 colours went from 49.8 to 59.0 dB).
    int full_at;
};

OrderedOffsets ordered_offsets(const Matcher& matcher) {
    const double spread = matcher.spacing() / std::sqrt(3.0) * ORDERED_STRENGTH;
    std::array<int, BAYER_SIDE * BAYER_SIDE> offsets{};
    for (int y = 0; y < BAYER_SIDE; ++y)
        for (int x = 0; x < BAYER_SIDE; ++x) {
            const double t = (BAYER[y][x] + 0.5) / (BAYER_SIDE * BAYER_SIDE) - 0.5;
            offsets[y * BAYER_SIDE + x] = static_cast<int>(std::lround(t * spread));
        }
    const int half = static_cast<int>(std::lround(spread / 8));
    return {offsets, std::max(1, half * half)};
}

void map_row_ordered(const std::uint8_t* row, std::uint32_t width, std::uint32_t y,
                     NearestCache& cache, const OrderedOffsets& ordered,
                     std::uint8_t transparent_index, std::uint8_t* out) {
    const int* line = ordered.offsets.data() + (y % BAYER_SIDE) * BAYER_SIDE;
    const NearestCache::Tables tables = cache.tables();
    for (std::uint32_t x = 0; x < width; ++x) {
        const Pixel32 p = load_word(row + 4 * std::size_t{x});
        if (is_transparent(p)) {
            out[x] = transparent_index;
            continue;
        }
        const Rgb c = channels_of(p);
        const int apart = distance<MatchMetric>(c, tables.shown[cache.nearest<true>(tables, c[0], c[1], c[2])]);
        const int o = apart >= ordered.full_at ? line[x % BAYER_SIDE] : line[x % BAYER_SIDE] * apart / ordered.full_at;
        out[x] = cache.nearest<true>(tables, std::clamp(c[0] + o, 0, CHANNEL_MAX),
                                 std::clamp(c[1] + o, 0, CHANNEL_MAX),
                                 std::clamp(c[2] + o, 0, CHANNEL_MAX));
    }
}

// Error of the row being mapped and of the row below, per pixel and channel, with one guard
// pixel at each end so that neighbours past the edges need no test.
struct DiffusionRows {
    std::vector<std::array<int, 3>> here, below;
    explicit DiffusionRows(std::uint32_t width) : here(width + 2), below(width + 2) {}
    void advance() {
        std::swap(here, below);
        std::fill(below.begin(), below.end(), std::array<int, 3>{});
    }
};

void map_row_diffused(const std::uint8_t* row, std::uint32_t width, bool leftward,
                      NearestCache& cache, DiffusionRows& error,
                      std::uint8_t transparent_index, std::uint8_t* out) {
    const std::ptrdiff_t step = leftward ? -1 : 1;
    const NearestCache::Tables tables = cache.tables();
    for (std::uint32_t i = 0; i < width; ++i) {
        const std::uint32_t x = leftward ? width - 1 - i : i;
        const Pixel32 p = load_word(row + 4 * std::size_t{x});
        if (is_transparent(p)) {
            out[x] = transparent_index;  // what it was sent is dropped; it sends nothing
            continue;
        }
        const std::size_t at = std::size_t{x} + 1;
        const Rgb c = channels_of(p);
        Rgb want;
        for (int k = 0; k < 3; ++k)
            want[k] = std::clamp(c[k] + ((error.here[at][k] + (1 << (FS_SHIFT - 1))) >> FS_SHIFT),
                                 0, CHANNEL_MAX);
        const std::uint8_t index = cache.nearest<false>(tables, want[0], want[1], want[2]);
        out[x] = index;
        const Rgb& shown = tables.shown[index];
        const std::size_t ahead = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(at) + step);
        const std::size_t behind = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(at) - step);
        for (int k = 0; k < 3; ++k) {
            const int e = want[k] - shown[k];
            error.here[ahead][k] += FS_RIGHT * e;
            error.below[behind][k] += FS_BELOW_BEHIND * e;
            error.below[at][k] += FS_BELOW * e;
            error.below[ahead][k] += FS_BELOW_AHEAD * e;
        }
    }
}

}  // namespace

void map_pixels(const PixelRows& rows, const Matcher& matcher, Dither dither,
                std::uint8_t transparent_index, std::uint8_t* indices) {
    const OrderedOffsets offsets = ordered_offsets(matcher);
    NearestCache cache(matcher);
    DiffusionRows error(dither == Dither::diffusion ? rows.width : 0);
    for (std::uint32_t y = 0; y < rows.height; ++y) {
        const std::uint8_t* row = rows.row(y);
        std::uint8_t* out = indices + std::size_t{y} * rows.width;
        switch (dither) {
        case Dither::none:
            map_row_plain(row, rows.width, cache, transparent_index, out);
            break;
        case Dither::ordered:
            map_row_ordered(row, rows.width, y, cache, offsets, transparent_index, out);
            break;
        case Dither::diffusion:
            map_row_diffused(row, rows.width, y % 2 == 1, cache, error, transparent_index, out);
            error.advance();
            break;
        }
    }
}

void map_pixels(const PixelRows& rows, const Matcher& matcher, Dither dither,
                std::uint8_t transparent_index, std::uint8_t* indices, PartRunner& runner) {
    const auto parts = static_cast<unsigned>(std::min<std::size_t>(runner.parts(), rows.height));
    if (dither != Dither::none || parts <= 1) {
        map_pixels(rows, matcher, dither, transparent_index, indices);
        return;
    }
    runner.run([&](unsigned p) {
        if (p >= parts) return;
        NearestCache cache(matcher);
        for (auto y = static_cast<std::uint32_t>(part_start(rows.height, parts, p));
             y < part_start(rows.height, parts, p + 1); ++y) {
            map_row_plain(rows.row(y), rows.width, cache, transparent_index, indices + std::size_t{y} * rows.width);
        }
    });
}

}  // namespace paltex
