// The caches of the matcher's answers: filling a box keeps every entry that can be the nearest
// somewhere in it, and drops only those another entry beats everywhere there (the lower index
// winning a tie), so every answer is exactly the matcher's.
#include "color/nearest_cache.hpp"

#include "color/vector_clones.hpp"

namespace paltex {

namespace {

constexpr int CUBE_MASK = (1 << HISTOGRAM_LOW_BITS) - 1;  // a cube spans CUBE_MASK + 1 levels

constexpr int CELL_BITS = 5;                          // bits a channel of a cell's key
constexpr int CELL_MASK = (1 << (8 - CELL_BITS)) - 1;  // a cell spans lo to lo + CELL_MASK
constexpr int KEY_MASK = (1 << CELL_BITS) - 1;
constexpr std::size_t CELLS = std::size_t{1} << (3 * CELL_BITS);

// True when entry shown `f` (index fi) is, everywhere in the box from lo to lo + mask, nearer
// than `e` (index ei), or as near and listed before it: e is then never the answer there. The
// difference of the squared distances (MatchMetric) is linear in the colour, so its largest
// value is at a corner.
bool dominates(const Rgb& sf, std::size_t fi, const Rgb& se, std::size_t ei, const std::array<int, 3>& lo,
               int mask) {
    static_assert(std::is_same_v<MatchMetric, ShownSquared>);
    int worst = 0;  // the largest of |p - sf|^2 - |p - se|^2 over the box
    for (int c = 0; c < 3; ++c) {
        const int slope = 2 * (se[c] - sf[c]);
        const int p = slope > 0 ? lo[c] + mask : lo[c];
        worst += sf[c] * sf[c] - se[c] * se[c] + slope * p;
    }
    return fi < ei ? worst <= 0 : worst < 0;
}

}  // namespace

// The least distance from each of `count` colours (channels apart) to the cube from lo to
// lo + side, into `least`; returns the smallest of their greatest distances. External linkage
// for target_clones.
PALTEX_VECTOR_CLONES
int cube_distances(const std::int32_t* red, const std::int32_t* green, const std::int32_t* blue,
                   std::uint32_t count, const std::array<int, 3>& lo, int side, int* least) {
    const std::array<const std::int32_t*, 3> channel = {red, green, blue};
    int bound = std::numeric_limits<int>::max();
    for (std::uint32_t k = 0; k < count; ++k) {
        int near_sum = 0, far_sum = 0;
        for (int c = 0; c < 3; ++c) {
            near_sum += least_term<MatchMetric>(channel[c][k], lo[c], lo[c] + side);
            far_sum += greatest_term<MatchMetric>(channel[c][k], lo[c], lo[c] + side);
        }
        least[k] = near_sum;
        bound = std::min(bound, far_sum);
    }
    return bound;
}

int kept_entries(const NearestGrid& grid, const std::array<int, 3>& lo, int mask, BoxScratch& scratch,
                 std::uint8_t* out) {
    const std::size_t cell = cell_of(grid, lo[0], lo[1], lo[2]);
    const std::uint32_t begin = grid.cell_start[cell], count = grid.cell_start[cell + 1] - begin;
    const int bound = cube_distances(grid.candidate_shown[0].data() + begin, grid.candidate_shown[1].data() + begin,
                                     grid.candidate_shown[2].data() + begin, count, lo, mask, scratch.least.data());
    int kept = 0;
    for (std::uint32_t k = 0; k < count; ++k)
        if (scratch.least[k] <= bound) scratch.kept[kept++] = grid.candidates[begin + k];
    int final = 0;
    for (int i = 0; i < kept; ++i) {
        const std::uint8_t e = scratch.kept[i];
        bool beaten = false;
        for (int j = 0; j < kept && !beaten; ++j) {
            const std::uint8_t f = scratch.kept[j];
            beaten = j != i && dominates(grid.shown[f], f, grid.shown[e], e, lo, mask);
        }
        if (!beaten) out[final++] = e;
    }
    return final;
}

std::size_t NearestCubes::bytes() {
    return HISTOGRAM_BINS * sizeof(std::atomic<std::uint32_t>) + MAX_COLORS * sizeof(std::uint64_t) +
           NearestCache::LONG_LISTS_SIZE;
}

NearestCubes::NearestCubes(const Matcher& matcher)
    : grid_(matcher.grid()), state_(new std::atomic<std::uint32_t>[HISTOGRAM_BINS]),
      long_lists_(new std::uint8_t[NearestCache::LONG_LISTS_SIZE]) {
    for (std::size_t key = 0; key < HISTOGRAM_BINS; ++key) state_[key].store(NearestCache::UNFILLED, std::memory_order_relaxed);
    for (const Rgb& s : grid_.shown)
        packed_.push_back(static_cast<std::uint64_t>(s[0]) | static_cast<std::uint64_t>(s[1]) << 16 |
                          static_cast<std::uint64_t>(s[2]) << 32);
}

// The state of the cube holding (r, g, b).
std::uint32_t NearestCache::fill(int r, int g, int b) {
    const int count = kept_entries(grid_, {r & ~CUBE_MASK, g & ~CUBE_MASK, b & ~CUBE_MASK}, CUBE_MASK, scratch_,
                                   final_.data());
    if (count > SLOTS) {
        const auto length = static_cast<std::size_t>(count);
        if (length > LONG_LENGTH_MAX) return MANY;
        // Room of this part's own, which no other part writes.
        const std::size_t offset = cubes_.long_used_.fetch_add(length, std::memory_order_relaxed);
        if (offset + length > LONG_LISTS_SIZE) return MANY;
        std::copy(final_.begin(), final_.begin() + count, cubes_.long_lists_.get() + offset);
        return LONG | static_cast<std::uint32_t>(length) << 8 | static_cast<std::uint32_t>(offset) << 16;
    }
    std::uint32_t state = 0;  // with nothing searchable, index 0 in every slot
    int slot = 0;
    for (int k = 0; k < count; ++k) state |= std::uint32_t{final_[static_cast<std::size_t>(k)]} << (8 * slot++);
    if (slot == 0) return state;
    const std::uint32_t last = (state >> (8 * (slot - 1))) & 0xFF;
    for (; slot < SLOTS; ++slot) state |= last << (8 * slot);
    return state;
}

std::size_t NearestCells::bytes() { return CELLS * (sizeof(Cell) + sizeof(std::atomic<std::uint8_t>)); }

NearestCells::NearestCells(const Matcher& matcher)
    : grid_(matcher.grid()), cells_(new Cell[CELLS]), status_(new std::atomic<std::uint8_t>[CELLS]) {
    for (std::size_t key = 0; key < CELLS; ++key) status_[key].store(UNFILLED, std::memory_order_relaxed);
}

std::uint8_t NearestCells::nearest_unfilled(std::size_t key, int r, int g, int b) const {
    std::uint8_t status = UNFILLED;
    if (status_[key].compare_exchange_strong(status, FILLING, std::memory_order_acquire)) {
        status = fill(key);
        status_[key].store(status, std::memory_order_release);
    }
    if (status == FILLED) return cells_[key].index[nearest_slot(cells_[key], r, g, b)];
    return static_cast<std::uint8_t>(grid_nearest(grid_, r, g, b).first);
}

std::uint8_t NearestCells::fill(std::size_t key) const {
    static_assert(CELL_BITS == 8 - CELL_LOW_BITS);
    // The matcher's grid cells are larger (16 levels a channel): the cell lies within one.
    const std::array<int, 3> lo = {static_cast<int>(key >> (2 * CELL_BITS)) << CELL_LOW_BITS,
                                   static_cast<int>(key >> CELL_BITS & KEY_MASK) << CELL_LOW_BITS,
                                   static_cast<int>(key & KEY_MASK) << CELL_LOW_BITS};
    BoxScratch scratch;
    std::array<std::uint8_t, MAX_COLORS> kept;
    const int count = kept_entries(grid_, lo, CELL_MASK, scratch, kept.data());
    Cell& cell = cells_[key];
    if (count > SLOTS) return MANY;
    if (count == 0) {
        cell = Cell{};  // nothing searchable: index 0 in every slot
        return FILLED;
    }
    for (int slot = 0; slot < SLOTS; ++slot) {
        const std::uint8_t e = kept[static_cast<std::size_t>(std::min(slot, count - 1))];
        const Rgb& s = grid_.shown[e];
        cell.red_green[2 * slot] = static_cast<std::uint8_t>(s[0]);
        cell.red_green[2 * slot + 1] = static_cast<std::uint8_t>(s[1]);
        cell.blue[slot] = static_cast<std::uint8_t>(s[2]);
        cell.index[slot] = e;
    }
    return FILLED;
}

}  // namespace paltex
