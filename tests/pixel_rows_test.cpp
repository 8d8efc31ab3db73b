// The reading of rows on demand, in its one family: a picture's rows read through a band
// (RowBand, walk_palette_order), in order (RowReader) and with their neighbours (RowWindow) are
// the rows of the same picture in memory, and no band asks for a row outside the picture.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "color/pixel_rows.hpp"
#include "image/picture.hpp"

namespace paltex {
namespace {

// Rows decoded from words in memory, row y's words differing from every other row's.
class WordRows final : public RowSource {
public:
    WordRows(std::uint32_t width, std::uint32_t height, std::atomic<bool>& outside)
        : width_(width), height_(height), outside_(outside) {
        for (std::uint32_t i = 0; i < width * height; ++i) words_.push_back(0xFF000000u | (i * 2654435761u) >> 8);
    }
    bool decode_rows(std::uint32_t first, std::uint32_t end, std::uint8_t* out) const override {
        if (first >= end || end > height_) outside_ = true;
        for (std::uint32_t y = first; y < std::min(end, height_); ++y)
            std::memcpy(out + 4 * std::size_t{width_} * (y - first), row(y), 4 * std::size_t{width_});
        return false;
    }
    const std::uint8_t* row(std::uint32_t y) const {
        return reinterpret_cast<const std::uint8_t*>(words_.data() + std::size_t{y} * width_);
    }

private:
    std::uint32_t width_, height_;
    std::atomic<bool>& outside_;
    std::vector<Pixel32> words_;
};

bool same_row(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t width) {
    return a != nullptr && b != nullptr && std::memcmp(a, b, 4 * std::size_t{width}) == 0;
}

struct RowsCase {
    const char* name;
    std::uint32_t width, height;
    std::uint32_t first, end;  // the rows walked
};

TEST(RowsOnDemand, EveryWayOfReadingGivesTheRowsInMemory) {
    const RowsCase cases[] = {
        {"many rows a band, the whole picture", 100, 400, 0, 400},      // 163 rows a band
        {"many rows a band, a run inside", 100, 400, 37, 351},
        {"a band's rows dividing the height", 4096, 20, 0, 20},         // 4 rows a band
        {"a band's rows not dividing the height", 5000, 29, 3, 29},     // 3 rows a band
        {"one row a band", 16384, 5, 0, 5},
        {"a row longer than a band", 20000, 4, 1, 3},
        {"one row", 7, 1, 0, 1},
    };
    for (const RowsCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> outside{false};
        auto owned = std::make_unique<WordRows>(c.width, c.height, outside);
        const WordRows& source = *owned;
        const Picture picture = Picture::on_demand(c.width, c.height, std::move(owned));

        // The walk in palette order: the bottom row first, every row once.
        std::vector<std::uint32_t> walked;
        EXPECT_TRUE(walk_palette_order(picture, c.first, c.end, [&](std::uint32_t y, const std::uint8_t* row) {
            EXPECT_TRUE(same_row(row, source.row(y), c.width)) << "row " << y;
            walked.push_back(y);
            return true;
        }));
        std::vector<std::uint32_t> expected;
        for (std::uint32_t q = c.first; q < c.end; ++q) expected.push_back(c.height - 1 - q);
        EXPECT_EQ(walked, expected);
        // A walk that stops answers false, at the row it stopped on.
        const std::uint32_t stop = expected[expected.size() / 2];
        std::uint32_t last = 0;
        EXPECT_FALSE(walk_palette_order(picture, c.first, c.end, [&](std::uint32_t y, const std::uint8_t*) {
            last = y;
            return y != stop;
        }));
        EXPECT_EQ(last, stop);

        // In order, through a reader that ends at the run's end, and with the rows around each.
        const PixelRows rows = pixel_rows_of(picture);
        RowReader reader(rows, c.end);
        RowWindow window(rows);
        for (std::uint32_t y = c.first; y < c.end; ++y) {
            EXPECT_TRUE(same_row(reader.row(y), source.row(y), c.width)) << "row " << y;
            const Neighbourhood around = window.around(y);
            EXPECT_TRUE(same_row(around.row, source.row(y), c.width)) << "row " << y;
            EXPECT_EQ(around.above == nullptr, y == 0) << "row " << y;
            EXPECT_EQ(around.below == nullptr, y + 1 == c.height) << "row " << y;
            if (around.above) {
                EXPECT_TRUE(same_row(around.above, source.row(y - 1), c.width)) << "row " << y;
            }
            if (around.below) {
                EXPECT_TRUE(same_row(around.below, source.row(y + 1), c.width)) << "row " << y;
            }
        }
        // A band's rows: at least one, at most the picture's.
        const RowBand band(picture);
        EXPECT_GE(band.rows(), 1u);
        EXPECT_LE(band.rows(), c.height);
        EXPECT_FALSE(outside) << "a band asked for rows outside the picture";
    }
}

}  // namespace
}  // namespace paltex
