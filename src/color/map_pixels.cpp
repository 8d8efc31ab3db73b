// The mapping of rows: each pixel through the cache of the matcher's answers, plainly, with
// error diffusion (Floyd-Steinberg's weights, serpentine, its strength following the picture,
// integer) or with Bayer thresholds between the two entries around a colour. Transparent pixels
// take the given index and neither send nor receive error.
#include "color/map_pixels.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "color/nearest_cache.hpp"
#include "color/vector_clones.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

Rgb clamped(const Rgb& c) {
    return {std::clamp(c[0], 0, CHANNEL_MAX), std::clamp(c[1], 0, CHANNEL_MAX), std::clamp(c[2], 0, CHANNEL_MAX)};
}

// Compiled for AVX2 as well, which measures a colour's slots in fewer instructions.
PALTEX_VECTOR_CLONES
void map_row_plain(const std::uint8_t* row, std::uint32_t width, const NearestCells& cells,
                   std::uint8_t transparent_index, std::uint8_t* out) {
    const NearestCells::Tables tables = cells.tables();
    for (std::uint32_t x = 0; x < width; ++x) {
        const Pixel32 p = load_word(row + 4 * std::size_t{x});
        const Rgb c = channels_of(p);
        out[x] = is_transparent(p) ? transparent_index : cells.nearest(tables, c[0], c[1], c[2]);
    }
}

// ---- ordered ---------------------------------------------------------------------------------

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
// Shares in 4096ths: a threshold (B + 0.5) / 64 is (2B + 1) * 32.
constexpr int SHARE_ONE = 4096;
// How far past a colour, along its error, the second entry is looked for: half the spacing.
constexpr double SECOND_ENTRY_REACH = 0.5;
// A pixel takes the second entry for the thresholds below its share, which is the colour's place
// r between the two entries (0 at the nearest, 1/2 half way) where that costs a lone pixel
// little, and less nearer its entry: min(r, LONE_COST r^2 / (1 - 2r)). A lone pixel (an edge,
// a star) gains nothing from the mix and its expected error grows by share * (1 - 2r) * D^2,
// D the entries' distance, against r^2 D^2 undithered: at most LONE_COST (in 256ths, a
// twentieth) of that. A flat area's mean still comes nearer its colour than its nearest entry
// is, and a colour half way between two entries is mixed half and half. With the whole share r
// (the mean of every flat area kept), antialiased outlines lost up to 2.6 dB of blurred PSNR
// against no dithering in the quality benchmark.
constexpr std::int64_t LONE_COST = 13;

std::uint8_t ordered_index(const Rgb& c, std::uint32_t x, std::uint32_t y, double spacing, NearestCache& cache,
                           const NearestCache::Tables& tables) {
    const std::uint8_t first = cache.nearest<true>(tables, c[0], c[1], c[2]);
    const Rgb& near = tables.shown[first];
    const Rgb error = {c[0] - near[0], c[1] - near[1], c[2] - near[2]};
    const int length2 = error[0] * error[0] + error[1] * error[1] + error[2] * error[2];
    if (length2 == 0) return first;
    const double reach = spacing * SECOND_ENTRY_REACH / std::sqrt(static_cast<double>(length2));
    Rgb probe;
    for (int k = 0; k < 3; ++k) probe[k] = c[k] + static_cast<int>(std::lround(error[k] * reach));
    probe = clamped(probe);
    const std::uint8_t second = cache.nearest<true>(tables, probe[0], probe[1], probe[2]);
    if (second == first) return first;
    const Rgb& far = tables.shown[second];
    std::int64_t along = 0, span = 0;
    for (int k = 0; k < 3; ++k) {
        along += std::int64_t{error[k]} * (far[k] - near[k]);
        span += std::int64_t{far[k] - near[k]} * (far[k] - near[k]);
    }
    const std::int64_t r = std::clamp<std::int64_t>(along * SHARE_ONE / span, 0, SHARE_ONE / 2);
    const std::int64_t share = r == SHARE_ONE / 2 ? r : std::min(r, LONE_COST * r * r / 256 / (SHARE_ONE - 2 * r));
    const int threshold = (2 * BAYER[y % BAYER_SIDE][x % BAYER_SIDE] + 1) * (SHARE_ONE / 128);
    return threshold < share ? second : first;
}

void map_row_ordered(const std::uint8_t* row, std::uint32_t width, std::uint32_t y, double spacing,
                     NearestCache& cache, std::uint8_t transparent_index, std::uint8_t* out) {
    const NearestCache::Tables tables = cache.tables();
    for (std::uint32_t x = 0; x < width; ++x) {
        const Pixel32 p = load_word(row + 4 * std::size_t{x});
        out[x] = is_transparent(p) ? transparent_index : ordered_index(channels_of(p), x, y, spacing, cache, tables);
    }
}

// ---- diffusion -------------------------------------------------------------------------------

// Floyd and Steinberg's weights in sixteenths, the error passed on damped to 12/16: areas whose
// colour the palette cannot reach then stop piling error up into streaks. Kept in 256ths.
constexpr int FS_DAMPING = 12;
constexpr int FS_RIGHT = 7 * FS_DAMPING, FS_BELOW_BEHIND = 3 * FS_DAMPING, FS_BELOW = 5 * FS_DAMPING,
              FS_BELOW_AHEAD = 1 * FS_DAMPING;
constexpr int FS_SHIFT = 8;
// The strength with which a pixel takes the error sent to it, in 256ths, from its activity: the
// sum over the channels of their range over the pixel and its four neighbours in the original.
constexpr int FULL_STRENGTH = 256;
constexpr int STRENGTH_SHIFT = 8;
constexpr int MOST_ACTIVITY = 3 * CHANNEL_MAX;
// Flat: up to FLAT_ACTIVITY none, full from SMOOTH_ACTIVITY, where the palette is dense (its
// spacing up to DENSE_SPACING, a step of one 5-bit level): banding there is a step the eye
// barely sees, the noise of dithering it away a texture it sees at once (SSIM). From
// SPARSE_SPACING on, flat areas take the whole error: their bands would be steps of several
// levels.
constexpr int FLAT_ACTIVITY = 4, SMOOTH_ACTIVITY = 20;
constexpr double DENSE_SPACING = 9, SPARSE_SPACING = 16;
// Edges: full up to EDGE_ACTIVITY, none from OUTLINE_ACTIVITY: error carried across an edge
// smears it, and the pixels beside an outlier (a star) would show its error as a halo.
constexpr int EDGE_ACTIVITY = 40, OUTLINE_ACTIVITY = 120;
// The error a pixel sends, per channel, is capped at this share (in 16ths) of the palette's
// spacing along one channel: a colour the palette cannot reach sends no more than a colour
// between two entries would.
constexpr int ERROR_CAP_SIXTEENTHS = 14;

struct DiffusionShape {
    std::array<int, MOST_ACTIVITY + 1> strength;
    int cap;
};

DiffusionShape diffusion_shape(const Matcher& matcher) {
    const double per_channel = matcher.spacing() / std::sqrt(3.0);
    const double sparse = std::clamp((matcher.spacing() - DENSE_SPACING) / (SPARSE_SPACING - DENSE_SPACING), 0.0, 1.0);
    const int flat = static_cast<int>(std::lround(FULL_STRENGTH * sparse));
    DiffusionShape shape{};
    for (int a = 0; a <= MOST_ACTIVITY; ++a) {
        int s = FULL_STRENGTH;
        if (a <= FLAT_ACTIVITY) s = flat;
        else if (a < SMOOTH_ACTIVITY) s = flat + (FULL_STRENGTH - flat) * (a - FLAT_ACTIVITY) / (SMOOTH_ACTIVITY - FLAT_ACTIVITY);
        if (a >= OUTLINE_ACTIVITY) s = 0;
        else if (a > EDGE_ACTIVITY) s = std::min(s, FULL_STRENGTH * (OUTLINE_ACTIVITY - a) / (OUTLINE_ACTIVITY - EDGE_ACTIVITY));
        shape.strength[static_cast<std::size_t>(a)] = s;
    }
    shape.cap = std::max(1, static_cast<int>(std::lround(per_channel * ERROR_CAP_SIXTEENTHS / 16)));
    return shape;
}

// A neighbour's word, or the pixel's own where the neighbour is transparent: opaque words have
// bit 31 set (ALPHA_THRESHOLD is 128).
Pixel32 opaque_or(Pixel32 neighbour, Pixel32 self) {
    static_assert(ALPHA_THRESHOLD == 0x80);
    const Pixel32 opaque = static_cast<Pixel32>(static_cast<std::int32_t>(neighbour) >> 31);
    return (neighbour & opaque) | (self & ~opaque);
}

// The activity of pixel x of `row`: the sum over the channels of their range over it and those
// of its four neighbours that are opaque (`above` and `below` null past the picture's edges).
int activity_at(const std::uint8_t* above, const std::uint8_t* row, const std::uint8_t* below, std::uint32_t x,
                std::uint32_t width) {
    const Pixel32 p = load_word(row + 4 * std::size_t{x});
    const Pixel32 around[4] = {x > 0 ? opaque_or(load_word(row + 4 * std::size_t{x - 1}), p) : p,
                               x + 1 < width ? opaque_or(load_word(row + 4 * std::size_t{x + 1}), p) : p,
                               above != nullptr ? opaque_or(load_word(above + 4 * std::size_t{x}), p) : p,
                               below != nullptr ? opaque_or(load_word(below + 4 * std::size_t{x}), p) : p};
    int range = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        int lo = static_cast<int>((p >> shift) & 0xFF), hi = lo;
        for (const Pixel32 q : around) {
            lo = std::min(lo, static_cast<int>((q >> shift) & 0xFF));
            hi = std::max(hi, static_cast<int>((q >> shift) & 0xFF));
        }
        range += hi - lo;
    }
    return range;
}

// The activity of every pixel of `row` into `out`, ahead of the row's walk: four pixels at a
// time where the processor can (activity_at's answers), else one by one.
void activity_row(const std::uint8_t* above, const std::uint8_t* row, const std::uint8_t* below,
                  std::uint32_t width, std::uint16_t* out) {
    std::uint32_t x = 0;
#if defined(__SSE2__)
    if (above != nullptr && below != nullptr && width >= 6) {
        out[0] = static_cast<std::uint16_t>(activity_at(above, row, below, 0, width));
        const __m128i bytes = _mm_set1_epi32(0xFF);
        const auto opaque_or4 = [](__m128i q, __m128i self) {
            const __m128i opaque = _mm_srai_epi32(q, 31);
            return _mm_or_si128(_mm_and_si128(q, opaque), _mm_andnot_si128(opaque, self));
        };
        const auto load4 = [](const std::uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
        for (x = 1; x + 4 < width; x += 4) {
            const std::size_t at = 4 * std::size_t{x};
            const __m128i p = load4(row + at);
            const __m128i n[4] = {opaque_or4(load4(row + at - 4), p), opaque_or4(load4(row + at + 4), p),
                                  opaque_or4(load4(above + at), p), opaque_or4(load4(below + at), p)};
            __m128i lo = p, hi = p;
            for (const __m128i q : n) {
                lo = _mm_min_epu8(lo, q);
                hi = _mm_max_epu8(hi, q);
            }
            const __m128i d = _mm_sub_epi8(hi, lo);  // per byte, no borrow: hi >= lo
            const __m128i sum = _mm_add_epi32(_mm_add_epi32(_mm_and_si128(d, bytes), _mm_and_si128(_mm_srli_epi32(d, 8), bytes)),
                                              _mm_and_si128(_mm_srli_epi32(d, 16), bytes));
            alignas(16) std::uint32_t lanes[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sum);
            for (int k = 0; k < 4; ++k) out[x + k] = static_cast<std::uint16_t>(lanes[k]);
        }
    }
#endif
    for (; x < width; ++x) out[x] = static_cast<std::uint16_t>(activity_at(above, row, below, x, width));
}

// Error of the row being mapped and of the row below, per pixel and channel, with one guard
// pixel at each end so that neighbours past the edges need no test; and the row's activity.
struct DiffusionRows {
    std::vector<std::array<int, 3>> here, below;
    std::vector<std::uint16_t> activity;
    explicit DiffusionRows(std::uint32_t width) : here(width + 2), below(width + 2), activity(width) {}
    void advance() {
        std::swap(here, below);
        std::fill(below.begin(), below.end(), std::array<int, 3>{});
    }
    void clear() {
        std::fill(here.begin(), here.end(), std::array<int, 3>{});
        std::fill(below.begin(), below.end(), std::array<int, 3>{});
    }
};

// The rows around the one mapped, for the activity: null past the picture's edges.
struct Neighbourhood {
    const std::uint8_t* above;
    const std::uint8_t* row;
    const std::uint8_t* below;
};

void map_row_diffused(const Neighbourhood& rows, std::uint32_t width, bool leftward, NearestCache& cache,
                      const DiffusionShape& shape, DiffusionRows& error, std::uint8_t transparent_index,
                      std::uint8_t* out) {
    const std::ptrdiff_t step = leftward ? -1 : 1;
    const NearestCache::Tables tables = cache.tables();
    activity_row(rows.above, rows.row, rows.below, width, error.activity.data());
    for (std::uint32_t i = 0; i < width; ++i) {
        const std::uint32_t x = leftward ? width - 1 - i : i;
        const Pixel32 p = load_word(rows.row + 4 * std::size_t{x});
        if (is_transparent(p)) {
            out[x] = transparent_index;  // what it was sent is dropped; it sends nothing
            continue;
        }
        const std::size_t at = std::size_t{x} + 1;
        const Rgb c = channels_of(p);
        const std::int64_t s = shape.strength[error.activity[x]];
        constexpr int shift = FS_SHIFT + STRENGTH_SHIFT;
        Rgb want;
        for (int k = 0; k < 3; ++k)
            want[k] = c[k] + static_cast<int>((error.here[at][k] * s + (std::int64_t{1} << (shift - 1))) >> shift);
        want = clamped(want);
        const std::uint8_t index = cache.nearest<false>(tables, want[0], want[1], want[2]);
        out[x] = index;
        const Rgb& shown = tables.shown[index];
        const std::size_t ahead = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(at) + step);
        const std::size_t behind = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(at) - step);
        for (int k = 0; k < 3; ++k) {
            const int e = std::clamp(want[k] - shown[k], -shape.cap, shape.cap);
            error.here[ahead][k] += FS_RIGHT * e;
            error.below[behind][k] += FS_BELOW_BEHIND * e;
            error.below[at][k] += FS_BELOW * e;
            error.below[ahead][k] += FS_BELOW_AHEAD * e;
        }
    }
}

// The pixels of a unit the parts take one at a time, rows of them (at most a band's):
// enough that taking one costs nothing against its mapping.
constexpr std::size_t MAPPED_PIXELS_PER_UNIT = 64 * 1024;

// The rows `first` to `end` without dithering.
void map_plain_rows(const PixelRows& rows, std::uint32_t first, std::uint32_t end, const NearestCells& cells,
                    std::uint8_t transparent_index, std::uint8_t* indices) {
    RowReader reader(rows, end);
    for (std::uint32_t y = first; y < end; ++y)
        map_row_plain(reader.row(y), rows.width, cells, transparent_index, indices + std::size_t{y} * rows.width);
}

// The rows `first` to `end` dithered, through `cache`.
void map_dithered_rows(const PixelRows& rows, std::uint32_t first, std::uint32_t end, const Matcher& matcher,
                       NearestCache& cache, Dither dither, std::uint8_t transparent_index, std::uint8_t* indices) {
    const double spacing = matcher.spacing();
    const DiffusionShape shape = dither == Dither::diffusion ? diffusion_shape(matcher) : DiffusionShape{};
    DiffusionRows error(dither == Dither::diffusion ? rows.width : 0);
    for (std::uint32_t y = first; y < end; ++y) {
        const std::uint8_t* row = rows.row(y);
        std::uint8_t* out = indices + std::size_t{y} * rows.width;
        switch (dither) {
        case Dither::none:
            break;
        case Dither::ordered:
            map_row_ordered(row, rows.width, y, spacing, cache, transparent_index, out);
            break;
        case Dither::diffusion:
            if (y % DIFFUSION_BAND_ROWS == 0) error.clear();
            map_row_diffused({y > 0 ? rows.row(y - 1) : nullptr, row, y + 1 < rows.height ? rows.row(y + 1) : nullptr},
                             rows.width, y % 2 == 1, cache, shape, error, transparent_index, out);
            error.advance();
            break;
        }
    }
}

}  // namespace

void map_pixel_rows(const PixelRows& rows, std::uint32_t first, std::uint32_t end, const Matcher& matcher,
                    Dither dither, std::uint8_t transparent_index, std::uint8_t* indices) {
    if (dither == Dither::none) {
        NearestCells cells(matcher);
        map_plain_rows(rows, first, end, cells, transparent_index, indices);
    } else {
        NearestCache cache(matcher);
        map_dithered_rows(rows, first, end, matcher, cache, dither, transparent_index, indices);
    }
}

void map_pixels(const PixelRows& rows, const Matcher& matcher, Dither dither, std::uint8_t transparent_index,
                std::uint8_t* indices) {
    map_pixel_rows(rows, 0, rows.height, matcher, dither, transparent_index, indices);
}

void map_pixels(const PixelRows& rows, const Matcher& matcher, Dither dither,
                std::uint8_t transparent_index, std::uint8_t* indices, PartRunner& runner) {
    // Diffusion in whole bands, otherwise in runs of rows of about MAPPED_PIXELS_PER_UNIT.
    const std::uint32_t unit = dither == Dither::diffusion
                                   ? DIFFUSION_BAND_ROWS
                                   : static_cast<std::uint32_t>(std::clamp<std::size_t>(
                                         MAPPED_PIXELS_PER_UNIT / std::max<std::size_t>(rows.width, 1), 1,
                                         DIFFUSION_BAND_ROWS));
    const std::size_t units = (std::size_t{rows.height} + unit - 1) / unit;
    const auto parts = static_cast<unsigned>(std::min<std::size_t>(runner.parts(), units));
    if (parts <= 1) {
        map_pixels(rows, matcher, dither, transparent_index, indices);
        return;
    }
    // Each part takes the next unit not yet taken until none is left: a part whose processor
    // is busy with other work takes fewer. Every unit's indices are the same whichever maps it.
    std::atomic<std::size_t> next{0};
    const auto each_unit = [&](const auto& map_unit) {
        for (std::size_t u = next.fetch_add(1, std::memory_order_relaxed); u < units;
             u = next.fetch_add(1, std::memory_order_relaxed)) {
            const auto first = static_cast<std::uint32_t>(u * unit);
            map_unit(first, static_cast<std::uint32_t>(std::min<std::size_t>(rows.height, first + std::size_t{unit})));
        }
    };
    if (dither != Dither::none) {
        runner.run([&](unsigned p) {
            if (p >= parts) return;
            NearestCache cache(matcher);
            each_unit([&](std::uint32_t first, std::uint32_t end) {
                map_dithered_rows(rows, first, end, matcher, cache, dither, transparent_index, indices);
            });
        });
        return;
    }
    // The parts share one table of cells, each filled by the first part that meets it: with a
    // table each, most cells would be filled by most parts.
    const NearestCells cells(matcher);
    runner.run([&](unsigned p) {
        if (p >= parts) return;
        each_unit([&](std::uint32_t first, std::uint32_t end) {
            map_plain_rows(rows, first, end, cells, transparent_index, indices);
        });
    });
}

}  // namespace paltex
