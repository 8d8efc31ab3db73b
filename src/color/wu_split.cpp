// Wu's split: the moments of the points summed over boxes of the cube from cumulative tables,
// and the boxes cut until there are enough or none can be cut.
#include "color/wu_split.hpp"

#include <algorithm>
#include <array>

namespace paltex::choice {

namespace {

// Wu's split works on a cube of this many bits a channel: the refinement then moves every entry
// to where its colours are.
constexpr int WU_BITS = 5;
constexpr int WU_SIDE = 1 << WU_BITS;

// Moments summed over (r0, r1] x (g0, g1] x (b0, b1] from cumulative tables.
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

}  // namespace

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

std::size_t wu_split_bytes() { return WuCube::bytes(); }

}  // namespace paltex::choice
