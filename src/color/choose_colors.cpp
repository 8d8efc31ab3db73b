// The colour choice: Wu's split of the histogram for the first entries, weighted Lloyd rounds
// free on whole levels (for a large palette on the bins merged into coarser cells) and then on
// the shown ones, and a polish by single 5-bit steps, all lowering the weighted squared error
// of the shown colours; small palettes from a few more starts. Ties go to the lower index,
// orders are by value or index, the restarts draw from a fixed splitmix64 stream and compare
// integer errors, and nothing else enters: the same histogram gives the same entries.
#include "color/choose_colors.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <span>

#include "color/block_search.hpp"
#include "color/nearest_grid.hpp"
#include "color/palette.hpp"
#include "color/perceptual.hpp"
#include "color/structure.hpp"
#include "color/vector_clones.hpp"

namespace paltex {

namespace {

constexpr int FIVE_BIT_MAX = 31;
constexpr double FIXED_ONE = 1 << FIXED_SHIFT;
// Wu's split works on a cube of this many bits a channel: the refinement then moves every entry
// to where its colours are.
constexpr int WU_BITS = 5;
constexpr int WU_SIDE = 1 << WU_BITS;
// Refinement stops when the entries no longer change, or after this many rounds: free of the
// shown levels first, then on them.
constexpr int MAX_FREE_ROUNDS = 64;
constexpr int MAX_REFINE_ROUNDS = 24;
// Rounds of the polish by single steps, and sweeps over the entries in each: more for small
// palettes, where each costs little and gains most, than for large ones.
struct PolishEffort {
    int rounds, sweeps;
};
constexpr std::size_t LARGE_PALETTE = 64;
constexpr PolishEffort SMALL_PALETTE_POLISH{3, 4};
constexpr PolishEffort LARGE_PALETTE_POLISH{1, 2};
// Palettes of at most this many entries are chosen from this many more starts than Wu's split,
// spread by weighted k-means++ seeding; the one of least error is kept.
constexpr std::size_t RESTARTED_PALETTE = 32;
constexpr int RESTARTS = 3;
// Cells a channel of the grid of a round that searches for every point.
constexpr int SEARCH_CELL_BITS = 4;
// Bits a channel of the cells the free rounds of a large palette work on: the bins merged, 8
// levels a side.
constexpr int COARSE_BITS = 5;

// The fewest points a part of a pass over the points takes: fewer do not pay for the handing
// over to another thread, which a round does twice. (The free rounds of a photograph's 7880
// merged cells at 256 colours took 9.5 ms on one part, 5.3 on seven.)
constexpr std::size_t POINTS_PER_PART = 1024;

// The points split into runs, one a part of the runner: every pass over all points runs in
// them. Whatever a pass sums is summed in integers, so the result is the same for any split.
class PointParts {
public:
    PointParts(PartRunner& runner, std::size_t points)
        : runner_(runner), points_(points),
          parts_(static_cast<unsigned>(std::clamp<std::size_t>(points / POINTS_PER_PART, 1, runner.parts()))) {}

    unsigned parts() const { return parts_; }
    PartRunner& runner() const { return runner_; }
    // work(p, first, end) for the points [first, end) of each part p.
    template <typename Work>
    void run(const Work& work) const {
        if (parts_ == 1) {
            work(0u, std::size_t{0}, points_);
            return;
        }
        runner_.run([&](unsigned p) {
            if (p < parts_) work(p, part_start(points_, parts_, p), part_start(points_, parts_, p + 1));
        });
    }

private:
    PartRunner& runner_;
    std::size_t points_;
    unsigned parts_;
};

constexpr Color15 make_color15(int red, int green, int blue) {
    return static_cast<Color15>(red | green << 5 | blue << 10);
}

// A bin of the histogram as the refinement sees it: its count, its channel sums and its mean.
struct Point {
    std::uint64_t count;
    std::array<std::uint64_t, 3> sum;
    std::array<double, 3> mean;
    FixedRgb fixed;  // the mean in FIXED_ONE-ths of a level, rounded
};

Color15 snap_mean(const std::array<double, 3>& mean) {
    return make_color15(snap_channel(mean[0]), snap_channel(mean[1]), snap_channel(mean[2]));
}

Point point_of(std::uint64_t count, const std::array<std::uint64_t, 3>& sum) {
    const double n = static_cast<double>(count);
    const std::array<double, 3> mean = {static_cast<double>(sum[0]) / n, static_cast<double>(sum[1]) / n,
                                        static_cast<double>(sum[2]) / n};
    const auto fixed = [](double v) { return static_cast<int>(v * FIXED_ONE + 0.5); };
    return {count, sum, mean, {fixed(mean[0]), fixed(mean[1]), fixed(mean[2])}};
}

// The points of the histogram's bins in order of bin number, made in the runner's parts: each
// part counts the bins of its run of bin numbers, and then writes their points where the
// counts before it end.
LargeVector<Point> points_of(const Histogram& histogram, PartRunner& runner) {
    const unsigned parts = runner.parts();
    std::vector<std::size_t> start(parts + 1, 0);
    runner.run([&](unsigned p) {
        start[p + 1] = histogram.bin_count(part_start(HISTOGRAM_BINS, parts, p), part_start(HISTOGRAM_BINS, parts, p + 1));
    });
    for (unsigned p = 0; p < parts; ++p) start[p + 1] += start[p];
    LargeVector<Point> points(start[parts]);
    runner.run([&](unsigned p) {
        std::size_t at = start[p];
        histogram.for_each_bin(part_start(HISTOGRAM_BINS, parts, p), part_start(HISTOGRAM_BINS, parts, p + 1),
                               [&](const Histogram::Bin& bin) {
                                   points[at++] = point_of(bin.count, {bin.red, bin.green, bin.blue});
                               });
    });
    return points;
}

// The points merged into cells of COARSE_BITS a channel, in cell order: each cell's count and
// sums are those of its points, exactly. A bin lies in one cell, so a cell is the bins of a
// coarser histogram.
LargeVector<Point> coarse_points(std::span<const Point> points) {
    struct Sums {
        std::uint64_t count = 0;
        std::array<std::uint64_t, 3> sum{};
    };
    LargeVector<Sums> cells(std::size_t{1} << (3 * COARSE_BITS));
    for (const Point& p : points) {
        // A bin's mean lies in the bin, so its cell is its bin's.
        const auto at = [&p](int c) { return static_cast<std::size_t>(static_cast<int>(p.mean[c]) >> (8 - COARSE_BITS)); };
        Sums& cell = cells[at(0) << (2 * COARSE_BITS) | at(1) << COARSE_BITS | at(2)];
        cell.count += p.count;
        for (int c = 0; c < 3; ++c) cell.sum[c] += p.sum[c];
    }
    LargeVector<Point> coarse;
    for (const Sums& cell : cells)
        if (cell.count > 0) coarse.push_back(point_of(cell.count, cell.sum));
    return coarse;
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
    // The memory its table holds.
    static std::size_t bytes();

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

    LargeVector<Moments> table_;
};

std::size_t WuCube::bytes() { return CELLS * sizeof(Moments); }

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
// Refinement: weighted Lloyd rounds, first with the entries anywhere on the 8-bit levels, then
// on the shown ones. Entries snapped every round stop moving once a mean's pull is less than
// half a 5-bit step; free entries go on moving to where their colours are, and are snapped
// once they settle.

// Where a round puts an entry: on the mean of what it serves rounded to whole levels, or on the
// shown colour nearest that mean.
enum class Placement { levels, shown };

Rgb shown_rgb(Color15 c) { return {shown_channel(red_of(c)), shown_channel(green_of(c)), shown_channel(blue_of(c))}; }

Rgb place(const std::array<double, 3>& mean, Placement placement) {
    if (placement == Placement::shown) return shown_rgb(snap_mean(mean));
    const auto level = [](double v) { return std::clamp(static_cast<int>(v + 0.5), 0, CHANNEL_MAX); };
    return {level(mean[0]), level(mean[1]), level(mean[2])};
}

// The colour word of an entry the rounds left on 8-bit levels: the shown colour nearest it.
Color15 snapped(const Rgb& position) {
    return make_color15(snap_channel(position[0]), snap_channel(position[1]), snap_channel(position[2]));
}

// The positions entries hold, as 24-bit keys, in a table of open addressing that grows with
// what it holds: a choice holds a few hundred positions at most, so the table stays a few
// kilobytes, where a bit for every key would take 2 MiB of fresh memory a choice.
class PositionSet {
public:
    PositionSet() : slots_(MIN_SLOTS, EMPTY) {}
    // False when `position` was in already.
    bool insert(const Rgb& position) {
        const auto key = static_cast<std::uint32_t>(position[0] << 16 | position[1] << 8 | position[2]);
        std::uint32_t& slot = find(key);
        if (slot == key) return false;
        slot = key;
        if (2 * ++held_ > slots_.size()) grow();
        return true;
    }
    void clear() {
        std::fill(slots_.begin(), slots_.end(), EMPTY);
        held_ = 0;
    }

private:
    static constexpr std::uint32_t EMPTY = 0xFFFFFFFF;  // no 24-bit key
    static constexpr std::size_t MIN_SLOTS = 1024;

    // The slot holding `key`, else the empty one where it goes.
    std::uint32_t& find(std::uint32_t key) {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = (key * 0x9E3779B1u) & mask;; at = (at + 1) & mask) {
            if (slots_[at] == key || slots_[at] == EMPTY) return slots_[at];
        }
    }
    void grow() {
        std::vector<std::uint32_t> old(2 * slots_.size(), EMPTY);
        old.swap(slots_);
        for (const std::uint32_t key : old)
            if (key != EMPTY) find(key) = key;
    }

    std::vector<std::uint32_t> slots_;  // a power of two of them, at most half held
    std::size_t held_ = 0;

public:
    // The most memory it holds, growing included, for the positions of a choice: the entries
    // and at most as many reseeds a round.
    static constexpr std::size_t MOST_BYTES = 3 * (8 * MAX_COLORS) * sizeof(std::uint32_t);
};

struct Cluster {
    std::uint64_t count = 0;
    std::array<std::uint64_t, 3> sum{};
};

// Adds, while fewer than `wanted`, shown colours that pixels of a bin may snap to though its
// mean does not: a bin spans 2^HISTOGRAM_LOW_BITS levels a channel, across which the snap can
// change once. The heaviest bins first.
void add_other_snaps(std::span<const Point> points, std::size_t wanted, PositionSet& taken, std::vector<Rgb>& next) {
    constexpr int low_mask = (1 << HISTOGRAM_LOW_BITS) - 1;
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
            const Rgb c = shown_rgb(make_color15(snaps[0][corner & 1], snaps[1][(corner >> 1) & 1],
                                                 snaps[2][(corner >> 2) & 1]));
            if (taken.insert(c)) next.push_back(c);
        }
    }
}

// Up to `count` positions for entries to move to: the placed means of the points with the
// largest weighted error, not yet taken, then (on shown levels) other colours the pixels of a
// bin may snap to.
std::vector<Rgb> reseed_positions(std::span<const Point> points, std::span<const double> error, std::size_t count,
                                  PositionSet& taken, Placement placement) {
    std::vector<Rgb> positions;
    if (count == 0) return positions;
    std::vector<std::uint32_t> order;
    for (std::size_t i = 0; i < points.size(); ++i)
        if (error[i] > 0) order.push_back(static_cast<std::uint32_t>(i));
    const auto worse = [&error](std::uint32_t a, std::uint32_t b) {
        return error[a] != error[b] ? error[a] > error[b] : a < b;
    };
    // The worst few in order first; all of them only when those run out.
    std::size_t sorted = std::min(order.size(), 4 * count + 16);
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(sorted), order.end(), worse);
    for (std::size_t k = 0; k < order.size() && positions.size() < count; ++k) {
        if (k == sorted) {
            std::sort(order.begin() + static_cast<std::ptrdiff_t>(k), order.end(), worse);
            sorted = order.size();
        }
        const Rgb c = place(points[order[k]].mean, placement);
        if (taken.insert(c)) positions.push_back(c);
    }
    if (positions.size() < count && placement == Placement::shown) add_other_snaps(points, count, taken, positions);
    return positions;
}

// The distance of `q` from each of `count` entries given by channel (in sixteenths of a level:
// the squares fit 32 bits), into `out`; gives the least of them. This and the two below are
// each a loop the compiler vectorises. A point's nearest entry and the distance of the next
// then take three passes over the distances, and its two nearest four.
PALTEX_VECTOR_CLONES
std::int32_t measure_entries(const FixedRgb& q, const std::array<std::vector<std::int32_t>, 3>& channel,
                             std::size_t count, std::int32_t* out) {
    const std::int32_t *r = channel[0].data(), *g = channel[1].data(), *b = channel[2].data();
    std::int32_t least = std::numeric_limits<std::int32_t>::max();
    for (std::size_t k = 0; k < count; ++k) {
        const std::int32_t d = distance<MatchMetric>(q[0], q[1], q[2], r[k], g[k], b[k]);
        out[k] = d;
        least = std::min(least, d);
    }
    return least;
}

// The first index of the `count` values that holds `value`, which one of them does.
PALTEX_VECTOR_CLONES
std::uint32_t first_holding(const std::int32_t* values, std::uint32_t count, std::int32_t value) {
    std::uint32_t first = count;
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t holder = values[k] == value ? k : count;
        first = std::min(first, holder);
    }
    return first;
}

// The least of `count` values, the largest int32 when there are none.
PALTEX_VECTOR_CLONES
std::int32_t least_of(const std::int32_t* values, std::uint32_t count) {
    std::int32_t least = std::numeric_limits<std::int32_t>::max();
    for (std::uint32_t k = 0; k < count; ++k) least = std::min(least, values[k]);
    return least;
}

// Palettes of at most this many entries have every point measured against every entry in
// every round, a block of points at a time (nearest_in_block): cheaper than the bounds below,
// which branch point by point.
constexpr std::size_t BLOCK_SEARCHED_ENTRIES = 64;
static_assert(BLOCK_SEARCHED_ENTRIES <= BLOCK_MOST_ENTRIES);

// Weighted Lloyd rounds. Each round takes every point to its nearest entry and each entry to
// the placed mean of what it serves; entries serving nothing or landing on an earlier entry are
// reseeded (reseed_positions), and so are the entries still missing.
//
// Each point keeps its entry and a lower bound of its squared distance to all the others. Most
// entries stay where they are from one round to the next, so a point needs only the distances
// to the entries that moved to know whether its own is still the nearest.
class Refinement {
public:
    // `taken`: an empty set, shared by the refinements of one choice (cleared by
    // what it held, not refilled with zeros for each).
    // The first `fixed` entries stay where they are: they serve points and never move.
    Refinement(std::span<const Point> points, std::vector<Rgb> entries, std::size_t wanted, Placement placement,
               const PointParts& parts, PositionSet& taken, std::size_t fixed = 0)
        : points_(points), entries_(std::move(entries)), wanted_(wanted), placement_(placement), parts_(parts),
          entry_(points.size()), others_(points.size()), error_(points.size()), part_clusters_(parts.parts()),
          taken_(taken), fixed_(fixed) {}

    // The memory it holds a point.
    static constexpr std::size_t BYTES_PER_POINT = sizeof(int) + sizeof(std::uint64_t) + sizeof(double);

    std::vector<Rgb> run(int rounds) {
        for (int round = 0; round < rounds; ++round) {
            assign();
            if (!update()) break;
        }
        return entries_;
    }

private:
    // With more moved entries than this a round searches afresh for every point.
    static constexpr std::size_t MAX_MOVED_CHECKS = 24;
    // A round that searches for every point measures every entry up to this many distances in
    // all (the free rounds of a photograph's merged cells at 256 colours: half their time),
    // and builds a grid beyond.
    static constexpr std::size_t MEASURED_ROUND_WORK = std::size_t{1} << 23;

    void assign() {
        const bool bounded = bounds_valid_;
        // A round after which few entries moved searches only for the few points whose entry may
        // have changed, and a round over few points and entries for all of them, among all
        // entries; a round that searches for many points among many entries repays a grid.
        const bool few = bounded && moved_.size() <= MAX_MOVED_CHECKS;
        const bool measured = !entries_.empty() && (few || points_.size() * entries_.size() <= MEASURED_ROUND_WORK);
        const bool blocks = !entries_.empty() && entries_.size() <= BLOCK_SEARCHED_ENTRIES;
        const NearestGrid grid = measured ? NearestGrid{} : build_grid(entries_, 0, SEARCH_CELL_BITS, parts_.runner());
        std::array<std::vector<std::int32_t>, 3> channel;
        for (int c = 0; c < 3; ++c) {
            for (const Rgb& e : entries_) channel[c].push_back(e[c] << FIXED_SHIFT);
        }
        // Each part sums the clusters of its points; the parts' sums are then added up.
        parts_.run([&](unsigned part, std::size_t first, std::size_t end) {
            std::vector<Cluster>& clusters = part_clusters_[part];
            clusters.assign(entries_.size(), Cluster{});
            if (blocks) {
                search_blocks(first, end, channel, clusters);
                return;
            }
            std::vector<std::int32_t> distances(measured ? entries_.size() : 0);
            for (std::size_t i = first; i < end; ++i) {
                const Point& p = points_[i];
                if (measured) {
                    if (!(bounded && keep(i))) search_all(i, channel, distances.data());
                } else if (!(bounded && keep(i))) {
                    const FixedNearest n = nearest_fixed(grid, p.fixed);
                    entry_[i] = n.index;
                    others_[i] = n.others;
                    error_[i] = static_cast<double>(n.distance) * static_cast<double>(p.count);
                }
                Cluster& cluster = clusters[static_cast<std::size_t>(entry_[i])];
                cluster.count += p.count;
                for (int c = 0; c < 3; ++c) cluster.sum[c] += p.sum[c];
            }
        });
        clusters_.assign(entries_.size(), Cluster{});
        for (const std::vector<Cluster>& part : part_clusters_) {
            for (std::size_t j = 0; j < entries_.size(); ++j) {
                clusters_[j].count += part[j].count;
                for (int c = 0; c < 3; ++c) clusters_[j].sum[c] += part[j].sum[c];
            }
        }
        bounds_valid_ = true;
        errors_valid_ = !blocks;
    }

    // Each point of [first, end) to its nearest entry, summed into `clusters`, a block of
    // BLOCK_LANES at a time (the last block's lanes beyond `end` repeat its last point). Where
    // a refinement can take more entries than a block search, the distance of the second
    // nearest too, for the bounds of the rounds to come; the errors are left to update().
    void search_blocks(std::size_t first, std::size_t end, const std::array<std::vector<std::int32_t>, 3>& channel,
                       std::vector<Cluster>& clusters) {
        constexpr std::uint32_t index_mask = BLOCK_MOST_ENTRIES - 1;
        const auto count = static_cast<std::uint32_t>(entries_.size());
        const bool bounds = wanted_ > BLOCK_SEARCHED_ENTRIES;
        std::int32_t red[BLOCK_LANES], green[BLOCK_LANES], blue[BLOCK_LANES];
        std::uint32_t best[BLOCK_LANES], second[BLOCK_LANES];
        for (std::size_t i = first; i < end; i += BLOCK_LANES) {
            const std::size_t n = std::min(BLOCK_LANES, end - i);
            for (std::size_t l = 0; l < BLOCK_LANES; ++l) {
                const FixedRgb& q = points_[i + std::min(l, n - 1)].fixed;
                red[l] = q[0], green[l] = q[1], blue[l] = q[2];
            }
            nearest_in_block(red, green, blue, channel[0].data(), channel[1].data(), channel[2].data(), count, best,
                             second);
            for (std::size_t l = 0; l < n; ++l) {
                const std::uint32_t nearest = best[l] & index_mask;
                entry_[i + l] = static_cast<int>(nearest);
                const Point& p = points_[i + l];
                Cluster& cluster = clusters[nearest];
                cluster.count += p.count;
                for (int c = 0; c < 3; ++c) cluster.sum[c] += p.sum[c];
            }
            if (!bounds) continue;
            for (std::size_t l = 0; l < n; ++l) {
                others_[i + l] = second[l] == std::numeric_limits<std::uint32_t>::max()
                                     ? static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
                                     : second[l] >> BLOCK_INDEX_BITS;
            }
        }
    }

    // Each point's weighted squared distance to its entry, where the round did not keep it.
    void measure_errors() {
        parts_.run([&](unsigned, std::size_t first, std::size_t end) {
            for (std::size_t i = first; i < end; ++i) {
                const Point& p = points_[i];
                const std::uint64_t d = fixed_distance(p.fixed, entries_[static_cast<std::size_t>(entry_[i])]);
                error_[i] = static_cast<double>(d) * static_cast<double>(p.count);
            }
        });
        errors_valid_ = true;
    }

    // Point i's entry, its error and the distance of the second nearest, every entry measured
    // (in sixteenths of a level, by channel). `out`: room for a distance an entry.
    void search_all(std::size_t i, const std::array<std::vector<std::int32_t>, 3>& channel, std::int32_t* out) {
        const auto count = static_cast<std::uint32_t>(entries_.size());
        const std::int32_t distance = measure_entries(points_[i].fixed, channel, count, out);
        const std::uint32_t nearest = first_holding(out, count, distance);
        out[nearest] = std::numeric_limits<std::int32_t>::max();
        entry_[i] = static_cast<int>(nearest);
        others_[i] = static_cast<std::uint64_t>(least_of(out, count));
        error_[i] = static_cast<double>(distance) * static_cast<double>(points_[i].count);
    }

    // True when point i's entry is still strictly its nearest: nearer than the bound of the
    // entries that stayed and than each entry that moved. With few moved, each is measured;
    // with many, the bound shrinks by the farthest any other entry moved (the triangle
    // inequality, on distances rather than their squares).
    bool keep(std::size_t i) {
        const std::size_t own = static_cast<std::size_t>(entry_[i]);
        const Point& p = points_[i];
        std::uint64_t others = others_[i];
        if (moved_.size() <= MAX_MOVED_CHECKS) {
            for (std::size_t k : moved_)
                if (k != own) others = std::min(others, fixed_distance(p.fixed, entries_[k]));
        } else {
            const double drift = own == farthest_ ? second_drift_ : drift_;
            const double reach = std::sqrt(static_cast<double>(others)) - drift;
            // Rounded down, so the bound stays a bound.
            others = reach > 0 ? static_cast<std::uint64_t>(reach * reach * (1 - 1e-12)) : 0;
        }
        const std::uint64_t distance = fixed_distance(p.fixed, entries_[own]);
        if (distance >= others) return false;
        others_[i] = others;
        error_[i] = static_cast<double>(distance) * static_cast<double>(p.count);
        return true;
    }

    // The next entries, slot by slot; false when nothing changed.
    bool update() {
        taken_.clear();
        std::vector<Rgb> next(entries_.size());
        std::vector<std::size_t> empty;
        for (std::size_t j = 0; j < fixed_; ++j) {
            taken_.insert(entries_[j]);
            next[j] = entries_[j];
        }
        for (std::size_t j = fixed_; j < entries_.size(); ++j) {
            const Cluster& cluster = clusters_[j];
            if (cluster.count > 0) {
                const double n = static_cast<double>(cluster.count);
                const Rgb c = place({static_cast<double>(cluster.sum[0]) / n, static_cast<double>(cluster.sum[1]) / n,
                                     static_cast<double>(cluster.sum[2]) / n},
                                    placement_);
                if (taken_.insert(c)) {
                    next[j] = c;
                    continue;
                }
            }
            empty.push_back(j);
        }
        for (std::size_t j = entries_.size(); j < wanted_; ++j) {
            empty.push_back(j);
            next.push_back({});
        }
        if (!empty.empty() && !errors_valid_) measure_errors();
        const std::vector<Rgb> reseeds = reseed_positions(points_, error_, empty.size(), taken_, placement_);
        for (std::size_t k = 0; k < reseeds.size(); ++k) next[empty[k]] = reseeds[k];
        if (reseeds.size() < empty.size()) {
            // No colour left for the rest: drop them; the slots move, so the bounds go.
            std::vector<bool> drop(next.size(), false);
            for (std::size_t k = reseeds.size(); k < empty.size(); ++k) drop[empty[k]] = true;
            std::vector<Rgb> kept;
            for (std::size_t j = 0; j < next.size(); ++j)
                if (!drop[j]) kept.push_back(next[j]);
            next = std::move(kept);
            bounds_valid_ = false;
        }
        if (next == entries_) return false;
        moved_.clear();
        drift_ = second_drift_ = 0;
        for (std::size_t j = 0; j < next.size(); ++j) {
            if (j < entries_.size() && next[j] == entries_[j]) continue;
            moved_.push_back(j);
            // A new slot has no bounds behind it: it counts as having come from anywhere.
            const double drift = j < entries_.size() ? std::sqrt(static_cast<double>(fixed_distance(
                                                           {next[j][0] << FIXED_SHIFT, next[j][1] << FIXED_SHIFT,
                                                            next[j][2] << FIXED_SHIFT},
                                                           entries_[j])))
                                                     : 1e18;
            if (drift > drift_) {
                second_drift_ = drift_;
                drift_ = drift;
                farthest_ = j;
            } else {
                second_drift_ = std::max(second_drift_, drift);
            }
        }
        entries_ = std::move(next);
        return true;
    }

    std::span<const Point> points_;
    std::vector<Rgb> entries_;
    std::size_t wanted_;
    Placement placement_;
    const PointParts& parts_;
    std::vector<int> entry_;                // per point: its entry
    std::vector<std::uint64_t> others_;     // per point: no other entry is nearer (squared)
    std::vector<double> error_;             // per point: its weighted squared distance
    std::vector<Cluster> clusters_;
    std::vector<std::vector<Cluster>> part_clusters_;
    PositionSet& taken_;
    std::size_t fixed_;                     // the entries in front that never move
    bool bounds_valid_ = false;
    bool errors_valid_ = false;             // error_ holds the last round's errors
    std::vector<std::size_t> moved_;        // entries changed by the last update
    // How far the entries moved by it went at most, in FIXED_ONE-ths of a level; the entry
    // that went farthest, and how far the others went at most.
    double drift_ = 0, second_drift_ = 0;
    std::size_t farthest_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Polish: an entry moved one 5-bit step along one channel wherever that lowers the error. Lloyd
// rounds stop where no entry's mean leaves its snap; a step can still pay by what it takes from
// or gives to the neighbours.

// The points sorted into cells of the colour cube, 16 levels a side, each with what the polish
// reads of it, so that a question about the points near a colour looks only at the cells near
// it, and the points near one another lie together in memory. The points are numbered here in
// the order of their cells. The caller keeps a bound per cell (of a distance of its points to
// their entries, in 256ths of a level squared) and asks for the points of every cell nearer a
// colour than its bound.
class PointCells {
public:
    static constexpr int BITS = 4;  // cells a channel: 2^BITS
    static constexpr std::size_t COUNT = std::size_t{1} << (3 * BITS);

    struct Sample {
        FixedRgb fixed;
        std::uint64_t count;
    };

    explicit PointCells(std::span<const Point> points) : start_(COUNT + 1, 0), samples_(points.size()), cell_(points.size()) {
        for (const Point& p : points) ++start_[cell_of(p.fixed) + 1];
        for (std::size_t c = 0; c < COUNT; ++c) {
            if (start_[c + 1] > 0) occupied_.push_back(static_cast<std::uint32_t>(c));
            start_[c + 1] += start_[c];
        }
        std::vector<std::uint32_t> at(start_.begin(), start_.end() - 1);
        for (const Point& p : points) {
            const std::uint32_t c = cell_of(p.fixed);
            samples_[at[c]] = {p.fixed, p.count};
            cell_[at[c]++] = c;
        }
    }

    std::size_t size() const { return samples_.size(); }
    const Sample& sample(std::size_t k) const { return samples_[k]; }
    std::uint32_t cell(std::size_t k) const { return cell_[k]; }

    // visit(k) for every point k of the cells whose least distance from `at` (a colour on
    // 8-bit levels) is at most bound[cell], in order.
    template <typename Visit>
    void near(const Rgb& at, std::span<const std::uint64_t> bound, const Visit& visit) const {
        constexpr int side = 1 << BITS;
        constexpr int span = 1 << (8 + FIXED_SHIFT - BITS);  // a cell's side in sixteenths
        std::array<std::array<std::uint64_t, side>, 3> least;
        for (int c = 0; c < 3; ++c) {
            for (int i = 0; i < side; ++i) {
                least[c][i] = static_cast<std::uint64_t>(
                    least_term<MatchMetric>(at[c] << FIXED_SHIFT, i * span, i * span + span - 1));
            }
        }
        for (const std::uint32_t c : occupied_) {
            const std::uint64_t d = least[0][c >> (2 * BITS)] + least[1][(c >> BITS) & (side - 1)] + least[2][c & (side - 1)];
            if (d > bound[c]) continue;
            for (std::uint32_t k = start_[c]; k < start_[c + 1]; ++k) visit(k);
        }
    }

private:
    static std::uint32_t cell_of(const FixedRgb& q) {
        constexpr int shift = 8 + FIXED_SHIFT - BITS;
        return static_cast<std::uint32_t>(q[0] >> shift << (2 * BITS) | q[1] >> shift << BITS | q[2] >> shift);
    }

    std::vector<std::uint32_t> start_;  // the points of cell c: [start_[c], start_[c + 1])
    LargeVector<Sample> samples_;
    std::vector<std::uint32_t> cell_;      // per point
    std::vector<std::uint32_t> occupied_;  // the cells with points, in order
};

// Each point keeps its two nearest entries. A step is first judged on the points that had the
// entry among their two nearest at the start of the sweep, then, when that promises a gain,
// taken only if the exact change over all points is one. Only the points that have the entry
// among their two nearest, or would have it there after the step, change at all: they are
// found by their cells (PointCells), each with a bound of its points' second distances.
class StepPolish {
public:
    // The first `fixed` entries are never stepped.
    StepPolish(std::vector<Color15> entries, const PointParts& parts, const PointCells& cells, std::size_t fixed = 0)
        : fixed_(fixed), cells_(cells), parts_(parts), near_(cells.size()), second_bound_(PointCells::COUNT, 0) {
        start(std::move(entries));
    }

    // Starts again from `entries`, in the memory it holds: a refinement polishes several times.
    void start(std::vector<Color15> entries) {
        entries_ = std::move(entries);
        shown_ = shown_entries(entries_);
        distances_.assign(parts_.parts(), std::vector<std::int32_t>(shown_.size()));
        for (int c = 0; c < 3; ++c) {
            channel_[c].resize(shown_.size());
            for (std::size_t k = 0; k < shown_.size(); ++k) channel_[c][k] = shown_[k][c] << FIXED_SHIFT;
        }
        parts_.run([&](unsigned part, std::size_t first, std::size_t end) {
            if (shown_.size() <= BLOCK_SEARCHED_ENTRIES) {
                two_nearest_in_blocks(first, end);
                return;
            }
            for (std::size_t i = first; i < end; ++i) near_[i] = two_nearest(i, distances_[part].data());
        });
        std::fill(second_bound_.begin(), second_bound_.end(), 0);
        for (std::size_t i = 0; i < cells_.size(); ++i) raise_bound(i);
    }

    // Sweeps over all entries while one moved, at most `sweeps`; true when any did.
    bool run(int sweeps) {
        bool any = false;
        for (int sweep = 0; sweep < sweeps; ++sweep) {
            if (sweep > 0) tighten_bounds();
            lists();
            bool moved = false;
            for (std::size_t j = fixed_; j < entries_.size(); ++j) moved |= try_steps(j);
            if (!moved) break;
            any = true;
        }
        return any;
    }
    const std::vector<Color15>& entries() const { return entries_; }

private:
    static constexpr std::size_t STEPS = 6;  // a step down and up along each channel

    struct Near {
        std::uint32_t first, second;
        std::uint64_t d1, d2;  // squared, in 256ths of a level
    };

public:
    // The most memory it holds a point: its two nearest, its places in two lists, and its
    // move, should a step move every point.
    static constexpr std::size_t BYTES_PER_POINT =
        sizeof(Near) + 2 * sizeof(std::uint32_t) + sizeof(std::pair<std::uint32_t, Near>);

private:
    std::uint64_t weighted(std::size_t i, std::uint64_t d) const { return d * cells_.sample(i).count; }

    // Every entry measured, then the two least taken, the lower index on a tie (the
    // second the first among the others of least distance). `out`: room for a distance an
    // entry.
    Near two_nearest(std::size_t i, std::int32_t* out) const {
        const auto count = static_cast<std::uint32_t>(shown_.size());
        const std::int32_t d1 = measure_entries(cells_.sample(i).fixed, channel_, count, out);
        const std::uint32_t first = first_holding(out, count, d1);
        if (count == 1) return {first, first, static_cast<std::uint64_t>(d1), std::numeric_limits<std::uint64_t>::max()};
        out[first] = std::numeric_limits<std::int32_t>::max();
        const std::int32_t d2 = least_of(out, count);
        return {first, first_holding(out, count, d2), static_cast<std::uint64_t>(d1), static_cast<std::uint64_t>(d2)};
    }

    // What two_nearest finds, for the points [first, end), a block of BLOCK_LANES at a time
    // (the last block's lanes beyond `end` repeat its last point).
    void two_nearest_in_blocks(std::size_t first, std::size_t end) {
        constexpr std::uint32_t index_mask = BLOCK_MOST_ENTRIES - 1;
        const auto count = static_cast<std::uint32_t>(shown_.size());
        std::int32_t red[BLOCK_LANES], green[BLOCK_LANES], blue[BLOCK_LANES];
        std::uint32_t best[BLOCK_LANES], second[BLOCK_LANES];
        for (std::size_t i = first; i < end; i += BLOCK_LANES) {
            const std::size_t n = std::min(BLOCK_LANES, end - i);
            for (std::size_t l = 0; l < BLOCK_LANES; ++l) {
                const FixedRgb& q = cells_.sample(i + std::min(l, n - 1)).fixed;
                red[l] = q[0], green[l] = q[1], blue[l] = q[2];
            }
            nearest_in_block(red, green, blue, channel_[0].data(), channel_[1].data(), channel_[2].data(), count, best,
                             second);
            for (std::size_t l = 0; l < n; ++l) {
                const std::uint32_t nearest = best[l] & index_mask;
                near_[i + l] = count == 1 ? Near{nearest, nearest, best[l] >> BLOCK_INDEX_BITS,
                                                 std::numeric_limits<std::uint64_t>::max()}
                                          : Near{nearest, second[l] & index_mask, best[l] >> BLOCK_INDEX_BITS,
                                                 second[l] >> BLOCK_INDEX_BITS};
            }
        }
    }

    // Each cell's bound made its points' greatest second distance again: a step only raises
    // the bounds, and a loose one has a step look at more cells.
    void tighten_bounds() {
        std::fill(second_bound_.begin(), second_bound_.end(), 0);
        for (std::size_t i = 0; i < cells_.size(); ++i) raise_bound(i);
    }

    // Keeps point i's second distance within its cell's bound.
    void raise_bound(std::size_t i) {
        std::uint64_t& bound = second_bound_[cells_.cell(i)];
        bound = std::max(bound, near_[i].d2);
    }

    // The points that have each entry among their two nearest, in order.
    void lists() {
        list_start_.assign(entries_.size() + 1, 0);
        for (const Near& n : near_) {
            ++list_start_[n.first + 1];
            if (n.second != n.first) ++list_start_[n.second + 1];
        }
        for (std::size_t j = 0; j < entries_.size(); ++j) list_start_[j + 1] += list_start_[j];
        near_points_.resize(list_start_.back());
        std::vector<std::uint32_t> at(list_start_.begin(), list_start_.end() - 1);
        for (std::size_t i = 0; i < cells_.size(); ++i) {
            near_points_[at[near_[i].first]++] = static_cast<std::uint32_t>(i);
            if (near_[i].second != near_[i].first) near_points_[at[near_[i].second]++] = static_cast<std::uint32_t>(i);
        }
    }
    std::span<const std::uint32_t> near_points(std::size_t j) const {
        return {near_points_.data() + list_start_[j], near_points_.data() + list_start_[j + 1]};
    }

    // The change of the error of point i when entry j shows `to` instead.
    std::int64_t change_at(std::size_t i, std::size_t j, const Rgb& to) const {
        const Near& n = near_[i];
        const std::uint64_t d = fixed_distance(cells_.sample(i).fixed, to);
        const std::uint64_t after = n.first == j ? std::min(n.d2, d) : std::min(n.d1, d);
        return static_cast<std::int64_t>(weighted(i, after)) - static_cast<std::int64_t>(weighted(i, n.d1));
    }

    // The same over the points given for each of the first `steps` of `to`, in one pass.
    std::array<std::int64_t, STEPS> changes(std::size_t j, const std::array<Rgb, STEPS>& to, std::size_t steps,
                                            std::span<const std::uint32_t> indices) const {
        std::array<std::int64_t, STEPS> deltas{};
        for (const std::size_t i : indices) {
            for (std::size_t k = 0; k < steps; ++k) deltas[k] += change_at(i, j, to[k]);
        }
        return deltas;
    }

    // The exact change over all points when entry j shows `to`, with the points whose two
    // nearest that changes and what they become, in moved_. The channels must show `to` for j
    // already. Every other point has j beyond its second nearest before and after, and keeps
    // its error: those that have j among their two nearest are within their second distance
    // of where j is, those that would have it within their second distance of `to`.
    std::int64_t change_everywhere(std::size_t j, const Rgb& to) {
        moved_.clear();
        std::int64_t delta = 0;
        const auto has_j = [&](std::size_t i) { return near_[i].first == j || near_[i].second == j; };
        cells_.near(shown_[j], second_bound_, [&](std::uint32_t i) {
            if (!has_j(i)) return;
            delta += change_at(i, j, to);
            moved_.push_back({i, moved_near(i, j, to)});
        });
        cells_.near(to, second_bound_, [&](std::uint32_t i) {
            const std::uint64_t d = fixed_distance(cells_.sample(i).fixed, to);
            if (has_j(i) || d >= near_[i].d2) return;
            delta += change_at(i, j, to);
            Near n = near_[i];
            if (d < n.d1) {
                n = {static_cast<std::uint32_t>(j), n.first, d, n.d1};
            } else {
                n.second = static_cast<std::uint32_t>(j);
                n.d2 = d;
            }
            moved_.push_back({i, n});
        });
        return delta;
    }

    // What the two nearest of point i, which has entry j among them, become when j shows
    // `to`: found from what they were while j stays strictly nearer than the second was,
    // since every other entry is at least that far; all entries measured again otherwise.
    Near moved_near(std::size_t i, std::size_t j, const Rgb& to) {
        Near n = near_[i];
        const std::uint64_t d = fixed_distance(cells_.sample(i).fixed, to);
        if (d >= n.d2) return two_nearest(i, distances_[0].data());
        const auto entry = static_cast<std::uint32_t>(j);
        if (n.first == entry) {
            n.d1 = d;
        } else if (d < n.d1) {
            n = {entry, n.first, d, n.d1};
        } else if (d > n.d1) {
            n.d2 = d;
        } else {
            return two_nearest(i, distances_[0].data());  // a tie with the first
        }
        return n;
    }

    bool try_steps(std::size_t j) {
        if (list_start_[j] == list_start_[j + 1] || entries_.size() < 2) return false;
        const int channels[3] = {red_of(entries_[j]), green_of(entries_[j]), blue_of(entries_[j])};
        std::array<Color15, STEPS> colors;
        std::array<Rgb, STEPS> shown;
        std::size_t steps = 0;
        for (int c = 0; c < 3; ++c) {
            for (const int step : {-1, 1}) {
                int moved[3] = {channels[0], channels[1], channels[2]};
                moved[c] += step;
                if (moved[c] < 0 || moved[c] > FIVE_BIT_MAX) continue;
                const Color15 color = make_color15(moved[0], moved[1], moved[2]);
                if (std::find(entries_.begin(), entries_.end(), color) != entries_.end()) continue;
                colors[steps] = color;
                shown[steps++] = shown_rgb(color);
            }
        }
        const std::array<std::int64_t, STEPS> deltas = changes(j, shown, steps, near_points(j));
        std::int64_t best = 0;
        Color15 best_color = entries_[j];
        for (std::size_t k = 0; k < steps; ++k) {
            if (deltas[k] < best) {
                best = deltas[k];
                best_color = colors[k];
            }
        }
        if (best_color == entries_[j]) return false;
        const Rgb to = shown_rgb(best_color);
        for (int c = 0; c < 3; ++c) channel_[c][j] = to[c] << FIXED_SHIFT;
        if (change_everywhere(j, to) >= 0) {
            for (int c = 0; c < 3; ++c) channel_[c][j] = shown_[j][c] << FIXED_SHIFT;
            return false;
        }
        entries_[j] = best_color;
        shown_[j] = to;
        for (const auto& [i, n] : moved_) {
            near_[i] = n;
            raise_bound(i);
        }
        return true;
    }

    std::vector<Color15> entries_;
    std::size_t fixed_;
    std::vector<Rgb> shown_;
    std::array<std::vector<std::int32_t>, 3> channel_;  // per entry, in sixteenths of a level
    const PointCells& cells_;
    const PointParts& parts_;
    std::vector<std::vector<std::int32_t>> distances_;  // per part: room for a distance an entry
    LargeVector<Near> near_;
    std::vector<std::uint64_t> second_bound_;  // per cell: at least every point's d2
    std::vector<std::pair<std::uint32_t, Near>> moved_;  // the points the step being judged moves
    std::vector<std::uint32_t> near_points_;  // the lists of lists(), one after the other
    std::vector<std::uint32_t> list_start_;   // entry j's: [list_start_[j], list_start_[j + 1])
};

// Free rounds from the start, a snap, rounds on the shown levels, and the polish of single
// steps, each followed by rounds on the shown levels again.
// The first `fixed` entries of `start` (pinned colours) stay as they are throughout.
std::vector<Color15> refine(std::span<const Point> points, const std::vector<Color15>& start, std::size_t wanted,
                            const PointParts& parts, const PointCells& cells, std::span<const Point> coarse,
                            const PointParts& coarse_parts, PositionSet& taken, std::size_t fixed = 0) {
    const PolishEffort effort = wanted > LARGE_PALETTE ? LARGE_PALETTE_POLISH : SMALL_PALETTE_POLISH;
    std::vector<Rgb> free = Refinement(coarse, shown_entries(start), wanted, Placement::levels, coarse_parts, taken, fixed)
                                .run(MAX_FREE_ROUNDS);
    std::vector<Rgb> positions;
    for (const Rgb& position : free) positions.push_back(shown_rgb(snapped(position)));
    std::vector<Color15> entries;
    std::optional<StepPolish> steps;  // made once, for every polish of this refinement
    for (int polish = 0;; ++polish) {
        positions =
            Refinement(points, std::move(positions), wanted, Placement::shown, parts, taken, fixed).run(MAX_REFINE_ROUNDS);
        entries.clear();
        for (const Rgb& position : positions) entries.push_back(snapped(position));
        if (polish == effort.rounds) break;
        if (steps) {
            steps->start(entries);
        } else {
            steps.emplace(entries, parts, cells, fixed);
        }
        if (!steps->run(effort.sweeps)) break;
        positions = shown_entries(steps->entries());
    }
    return entries;
}

// The weighted squared error of the points against their nearest entries, in 256ths of a
// level squared: exact in integers, so that comparing two palettes gives the same answer on
// every machine.
std::uint64_t total_error(std::span<const Point> points, const std::vector<Color15>& entries,
                          const PointParts& parts) {
    const NearestGrid grid = build_grid(shown_entries(entries), 0, SEARCH_CELL_BITS, parts.runner());
    std::vector<std::uint64_t> totals(parts.parts(), 0);
    parts.run([&](unsigned part, std::size_t first, std::size_t end) {
        for (std::size_t i = first; i < end; ++i) totals[part] += nearest_fixed(grid, points[i].fixed).distance * points[i].count;
    });
    return std::accumulate(totals.begin(), totals.end(), std::uint64_t{0});
}

// The weighted distance of the points from their nearest entries, in sixteenths of a level:
// the square root of each point's squared distance (exact in IEEE 754), truncated, times its
// count, summed in integers.
std::uint64_t total_distance(std::span<const Point> points, const std::vector<Color15>& entries,
                             const PointParts& parts) {
    const NearestGrid grid = build_grid(shown_entries(entries), 0, SEARCH_CELL_BITS, parts.runner());
    std::vector<std::uint64_t> totals(parts.parts(), 0);
    parts.run([&](unsigned part, std::size_t first, std::size_t end) {
        for (std::size_t i = first; i < end; ++i) {
            const auto d = static_cast<double>(nearest_fixed(grid, points[i].fixed).distance);
            totals[part] += static_cast<std::uint64_t>(std::sqrt(d)) * points[i].count;
        }
    });
    return std::accumulate(totals.begin(), totals.end(), std::uint64_t{0});
}

// `count` snapped means of points chosen by weighted k-means++ seeding, distinct: each next
// point drawn with a chance proportional to its pixels times its squared distance (in whole
// levels) to the nearest seed so far, from a splitmix64 stream started at `seed`.
std::vector<Color15> spread_seeds(std::span<const Point> points, std::size_t count, std::uint64_t seed) {
    const auto next = [&seed] {
        seed += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = seed;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    };
    std::vector<std::uint64_t> nearest(points.size(), std::numeric_limits<std::uint64_t>::max());
    std::vector<Color15> seeds;
    std::vector<bool> taken(COLOR15_VALUES, false);
    const auto draw = [&](const auto& weight) {
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < points.size(); ++i) total += weight(i);
        if (total == 0) return points.size();
        std::uint64_t at = next() % total;
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (at < weight(i)) return i;
            at -= weight(i);
        }
        return points.size() - 1;
    };
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t i = draw([&](std::size_t j) {
            return k == 0 ? points[j].count : points[j].count * nearest[j];
        });
        if (i == points.size()) break;  // every point is on a seed
        const Color15 c = snap_mean(points[i].mean);
        if (!taken[c]) {
            taken[c] = true;
            seeds.push_back(c);
        }
        const Rgb shown = shown_rgb(c);
        for (std::size_t j = 0; j < points.size(); ++j)
            nearest[j] = std::min(nearest[j], fixed_distance(points[j].fixed, shown) >> (2 * FIXED_SHIFT));
    }
    return seeds;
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

std::size_t choose_colors_bytes(std::uint64_t pixels, int max_colors) {
    // A point a non-empty bin: at most one a pixel.
    const auto points = static_cast<std::size_t>(std::min<std::uint64_t>(pixels, HISTOGRAM_BINS));
    // A small palette's starts are refined side by side, each with its own refinements, polish
    // and taken positions.
    const std::size_t starts = std::clamp(max_colors, MIN_COLORS, MAX_COLORS) <= static_cast<int>(RESTARTED_PALETTE) + 1
                                   ? 1 + RESTARTS
                                   : 1;
    // Each point, its sample among the cells and its cell, and the most of what a refinement
    // or the polish keeps of it (they are never made at once in one start; the seeds' distances
    // and the truer hues' entry a point are less).
    const std::size_t per_point = sizeof(Point) + sizeof(PointCells::Sample) + sizeof(std::uint32_t) +
                                  starts * std::max(Refinement::BYTES_PER_POINT, StepPolish::BYTES_PER_POINT);
    // Wu's cube; the merged cells (a count and three sums each) and their points, a vector
    // grown by doubling; the taken positions of each start; per cell of the points' cells, its
    // start, its place among the occupied ones and the polish's bound.
    constexpr std::size_t COARSE_CELLS = std::size_t{1} << (3 * COARSE_BITS);
    const std::size_t tables = WuCube::bytes() + COARSE_CELLS * (4 * sizeof(std::uint64_t) + 2 * sizeof(Point)) +
                               starts * PositionSet::MOST_BYTES +
                               (PointCells::COUNT + 1) * (2 * sizeof(std::uint32_t) + sizeof(std::uint64_t)) +
                               perceptual_stages_bytes();
    return points * per_point + tables;
}

std::vector<Color15> choose_colors(const Histogram& histogram, int max_colors) {
    PartRunner runner(1);
    return choose_colors(histogram, max_colors, runner);
}

std::vector<Color15> choose_colors(const Histogram& histogram, int max_colors, PartRunner& runner) {
    return choose_colors(histogram, max_colors, runner, {});
}

namespace {

// `pinned` followed by those of `more` that it does not hold, in their order.
std::vector<Color15> behind_pins(std::span<const Color15> pinned, const std::vector<Color15>& more) {
    std::vector<Color15> entries(pinned.begin(), pinned.end());
    for (const Color15 c : more) {
        if (std::find(pinned.begin(), pinned.end(), c) == pinned.end()) entries.push_back(c);
    }
    return entries;
}

}  // namespace

std::vector<Color15> choose_colors(const Histogram& histogram, int max_colors, PartRunner& runner,
                                   std::span<const Color15> pinned) {
    const int limit = std::clamp(max_colors, MIN_COLORS, MAX_COLORS);
    const std::size_t wanted =
        static_cast<std::size_t>(limit - (histogram.transparent_count() > 0 ? 1 : 0));
    const std::size_t fixed = pinned.size();
    if (fixed >= wanted) return std::vector<Color15>(pinned.begin(), pinned.begin() + static_cast<std::ptrdiff_t>(std::min(fixed, wanted)));
    LargeVector<Point> points = points_of(histogram, runner);
    // Palettes of 9 to 32 entries are where a distinct colour of a few percent lost its entry
    // to the spread of the large areas (quality_bench's scenes at 16 colours); at 8 and fewer,
    // which cannot keep every such colour, the weight cost up to 0.34 dB (tiles at 4 colours)
    // and the structure of the large areas decides instead.
    if (wanted <= RESTARTED_PALETTE && wanted > STRUCTURE_PALETTE) weigh_colours_that_matter(points);
    if (points.empty()) return std::vector<Color15>(pinned.begin(), pinned.end());
    // The picture's own colours behind the pinned ones (without pins, just them).
    std::vector<Color15> distinct = behind_pins(pinned, distinct_snapped(points));
    if (distinct.size() == wanted) {
        distinct = truer_hues<Point>(points, std::move(distinct), fixed);
        std::sort(distinct.begin() + static_cast<std::ptrdiff_t>(fixed), distinct.end());
        return distinct;
    }
    const bool restarted = wanted <= RESTARTED_PALETTE && distinct.size() > wanted;
    // Small palettes, whose entries each serve a large part of the cube, keep the bins: merged
    // cells lost them 0.03 dB at 16 colours on quality_bench, and nothing at 64 and 256.
    const bool merged = wanted > RESTARTED_PALETTE;
    // The first entries, the points' cells, the merged cells and the set of taken positions
    // need only the points: made side by side, a task a part. With fewer colours of their own
    // than wanted, each bin keeps its own colour and the refinement only looks for more.
    std::vector<Color15> start;
    std::optional<PointCells> cells;
    LargeVector<Point> coarse;
    std::optional<PositionSet> taken;
    constexpr unsigned TASKS = 4;
    const auto task = [&](unsigned t) {
        switch (t) {
            case 0:
                start = distinct.size() < wanted ? distinct
                                                 : behind_pins(pinned, wu_entries(points, static_cast<int>(wanted - fixed)));
                break;
            case 1: cells.emplace(points); break;
            case 2:
                if (merged) coarse = coarse_points(points);
                break;
            default: taken.emplace(); break;
        }
    };
    runner.run([&](unsigned p) {
        for (unsigned t = p; t < TASKS; t += runner.parts()) task(t);
    });
    const std::span<const Point> refined_coarse = merged ? std::span<const Point>(coarse) : std::span<const Point>(points);
    const PointParts parts(runner, points.size());
    const PointParts coarse_parts(runner, refined_coarse.size());
    std::vector<Color15> entries;
    if (!restarted) {
        entries = refine(points, start, wanted, parts, *cells, refined_coarse, coarse_parts, *taken, fixed);
    } else {
        // Wu's start and the spread ones refined side by side, a task each on the runner's
        // parts, each task's passes in one part of its own: the tasks are fixed by the starts,
        // not by the processors. The first of least error is kept, or for the smallest palettes
        // the one structure_choice takes by its error and distance.
        constexpr unsigned STARTS = 1 + RESTARTS;
        const bool by_structure = wanted <= STRUCTURE_PALETTE;
        std::array<std::vector<Color15>, STARTS> chosen;
        std::array<std::uint64_t, STARTS> errors{}, distances{};
        runner.run([&](unsigned p) {
            for (unsigned t = p; t < STARTS; t += runner.parts()) {
                PartRunner alone(1);
                const PointParts one_part(alone, points.size()), coarse_one_part(alone, refined_coarse.size());
                PositionSet own_taken;
                const std::vector<Color15> from =
                    t == 0 ? start : behind_pins(pinned, spread_seeds(points, wanted - fixed, t - 1));
                chosen[t] = refine(points, from, wanted, one_part, *cells, refined_coarse, coarse_one_part, own_taken, fixed);
                errors[t] = total_error(points, chosen[t], one_part);
                if (by_structure) distances[t] = total_distance(points, chosen[t], one_part);
            }
        });
        const std::size_t best = by_structure
                                     ? structure_choice(errors, distances)
                                     : static_cast<std::size_t>(std::min_element(errors.begin(), errors.end()) - errors.begin());
        entries = std::move(chosen[best]);
    }
    entries = truer_hues<Point>(points, std::move(entries), fixed);
    std::sort(entries.begin() + static_cast<std::ptrdiff_t>(fixed), entries.end());
    return entries;
}

}  // namespace paltex
