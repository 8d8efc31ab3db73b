// The colour layer's own: a matcher's answers, exactly, through the few entries kept for each
// small box of the colour cube, filled from the matcher's coarser grid cell and rid of every
// entry that cannot be the answer anywhere in the box. The lower index wins a tie, as in the
// matcher, so which colours come first and fill the boxes changes no answer. Two forms:
//
// - NearestCache, by histogram bin (4 levels a channel), most keeping one to three entries in
//   a word, so that a colour costs two distances and the answer comes soon: for the dithered
//   mappings, where each pixel waits for the one before.
// - NearestCells, by cell of the 15-bit colour cube (8 levels a channel, the colours of one
//   colour word's rounding), keeping up to eight entries beside their shown channels, so that
//   a colour costs eight distances measured together from one 32-byte cell, with no branch on
//   how many a cell keeps: for the plain mapping, whose pixels are independent. Threads may
//   share it, each cell filled by the first that meets it.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "color/histogram.hpp"
#include "color/matcher.hpp"
#include "color/nearest_grid.hpp"
#include "color/palette.hpp"
#include "threads/parts.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace paltex {

// Room for the entries of one box: kept_entries' scratch.
struct BoxScratch {
    std::array<int, MAX_COLORS> least;
    std::array<std::uint8_t, MAX_COLORS> kept;
};

// The searched entries that can be the matcher's answer somewhere in the box from `lo` to
// `lo + mask` (each channel; the box within one cell of the grid), in index order, into
// `out`; gives their count.
int kept_entries(const NearestGrid& grid, const std::array<int, 3>& lo, int mask, BoxScratch& scratch,
                 std::uint8_t* out);

// The states of the histogram's cubes for one palette (NearestCache), which the parts of a
// mapping share: each cube is filled by the first part that meets it, where with a table each
// most cubes were filled by most parts (466 thousand fills for a 4096 x 4096 photograph-like
// picture dithered at 256 colours on 15 parts). Two parts that meet a cube at once fill it
// alike, and a long list is written where no other part writes before its cube's state names
// it, so every answer is the same whichever part filled the cube.
class NearestCubes {
public:
    explicit NearestCubes(const Matcher& matcher);
    // The most memory the cubes of a palette hold.
    static std::size_t bytes();

private:
    friend class NearestCache;

    const NearestGrid& grid_;
    std::unique_ptr<std::atomic<std::uint32_t>[]> state_;  // per cube
    std::vector<std::uint64_t> packed_;
    std::unique_ptr<std::uint8_t[]> long_lists_;
    std::atomic<std::size_t> long_used_{0};  // may pass the room, which then counts as full
};

// A part's lookups in the cubes: its own room for filling one.
class NearestCache {
public:
    explicit NearestCache(NearestCubes& cubes) : cubes_(cubes), grid_(cubes.grid_) {}

    // The tables the lookups read, copied by the row loops into locals: the index bytes they
    // write could alias anything reached through the object.
    struct Tables {
        std::atomic<std::uint32_t>* state;
        const Rgb* shown;
        const std::uint64_t* packed;  // the shown channels as 16-bit lanes: red, green, blue, 0
        const std::uint8_t* long_lists;
    };
    Tables tables() {
        return {cubes_.state_.get(), grid_.shown.data(), cubes_.packed_.data(), cubes_.long_lists_.get()};
    }

    const NearestGrid& grid() const { return grid_; }

    // The matcher's answer for (r, g, b), each 0..255. With `both_at_once`, two distances are
    // measured together where the processor can: the plain and ordered mappings gain by it, the
    // diffused one, whose loop holds more, loses. With `every_slot`, all four slots are measured
    // whatever the cube keeps, with no branch on it that the processor could mispredict: for the
    // diffusion, where a mispredicted branch costs the walks of every band in flight.
    template <bool both_at_once, bool every_slot = false>
    std::uint8_t nearest(Tables t, int r, int g, int b) {
        const std::size_t key = static_cast<std::size_t>(r >> HISTOGRAM_LOW_BITS) << (2 * HISTOGRAM_BITS) |
                                static_cast<std::size_t>(g >> HISTOGRAM_LOW_BITS) << HISTOGRAM_BITS |
                                static_cast<std::size_t>(b >> HISTOGRAM_LOW_BITS);
        // Acquired: a long list's bytes are written before its cube's state is released.
        std::uint32_t state = t.state[key].load(std::memory_order_acquire);
        if (state == UNFILLED) [[unlikely]] {
            state = fill(r, g, b);
            t.state[key].store(state, std::memory_order_release);
        }
        if ((state & 0xFF) == LONG) [[unlikely]] {
            if (state == MANY) return static_cast<std::uint8_t>(grid_nearest(grid_, r, g, b).first);
            const std::uint8_t* list = t.long_lists + (state >> 16);
            std::uint32_t best = std::numeric_limits<std::uint32_t>::max();
            for (std::uint32_t k = 0; k < ((state >> 8) & 0xFF); ++k)
                best = std::min(best, key_of(t.shown, list[k], r, g, b));
            return static_cast<std::uint8_t>(best);
        }
        if constexpr (every_slot) return static_cast<std::uint8_t>(state >> (8 * least_slot(t, state, r, g, b)));
        // Most cubes keep one or two entries: the other slots then repeat the second.
        const std::uint32_t second = (state >> 8) & 0xFF;
        const bool two = (state >> 16) == second * 0x0101;
        const std::uint32_t best =
            both_at_once ? pair_key(t, state & 0xFF, second, r, g, b)
                         : std::min(key_of(t.shown, state & 0xFF, r, g, b), key_of(t.shown, second, r, g, b));
        if (two) [[likely]] return static_cast<std::uint8_t>(best);
        return static_cast<std::uint8_t>(
            std::min(best, std::min(key_of(t.shown, state >> 16 & 0xFF, r, g, b),
                                    key_of(t.shown, state >> 24, r, g, b))));
    }

private:
    friend class NearestCubes;

    // A state: up to SLOTS kept entries a byte each, in index order, the last repeated into
    // free slots. The other states have a byte below the one before it, which those never have:
    // UNFILLED; LONG | length << 8 | offset in the long lists << 16 for more entries; and MANY
    // when the long lists have no room left.
    static constexpr int SLOTS = 4;
    static constexpr std::uint32_t UNFILLED = 0x00000100;
    static constexpr std::uint32_t LONG = 0xFF;
    static constexpr std::uint32_t MANY = 0xFFFFFFFF;
    static constexpr std::size_t LONG_LISTS_SIZE = 0xFFFF;
    static constexpr std::size_t LONG_LENGTH_MAX = 0xFE;

    // Distance << 8 | index: the least is the nearest, the lower index on a tie.
    static std::uint32_t key_of(const Rgb* shown, std::uint32_t index, int r, int g, int b) {
        const Rgb& s = shown[index];
        return static_cast<std::uint32_t>(distance<MatchMetric>(r, g, b, s[0], s[1], s[2])) << 8 | index;
    }

    // The lesser key_of entries a and b.
    static std::uint32_t pair_key(Tables t, std::uint32_t a, std::uint32_t b, int red, int green, int blue) {
#if defined(__SSE2__)
        // Both squared distances at once (MatchMetric written out): the colour twice as 16-bit
        // lanes, less the two entries.
        static_assert(std::is_same_v<MatchMetric, ShownSquared>);
        const int red_green = red | green << 16;
        const __m128i colour = _mm_set_epi32(blue, red_green, blue, red_green);
        const __m128i entries = _mm_set_epi64x(static_cast<long long>(t.packed[b]),
                                               static_cast<long long>(t.packed[a]));
        const __m128i d = _mm_sub_epi16(colour, entries);
        __m128i squares = _mm_madd_epi16(d, d);  // red^2 + green^2, blue^2 of a, then of b
        squares = _mm_add_epi32(squares, _mm_shuffle_epi32(squares, _MM_SHUFFLE(2, 3, 0, 1)));
        const auto da = static_cast<std::uint32_t>(_mm_cvtsi128_si32(squares));
        const auto db = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(squares, 8)));
        return std::min(da << 8 | a, db << 8 | b);
#else
        return std::min(key_of(t.shown, a, red, green, blue), key_of(t.shown, b, red, green, blue));
#endif
    }

    // The first of the four slots of `state` whose entry is nearest: the lower index on a tie,
    // the slots being in index order.
    static int least_slot(Tables t, std::uint32_t state, int red, int green, int blue) {
#if defined(__SSE2__)
        // The four squared distances at once (MatchMetric written out), then distance << 2 | slot,
        // below 2^20 and so exact as a float, the least in two steps of minps.
        static_assert(std::is_same_v<MatchMetric, ShownSquared>);
        const int red_green = red | green << 16;
        const __m128i colour = _mm_set_epi32(blue, red_green, blue, red_green);
        const auto squares = [&](std::uint32_t a, std::uint32_t b) {
            const __m128i d = _mm_sub_epi16(colour, _mm_set_epi64x(static_cast<long long>(t.packed[b]),
                                                                   static_cast<long long>(t.packed[a])));
            return _mm_castsi128_ps(_mm_madd_epi16(d, d));  // red^2 + green^2, blue^2 of a, then of b
        };
        const __m128 low = squares(state & 0xFF, state >> 8 & 0xFF), high = squares(state >> 16 & 0xFF, state >> 24);
        const __m128i distances = _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0))),
                                                _mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1))));
        __m128 least = _mm_cvtepi32_ps(_mm_or_si128(_mm_slli_epi32(distances, 2), _mm_set_epi32(3, 2, 1, 0)));
        least = _mm_min_ps(least, _mm_shuffle_ps(least, least, _MM_SHUFFLE(1, 0, 3, 2)));
        least = _mm_min_ps(least, _mm_shuffle_ps(least, least, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvttss_si32(least) & 3;
#else
        std::uint32_t best = std::numeric_limits<std::uint32_t>::max();
        for (int slot = 0; slot < SLOTS; ++slot)
            best = std::min(best, key_of(t.shown, state >> (8 * slot) & 0xFF, red, green, blue) << 2 |
                                      static_cast<std::uint32_t>(slot));
        return static_cast<int>(best & 3);
#endif
    }

    std::uint32_t fill(int r, int g, int b);

    NearestCubes& cubes_;
    const NearestGrid& grid_;
    BoxScratch scratch_;
    std::array<std::uint8_t, MAX_COLORS> final_;
};

class NearestCells {
public:
    // Entries kept a cell at most: all that can be the answer in nearly every cell of a
    // 256-entry palette.
    static constexpr int SLOTS = 8;

    // A cell's kept entries in index order, the last repeated into the free slots: their shown
    // channels (red and green side by side) and their indices.
    struct alignas(32) Cell {
        std::array<std::uint8_t, 2 * SLOTS> red_green;
        std::array<std::uint8_t, SLOTS> blue;
        std::array<std::uint8_t, SLOTS> index;
    };

    // Lookups may run on several threads at once.
    explicit NearestCells(const Matcher& matcher);
    // The memory its tables hold.
    static std::size_t bytes();

    // The tables the lookups read, copied by the row loops into locals: the index bytes they
    // write could alias anything reached through the object.
    struct Tables {
        const Cell* cells;
        const std::atomic<std::uint8_t>* status;
    };
    Tables tables() const { return {cells_.get(), status_.get()}; }

    // The matcher's answer for (r, g, b), each 0..255.
    std::uint8_t nearest(Tables t, int r, int g, int b) const {
        const std::size_t key = cell_key(r, g, b);
        if (t.status[key].load(std::memory_order_acquire) != FILLED) [[unlikely]] return nearest_unfilled(key, r, g, b);
        const Cell& cell = t.cells[key];
        return cell.index[nearest_slot(cell, r, g, b)];
    }

private:
    // The first slot of the least distance: the lower index on a tie, the slots being in index
    // order. MatchMetric written out, every slot measured at once.
    static int nearest_slot(const Cell& cell, int r, int g, int b) {
        static_assert(std::is_same_v<MatchMetric, ShownSquared> && SLOTS == 8);
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        const __m128i red_green = _mm_load_si128(reinterpret_cast<const __m128i*>(cell.red_green.data()));
        const __m128i colour_red_green = _mm_set1_epi32(r | g << 16);
        const __m128i low_rg = _mm_sub_epi16(colour_red_green, _mm_unpacklo_epi8(red_green, zero));   // slots 0-3
        const __m128i high_rg = _mm_sub_epi16(colour_red_green, _mm_unpackhi_epi8(red_green, zero));  // slots 4-7
        const __m128i blue = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cell.blue.data())), zero);
        const __m128i d_blue = _mm_sub_epi16(_mm_set1_epi16(static_cast<short>(b)), blue);
        const __m128i blue2 = _mm_mullo_epi16(d_blue, d_blue);  // below 2^16: exact, read unsigned
        const __m128i low = _mm_add_epi32(_mm_madd_epi16(low_rg, low_rg), _mm_unpacklo_epi16(blue2, zero));
        const __m128i high = _mm_add_epi32(_mm_madd_epi16(high_rg, high_rg), _mm_unpackhi_epi16(blue2, zero));
        // Distance << 3 | slot, below 2^21 and so exact as a float: the least is the nearest,
        // the first slot on a tie, in three steps of minps.
        const __m128i low_keys = _mm_or_si128(_mm_slli_epi32(low, 3), _mm_set_epi32(3, 2, 1, 0));
        const __m128i high_keys = _mm_or_si128(_mm_slli_epi32(high, 3), _mm_set_epi32(7, 6, 5, 4));
        __m128 least = _mm_min_ps(_mm_cvtepi32_ps(low_keys), _mm_cvtepi32_ps(high_keys));
        least = _mm_min_ps(least, _mm_shuffle_ps(least, least, _MM_SHUFFLE(1, 0, 3, 2)));
        least = _mm_min_ps(least, _mm_shuffle_ps(least, least, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvttss_si32(least) & 7;
#else
        int best = 0, best_distance = std::numeric_limits<int>::max();
        for (int k = 0; k < SLOTS; ++k) {
            const int d = distance<MatchMetric>(r, g, b, int{cell.red_green[2 * k]}, int{cell.red_green[2 * k + 1]},
                                                int{cell.blue[k]});
            if (d < best_distance) {
                best_distance = d;
                best = k;
            }
        }
        return best;
#endif
    }

    static constexpr int CELL_LOW_BITS = 3;  // the bits an 8-bit channel drops for its cell
    // A cell's status: UNFILLED, FILLING while one thread fills it (the others ask the grid
    // meanwhile), then FILLED, or MANY where it would keep more than SLOTS entries.
    static constexpr std::uint8_t UNFILLED = 0, FILLING = 1, FILLED = 2, MANY = 3;

    static std::size_t cell_key(int r, int g, int b) {
        return static_cast<std::size_t>(r >> CELL_LOW_BITS) << (2 * (8 - CELL_LOW_BITS)) |
               static_cast<std::size_t>(g >> CELL_LOW_BITS) << (8 - CELL_LOW_BITS) |
               static_cast<std::size_t>(b >> CELL_LOW_BITS);
    }

    // The answer where the cell of `key` is not FILLED: filled first by the thread that finds
    // it UNFILLED.
    std::uint8_t nearest_unfilled(std::size_t key, int r, int g, int b) const;
    // Fills the cell of `key`; gives its status, FILLED or MANY.
    std::uint8_t fill(std::size_t key) const;

    const NearestGrid& grid_;
    std::unique_ptr<Cell[]> cells_;  // each written by the thread that turns its status to FILLING
    std::unique_ptr<std::atomic<std::uint8_t>[]> status_;  // per cell
};

}  // namespace paltex
