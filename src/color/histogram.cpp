// The histogram's counting: integer sums of the bits below each bin's precision, so that the
// bins come out the same whatever the pieces and addresses the pixels arrive in.
#include "color/histogram.hpp"

#include <cstring>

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
