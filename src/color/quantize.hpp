// Colour reduction in 15-bit space: a histogram of a picture's opaque pixels, the choice of at
// most N Color15 entries for it, the nearest-entry matcher, and the mapping of rows of pixels
// to indices with or without dithering.
//
// Every error here is the squared distance, in 8-bit RGB, between an original pixel and the
// colour the hardware shows for its entry (shown_channel of each 5-bit channel), summed over the
// three channels. Nothing depends on time, addresses or threads: the same input gives the same
// output.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "color/color.hpp"
#include "color/palette.hpp"

namespace paltex {


// The 5-bit value whose shown value is nearest `value` (an 8-bit level, fractional allowed;
// the lower one on a tie).
int snap_channel(double value);

// The fewest colours chosen; the most is MAX_COLORS.
inline constexpr int MIN_COLORS = 2;

// Bits a channel of a histogram bin: finer than 5 so errors against the 8-bit originals are
// measured well, coarse enough that the bins stay in cache.
inline constexpr int HISTOGRAM_BITS = 6;
inline constexpr std::size_t HISTOGRAM_BINS = std::size_t{1} << (3 * HISTOGRAM_BITS);

// The opaque pixels of a picture, counted per bin of HISTOGRAM_BITS a channel, with the sum of
// their 8-bit values so that each bin has its mean colour. Transparent pixels are only counted.
class Histogram {
public:
    Histogram();

    // Adds `count` Pixel32 words stored little-endian at `words` (any alignment).
    void add_pixels(const std::uint8_t* words, std::size_t count);

    std::uint64_t opaque_count() const { return opaque_; }
    std::uint64_t transparent_count() const { return transparent_; }

    // One non-empty bin: its pixel count and the sums of their channels.
    struct Bin {
        std::uint64_t count;
        std::uint64_t red, green, blue;
    };
    // The non-empty bins in order of bin number.
    std::vector<Bin> bins() const;

private:
    // Per bin: the count, then per channel the sum of the bits below the bin's precision,
    // which cannot overflow for any picture of up to 2^30 pixels.
    struct Cell {
        std::uint32_t count;
        std::uint32_t low_red, low_green, low_blue;
    };
    std::vector<Cell> cells_;
    std::uint64_t opaque_ = 0;
    std::uint64_t transparent_ = 0;
    std::size_t used_ = 0;  // bins not empty
};

// At most `max_colors` distinct opaque entries chosen for the histogram's pixels, sorted by
// value; with transparent pixels in the histogram the transparent entry counts as one of the
// `max_colors`, so at most max_colors - 1 are returned (the caller puts the transparent entry
// in front). A picture of shown colours, no more of them than that, gets exactly them; a
// picture whose pixels snap to at least that many colours gets that many. `max_colors` is
// clamped to MIN_COLORS..MAX_COLORS.
std::vector<Color15> choose_colors(const Histogram& histogram, int max_colors);

// Total error of the histogram's bin means against their nearest entry, each bin weighted by
// its count; what choose_colors minimises.
double histogram_error(const Histogram& histogram, std::span<const Color15> entries);

// Nearest palette entry to an 8-bit RGB colour by the squared error of the shown colour, the
// lower index on a tie. Entries below `first_searchable` (a transparent entry 0, say) are never
// answered. Each query scans a short list of candidates kept for its cell of the colour cube.
class Matcher {
public:
    // Bit 15 of an entry is ignored. With no entry at or above `first_searchable` every colour
    // gets index 0.
    explicit Matcher(std::span<const Color15> palette, int first_searchable = 0);

    // The palette index nearest to (red, green, blue), each 0..255.
    std::uint8_t nearest(int red, int green, int blue) const;

    // The mean distance between a searchable colour and the nearest other one (repeated
    // entries counted once): the spacing of the palette, over which ordered dithering spreads
    // its thresholds.
    double spacing() const { return spacing_; }

    // The search structure, which map_pixels and the colour choice read too: the colour cube
    // cut into cells of equal size, each listing in index order the entries that can be
    // nearest to some colour in it.
    struct Grid {
        std::vector<std::array<int, 3>> shown;  // per palette entry
        int cell_bits = 0;
        std::vector<std::uint32_t> cell_start;  // candidates of cell c: [cell_start[c], [c + 1])
        std::vector<std::uint8_t> candidates;
        std::array<std::vector<std::int32_t>, 3> candidate_shown;  // per candidate, per channel
        // Per cell: every colour in it has an entry within this squared distance, and every
        // entry not listed is further than this from all of it.
        std::vector<int> cell_bound;
    };

    const Grid& grid() const { return grid_; }

private:
    Grid grid_;
    double spacing_ = 0;
};

// A picture as rows of Pixel32 words, top row first: row(y) gives `width` words, any alignment.
struct PixelRows {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::function<const std::uint8_t*(std::uint32_t y)> row;
};

// Rows stored `stride` bytes apart from `top_row` (negative when stored bottom row first).
PixelRows pixel_rows(std::uint32_t width, std::uint32_t height, const std::uint8_t* top_row,
                     std::ptrdiff_t stride);

enum class Dither {
    none,       // each pixel its nearest entry
    diffusion,  // Floyd-Steinberg error diffusion, serpentine
    ordered,    // 8x8 Bayer thresholds: each index depends only on x, y and the pixel's colour
};

// Writes one index byte per pixel to `indices` (width * height bytes, top row first): the
// matcher's entry for each opaque pixel, `transparent_index` for each transparent one.
// Transparent pixels neither spread nor receive diffused error.
void map_pixels(const PixelRows& rows, const Matcher& matcher, Dither dither,
                std::uint8_t transparent_index, std::uint8_t* indices);

}  // namespace paltex
