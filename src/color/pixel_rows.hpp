// A picture's pixels as the passes over them read them: rows of Pixel32 words, top row first,
// either in memory or decoded on demand into a buffer that a pass's part reuses. Every reading
// of rows on demand goes through this header, in the colour layer and above it:
//
//   PixelRows     what the rows are: where they lie, or a function that decodes a run of them.
//   PixelRowBand  a band of rows loaded at a time, for a pass that says which (the image layer's
//                 RowBand over a Picture, and walk_palette_order, read through it).
//   RowReader     rows asked in order, a band loaded whenever a row lies beyond the last one.
//   RowWindow     the rows above and below each row of a walk down them, for the dithering.
//
// A picture on demand (src/image/picture.hpp, RowSource) reaches them as PixelRows through
// pixel_rows_of: src/color does not know pictures.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace paltex {

// `width` x `height` pixels. In memory, row(y) gives row y's `width` words, any alignment;
// on demand, `decode` is set instead and writes the rows [first, end) to `out`, row `first`
// first, 4 * width bytes a row, callable from several threads at once.
struct PixelRows {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::function<const std::uint8_t*(std::uint32_t y)> row;
    std::function<void(std::uint32_t first, std::uint32_t end, std::uint8_t* out)> decode;
    // Set beside `decode` where the rows lie as 3-byte pixels (blue, green, red, all opaque):
    // row y's `width` pixels, the words decode writes being OPAQUE | red << 16 | green << 8 |
    // blue. The plain passes in order (the histogram, the mapping without dithering) read them
    // there instead of widening them into a band first.
    std::function<const std::uint8_t*(std::uint32_t y)> bgr_row;
};

// The pixel bytes a band of rows on demand holds, or one row where a row is longer: a band is
// still in the processor's cache when it is read.
inline constexpr std::size_t ROW_BAND_BYTES = 64 * 1024;

// The word of the 3-byte pixel at `p` (blue, green, red), opaque.
inline std::uint32_t bgr_word(const std::uint8_t* p) {
    return 0xFF000000u | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

// The rows a band of rows `width` words long takes: at least one, at most `most` (when that is
// more than one).
inline std::uint32_t band_rows(std::uint32_t width, std::uint32_t most) {
    return static_cast<std::uint32_t>(std::clamp<std::size_t>(
        ROW_BAND_BYTES / (4 * std::max<std::size_t>(1, width)), 1, std::max<std::size_t>(1, most)));
}

// One part's band of rows: for rows in memory where they lie, for rows on demand decoded into
// a buffer of the band's own, reused from band to band. Rows loaded before the last load() are
// gone. Holds `rows` by reference.
class PixelRowBand {
public:
    // A band of at most `most` rows (band_rows).
    PixelRowBand(const PixelRows& rows, std::uint32_t most) : rows_(rows), rows_in_band_(band_rows(rows.width, most)) {
        // Not zeroed: every row is decoded before it is read.
        if (rows.decode) buffer_.reset(new std::uint8_t[4 * std::max<std::size_t>(1, rows.width) * rows_in_band_]);
    }

    // Rows a band takes.
    std::uint32_t rows() const { return rows_in_band_; }
    // Makes the rows [first, end) readable, end - first at most rows().
    void load(std::uint32_t first, std::uint32_t end) {
        first_ = first;
        loaded_ = end - first;
        if (buffer_) rows_.decode(first, end, buffer_.get());
    }
    // Whether row y is readable without a load().
    bool holds(std::uint32_t y) const { return !buffer_ || (y >= first_ && y - first_ < loaded_); }
    // Row y, of the band last loaded for rows on demand.
    const std::uint8_t* row(std::uint32_t y) const {
        return buffer_ ? buffer_.get() + 4 * std::size_t{rows_.width} * (y - first_) : rows_.row(y);
    }

private:
    const PixelRows& rows_;
    std::uint32_t rows_in_band_;
    std::uint32_t first_ = 0, loaded_ = 0;
    std::unique_ptr<std::uint8_t[]> buffer_;  // empty for rows in memory
};

// One part's reading of rows, each row at or after the last one asked for and before `end`:
// for rows in memory where they lie, for rows on demand a band at a time (PixelRowBand).
class RowReader {
public:
    RowReader(const PixelRows& rows, std::uint32_t end) : band_(rows, end), end_(end) {}

    const std::uint8_t* row(std::uint32_t y) {
        if (!band_.holds(y)) band_.load(y, y + std::min(band_.rows(), end_ - y));
        return band_.row(y);
    }

private:
    PixelRowBand band_;
    std::uint32_t end_;
};

// The rows around the one mapped, for the activity: null past the picture's edges.
struct Neighbourhood {
    const std::uint8_t* above;
    const std::uint8_t* row;
    const std::uint8_t* below;
};

// The rows around each row of a walk down a picture's rows: for rows in memory where they lie,
// for rows on demand decoded one at a time into a ring of three, row r in slot r % 3, so that
// a dithered pass reads a picture on demand as the other passes do.
class RowWindow {
public:
    explicit RowWindow(const PixelRows& rows) : rows_(rows), row_bytes_(4 * std::size_t{rows.width}) {
        if (rows.decode) ring_.reset(new std::uint8_t[3 * std::max<std::size_t>(row_bytes_, 1)]);
    }

    // Rows y - 1, y and y + 1, those outside the picture null. Each y one more than the last
    // asked decodes one row.
    Neighbourhood around(std::uint32_t y) {
        return {y > 0 ? row(y - 1) : nullptr, row(y), y + 1 < rows_.height ? row(y + 1) : nullptr};
    }

private:
    const std::uint8_t* row(std::uint32_t r) {
        if (!ring_) return rows_.row(r);
        const std::size_t slot = r % 3;
        std::uint8_t* at = ring_.get() + slot * row_bytes_;
        if (held_[slot] != r) {
            rows_.decode(r, r + 1, at);
            held_[slot] = r;
        }
        return at;
    }

    const PixelRows& rows_;
    std::size_t row_bytes_;
    std::unique_ptr<std::uint8_t[]> ring_;  // empty for rows in memory
    std::array<std::uint32_t, 3> held_ = {UINT32_MAX, UINT32_MAX, UINT32_MAX};
};

}  // namespace paltex
