// Weighted Lloyd rounds: each round assigns every point its nearest entry and moves each entry
// to the placed mean of what it serves, reseeding where that leaves a slot without a colour.
#include "color/refinement.hpp"

#include <algorithm>
#include <array>
#include <numeric>

#include "color/choose_colors.hpp"

namespace paltex::choice {

Color15 snapped(const Rgb& position) {
    return make_color15(snap_channel(position[0]), snap_channel(position[1]), snap_channel(position[2]));
}

namespace {

Rgb place(const std::array<double, 3>& mean, Placement placement) {
    if (placement == Placement::shown) return shown_rgb(snap_mean(mean));
    const auto level = [](double v) { return std::clamp(static_cast<int>(v + 0.5), 0, CHANNEL_MAX); };
    return {level(mean[0]), level(mean[1]), level(mean[2])};
}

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

// Weighted Lloyd rounds. Each round takes every point to its nearest entry and each entry to
// the placed mean of what it serves; entries serving nothing or landing on an earlier entry are
// reseeded (reseed_positions), and so are the entries still missing.
class Refinement {
public:
    Refinement(std::span<const Point> points, std::vector<Rgb> entries, std::size_t wanted, Placement placement,
               const PointParts& parts, PositionSet& taken, std::size_t fixed)
        : points_(points), entries_(std::move(entries)), wanted_(wanted), placement_(placement),
          nearest_(points, wanted, parts), taken_(taken), fixed_(fixed) {}

    std::vector<Rgb> run(int rounds) {
        for (int round = 0; round < rounds; ++round) {
            const std::vector<Cluster>& clusters = nearest_.assign(entries_);
            if (!update(clusters)) break;
        }
        return entries_;
    }

private:
    // The next entries, slot by slot, from what each serves; false when nothing changed.
    bool update(const std::vector<Cluster>& clusters) {
        taken_.clear();
        std::vector<Rgb> next(entries_.size());
        std::vector<std::size_t> empty;
        for (std::size_t j = 0; j < fixed_; ++j) {
            taken_.insert(entries_[j]);
            next[j] = entries_[j];
        }
        for (std::size_t j = fixed_; j < entries_.size(); ++j) {
            const Cluster& cluster = clusters[j];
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
        const std::span<const double> errors = empty.empty() ? std::span<const double>{} : nearest_.errors(entries_);
        const std::vector<Rgb> reseeds = reseed_positions(points_, errors, empty.size(), taken_, placement_);
        for (std::size_t k = 0; k < reseeds.size(); ++k) next[empty[k]] = reseeds[k];
        if (reseeds.size() < empty.size()) {
            // No colour left for the rest: drop them; the slots move, so the bounds go.
            std::vector<bool> drop(next.size(), false);
            for (std::size_t k = reseeds.size(); k < empty.size(); ++k) drop[empty[k]] = true;
            std::vector<Rgb> kept;
            for (std::size_t j = 0; j < next.size(); ++j)
                if (!drop[j]) kept.push_back(next[j]);
            next = std::move(kept);
            nearest_.forget();
        }
        if (next == entries_) return false;
        nearest_.changed(entries_, next);
        entries_ = std::move(next);
        return true;
    }

    std::span<const Point> points_;
    std::vector<Rgb> entries_;
    std::size_t wanted_;
    Placement placement_;
    NearestAssignment nearest_;
    PositionSet& taken_;
    std::size_t fixed_;  // the entries in front that never move
};

}  // namespace

std::vector<Rgb> refine_rounds(std::span<const Point> points, std::vector<Rgb> entries, std::size_t wanted,
                               Placement placement, const PointParts& parts, PositionSet& taken, std::size_t fixed,
                               int rounds) {
    return Refinement(points, std::move(entries), wanted, placement, parts, taken, fixed).run(rounds);
}

}  // namespace paltex::choice
