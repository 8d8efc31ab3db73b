// The histogram's counting: integer sums of the bits below each bin's precision, so that the
// bins come out the same whatever the pieces and addresses the pixels arrive in.
#include "color/histogram.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "color/pixel_rows.hpp"
#include "memory/large_buffer.hpp"

namespace paltex {

namespace {

constexpr std::uint32_t LOW_MASK = (1u << HISTOGRAM_LOW_BITS) - 1;

// Calls count(bin, red, green, blue) with the bin and the low bits of each opaque one of the
// `n` words at `words`; gives the number of transparent ones.
template <typename Count>
void count_channels(std::uint32_t red, std::uint32_t green, std::uint32_t blue, const Count& count) {
    constexpr std::uint32_t high_mask = 0xFFu & ~LOW_MASK;
    const std::uint32_t bin = (red & high_mask) << (2 * HISTOGRAM_BITS - HISTOGRAM_LOW_BITS) |
                              (green & high_mask) << (HISTOGRAM_BITS - HISTOGRAM_LOW_BITS) |
                              (blue >> HISTOGRAM_LOW_BITS);
    count(bin, red & LOW_MASK, green & LOW_MASK, blue & LOW_MASK);
}

template <typename Count>
std::uint64_t count_words(const std::uint8_t* words, std::size_t n, const Count& count) {
    std::uint64_t transparent = 0;
    for (std::size_t i = 0; i < n; ++i) {
        Pixel32 p;
        std::memcpy(&p, words + 4 * i, 4);
        if (is_transparent(p)) {
            ++transparent;
            continue;
        }
        count_channels((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF, count);
    }
    return transparent;
}

// The same for the `n` opaque 3-byte pixels (blue, green, red) at `pixels`, read where they
// lie: the bins their words would go to.
template <typename Count>
void count_bgr(const std::uint8_t* pixels, std::size_t n, const Count& count) {
    for (std::size_t i = 0; i < n; ++i, pixels += 3) count_channels(pixels[2], pixels[1], pixels[0], count);
}

// Calls count_words or count_bgr for each row [first, end) of `rows`, as they are given; gives
// the number of transparent pixels.
template <typename Count>
std::uint64_t count_rows(const PixelRows& rows, std::uint32_t first, std::uint32_t end, const Count& count) {
    std::uint64_t transparent = 0;
    if (rows.bgr_row) {
        for (std::uint32_t y = first; y < end; ++y) count_bgr(rows.bgr_row(y), rows.width, count);
        return 0;
    }
    RowReader reader(rows, end);
    for (std::uint32_t y = first; y < end; ++y) transparent += count_words(reader.row(y), rows.width, count);
    return transparent;
}

}  // namespace

Histogram::Histogram() : cells_(HISTOGRAM_BINS) {}

// Counts a pixel into the wide cells, with the bins in use.
inline void Histogram::count_wide(std::uint32_t bin, std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
    Cell& cell = cells_[bin];
    used_ += cell.count == 0;
    ++cell.count;
    cell.low_red += red;
    cell.low_green += green;
    cell.low_blue += blue;
}

void Histogram::add_pixels(const std::uint8_t* words, std::size_t count) {
    const std::uint64_t transparent_here =
        count_words(words, count, [this](std::uint32_t bin, std::uint32_t red, std::uint32_t green,
                                         std::uint32_t blue) { count_wide(bin, red, green, blue); });
    transparent_ += transparent_here;
    opaque_ += count - transparent_here;
}

// A part's count of its rows. Histograms of 16-byte cells, one a part, would not fit in the
// processors' shared cache together and the parts would wait on memory; a narrow cell is 4
// bytes, the count and the three sums of low bits a byte each (COUNT_BYTE below), emptied
// before a byte can overflow onto the end of a log of the part's emptied cells, which the
// merge adds up. Every part's cells and log lie in one block of memory for all the parts,
// made in large pages: the parts meet a few faults instead of hundreds each, and the block is
// handed back to the system once, where every handing back of memory interrupts every
// processor the threads ran on.
class Histogram::PartCount {
public:
    // The room a part of at most `pixels` pixels takes, in 4-byte words.
    static std::size_t words_for(std::size_t pixels) { return HISTOGRAM_BINS + 2 * (pixels / EMPTIED_AT + 1); }

    // A part counting into `words`, of words_for(its pixels) words; zeroes its cells, on the
    // part's own thread, which meets their pages first.
    explicit PartCount(std::uint32_t* words) : narrow_(words), log_(words + HISTOGRAM_BINS) {
        std::memset(narrow_, 0, HISTOGRAM_BINS * sizeof(std::uint32_t));
    }

    // Counts the rows [first, end).
    void add(const PixelRows& rows, std::uint32_t first, std::uint32_t end) {
        const std::uint64_t transparent_here = count_rows(
            rows, first, end, [this](std::uint32_t bin, std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
                std::uint32_t& cell = narrow_[bin];
                cell += 1u | red << 8 | green << 16 | blue << 24;
                if ((cell & COUNT_BYTE) == EMPTIED_AT) [[unlikely]] {
                    log_[2 * logged_] = bin;
                    log_[2 * logged_ + 1] = cell;
                    ++logged_;
                    cell = 0;
                }
            });
        transparent_ += transparent_here;
        opaque_ += std::uint64_t{end - first} * rows.width - transparent_here;
    }

    // Adds the bins [first, end) into `cells`: their narrow cells, then what the log holds of
    // them.
    void add_to(LargeVector<Cell>& cells, std::size_t first, std::size_t end) const {
        for (std::size_t bin = first; bin < end; ++bin) widen(narrow_[bin], cells[bin]);
        for (std::size_t k = 0; k < logged_; ++k) {
            const std::uint32_t bin = log_[2 * k];
            if (bin >= first && bin < end) widen(log_[2 * k + 1], cells[bin]);
        }
    }

    std::uint64_t opaque() const { return opaque_; }
    std::uint64_t transparent() const { return transparent_; }

private:
    static constexpr std::uint32_t COUNT_BYTE = 0xFF;  // the count; then red, green, blue sums
    // The sums of low bits of this many pixels stay below 256.
    static constexpr std::uint32_t EMPTIED_AT = 256 / (1u << HISTOGRAM_LOW_BITS);

    // Adds a narrow cell into a wide one.
    static void widen(std::uint32_t narrow, Cell& cell) {
        cell.count += narrow & COUNT_BYTE;
        cell.low_red += (narrow >> 8) & 0xFF;
        cell.low_green += (narrow >> 16) & 0xFF;
        cell.low_blue += narrow >> 24;
    }

    std::uint32_t* narrow_;
    std::uint32_t* log_;  // bin, then its emptied narrow cell, a pair of words an entry
    std::size_t logged_ = 0;
    std::uint64_t opaque_ = 0, transparent_ = 0;
};

namespace {

// The parts add_rows counts rows in, and the most rows one of them counts.
std::pair<unsigned, std::size_t> counting_parts(std::uint32_t height, unsigned parts_asked) {
    const auto parts = static_cast<unsigned>(std::min<std::size_t>(parts_asked, height));
    std::size_t most_rows = 0;
    for (unsigned p = 0; p < parts; ++p)
        most_rows = std::max(most_rows, part_start(height, parts, p + 1) - part_start(height, parts, p));
    return {parts, most_rows};
}

}  // namespace

std::size_t Histogram::cells_bytes() { return HISTOGRAM_BINS * sizeof(Cell); }

std::size_t Histogram::counting_bytes(std::uint32_t width, std::uint32_t height, unsigned parts_asked) {
    const std::pair<unsigned, std::size_t> counted = counting_parts(height, parts_asked);
    const unsigned parts = counted.first;
    if (parts <= 1) return 0;
    return parts * PartCount::words_for(counted.second * width) * sizeof(std::uint32_t) +
           parts * sizeof(std::optional<PartCount>);
}

void Histogram::add_rows(const PixelRows& rows, PartRunner& runner) {
    const std::pair<unsigned, std::size_t> counted = counting_parts(rows.height, runner.parts());
    const unsigned parts = counted.first;
    const std::size_t most_rows = counted.second;
    if (parts <= 1) {
        const std::uint64_t transparent_here =
            count_rows(rows, 0, rows.height, [this](std::uint32_t bin, std::uint32_t red, std::uint32_t green,
                                                    std::uint32_t blue) { count_wide(bin, red, green, blue); });
        transparent_ += transparent_here;
        opaque_ += std::uint64_t{rows.height} * rows.width - transparent_here;
        return;
    }
    const std::size_t part_words = PartCount::words_for(most_rows * rows.width);
    const LargeBuffer block = allocate_buffer(parts * part_words * sizeof(std::uint32_t));
    auto* const words = reinterpret_cast<std::uint32_t*>(block.get());
    std::vector<std::optional<PartCount>> counts(parts);
    runner.run([&](unsigned p) {
        if (p >= parts) return;
        counts[p].emplace(words + p * part_words).add(rows, static_cast<std::uint32_t>(part_start(rows.height, parts, p)),
                                                      static_cast<std::uint32_t>(part_start(rows.height, parts, p + 1)));
    });
    std::vector<std::size_t> used(parts, 0);
    runner.run([&](unsigned p) {
        if (p >= parts) return;
        const std::size_t first = part_start(HISTOGRAM_BINS, parts, p), end = part_start(HISTOGRAM_BINS, parts, p + 1);
        for (const std::optional<PartCount>& count : counts) count->add_to(cells_, first, end);
        for (std::size_t bin = first; bin < end; ++bin) used[p] += cells_[bin].count != 0;
    });
    used_ = 0;
    for (unsigned p = 0; p < parts; ++p) {
        used_ += used[p];
        opaque_ += counts[p]->opaque();
        transparent_ += counts[p]->transparent();
    }
}

std::size_t Histogram::bin_count(std::size_t first, std::size_t end) const {
    std::size_t count = 0;
    for (std::size_t bin = first; bin < end; ++bin) count += cells_[bin].count != 0;
    return count;
}

std::vector<Histogram::Bin> Histogram::bins() const {
    std::vector<Bin> out;
    out.reserve(used_);
    for_each_bin([&out](const Bin& bin) { out.push_back(bin); });
    return out;
}

}  // namespace paltex
