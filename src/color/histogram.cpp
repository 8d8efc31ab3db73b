// The histogram's counting: integer sums of the bits below each bin's precision, so that the
// bins come out the same whatever the pieces and addresses the pixels arrive in.
#include "color/histogram.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "color/map_pixels.hpp"

namespace paltex {

namespace {

constexpr int BIN_SIDE = 1 << HISTOGRAM_BITS;

}  // namespace

Histogram::Histogram() : cells_(HISTOGRAM_BINS) {}

void Histogram::add_pixels(const std::uint8_t* words, std::size_t count) {
    constexpr std::uint32_t low_mask = (1u << HISTOGRAM_LOW_BITS) - 1;
    constexpr std::uint32_t high_mask = 0xFFu & ~low_mask;
    std::uint64_t transparent_here = 0;
    for (std::size_t i = 0; i < count; ++i) {
        Pixel32 p;
        std::memcpy(&p, words + 4 * i, 4);
        if (is_transparent(p)) {
            ++transparent_here;
            continue;
        }
        const std::uint32_t red = (p >> 16) & 0xFF, green = (p >> 8) & 0xFF, blue = p & 0xFF;
        const std::uint32_t bin = (red & high_mask) << (2 * HISTOGRAM_BITS - HISTOGRAM_LOW_BITS) |
                                  (green & high_mask) << (HISTOGRAM_BITS - HISTOGRAM_LOW_BITS) |
                                  (blue >> HISTOGRAM_LOW_BITS);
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

void Histogram::add_cells(const Histogram& other, std::size_t first, std::size_t end) {
    for (std::size_t bin = first; bin < end; ++bin) {
        const Cell& from = other.cells_[bin];
        if (from.count == 0) continue;
        Cell& cell = cells_[bin];
        cell.count += from.count;
        cell.low_red += from.low_red;
        cell.low_green += from.low_green;
        cell.low_blue += from.low_blue;
    }
}

void Histogram::add_rows(const PixelRows& rows, PartRunner& runner) {
    const auto parts = static_cast<unsigned>(std::min<std::size_t>(runner.parts(), std::max(rows.height, 1u)));
    // Each part's histogram is made on its own thread, which meets its pages first.
    std::vector<std::optional<Histogram>> own(parts);
    runner.run([&](unsigned p) {
        if (p >= parts) return;
        Histogram& into = p == 0 ? *this : own[p].emplace();
        for (auto y = static_cast<std::uint32_t>(part_start(rows.height, parts, p));
             y < part_start(rows.height, parts, p + 1); ++y) {
            into.add_pixels(rows.row(y), rows.width);
        }
    });
    if (parts == 1) return;
    std::vector<std::size_t> used(parts, 0);
    runner.run([&](unsigned p) {
        if (p >= parts) return;
        const std::size_t first = part_start(HISTOGRAM_BINS, parts, p), end = part_start(HISTOGRAM_BINS, parts, p + 1);
        for (unsigned q = 1; q < parts; ++q) add_cells(*own[q], first, end);
        for (std::size_t bin = first; bin < end; ++bin) used[p] += cells_[bin].count != 0;
    });
    used_ = 0;
    for (unsigned p = 0; p < parts; ++p) {
        used_ += used[p];
        if (p > 0) {
            opaque_ += own[p]->opaque_;
            transparent_ += own[p]->transparent_;
        }
    }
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
            return n * (std::uint64_t{coordinate} << HISTOGRAM_LOW_BITS);
        };
        out.push_back({n, base(bin >> (2 * HISTOGRAM_BITS)) + cell.low_red,
                       base((bin >> HISTOGRAM_BITS) & coordinate_mask) + cell.low_green,
                       base(bin & coordinate_mask) + cell.low_blue});
    }
    return out;
}

}  // namespace paltex
