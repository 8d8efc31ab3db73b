// The nearest-entry grid: for each cell, the entries that can be nearest to a colour in it by
// MatchMetric, in index order, so that a scan of them finds the lower index on a tie.
#include "color/nearest_grid.hpp"

#include <algorithm>
#include <limits>

namespace paltex {

std::vector<Rgb> shown_entries(std::span<const Color15> entries) {
    std::vector<Rgb> shown;
    shown.reserve(entries.size());
    for (Color15 c : entries)
        shown.push_back({shown_channel(red_of(c)), shown_channel(green_of(c)), shown_channel(blue_of(c))});
    return shown;
}

NearestGrid build_grid(std::vector<Rgb> shown, int first, int cell_bits) {
    PartRunner one(1);
    return build_grid(std::move(shown), first, cell_bits, one);
}

NearestGrid build_grid(std::vector<Rgb> shown, int first, int cell_bits, PartRunner& runner) {
    NearestGrid grid{std::move(shown), cell_bits, {}, {}, {}, {}};
    const std::size_t side = std::size_t{1} << cell_bits;
    const int cell_size = 1 << (8 - cell_bits);
    const std::size_t start = static_cast<std::size_t>(first);
    const std::size_t count = grid.shown.size() > start ? grid.shown.size() - start : 0;
    // The least and greatest term of each searched entry's channel c against the interval of
    // cell coordinate i (closed, so that fractional colours up to the next cell's edge are
    // covered), at [(c * side + i) * count + e]: the entries innermost, for the loops below.
    std::vector<int> least(3 * side * count), greatest(3 * side * count);
    for (int c = 0; c < 3; ++c)
        for (std::size_t i = 0; i < side; ++i) {
            const int lo = static_cast<int>(i) * cell_size, hi = lo + cell_size;
            for (std::size_t e = 0; e < count; ++e) {
                const int s = grid.shown[start + e][c];
                least[(c * side + i) * count + e] = least_term<MatchMetric>(s, lo, hi);
                greatest[(c * side + i) * count + e] = greatest_term<MatchMetric>(s, lo, hi);
            }
        }
    const auto channel = [&](const std::vector<int>& table, int c, std::size_t i) {
        return table.data() + (c * side + i) * count;
    };
    const std::size_t cells = std::size_t{1} << (3 * cell_bits);
    grid.cell_start.assign(cells + 1, 0);
    grid.cell_bound.assign(cells, 0);
    // Each part lists the candidates of a run of red slabs, each cell's start counted from its
    // own first; the lists are then put one after the other, in order.
    const auto parts = static_cast<unsigned>(std::min<std::size_t>(runner.parts(), side));
    std::vector<std::vector<std::uint8_t>> listed(parts);
    runner.run([&](unsigned part) {
        if (part >= parts) return;
        std::vector<std::uint8_t>& candidates = listed[part];
        candidates.reserve(cells * 8 / parts);
        std::vector<int> least_rg(count), greatest_rg(count);
        for (std::size_t ri = part_start(side, parts, part); ri < part_start(side, parts, part + 1); ++ri) {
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
                    grid.cell_start[cell] = static_cast<std::uint32_t>(candidates.size());
                    for (std::size_t e = 0; e < count; ++e)
                        if (least_rg[e] + lb[e] <= bound)
                            candidates.push_back(static_cast<std::uint8_t>(start + e));
                }
            }
        }
    });
    const std::size_t slab = side * side;  // cells a red slab
    for (unsigned part = 0; part < parts; ++part) {
        const auto base = static_cast<std::uint32_t>(grid.candidates.size());
        for (std::size_t cell = part_start(side, parts, part) * slab; cell < part_start(side, parts, part + 1) * slab;
             ++cell) {
            grid.cell_start[cell] += base;
        }
        grid.candidates.insert(grid.candidates.end(), listed[part].begin(), listed[part].end());
    }
    grid.cell_start[cells] = static_cast<std::uint32_t>(grid.candidates.size());
    for (int c = 0; c < 3; ++c) {
        grid.candidate_shown[c].reserve(grid.candidates.size());
        for (std::uint8_t e : grid.candidates) grid.candidate_shown[c].push_back(grid.shown[e][c]);
    }
    return grid;
}

}  // namespace paltex
