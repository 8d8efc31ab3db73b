// A picture's pixels as the colour stages read them: rows of Pixel32 words, top row first,
// either in memory or decoded on demand into a band of rows that a pass's part reuses.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace paltex {

// `width` x `height` pixels. In memory, row(y) gives row y's `width` words, any alignment;
// on demand, `decode` is set instead and writes the rows [first, end) to `out`, row `first`
// first, 4 * width bytes a row, callable from several threads at once. A pass that reads rows
// in order reads either kind through RowReader; the dithered mappings, which need the rows
// around a pixel, keep the three they read (map_pixels.cpp).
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

// The word of the 3-byte pixel at `p` (blue, green, red), opaque.
inline std::uint32_t bgr_word(const std::uint8_t* p) {
    return 0xFF000000u | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

// One part's reading of rows, each row at or after the last one asked for and before `end`:
// for rows in memory where they lie, for rows on demand decoded a band at a time into a
// buffer of the reader's own (about BAND_BYTES), so that a band is still in the processor's
// cache when it is read.
class RowReader {
public:
    static constexpr std::size_t BAND_BYTES = 64 * 1024;

    RowReader(const PixelRows& rows, std::uint32_t end) : rows_(rows), end_(end) {
        if (!rows.decode) return;
        const std::size_t row_bytes = 4 * std::max<std::size_t>(1, rows.width);
        band_rows_ = static_cast<std::uint32_t>(std::max<std::size_t>(1, std::min<std::size_t>(BAND_BYTES / row_bytes, end)));
        buffer_.reset(new std::uint8_t[row_bytes * band_rows_]);  // not zeroed: every row is decoded before it is read
    }

    const std::uint8_t* row(std::uint32_t y) {
        if (!buffer_) return rows_.row(y);
        if (y < first_ || y >= first_ + loaded_) {
            first_ = y;
            loaded_ = std::min(band_rows_, end_ - y);
            rows_.decode(first_, first_ + loaded_, buffer_.get());
        }
        return buffer_.get() + 4 * std::size_t{rows_.width} * (y - first_);
    }

private:
    const PixelRows& rows_;
    std::uint32_t end_;
    std::uint32_t band_rows_ = 0;
    std::uint32_t first_ = 0, loaded_ = 0;
    std::unique_ptr<std::uint8_t[]> buffer_;  // empty for rows in memory
};

}  // namespace paltex
