// The mapping of rows: each pixel through the cache of the matcher's answers, plainly, with
// error diffusion (Floyd-Steinberg's weights, serpentine, its strength following the picture,
// integer) or with Bayer thresholds between the two entries around a colour, mixed as far as the
// picture around the pixel is calm. Transparent pixels take the given index and neither send nor
// receive error.
#include "color/map_pixels.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "color/bayer.hpp"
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

// The same for `width` opaque 3-byte pixels (blue, green, red) at `pixels`, read where they lie.
PALTEX_VECTOR_CLONES
void map_row_bgr(const std::uint8_t* pixels, std::uint32_t width, const NearestCells& cells, std::uint8_t* out) {
    const NearestCells::Tables tables = cells.tables();
    for (std::uint32_t x = 0; x < width; ++x, pixels += 3) out[x] = cells.nearest(tables, pixels[2], pixels[1], pixels[0]);
}

// ---- ordered ---------------------------------------------------------------------------------

// Shares in 4096ths: a threshold (B + 0.5) / 64 is (2B + 1) * 32.
constexpr int SHARE_ONE = 4096;
// How far past a colour, along its error, the second entry is looked for: half the spacing.
constexpr double SECOND_ENTRY_REACH = 0.5;
// A pixel takes the second entry for the thresholds below its share s, chosen for the colour's
// place r between the two entries (0 at the nearest, 1/2 half way), D their distance. Mixed, a
// flat area of the colour comes nearer it: its mean error falls from r D to (r - s) D, a gain of
// (2r - s) s D^2. A lone pixel (an edge pixel of line art, a star), whose neighbours average
// nothing away, loses s (1 - 2r) D^2 instead, and the colour alone cannot tell the two apart.
// The share is the one that gains most against that loss weighed LONE_WEIGHT times:
// s = r - LONE_WEIGHT (1 - 2r) / 2, none below r = LONE_WEIGHT / (2 + 2 LONE_WEIGHT) (0.4), the
// whole r half way, where a lone pixel loses nothing. With the whole share r everywhere (the
// mean of every flat area kept), antialiased outlines lost up to 2.6 dB of blurred PSNR against
// no dithering in the quality benchmark; with min(r, r^2 / (20 (1 - 2r))), a twentieth of a
// lone pixel's error at most, the benchmark's pictures gained less and its line art lost twice
// as much.
constexpr std::int64_t LONE_WEIGHT = 4;
// That share is then weighed by the neighbourhood, which tells the two apart: the pixel's
// activity (activity_at: each channel's range over it and its four neighbours, summed) against
// the pair's distance in steps summed over the channels. In a flat area or a smooth gradient
// the neighbours lie within a few levels: up to WHOLE_SHARE_TENTHS of the distance, the whole
// share. A mixed pixel lies at least 0.4 of the way from its nearer entry, so a neighbour at
// either entry or beyond (the ink or the paper beside an edge pixel, a star's ground) makes the
// ranges add up to at least 0.4 of the distance: from NO_SHARE_TENTHS on, none, the nearest
// entry as without dithering; linear between. LONE_WEIGHT stays for the eye: with it at 2, or
// the whole share r in calm areas, flat areas gain more blurred PSNR but lose several times the
// SSIM to the pattern.
constexpr std::int64_t TENTHS = 10, WHOLE_SHARE_TENTHS = 1, NO_SHARE_TENTHS = 4;
static_assert(NO_SHARE_TENTHS * (2 + 2 * LONE_WEIGHT) <= LONE_WEIGHT * TENTHS,
              "a mixed pixel beside an entry lies at least NO_SHARE_TENTHS of the distance from it");
constexpr int BAYER_LAST = BAYER_SIDE * BAYER_SIDE - 1;

// The threshold, in 4096ths, at which a pixel at (x, y) takes the second entry. The two entries
// are taken in the palette's order, the matrix read as it is when the nearest comes first and
// mirrored (63 - B) when it comes second, so a colour's pattern follows its place along the pair
// rather than which entry is nearest: colours just either side of half way take the same
// pattern, not complementary ones. Complementary patterns meeting (a checkerboard of such
// colours, a half-covered edge) add up to one entry over the whole area, far worse than no
// dithering.
int ordered_threshold(std::uint32_t x, std::uint32_t y, bool nearest_first) {
    const int b = BAYER[y % BAYER_SIDE][x % BAYER_SIDE];
    return (2 * (nearest_first ? b : BAYER_LAST - b) + 1) * (SHARE_ONE / 128);
}

// Smooth areas dithered between the 5-bit levels (`levels`): the colour moved, each channel
// alike, by the pixel's threshold across one level of the hardware (255 / 31 of 8-bit), so that
// over the 8x8 pattern its channels take the levels either side of it in proportion to where
// it lies between them, and only then looked up (the pair's mixing below then spreads what
// the palette lacks beyond that). The whole step up to LEVEL_CALM_ACTIVITY, none from
// LEVEL_EDGE_ACTIVITY on (the edges and outlines as without `levels`), linear between.
constexpr int LEVEL_CALM_ACTIVITY = 20, LEVEL_EDGE_ACTIVITY = 40;
constexpr int LEVELS_SHOWN = 31;

// The move of a colour at (x, y) across the levels for an activity, in 8-bit steps, rounded.
int level_offset(std::uint32_t x, std::uint32_t y, int activity) {
    const int calm = std::clamp(LEVEL_EDGE_ACTIVITY - activity, 0, LEVEL_EDGE_ACTIVITY - LEVEL_CALM_ACTIVITY);
    if (calm == 0) return 0;
    const int b = BAYER[y % BAYER_SIDE][x % BAYER_SIDE];
    // ((2b + 1) / 128 - 1/2) of a level, times the calm share: numerator over denominator.
    const int num = (2 * b + 1 - BAYER_SIDE * BAYER_SIDE) * CHANNEL_MAX * calm;
    const int den = 2 * BAYER_SIDE * BAYER_SIDE * LEVELS_SHOWN * (LEVEL_EDGE_ACTIVITY - LEVEL_CALM_ACTIVITY);
    return (num >= 0 ? num + den / 2 : num - den / 2) / den;
}

// Whether an 8-bit level is one the hardware shows: a colour of three such has no error of
// the levels to spread, and is not moved (a colour the palette holds keeps its entry, where a
// move of half a level could tie it with the next level's entry).
constexpr std::array<bool, CHANNEL_MAX + 1> SHOWN_LEVEL = [] {
    std::array<bool, CHANNEL_MAX + 1> table{};
    for (int v = 0; v < 32; ++v) table[static_cast<std::size_t>(shown_channel(v))] = true;
    return table;
}();

bool shown_exactly(const Rgb& c) {
    return SHOWN_LEVEL[static_cast<std::size_t>(c[0])] && SHOWN_LEVEL[static_cast<std::size_t>(c[1])] &&
           SHOWN_LEVEL[static_cast<std::size_t>(c[2])];
}

std::uint8_t ordered_index(const Rgb& original, int activity, std::uint32_t x, std::uint32_t y, double spacing,
                           bool levels, NearestCache& cache, const NearestCache::Tables& tables) {
    Rgb c = original;
    if (levels && !shown_exactly(c)) {
        const int offset = level_offset(x, y, activity);
        for (int k = 0; k < 3; ++k) c[k] = std::clamp(c[k] + offset, 0, CHANNEL_MAX);
    }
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
    const std::int64_t colour_share = std::max<std::int64_t>(0, r - LONE_WEIGHT * (SHARE_ONE - 2 * r) / 2);
    std::int64_t pair_steps = 0;  // the pair's distance in steps of one level on one channel
    for (int k = 0; k < 3; ++k) pair_steps += std::abs(far[k] - near[k]);
    const std::int64_t calm = std::clamp<std::int64_t>(NO_SHARE_TENTHS * pair_steps - TENTHS * activity, 0,
                                                       (NO_SHARE_TENTHS - WHOLE_SHARE_TENTHS) * pair_steps);
    const std::int64_t share = colour_share * calm / ((NO_SHARE_TENTHS - WHOLE_SHARE_TENTHS) * pair_steps);
    return ordered_threshold(x, y, first < second) < share ? second : first;
}

void activity_row(const std::uint8_t* above, const std::uint8_t* row, const std::uint8_t* below,
                  std::uint32_t width, std::uint16_t* out);

void map_row_ordered(const std::uint8_t* above, const std::uint8_t* row, const std::uint8_t* below,
                     std::uint32_t width, std::uint32_t y, double spacing, bool levels, NearestCache& cache,
                     std::uint8_t transparent_index, std::uint16_t* activity, std::uint8_t* out) {
    const NearestCache::Tables tables = cache.tables();
    activity_row(above, row, below, width, activity);
    for (std::uint32_t x = 0; x < width; ++x) {
        const Pixel32 p = load_word(row + 4 * std::size_t{x});
        out[x] = is_transparent(p) ? transparent_index
                                   : ordered_index(channels_of(p), activity[x], x, y, spacing, levels, cache, tables);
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

// With `levels`, flat areas take the whole error whatever the spacing, undamped where the
// palette is dense (UNDAMPED_STRENGTH undoes FS_DAMPING; damped as without `levels` from
// SPARSE_SPACING on), less and less of it up to SMOOTH_ACTIVITY, never less than without
// `levels`: their bands are the 5-bit levels' own, which the eye sees on a sky or a soft
// wallpaper, and a colour a level or two off a shown one, damped, would never gather the
// error to cross to the next level. Where the palette is sparse, the damping keeps the flat
// fills of line art and cartoons near an entry flat, as it did. Where a picture's own grain is
// larger (a photograph's texture), the noise of dithering costs more than the bands it breaks,
// which the grain breaks already.
constexpr int UNDAMPED_STRENGTH = FULL_STRENGTH * 16 / FS_DAMPING;

DiffusionShape diffusion_shape(const Matcher& matcher, bool levels) {
    const double per_channel = matcher.spacing() / std::sqrt(3.0);
    const double sparse = std::clamp((matcher.spacing() - DENSE_SPACING) / (SPARSE_SPACING - DENSE_SPACING), 0.0, 1.0);
    const int flat = static_cast<int>(std::lround(FULL_STRENGTH * sparse));
    // Undamped where the palette is dense, as damped as without `levels` where it is sparse.
    const int levels_flat = static_cast<int>(std::lround(UNDAMPED_STRENGTH - (UNDAMPED_STRENGTH - FULL_STRENGTH) * sparse));
    DiffusionShape shape{};
    for (int a = 0; a <= MOST_ACTIVITY; ++a) {
        int s = FULL_STRENGTH;
        if (a <= FLAT_ACTIVITY) s = flat;
        else if (a < SMOOTH_ACTIVITY) s = flat + (FULL_STRENGTH - flat) * (a - FLAT_ACTIVITY) / (SMOOTH_ACTIVITY - FLAT_ACTIVITY);
        if (levels) {
            const int calm = std::clamp(SMOOTH_ACTIVITY - a, 0, SMOOTH_ACTIVITY - FLAT_ACTIVITY);
            s = std::max(s, levels_flat * calm / (SMOOTH_ACTIVITY - FLAT_ACTIVITY));
        }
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

// The error sent into a band's row being mapped and into the row below, per pixel and channel,
// with one guard pixel at each end so that neighbours past the edges need no test; and the
// strength of each pixel of the row. Every place of `below`, the guards too, is written by the
// row's walk, so only a band's first row needs `here` cleared.
struct DiffusionRows {
    std::vector<std::array<int, 3>> here, below;
    std::vector<std::uint16_t> strength;
    explicit DiffusionRows(std::uint32_t width) : here(width + 2), below(width + 2), strength(width) {}
    void advance() { std::swap(here, below); }
    void clear() { std::fill(here.begin(), here.end(), std::array<int, 3>{}); }
};

// The strength of each pixel of the row into `error.strength`, ahead of the walk.
void strength_row(const Neighbourhood& rows, std::uint32_t width, const DiffusionShape& shape,
                  DiffusionRows& error) {
    std::uint16_t* out = error.strength.data();
    activity_row(rows.above, rows.row, rows.below, width, out);
    for (std::uint32_t x = 0; x < width; ++x) out[x] = static_cast<std::uint16_t>(shape.strength[out[x]]);
}

// One band's row in a walk: its pixels, strengths and indices, the error sent into it and the
// error it sends to the row below.
struct WalkedRow {
    const std::uint8_t* pixels;
    const std::uint16_t* strength;
    const std::array<int, 3>* here;
    std::array<int, 3>* below;
    std::uint8_t* out;
};

// The rows of BANDS bands walked side by side, pixel by pixel in the same direction: each pixel
// waits for the answer of the one before it in its own band only, so the processor looks up
// one band's answer while it waits for the other's. The error a pixel sends to the right is
// carried in a register, and what it sends below is summed for three places as the walk
// passes, each place written once when its last share is in: a transparent pixel sends
// nothing and what it was sent is dropped. Products fit 32 bits: an error sent is at most 192
// times the cap (itself under 256) in 256ths, its strength at most UNDAMPED_STRENGTH.
template <int BANDS>
void walk_rows(const std::array<WalkedRow, BANDS>& walked, std::uint32_t width, bool leftward, NearestCache& cache,
               int cap, std::uint8_t transparent_index) {
    constexpr int shift = FS_SHIFT + STRENGTH_SHIFT;
    constexpr int half = 1 << (shift - 1);
    const std::array<WalkedRow, BANDS> rows = walked;  // locals, which the index bytes cannot alias
    const NearestCache::Tables tables = cache.tables();
    const std::ptrdiff_t step = leftward ? -1 : 1;
    std::array<std::array<int, 3>, BANDS> right{}, pending{}, pending_ahead{};
    for (std::uint32_t i = 0; i < width; ++i) {
        const std::uint32_t x = leftward ? width - 1 - i : i;
        const std::size_t at = std::size_t{x} + 1;
        const std::size_t behind = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(at) - step);
#pragma GCC unroll 4
        for (int n = 0; n < BANDS; ++n) {
            const WalkedRow& row = rows[static_cast<std::size_t>(n)];
            const Pixel32 p = load_word(row.pixels + 4 * std::size_t{x});
            std::array<int, 3> e{};
            if (is_transparent(p)) [[unlikely]] {
                row.out[x] = transparent_index;
            } else {
                const Rgb c = channels_of(p);
                const int s = row.strength[x];
                Rgb want;
                for (int k = 0; k < 3; ++k)
                    want[k] = std::clamp(c[k] + (((row.here[at][k] + right[n][k]) * s + half) >> shift), 0, CHANNEL_MAX);
                const std::uint8_t index = cache.nearest<false, true>(tables, want[0], want[1], want[2]);
                row.out[x] = index;
                const Rgb& shown = tables.shown[index];
                for (int k = 0; k < 3; ++k) e[k] = std::clamp(want[k] - shown[k], -cap, cap);
            }
            for (int k = 0; k < 3; ++k) {
                right[n][k] = FS_RIGHT * e[k];
                row.below[behind][k] = pending[n][k] + FS_BELOW_BEHIND * e[k];
                pending[n][k] = pending_ahead[n][k] + FS_BELOW * e[k];
                pending_ahead[n][k] = FS_BELOW_AHEAD * e[k];
            }
        }
    }
    const std::size_t last = leftward ? 1 : std::size_t{width};
    const std::size_t past = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(last) + step);
    for (int n = 0; n < BANDS; ++n) {
        rows[static_cast<std::size_t>(n)].below[last] = pending[n];
        rows[static_cast<std::size_t>(n)].below[past] = pending_ahead[n];
    }
}

// Bands walked side by side at most: each pixel's lookup waits for the one before it in its
// band, so the more bands in flight, the more of that wait the processor fills with the others'.
constexpr std::size_t SIDE_BY_SIDE = 4;

// What a part keeps between the bands it walks: the error rows of SIDE_BY_SIDE bands, and a
// window of rows on demand for each.
struct DiffusionBands {
    std::array<std::optional<DiffusionRows>, SIDE_BY_SIDE> error;
    std::array<std::optional<RowWindow>, SIDE_BY_SIDE> windows;
    DiffusionBands(const PixelRows& rows) {
        for (std::size_t k = 0; k < SIDE_BY_SIDE; ++k) error[k].emplace(rows.width), windows[k].emplace(rows);
    }
};

// The rows r of the bands [0, BANDS) from `first` walked side by side.
template <int BANDS>
void walk_bands(const PixelRows& rows, std::uint32_t first, std::uint32_t r, const DiffusionShape& shape,
                NearestCache& cache, DiffusionBands& bands, std::uint8_t transparent_index, std::uint8_t* indices) {
    std::array<WalkedRow, BANDS> walked;
    for (std::size_t k = 0; k < BANDS; ++k) {
        const std::uint32_t y = first + static_cast<std::uint32_t>(k) * DIFFUSION_BAND_ROWS + r;
        const Neighbourhood around = bands.windows[k]->around(y);
        DiffusionRows& error = *bands.error[k];
        strength_row(around, rows.width, shape, error);
        walked[k] = WalkedRow{around.row, error.strength.data(), error.here.data(), error.below.data(),
                              indices + std::size_t{y} * rows.width};
    }
    // Every band starts on a multiple of DIFFUSION_BAND_ROWS, even: their rows r run the same way.
    walk_rows<BANDS>(walked, rows.width, (first + r) % 2 == 1, cache, shape.cap, transparent_index);
    for (std::size_t k = 0; k < BANDS; ++k) bands.error[k]->advance();
}

// The bands of rows `first` to `end` diffused, up to SIDE_BY_SIDE at a time side by side: the
// band from `first` and those after it, then the next ones. Bands start afresh, so how many
// are walked together changes no index.
void map_diffused_rows(const PixelRows& rows, std::uint32_t first, std::uint32_t end, const DiffusionShape& shape,
                       NearestCache& cache, DiffusionBands& bands, std::uint8_t transparent_index,
                       std::uint8_t* indices) {
    for (std::uint32_t a = first; a < end; a += SIDE_BY_SIDE * DIFFUSION_BAND_ROWS) {
        for (std::size_t k = 0; k < SIDE_BY_SIDE; ++k) bands.error[k]->clear();
        for (std::uint32_t r = 0; r < DIFFUSION_BAND_ROWS && a + r < end; ++r) {
            // The bands that hold a row r: those that start before end - r, the first ones.
            const std::size_t held =
                std::min<std::size_t>(SIDE_BY_SIDE, (std::size_t{end} - a - r - 1) / DIFFUSION_BAND_ROWS + 1);
            switch (held) {
                case 4: walk_bands<4>(rows, a, r, shape, cache, bands, transparent_index, indices); break;
                case 3: walk_bands<3>(rows, a, r, shape, cache, bands, transparent_index, indices); break;
                case 2: walk_bands<2>(rows, a, r, shape, cache, bands, transparent_index, indices); break;
                default: walk_bands<1>(rows, a, r, shape, cache, bands, transparent_index, indices); break;
            }
        }
    }
}

// The pixels of a unit the parts take one at a time, rows of them (at most a band's):
// enough that taking one costs nothing against its mapping.
constexpr std::size_t MAPPED_PIXELS_PER_UNIT = 64 * 1024;

// The rows `first` to `end` without dithering.
void map_plain_rows(const PixelRows& rows, std::uint32_t first, std::uint32_t end, const NearestCells& cells,
                    std::uint8_t transparent_index, std::uint8_t* indices) {
    if (rows.bgr_row) {
        for (std::uint32_t y = first; y < end; ++y)
            map_row_bgr(rows.bgr_row(y), rows.width, cells, indices + std::size_t{y} * rows.width);
        return;
    }
    RowReader reader(rows, end);
    for (std::uint32_t y = first; y < end; ++y)
        map_row_plain(reader.row(y), rows.width, cells, transparent_index, indices + std::size_t{y} * rows.width);
}

// The rows `first` to `end` in ordered dithering, through `cache`.
void map_ordered_rows(const PixelRows& rows, std::uint32_t first, std::uint32_t end, const Matcher& matcher,
                      bool levels, NearestCache& cache, std::uint8_t transparent_index, std::uint8_t* indices) {
    const double spacing = matcher.spacing();
    std::vector<std::uint16_t> activity(rows.width);
    RowWindow window(rows);
    for (std::uint32_t y = first; y < end; ++y) {
        const Neighbourhood around = window.around(y);
        map_row_ordered(around.above, around.row, around.below, rows.width, y, spacing, levels, cache, transparent_index,
                        activity.data(), indices + std::size_t{y} * rows.width);
    }
}

}  // namespace

void map_pixel_rows(const PixelRows& rows, std::uint32_t first, std::uint32_t end, const Matcher& matcher,
                    Dither dither, std::uint8_t transparent_index, std::uint8_t* indices, bool levels) {
    if (dither == Dither::none) {
        NearestCells cells(matcher);
        map_plain_rows(rows, first, end, cells, transparent_index, indices);
    } else if (dither == Dither::diffusion) {
        NearestCubes cubes(matcher);
        NearestCache cache(cubes);
        DiffusionBands bands(rows);
        map_diffused_rows(rows, first, end, diffusion_shape(matcher, levels), cache, bands, transparent_index, indices);
    } else {
        NearestCubes cubes(matcher);
        NearestCache cache(cubes);
        map_ordered_rows(rows, first, end, matcher, levels, cache, transparent_index, indices);
    }
}

std::size_t map_pixels_bytes(std::uint32_t width, unsigned parts, Dither dither) {
    if (dither == Dither::none) return NearestCells::bytes();
    // SIDE_BY_SIDE bands walked side by side, each with its diffusion rows and its window of
    // rows on demand; the ordered walk's activities and window are less.
    const std::size_t row_bytes = SIDE_BY_SIDE * (sizeof(DiffusionRows) + 2 * (std::size_t{width} + 2) * sizeof(std::array<int, 3>) +
                                       std::size_t{width} * sizeof(std::uint16_t) + 3 * 4 * std::size_t{width});
    return NearestCubes::bytes() + std::max(parts, 1u) * row_bytes;
}

void map_pixels(const PixelRows& rows, const Matcher& matcher, Dither dither, std::uint8_t transparent_index,
                std::uint8_t* indices, bool levels) {
    map_pixel_rows(rows, 0, rows.height, matcher, dither, transparent_index, indices, levels);
}

void map_pixels(const PixelRows& rows, const Matcher& matcher, Dither dither,
                std::uint8_t transparent_index, std::uint8_t* indices, PartRunner& runner, bool levels) {
    // Diffusion in whole bands, otherwise in runs of rows of about MAPPED_PIXELS_PER_UNIT.
    const std::uint32_t unit = dither == Dither::diffusion
                                   ? DIFFUSION_BAND_ROWS
                                   : static_cast<std::uint32_t>(std::clamp<std::size_t>(
                                         MAPPED_PIXELS_PER_UNIT / std::max<std::size_t>(rows.width, 1), 1,
                                         DIFFUSION_BAND_ROWS));
    const std::size_t units = (std::size_t{rows.height} + unit - 1) / unit;
    const auto parts = static_cast<unsigned>(std::min<std::size_t>(runner.parts(), units));
    if (parts <= 1) {
        map_pixels(rows, matcher, dither, transparent_index, indices, levels);
        return;
    }
    // Each part takes the next unit not yet taken until none is left: a part whose processor
    // is busy with other work takes fewer. Every unit's indices are the same whichever maps it.
    std::atomic<std::size_t> next{0};
    // With `together`, SIDE_BY_SIDE units at once while at least as many for every part are
    // left (bands walked side by side), then two while two are, then one, so that the last
    // parts to finish are not held up by a run of bands.
    const auto each_unit = [&](const auto& map_unit, bool together = false) {
        std::size_t u = next.load(std::memory_order_relaxed);
        while (u < units) {
            const std::size_t left = units - u;
            const std::size_t taken = !together                              ? 1
                                      : left >= SIDE_BY_SIDE * std::size_t{parts} ? SIDE_BY_SIDE
                                      : left >= 2 * std::size_t{parts}           ? 2
                                                                                 : 1;
            if (!next.compare_exchange_weak(u, u + taken, std::memory_order_relaxed)) continue;
            const auto first = static_cast<std::uint32_t>(u * unit);
            map_unit(first,
                     static_cast<std::uint32_t>(std::min<std::size_t>(rows.height, first + taken * std::size_t{unit})));
            u = next.load(std::memory_order_relaxed);
        }
    };
    if (dither == Dither::diffusion) {
        const DiffusionShape shape = diffusion_shape(matcher, levels);
        NearestCubes cubes(matcher);
        runner.run([&](unsigned p) {
            if (p >= parts) return;
            NearestCache cache(cubes);
            DiffusionBands bands(rows);
            each_unit(
                [&](std::uint32_t first, std::uint32_t end) {
                    map_diffused_rows(rows, first, end, shape, cache, bands, transparent_index, indices);
                },
                true);
        });
        return;
    }
    if (dither == Dither::ordered) {
        NearestCubes cubes(matcher);
        runner.run([&](unsigned p) {
            if (p >= parts) return;
            NearestCache cache(cubes);
            each_unit([&](std::uint32_t first, std::uint32_t end) {
                map_ordered_rows(rows, first, end, matcher, levels, cache, transparent_index, indices);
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
