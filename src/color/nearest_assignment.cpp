// The nearest entry of every point, round after round, with the bounds that spare most of the
// measures once few entries move.
#include "color/nearest_assignment.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "color/block_search.hpp"
#include "color/entry_distances.hpp"
#include "color/nearest_grid.hpp"

namespace paltex::choice {

NearestAssignment::NearestAssignment(std::span<const Point> points, std::size_t wanted, const PointParts& parts)
    : points_(points), wanted_(wanted), parts_(parts), entry_(points.size()), others_(points.size()),
      error_(points.size()), part_clusters_(parts.parts()) {}

const std::vector<Cluster>& NearestAssignment::assign(std::span<const Rgb> entries) {
    entries_ = entries;
    const bool bounded = bounds_valid_;
    // A round after which few entries moved searches only for the few points whose entry may
    // have changed, and a round over few points and entries for all of them, among all
    // entries; a round that searches for many points among many entries repays a grid.
    const bool few = bounded && moved_.size() <= MAX_MOVED_CHECKS;
    const bool measured = !entries_.empty() && (few || points_.size() * entries_.size() <= MEASURED_ROUND_WORK);
    const bool blocks = !entries_.empty() && entries_.size() <= BLOCK_SEARCHED_ENTRIES;
    const NearestGrid grid = measured ? NearestGrid{}
                                      : build_grid(std::vector<Rgb>(entries_.begin(), entries_.end()), 0,
                                                   SEARCH_CELL_BITS, parts_.runner());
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
    return clusters_;
}

// Each point of [first, end) to its nearest entry, summed into `clusters`, a block of
// BLOCK_LANES at a time (the last block's lanes beyond `end` repeat its last point). Where
// a refinement can take more entries than a block search, the distance of the second
// nearest too, for the bounds of the rounds to come; the errors are left to errors().
void NearestAssignment::search_blocks(std::size_t first, std::size_t end,
                                      const std::array<std::vector<std::int32_t>, 3>& channel,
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
void NearestAssignment::measure_errors() {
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
void NearestAssignment::search_all(std::size_t i, const std::array<std::vector<std::int32_t>, 3>& channel,
                                   std::int32_t* out) {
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
bool NearestAssignment::keep(std::size_t i) {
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

std::span<const double> NearestAssignment::errors(std::span<const Rgb> entries) {
    entries_ = entries;
    if (!errors_valid_) measure_errors();
    return error_;
}

void NearestAssignment::changed(std::span<const Rgb> before, std::span<const Rgb> next) {
    moved_.clear();
    drift_ = second_drift_ = 0;
    for (std::size_t j = 0; j < next.size(); ++j) {
        if (j < before.size() && next[j] == before[j]) continue;
        moved_.push_back(j);
        // A new slot has no bounds behind it: it counts as having come from anywhere.
        const double drift = j < before.size() ? std::sqrt(static_cast<double>(fixed_distance(
                                                       {next[j][0] << FIXED_SHIFT, next[j][1] << FIXED_SHIFT,
                                                        next[j][2] << FIXED_SHIFT},
                                                       before[j])))
                                                 : 1e18;
        if (drift > drift_) {
            second_drift_ = drift_;
            drift_ = drift;
            farthest_ = j;
        } else {
            second_drift_ = std::max(second_drift_, drift);
        }
    }
}

}  // namespace paltex::choice
