// The polish by single steps: each point's two nearest entries, the lists of the points near
// each entry, and the exact change of a step over the points it can change.
#include "color/polish.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>

#include "color/block_search.hpp"
#include "color/entry_distances.hpp"
#include "color/nearest_grid.hpp"

namespace paltex::choice {

// Each point keeps its two nearest entries. A step is first judged on the points that had the
// entry among their two nearest at the start of the sweep, then, when that promises a gain,
// taken only if the exact change over all points is one. Only the points that have the entry
// among their two nearest, or would have it there after the step, change at all: they are
// found by their cells (PointCells), each with a bound of its points' second distances.
class StepPolish::Steps {
public:
    // The first `fixed` entries are never stepped.
    Steps(std::vector<Color15> entries, const PointParts& parts, const PointCells& cells, std::size_t fixed)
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

StepPolish::StepPolish(std::vector<Color15> entries, const PointParts& parts, const PointCells& cells, std::size_t fixed)
    : steps_(std::make_unique<Steps>(std::move(entries), parts, cells, fixed)) {}

StepPolish::~StepPolish() = default;

void StepPolish::start(std::vector<Color15> entries) { steps_->start(std::move(entries)); }

bool StepPolish::run(int sweeps) { return steps_->run(sweeps); }

const std::vector<Color15>& StepPolish::entries() const { return steps_->entries(); }

std::size_t StepPolish::bytes_per_point() { return Steps::BYTES_PER_POINT; }

}  // namespace paltex::choice
