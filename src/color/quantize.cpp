#include "color/quantize.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace paltex {

namespace {

constexpr int CHANNEL_MAX = 255;
constexpr int FIVE_BIT_MAX = 31;
// The refinement measures its points' distances in sixteenths of a level, in integers.
constexpr int FIXED_SHIFT = 4;
constexpr double FIXED_ONE = 1 << FIXED_SHIFT;
// Bits a histogram bin drops from an 8-bit channel, and the largest bin coordinate.
constexpr int LOW_BITS = 8 - HISTOGRAM_BITS;
constexpr int BIN_SIDE = 1 << HISTOGRAM_BITS;
// Wu's split works on a cube of this many bits a channel: the refinement then moves every entry
// to where its colours are.
constexpr int WU_BITS = 5;
constexpr int WU_SIDE = 1 << WU_BITS;
// Refinement stops when the entries no longer change, or after this many rounds.
constexpr int MAX_REFINE_ROUNDS = 24;
// Cells a channel of the candidate grids: fine for the per-pixel matcher and for a refinement
// round that searches for every point, coarse for a round that searches for a few.
constexpr int MATCHER_CELL_BITS = 4;
constexpr int REFINE_CELL_BITS = 3;
constexpr int SEARCH_CELL_BITS = 4;

using Rgb = std::array<int, 3>;

constexpr Color15 make_color15(int red, int green, int blue) {
    return static_cast<Color15>(red | green << 5 | blue << 10);
}

Rgb shown_of(Color15 c) {
    return {shown_channel(red_of(c)), shown_channel(green_of(c)), shown_channel(blue_of(c))};
}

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

// A bin of the histogram as the refinement sees it: its count, its channel sums and its mean.
struct Point {
    std::uint64_t count;
    std::array<std::uint64_t, 3> sum;
    std::array<double, 3> mean;
    std::array<int, 3> fixed;  // the mean in FIXED_ONE-ths of a level, rounded
};

Color15 snap_mean(const std::array<double, 3>& mean) {
    return make_color15(snap_channel(mean[0]), snap_channel(mean[1]), snap_channel(mean[2]));
}

std::vector<Point> points_of(const Histogram& histogram) {
    const std::vector<Histogram::Bin> bins = histogram.bins();
    std::vector<Point> points;
    points.reserve(bins.size());
    for (const Histogram::Bin& bin : bins) {
        const double n = static_cast<double>(bin.count);
        const std::array<double, 3> mean = {static_cast<double>(bin.red) / n,
                                            static_cast<double>(bin.green) / n,
                                            static_cast<double>(bin.blue) / n};
        const auto fixed = [](double v) { return static_cast<int>(v * FIXED_ONE + 0.5); };
        points.push_back({bin.count, {bin.red, bin.green, bin.blue}, mean,
                          {fixed(mean[0]), fixed(mean[1]), fixed(mean[2])}});
    }
    return points;
}

// ---------------------------------------------------------------------------------------------
// Candidate grid. An entry can be nearest to a point of a cell only if its least distance to the
// cell is at most the smallest greatest distance of any entry to the cell.

using Grid = Matcher::Grid;

Grid build_grid(std::vector<Rgb> shown, int first, int cell_bits) {
    Grid grid{std::move(shown), cell_bits, {}, {}, {}, {}};
    const std::size_t side = std::size_t{1} << cell_bits;
    const int cell_size = 1 << (8 - cell_bits);
    const std::size_t start = static_cast<std::size_t>(first);
    const std::size_t count = grid.shown.size() > start ? grid.shown.size() - start : 0;
    // Squared least and greatest distance of each searched entry's channel c to the interval
    // of cell coordinate i (closed, so that fractional colours up to the next cell's edge are
    // covered), at [(c * side + i) * count + e]: the entries innermost, for the loops below.
    std::vector<int> least(3 * side * count), greatest(3 * side * count);
    for (int c = 0; c < 3; ++c)
        for (std::size_t i = 0; i < side; ++i) {
            const int lo = static_cast<int>(i) * cell_size, hi = lo + cell_size;
            for (std::size_t e = 0; e < count; ++e) {
                const int s = grid.shown[start + e][c];
                const int near = s < lo ? lo - s : s > hi ? s - hi : 0;
                const int far = std::max(s - lo, hi - s);
                least[(c * side + i) * count + e] = near * near;
                greatest[(c * side + i) * count + e] = far * far;
            }
        }
    const auto channel = [&](const std::vector<int>& table, int c, std::size_t i) {
        return table.data() + (c * side + i) * count;
    };
    const std::size_t cells = std::size_t{1} << (3 * cell_bits);
    grid.cell_start.assign(cells + 1, 0);
    grid.cell_bound.assign(cells, 0);
    grid.candidates.reserve(cells * 8);
    std::vector<int> least_rg(count), greatest_rg(count);
    for (std::size_t ri = 0; ri < side; ++ri)
        for (std::size_t gi = 0; gi < side; ++gi) {
            const int *lr = channel(least, 0, ri), *lg = channel(least, 1, gi);
            const int *gr = channel(greatest, 0, ri), *gg = channel(greatest, 1, gi);
            for (std::size_t e = 0; e < count; ++e) {
                least_rg[e] = lr[e] + lg[e];
                greatest_rg[e] = gr[e] + gg[e];
            }
            for (std::size_t bi = 0; bi < side; ++bi) {
                const int *lb = channel(least, 2, bi), *gb = channel(greatest, 2, bi);
                int bound = std::numeric_limits<int>::max();
                for (std::size_t e = 0; e < count; ++e) bound = std::min(bound, greatest_rg[e] + gb[e]);
                const std::size_t cell = (ri * side + gi) * side + bi;
                grid.cell_bound[cell] = bound;
                grid.cell_start[cell] = static_cast<std::uint32_t>(grid.candidates.size());
                for (std::size_t e = 0; e < count; ++e)
                    if (least_rg[e] + lb[e] <= bound)
                        grid.candidates.push_back(static_cast<std::uint8_t>(start + e));
            }
        }
    grid.cell_start[cells] = static_cast<std::uint32_t>(grid.candidates.size());
    for (int c = 0; c < 3; ++c) {
        grid.candidate_shown[c].reserve(grid.candidates.size());
        for (std::uint8_t e : grid.candidates) grid.candidate_shown[c].push_back(grid.shown[e][c]);
    }
    return grid;
}

std::size_t cell_of(const Grid& grid, int r, int g, int b) {
    const int shift = 8 - grid.cell_bits;
    const auto at = [shift](int v) {
        return static_cast<std::size_t>(std::clamp(v, 0, CHANNEL_MAX) >> shift);
    };
    return at(r) << (2 * grid.cell_bits) | at(g) << grid.cell_bits | at(b);
}

// The nearest entry to (r, g, b), each in 0..255, and its squared distance; the lower index on a
// tie, as the candidates are in index order and only a strictly nearer one replaces.
template <typename T>
std::pair<int, T> grid_nearest(const Grid& grid, T r, T g, T b) {
    const std::size_t cell =
        cell_of(grid, static_cast<int>(r), static_cast<int>(g), static_cast<int>(b));
    T best = std::numeric_limits<T>::max();
    int best_index = 0;
    for (std::uint32_t k = grid.cell_start[cell]; k < grid.cell_start[cell + 1]; ++k) {
        const Rgb& s = grid.shown[grid.candidates[k]];
        const T dr = r - static_cast<T>(s[0]), dg = g - static_cast<T>(s[1]),
                db = b - static_cast<T>(s[2]);
        const T d = dr * dr + dg * dg + db * db;
        if (d < best) {
            best = d;
            best_index = grid.candidates[k];
        }
    }
    return {best_index, best};
}

// Squared distance, in 256ths of a level squared, from a point given in sixteenths of a level.
std::uint64_t fixed_distance(const std::array<int, 3>& q, const Rgb& s) {
    const int dr = q[0] - (s[0] << FIXED_SHIFT), dg = q[1] - (s[1] << FIXED_SHIFT),
              db = q[2] - (s[2] << FIXED_SHIFT);
    return static_cast<std::uint64_t>(dr * dr + dg * dg + db * db);
}

struct Nearest {
    int index;
    std::uint64_t distance;  // squared, in 256ths
    std::uint64_t others;    // a lower bound of the squared distance to every other entry
};

// The nearest entry to a point given in sixteenths of a level, the lower index on a tie, and
// how far the others are at least: the second nearest candidate, or the cell's bound beyond
// which lie all that are not candidates. Branch-free: the least of distance << 8 | index.
Nearest nearest_fixed(const Grid& grid, const std::array<int, 3>& q) {
    const std::size_t cell =
        cell_of(grid, q[0] >> FIXED_SHIFT, q[1] >> FIXED_SHIFT, q[2] >> FIXED_SHIFT);
    std::uint64_t best = std::numeric_limits<std::uint64_t>::max(), second = best;
    for (std::uint32_t k = grid.cell_start[cell]; k < grid.cell_start[cell + 1]; ++k) {
        const std::uint8_t index = grid.candidates[k];
        const std::uint64_t key = fixed_distance(q, grid.shown[index]) << 8 | index;
        second = std::min(second, std::max(best, key));
        best = std::min(best, key);
    }
    const std::uint64_t beyond = static_cast<std::uint64_t>(grid.cell_bound[cell]) << (2 * FIXED_SHIFT);
    return {static_cast<int>(best & 0xFF), best >> 8, std::min(second >> 8, beyond)};
}

// ---------------------------------------------------------------------------------------------
// Initial split: Wu's variance-minimising cuts of the histogram cube, moments summed over
// (r0, r1] x (g0, g1] x (b0, b1] from cumulative tables.

struct Box {
    std::array<int, 3> lo, hi;  // exclusive lower, inclusive upper bin coordinates (1-based)
};

struct Moments {
    double count = 0, red = 0, green = 0, blue = 0, square = 0;

    Moments operator-(const Moments& o) const {
        return {count - o.count, red - o.red, green - o.green, blue - o.blue, square - o.square};
    }
    double norm_over_count() const { return (red * red + green * green + blue * blue) / count; }
    double variance() const { return count > 0 ? square - norm_over_count() : 0; }
};

class WuCube {
public:
    explicit WuCube(std::span<const Point> points) : table_(CELLS) {
        for (const Point& p : points) {
            const std::array<int, 3> at = {bin_of(p.mean[0]), bin_of(p.mean[1]), bin_of(p.mean[2])};
            Moments& m = table_[index(at[0] + 1, at[1] + 1, at[2] + 1)];
            const double n = static_cast<double>(p.count);
            m.count += n;
            m.red += static_cast<double>(p.sum[0]);
            m.green += static_cast<double>(p.sum[1]);
            m.blue += static_cast<double>(p.sum[2]);
            // The spread inside a bin is the same whatever the cuts, so the means stand in.
            m.square += n * (p.mean[0] * p.mean[0] + p.mean[1] * p.mean[1] + p.mean[2] * p.mean[2]);
        }
        accumulate();
    }

    Moments volume(const Box& b) const {
        const auto& l = b.lo;
        const auto& h = b.hi;
        return sum({at(h[0], h[1], h[2]), at(l[0], l[1], h[2]), at(l[0], h[1], l[2]),
                    at(h[0], l[1], l[2])},
                   {at(h[0], h[1], l[2]), at(h[0], l[1], h[2]), at(l[0], h[1], h[2]),
                    at(l[0], l[1], l[2])});
    }

    static Box whole() { return {{0, 0, 0}, {WU_SIDE, WU_SIDE, WU_SIDE}}; }

private:
    static constexpr int SIDE = WU_SIDE + 1;
    static constexpr std::size_t CELLS = std::size_t{SIDE} * SIDE * SIDE;

    static int bin_of(double mean) { return static_cast<int>(mean) >> (8 - WU_BITS); }
    static std::size_t index(int r, int g, int b) {
        return (static_cast<std::size_t>(r) * SIDE + static_cast<std::size_t>(g)) * SIDE +
               static_cast<std::size_t>(b);
    }
    const Moments& at(int r, int g, int b) const { return table_[index(r, g, b)]; }

    static Moments sum(std::array<Moments, 4> plus, std::array<Moments, 4> minus) {
        Moments m;
        for (int i = 0; i < 4; ++i) {
            m.count += plus[i].count - minus[i].count;
            m.red += plus[i].red - minus[i].red;
            m.green += plus[i].green - minus[i].green;
            m.blue += plus[i].blue - minus[i].blue;
            m.square += plus[i].square - minus[i].square;
        }
        return m;
    }

    static void add(Moments& to, const Moments& m) {
        to.count += m.count;
        to.red += m.red;
        to.green += m.green;
        to.blue += m.blue;
        to.square += m.square;
    }

    // Each cell becomes the sum of all cells at or below it in every coordinate.
    void accumulate() {
        std::vector<Moments> area(SIDE);
        for (int r = 1; r < SIDE; ++r) {
            std::fill(area.begin(), area.end(), Moments{});
            for (int g = 1; g < SIDE; ++g) {
                Moments line;
                for (int b = 1; b < SIDE; ++b) {
                    add(line, table_[index(r, g, b)]);
                    add(area[b], line);
                    Moments cell = table_[index(r - 1, g, b)];
                    add(cell, area[b]);
                    table_[index(r, g, b)] = cell;
                }
            }
        }
    }

    std::vector<Moments> table_;
};

// Cuts `box` in two along the axis and place that most reduce the variance; false when no cut
// leaves pixels on both sides.
bool cut_box(const WuCube& cube, Box& box, Box& other) {
    const Moments whole = cube.volume(box);
    double best = whole.norm_over_count();
    int best_axis = -1, best_at = 0;
    for (int axis = 0; axis < 3; ++axis) {
        for (int at = box.lo[axis] + 1; at < box.hi[axis]; ++at) {
            Box lower = box;
            lower.hi[axis] = at;
            const Moments half = cube.volume(lower);
            const Moments rest = whole - half;
            if (half.count <= 0 || rest.count <= 0) continue;
            const double score = half.norm_over_count() + rest.norm_over_count();
            if (score > best) {
                best = score;
                best_axis = axis;
                best_at = at;
            }
        }
    }
    if (best_axis < 0) return false;
    other = box;
    box.hi[best_axis] = best_at;
    other.lo[best_axis] = best_at;
    return true;
}

// Up to `count` entries: the snapped means of Wu's boxes, distinct.
std::vector<Color15> wu_entries(std::span<const Point> points, int count) {
    const WuCube cube(points);
    std::vector<Box> boxes{WuCube::whole()};
    std::vector<double> variance{cube.volume(boxes[0]).variance()};
    while (static_cast<int>(boxes.size()) < count) {
        const auto widest = std::max_element(variance.begin(), variance.end());
        if (*widest <= 0) break;
        const std::size_t k = static_cast<std::size_t>(widest - variance.begin());
        Box other;
        if (!cut_box(cube, boxes[k], other)) {
            variance[k] = 0;
            continue;
        }
        boxes.push_back(other);
        variance[k] = cube.volume(boxes[k]).variance();
        variance.push_back(cube.volume(other).variance());
    }
    std::vector<Color15> entries;
    std::vector<bool> taken(COLOR15_VALUES, false);
    for (const Box& box : boxes) {
        const Moments m = cube.volume(box);
        if (m.count <= 0) continue;
        const Color15 c = snap_mean({m.red / m.count, m.green / m.count, m.blue / m.count});
        if (!taken[c]) {
            taken[c] = true;
            entries.push_back(c);
        }
    }
    return entries;
}

// ---------------------------------------------------------------------------------------------
// Refinement: weighted Lloyd rounds in 5-bit space.

std::vector<Rgb> shown_entries(std::span<const Color15> entries) {
    std::vector<Rgb> shown;
    shown.reserve(entries.size());
    for (Color15 c : entries) shown.push_back(shown_of(c));
    return shown;
}

struct Cluster {
    std::uint64_t count = 0;
    std::array<std::uint64_t, 3> sum{};
};

// Adds, while fewer than `wanted`, colours that pixels of a bin may snap to though its mean
// does not: a bin spans 2^LOW_BITS levels a channel, across which the snap can change once.
// The heaviest bins first.
void add_other_snaps(std::span<const Point> points, std::size_t wanted, std::vector<bool>& taken,
                     std::vector<Color15>& next) {
    constexpr int low_mask = (1 << LOW_BITS) - 1;
    std::vector<std::uint32_t> order(points.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [points](std::uint32_t a, std::uint32_t b) {
        return points[a].count > points[b].count;
    });
    for (std::uint32_t i : order) {
        std::array<std::array<int, 2>, 3> snaps;
        for (int c = 0; c < 3; ++c) {
            const int lo = static_cast<int>(points[i].mean[c]) & ~low_mask;
            snaps[c] = {snap_channel(lo), snap_channel(lo + low_mask)};
        }
        for (int corner = 0; corner < 8; ++corner) {
            if (next.size() >= wanted) return;
            const Color15 c = make_color15(snaps[0][corner & 1], snaps[1][(corner >> 1) & 1],
                                           snaps[2][(corner >> 2) & 1]);
            if (taken[c]) continue;
            taken[c] = true;
            next.push_back(c);
        }
    }
}

// Up to `count` colours for entries to move to: the snapped means of the points with the
// largest weighted error, not yet taken, then other colours the pixels of a bin may snap to.
std::vector<Color15> reseed_colors(std::span<const Point> points, std::span<const double> error,
                                   std::size_t count, std::vector<bool>& taken) {
    std::vector<Color15> colors;
    if (count == 0) return colors;
    std::vector<std::uint32_t> order;
    for (std::size_t i = 0; i < points.size(); ++i)
        if (error[i] > 0) order.push_back(static_cast<std::uint32_t>(i));
    const auto worse = [&error](std::uint32_t a, std::uint32_t b) {
        return error[a] != error[b] ? error[a] > error[b] : a < b;
    };
    // The worst few in order first; all of them only when those run out.
    std::size_t sorted = std::min(order.size(), 4 * count + 16);
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(sorted), order.end(), worse);
    for (std::size_t k = 0; k < order.size() && colors.size() < count; ++k) {
        if (k == sorted) {
            std::sort(order.begin() + static_cast<std::ptrdiff_t>(k), order.end(), worse);
            sorted = order.size();
        }
        const Color15 c = snap_mean(points[order[k]].mean);
        if (taken[c]) continue;
        taken[c] = true;
        colors.push_back(c);
    }
    if (colors.size() < count) add_other_snaps(points, count, taken, colors);
    return colors;
}

// Weighted Lloyd rounds in 5-bit space. Each round takes every point to its nearest entry and
// each entry to the snapped mean of what it serves; entries serving nothing or landing on an
// earlier entry are reseeded (reseed_colors), and so are the entries still missing.
//
// Each point keeps its entry and a lower bound of its squared distance to all the others. Most
// entries stay where they are from one round to the next, so a point needs only the distances
// to the entries that moved to know whether its own is still the nearest.
class Refinement {
public:
    Refinement(std::span<const Point> points, std::vector<Color15> entries, std::size_t wanted)
        : points_(points), entries_(std::move(entries)), wanted_(wanted), entry_(points.size()),
          others_(points.size()), error_(points.size()) {}

    std::vector<Color15> run() {
        for (int round = 0; round < MAX_REFINE_ROUNDS; ++round) {
            assign();
            if (!update()) break;
        }
        return entries_;
    }

private:
    // With more moved entries than this a round searches afresh for every point.
    static constexpr std::size_t MAX_MOVED_CHECKS = 24;

    void assign() {
        const bool bounded = bounds_valid_ && moved_.size() <= MAX_MOVED_CHECKS;
        // A round that searches for every point repays a finer grid.
        const Grid grid = build_grid(shown_entries(entries_), 0,
                                     bounded ? REFINE_CELL_BITS : SEARCH_CELL_BITS);
        clusters_.assign(entries_.size(), Cluster{});
        for (std::size_t i = 0; i < points_.size(); ++i) {
            const Point& p = points_[i];
            if (!(bounded && keep(grid, i))) {
                const Nearest n = nearest_fixed(grid, p.fixed);
                entry_[i] = n.index;
                others_[i] = n.others;
                error_[i] = static_cast<double>(n.distance) * static_cast<double>(p.count);
            }
            Cluster& cluster = clusters_[static_cast<std::size_t>(entry_[i])];
            cluster.count += p.count;
            for (int c = 0; c < 3; ++c) cluster.sum[c] += p.sum[c];
        }
        bounds_valid_ = true;
    }

    // True when point i's entry is still strictly its nearest: nearer than the bound of the
    // entries that stayed and than each entry that moved.
    bool keep(const Grid& grid, std::size_t i) {
        const std::size_t own = static_cast<std::size_t>(entry_[i]);
        const Point& p = points_[i];
        std::uint64_t others = others_[i];
        for (std::size_t k : moved_)
            if (k != own) others = std::min(others, fixed_distance(p.fixed, grid.shown[k]));
        const std::uint64_t distance = fixed_distance(p.fixed, grid.shown[own]);
        if (distance >= others) return false;
        others_[i] = others;
        error_[i] = static_cast<double>(distance) * static_cast<double>(p.count);
        return true;
    }

    // The next entries, slot by slot; false when nothing changed.
    bool update() {
        std::vector<bool> taken(COLOR15_VALUES, false);
        std::vector<Color15> next(entries_.size());
        std::vector<std::size_t> empty;
        for (std::size_t j = 0; j < entries_.size(); ++j) {
            const Cluster& cluster = clusters_[j];
            if (cluster.count > 0) {
                const double n = static_cast<double>(cluster.count);
                const Color15 c = snap_mean({static_cast<double>(cluster.sum[0]) / n,
                                             static_cast<double>(cluster.sum[1]) / n,
                                             static_cast<double>(cluster.sum[2]) / n});
                if (!taken[c]) {
                    taken[c] = true;
                    next[j] = c;
                    continue;
                }
            }
            empty.push_back(j);
        }
        for (std::size_t j = entries_.size(); j < wanted_; ++j) {
            empty.push_back(j);
            next.push_back(0);
        }
        const std::vector<Color15> reseeds = reseed_colors(points_, error_, empty.size(), taken);
        for (std::size_t k = 0; k < reseeds.size(); ++k) next[empty[k]] = reseeds[k];
        if (reseeds.size() < empty.size()) {
            // No colour left for the rest: drop them; the slots move, so the bounds go.
            std::vector<bool> drop(next.size(), false);
            for (std::size_t k = reseeds.size(); k < empty.size(); ++k) drop[empty[k]] = true;
            std::vector<Color15> kept;
            for (std::size_t j = 0; j < next.size(); ++j)
                if (!drop[j]) kept.push_back(next[j]);
            next = std::move(kept);
            bounds_valid_ = false;
        }
        if (next == entries_) return false;
        moved_.clear();
        for (std::size_t j = 0; j < next.size(); ++j)
            if (j >= entries_.size() || next[j] != entries_[j]) moved_.push_back(j);
        entries_ = std::move(next);
        return true;
    }

    std::span<const Point> points_;
    std::vector<Color15> entries_;
    std::size_t wanted_;
    std::vector<int> entry_;                // per point: its entry
    std::vector<std::uint64_t> others_;     // per point: no other entry is nearer (squared)
    std::vector<double> error_;             // per point: its weighted squared distance
    std::vector<Cluster> clusters_;
    bool bounds_valid_ = false;
    std::vector<std::size_t> moved_;        // entries changed by the last update
};

std::vector<Color15> refine(std::span<const Point> points, std::vector<Color15> entries,
                            std::size_t wanted) {
    return Refinement(points, std::move(entries), wanted).run();
}

// The snapped means of the points, distinct, in order of value.
std::vector<Color15> distinct_snapped(std::span<const Point> points) {
    std::vector<bool> seen(COLOR15_VALUES, false);
    for (const Point& p : points) seen[snap_mean(p.mean)] = true;
    std::vector<Color15> colors;
    for (std::size_t c = 0; c < COLOR15_VALUES; ++c)
        if (seen[c]) colors.push_back(static_cast<Color15>(c));
    return colors;
}

// ---------------------------------------------------------------------------------------------
// Dithering.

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

// One version for AVX2 and one for any x86-64, chosen when the program starts.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PALTEX_QUANTIZE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define PALTEX_QUANTIZE_CLONES
#endif

// The least squared distance from each of `count` colours (channels apart) to the cube from lo
// to lo + side, into `least`; returns the smallest of their greatest squared distances.
PALTEX_QUANTIZE_CLONES
int cube_distances(const std::int32_t* red, const std::int32_t* green, const std::int32_t* blue,
                   std::uint32_t count, const std::array<int, 3>& lo, int side, int* least) {
    const std::array<const std::int32_t*, 3> channel = {red, green, blue};
    int bound = std::numeric_limits<int>::max();
    for (std::uint32_t k = 0; k < count; ++k) {
        int near_sum = 0, far_sum = 0;
        for (int c = 0; c < 3; ++c) {
            const int below = lo[c] - channel[c][k], above = channel[c][k] - (lo[c] + side);
            const int near = std::max(0, std::max(below, above));
            const int far = std::max(-below, -above);
            near_sum += near * near;
            far_sum += far * far;
        }
        least[k] = near_sum;
        bound = std::min(bound, far_sum);
    }
    return bound;
}

// The matcher's answers, exactly, through the few entries kept for each small cube (a
// histogram bin) that the mapped colours fall in: filled on first use from the matcher's
// coarser cell, rid of every entry that cannot be the answer anywhere in the cube. Most cubes
// keep one to three, so a pixel costs four distances without a branch.
class FineLookup {
public:
    explicit FineLookup(const Matcher& matcher)
        : grid_(matcher.grid()), state_(HISTOGRAM_BINS, UNFILLED) {
        for (const Rgb& s : grid_.shown)
            packed_.push_back(static_cast<std::uint64_t>(s[0]) | static_cast<std::uint64_t>(s[1]) << 16 |
                              static_cast<std::uint64_t>(s[2]) << 32);
    }

    // The tables the lookups read, copied by the row loops into locals: the index bytes they
    // write could alias anything reached through the object.
    struct Tables {
        std::uint32_t* state;
        const Rgb* shown;
        const std::uint64_t* packed;  // the shown channels as 16-bit lanes: red, green, blue, 0
    };
    Tables tables() { return {state_.data(), grid_.shown.data(), packed_.data()}; }

    // With `both_at_once`, two distances are measured together where the processor can: the
    // plain and ordered mappings gain by it, the diffused one, whose loop holds more, loses.
    template <bool both_at_once>
    std::uint8_t nearest(Tables t, int r, int g, int b) {
        const std::size_t key = static_cast<std::size_t>(r >> LOW_BITS) << (2 * HISTOGRAM_BITS) |
                                static_cast<std::size_t>(g >> LOW_BITS) << HISTOGRAM_BITS |
                                static_cast<std::size_t>(b >> LOW_BITS);
        std::uint32_t state = t.state[key];
        if (state == UNFILLED) [[unlikely]] {
            state = fill(r, g, b);
            t.state[key] = state;
        }
        if ((state & 0xFF) == LONG) [[unlikely]] {
            if (state == MANY) return static_cast<std::uint8_t>(grid_nearest(grid_, r, g, b).first);
            const std::uint8_t* list = long_lists_.data() + (state >> 16);
            std::uint32_t best = std::numeric_limits<std::uint32_t>::max();
            for (std::uint32_t k = 0; k < ((state >> 8) & 0xFF); ++k)
                best = std::min(best, key_of(t.shown, list[k], r, g, b));
            return static_cast<std::uint8_t>(best);
        }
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
    // A state: up to SLOTS kept entries a byte each, in index order, the last repeated into
    // free slots. The other states have a byte below the one before it, which those never have:
    // UNFILLED; LONG | length << 8 | offset in long_lists_ << 16 for more entries; and MANY
    // when long_lists_ has no room left.
    static constexpr int SLOTS = 4;
    static constexpr std::uint32_t UNFILLED = 0x00000100;
    static constexpr std::uint32_t LONG = 0xFF;
    static constexpr std::uint32_t MANY = 0xFFFFFFFF;
    static constexpr std::size_t LONG_LISTS_SIZE = 0xFFFF;
    static constexpr std::size_t LONG_LENGTH_MAX = 0xFE;
    static constexpr int LOW_MASK = (1 << LOW_BITS) - 1;

    // The lesser key_of entries a and b.
    static std::uint32_t pair_key(Tables t, std::uint32_t a, std::uint32_t b, int red, int green, int blue) {
#if defined(__SSE2__)
        // Both distances at once: the colour twice as 16-bit lanes, less the two entries.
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

    // Squared distance << 8 | index: the least is the nearest, the lower index on a tie.
    static std::uint32_t key_of(const Rgb* shown, std::uint32_t index, int r, int g, int b) {
        const Rgb& s = shown[index];
        const int d = (r - s[0]) * (r - s[0]) + (g - s[1]) * (g - s[1]) + (b - s[2]) * (b - s[2]);
        return static_cast<std::uint32_t>(d) << 8 | index;
    }

    // True when entry f is, everywhere in the cube from lo to lo + LOW_MASK, nearer than e, or
    // as near and listed before it: e is then never the answer there. The difference of the
    // squared distances is linear in the colour, so its largest value is at a corner.
    bool dominates(std::size_t f, std::size_t e, const std::array<int, 3>& lo) const {
        const Rgb& sf = grid_.shown[f];
        const Rgb& se = grid_.shown[e];
        int worst = 0;  // the largest of |p - sf|^2 - |p - se|^2 over the cube
        for (int c = 0; c < 3; ++c) {
            const int slope = 2 * (se[c] - sf[c]);
            const int p = slope > 0 ? lo[c] + LOW_MASK : lo[c];
            worst += sf[c] * sf[c] - se[c] * se[c] + slope * p;
        }
        return f < e ? worst <= 0 : worst < 0;
    }

    // The state of the cube holding (r, g, b).
    std::uint32_t fill(int r, int g, int b) {
        const std::size_t cell = cell_of(grid_, r, g, b);
        const std::array<int, 3> lo = {r & ~LOW_MASK, g & ~LOW_MASK, b & ~LOW_MASK};
        const std::uint32_t begin = grid_.cell_start[cell], count = grid_.cell_start[cell + 1] - begin;
        const int bound = cube_distances(grid_.candidate_shown[0].data() + begin,
                                         grid_.candidate_shown[1].data() + begin,
                                         grid_.candidate_shown[2].data() + begin, count, lo,
                                         LOW_MASK, least_.data());
        int kept = 0;
        for (std::uint32_t k = 0; k < count; ++k)
            if (least_[k] <= bound) kept_[kept++] = grid_.candidates[begin + k];
        final_.clear();
        for (int i = 0; i < kept; ++i) {
            bool beaten = false;
            for (int j = 0; j < kept && !beaten; ++j) beaten = j != i && dominates(kept_[j], kept_[i], lo);
            if (!beaten) final_.push_back(kept_[i]);
        }
        if (final_.size() > SLOTS) {
            const std::size_t offset = long_lists_.size();
            if (final_.size() > LONG_LENGTH_MAX || offset + final_.size() > LONG_LISTS_SIZE) return MANY;
            long_lists_.insert(long_lists_.end(), final_.begin(), final_.end());
            return LONG | static_cast<std::uint32_t>(final_.size()) << 8 |
                   static_cast<std::uint32_t>(offset) << 16;
        }
        std::uint32_t state = 0;  // with nothing searchable, index 0 in every slot
        int slot = 0;
        for (std::uint8_t e : final_) state |= std::uint32_t{e} << (8 * slot++);
        if (slot == 0) return state;
        const std::uint32_t last = (state >> (8 * (slot - 1))) & 0xFF;
        for (; slot < SLOTS; ++slot) state |= last << (8 * slot);
        return state;
    }

    const Grid& grid_;
    std::vector<std::uint32_t> state_;  // per cube
    std::vector<std::uint64_t> packed_;
    std::array<int, MAX_COLORS> least_;
    std::array<std::uint8_t, MAX_COLORS> kept_;
    std::vector<std::uint8_t> final_;
    std::vector<std::uint8_t> long_lists_;
};

void map_row_plain(const std::uint8_t* row, std::uint32_t width, FineLookup& matcher,
                   std::uint8_t transparent_index, std::uint8_t* out) {
    const FineLookup::Tables tables = matcher.tables();
    for (std::uint32_t x = 0; x < width; ++x) {
        const Pixel32 p = load_word(row + 4 * std::size_t{x});
        const Rgb c = channels_of(p);
        out[x] = is_transparent(p) ? transparent_index : matcher.nearest<true>(tables, c[0], c[1], c[2]);
    }
}

// The offsets of the 64 thresholds, in 8-bit levels, centred on zero.
std::array<int, BAYER_SIDE * BAYER_SIDE> ordered_offsets(const Matcher& matcher) {
    const double spread = matcher.spacing() / std::sqrt(3.0) * ORDERED_STRENGTH;
    std::array<int, BAYER_SIDE * BAYER_SIDE> offsets{};
    for (int y = 0; y < BAYER_SIDE; ++y)
        for (int x = 0; x < BAYER_SIDE; ++x) {
            const double t = (BAYER[y][x] + 0.5) / (BAYER_SIDE * BAYER_SIDE) - 0.5;
            offsets[y * BAYER_SIDE + x] = static_cast<int>(std::lround(t * spread));
        }
    return offsets;
}

void map_row_ordered(const std::uint8_t* row, std::uint32_t width, std::uint32_t y,
                     FineLookup& matcher, const std::array<int, BAYER_SIDE * BAYER_SIDE>& offsets,
                     std::uint8_t transparent_index, std::uint8_t* out) {
    const int* line = offsets.data() + (y % BAYER_SIDE) * BAYER_SIDE;
    const FineLookup::Tables tables = matcher.tables();
    for (std::uint32_t x = 0; x < width; ++x) {
        const Pixel32 p = load_word(row + 4 * std::size_t{x});
        if (is_transparent(p)) {
            out[x] = transparent_index;
            continue;
        }
        const Rgb c = channels_of(p);
        const int o = line[x % BAYER_SIDE];
        out[x] = matcher.nearest<true>(tables, std::clamp(c[0] + o, 0, CHANNEL_MAX),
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
                      FineLookup& matcher, DiffusionRows& error,
                      std::uint8_t transparent_index, std::uint8_t* out) {
    const std::ptrdiff_t step = leftward ? -1 : 1;
    const FineLookup::Tables tables = matcher.tables();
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
        const std::uint8_t index = matcher.nearest<false>(tables, want[0], want[1], want[2]);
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

int snap_channel(double value) {
    // The snap of each whole level. Levels 8 apart have at most one halfway point between two
    // whole levels, so a value between f and f + 1 snaps as f or as f + 1 does.
    static constexpr std::array<std::uint8_t, CHANNEL_MAX + 1> whole = [] {
        std::array<std::uint8_t, CHANNEL_MAX + 1> snaps{};
        for (int level = 0; level <= CHANNEL_MAX; ++level) {
            int best = 0;
            const auto apart = [level](int v) {
                return shown_channel(v) > level ? shown_channel(v) - level : level - shown_channel(v);
            };
            for (int v = 1; v <= FIVE_BIT_MAX; ++v)
                if (apart(v) < apart(best)) best = v;
            snaps[level] = static_cast<std::uint8_t>(best);
        }
        return snaps;
    }();
    const int f = std::clamp(static_cast<int>(value), 0, CHANNEL_MAX);
    const int low = whole[f], high = whole[std::min(f + 1, CHANNEL_MAX)];
    return std::abs(shown_channel(high) - value) < std::abs(shown_channel(low) - value) ? high : low;
}

// ---------------------------------------------------------------------------------------------

Histogram::Histogram() : cells_(HISTOGRAM_BINS) {}

void Histogram::add_pixels(const std::uint8_t* words, std::size_t count) {
    constexpr std::uint32_t low_mask = (1u << LOW_BITS) - 1;
    constexpr std::uint32_t high_mask = 0xFFu & ~low_mask;
    std::uint64_t transparent_here = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const Pixel32 p = load_word(words + 4 * i);
        if (is_transparent(p)) {
            ++transparent_here;
            continue;
        }
        const std::uint32_t red = (p >> 16) & 0xFF, green = (p >> 8) & 0xFF, blue = p & 0xFF;
        const std::uint32_t bin = (red & high_mask) << (2 * HISTOGRAM_BITS - LOW_BITS) |
                                  (green & high_mask) << (HISTOGRAM_BITS - LOW_BITS) |
                                  (blue >> LOW_BITS);
        Cell& cell = cells_[bin];
        used_ += cell.count == 0;
        ++cell.count;
        cell.low_red += red & low_mask;
        cell.low_green += green & low_mask;
        cell.low_blue += blue & low_mask;
    }
    transparent_ += transparent_here;
    opaque_ += count - transparent_here;
}

std::vector<Histogram::Bin> Histogram::bins() const {
    constexpr std::uint32_t coordinate_mask = BIN_SIDE - 1;
    std::vector<Bin> out;
    out.reserve(used_);
    for (std::uint32_t bin = 0; bin < HISTOGRAM_BINS; ++bin) {
        const Cell& cell = cells_[bin];
        if (cell.count == 0) continue;
        const std::uint64_t n = cell.count;
        const auto base = [n](std::uint32_t coordinate) {
            return n * (std::uint64_t{coordinate} << LOW_BITS);
        };
        out.push_back({n, base(bin >> (2 * HISTOGRAM_BITS)) + cell.low_red,
                       base((bin >> HISTOGRAM_BITS) & coordinate_mask) + cell.low_green,
                       base(bin & coordinate_mask) + cell.low_blue});
    }
    return out;
}

std::vector<Color15> choose_colors(const Histogram& histogram, int max_colors) {
    const int limit = std::clamp(max_colors, MIN_COLORS, MAX_COLORS);
    const std::size_t wanted =
        static_cast<std::size_t>(limit - (histogram.transparent_count() > 0 ? 1 : 0));
    const std::vector<Point> points = points_of(histogram);
    if (points.empty()) return {};
    std::vector<Color15> distinct = distinct_snapped(points);
    if (distinct.size() == wanted) return distinct;
    // With fewer, each bin keeps its own colour and the refinement only looks for more.
    std::vector<Color15> start = distinct.size() < wanted
                                     ? std::move(distinct)
                                     : wu_entries(points, static_cast<int>(wanted));
    std::vector<Color15> entries = refine(points, std::move(start), wanted);
    std::sort(entries.begin(), entries.end());
    return entries;
}

double histogram_error(const Histogram& histogram, std::span<const Color15> entries) {
    if (entries.empty()) return 0;
    const Grid grid = build_grid(shown_entries(entries), 0, REFINE_CELL_BITS);
    double total = 0;
    for (const Point& p : points_of(histogram))
        total += grid_nearest(grid, p.mean[0], p.mean[1], p.mean[2]).second *
                 static_cast<double>(p.count);
    return total;
}

// ---------------------------------------------------------------------------------------------

namespace {

// The mean distance from each entry at or after `first` to its nearest other one.
double palette_spacing(std::span<const Rgb> shown, std::size_t first) {
    // Distinct colours only: a palette taken from a file may repeat entries to fill it up.
    std::vector<Rgb> colors(shown.begin() + static_cast<std::ptrdiff_t>(first), shown.end());
    std::sort(colors.begin(), colors.end());
    colors.erase(std::unique(colors.begin(), colors.end()), colors.end());
    if (colors.size() < 2) return 0;
    double total = 0;
    for (std::size_t a = 0; a < colors.size(); ++a) {
        int nearest = std::numeric_limits<int>::max();
        for (std::size_t b = 0; b < colors.size(); ++b) {
            if (a == b) continue;
            int d = 0;
            for (int k = 0; k < 3; ++k) d += (colors[a][k] - colors[b][k]) * (colors[a][k] - colors[b][k]);
            nearest = std::min(nearest, d);
        }
        total += std::sqrt(static_cast<double>(nearest));
    }
    return total / static_cast<double>(colors.size());
}

}  // namespace

Matcher::Matcher(std::span<const Color15> palette, int first_searchable) {
    const std::size_t count = std::min<std::size_t>(palette.size(), MAX_COLORS);
    const std::size_t first = std::min<std::size_t>(
        static_cast<std::size_t>(std::max(first_searchable, 0)), count);
    grid_ = build_grid(shown_entries(palette.first(count)), static_cast<int>(first),
                       MATCHER_CELL_BITS);
    spacing_ = palette_spacing(grid_.shown, first);
}

std::uint8_t Matcher::nearest(int red, int green, int blue) const {
    return static_cast<std::uint8_t>(grid_nearest(grid_, red, green, blue).first);
}

PixelRows pixel_rows(std::uint32_t width, std::uint32_t height, const std::uint8_t* top_row,
                     std::ptrdiff_t stride) {
    return {width, height, [top_row, stride](std::uint32_t y) {
                return top_row + static_cast<std::ptrdiff_t>(y) * stride;
            }};
}

void map_pixels(const PixelRows& rows, const Matcher& matcher, Dither dither,
                std::uint8_t transparent_index, std::uint8_t* indices) {
    const std::array<int, BAYER_SIDE * BAYER_SIDE> offsets = ordered_offsets(matcher);
    FineLookup lookup(matcher);
    DiffusionRows error(dither == Dither::diffusion ? rows.width : 0);
    for (std::uint32_t y = 0; y < rows.height; ++y) {
        const std::uint8_t* row = rows.row(y);
        std::uint8_t* out = indices + std::size_t{y} * rows.width;
        switch (dither) {
        case Dither::none:
            map_row_plain(row, rows.width, lookup, transparent_index, out);
            break;
        case Dither::ordered:
            map_row_ordered(row, rows.width, y, lookup, offsets, transparent_index, out);
            break;
        case Dither::diffusion:
            map_row_diffused(row, rows.width, y % 2 == 1, lookup, error, transparent_index, out);
            error.advance();
            break;
        }
    }
}

}  // namespace paltex
