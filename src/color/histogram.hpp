// The first stage of the colour reduction: a picture's opaque pixels counted per bin of
// HISTOGRAM_BITS a channel, with the sums of their 8-bit channels, so that each bin has its
// mean colour exactly. Transparent pixels are only counted.
//
// Exact integer counts: the bins, and so everything chosen from them, do not depend on how the
// pixels were handed in (in which pieces, at which addresses) or on anything but the pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "color/color.hpp"
#include "memory/large_buffer.hpp"
#include "threads/parts.hpp"

namespace paltex {

struct PixelRows;

// Bits a channel of a histogram bin: finer than 5 so errors against the 8-bit originals are
// measured well, coarse enough that the bins stay in cache.
inline constexpr int HISTOGRAM_BITS = 6;
inline constexpr std::size_t HISTOGRAM_BINS = std::size_t{1} << (3 * HISTOGRAM_BITS);
// Bits a histogram bin drops from an 8-bit channel.
inline constexpr int HISTOGRAM_LOW_BITS = 8 - HISTOGRAM_BITS;

// Bin numbers: red in the high HISTOGRAM_BITS, then green, then blue.
class Histogram {
public:
    // The memory a histogram holds, its cells, for as long as it lives.
    static std::size_t cells_bytes();
    // The memory add_rows holds beside the cells while it counts rows of `width` x `height`
    // pixels in `parts` parts: each part's narrow cells and the log of those it emptied.
    static std::size_t counting_bytes(std::uint32_t width, std::uint32_t height, unsigned parts);

    Histogram();

    // Adds `count` Pixel32 words stored little-endian at `words` (any alignment).
    void add_pixels(const std::uint8_t* words, std::size_t count);
    // Adds every row of `rows` in the runner's parts (at most one a row): each part counts its
    // rows into narrow cells of its own (PartCount), and those are then added into this
    // histogram's a run of bins a part. The same bins for any part count; throws
    // std::bad_alloc.
    void add_rows(const PixelRows& rows, PartRunner& runner);

    std::uint64_t opaque_count() const { return opaque_; }
    std::uint64_t transparent_count() const { return transparent_; }

    // One non-empty bin: its pixel count and the sums of their channels.
    struct Bin {
        std::uint64_t count;
        std::uint64_t red, green, blue;
    };
    // The non-empty bins in order of bin number.
    std::vector<Bin> bins() const;
    // Calls visit(bin) for each of them, in that order; for those of bin numbers [first, end).
    template <typename Visit>
    void for_each_bin(const Visit& visit) const {
        for_each_bin(0, HISTOGRAM_BINS, visit);
    }
    template <typename Visit>
    void for_each_bin(std::size_t first, std::size_t end, const Visit& visit) const;
    // The non-empty bins of bin numbers [first, end).
    std::size_t bin_count(std::size_t first, std::size_t end) const;

private:
    // Per bin: the count, then per channel the sum of the bits below the bin's precision,
    // which cannot overflow for any picture of up to 2^30 pixels.
    struct Cell {
        std::uint32_t count;
        std::uint32_t low_red, low_green, low_blue;
    };
    class PartCount;

    void count_wide(std::uint32_t bin, std::uint32_t red, std::uint32_t green, std::uint32_t blue);

    LargeVector<Cell> cells_;
    std::uint64_t opaque_ = 0;
    std::uint64_t transparent_ = 0;
    std::size_t used_ = 0;  // bins not empty
};

template <typename Visit>
void Histogram::for_each_bin(std::size_t first, std::size_t end, const Visit& visit) const {
    constexpr std::uint32_t coordinate_mask = (1u << HISTOGRAM_BITS) - 1;
    for (auto bin = static_cast<std::uint32_t>(first); bin < end; ++bin) {
        const Cell& cell = cells_[bin];
        if (cell.count == 0) continue;
        const std::uint64_t n = cell.count;
        const auto base = [n](std::uint32_t coordinate) {
            return n * (std::uint64_t{coordinate} << HISTOGRAM_LOW_BITS);
        };
        visit(Bin{n, base(bin >> (2 * HISTOGRAM_BITS)) + cell.low_red,
                  base((bin >> HISTOGRAM_BITS) & coordinate_mask) + cell.low_green,
                  base(bin & coordinate_mask) + cell.low_blue});
    }
}

}  // namespace paltex
