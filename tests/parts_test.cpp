// The pixel pass split into parts gives the bytes of the pass in one part, for pictures and
// palettes of every kind; and every byte of a texture is written, not left as found.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <tuple>
#include <cstring>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "color/palette_lookup.hpp"
#include "convert/build_palette.hpp"
#include "convert/forced_palette.hpp"
#include "convert/reduce.hpp"
#include "convert/write_texture.hpp"
#include "error.hpp"
#include "image/tga.hpp"
#include "support/linear_palette.hpp"
#include "support/tga_builder.hpp"
#include "texture/texture_file.hpp"
#include "threads/parts.hpp"

namespace paltex {
namespace {

using Bytes = std::vector<std::uint8_t>;

// 64 parts run several to a thread; one part over a picture whose transparency is left open
// takes the path of the parts.
const unsigned PART_COUNTS[] = {1, 2, 3, 7, 64};

const std::string TOO_MANY =
    "Warning More than 256 colors ... stop\nNumber of colors : 257\n"
    "Texture can not be paletized. Please reduce color number and retry\n";

struct Random {
    std::mt19937 engine;
    explicit Random(unsigned seed) : engine(seed) {}
    std::uint32_t operator()() { return static_cast<std::uint32_t>(engine()); }
    std::uint32_t below(std::uint32_t n) { return (*this)() % n; }
};

// What a conversion gave: the texture and its palette, or the message it was refused with.
struct Outcome {
    Bytes file;
    std::optional<Palette> palette;
    std::string refusal;
    bool operator==(const Outcome&) const = default;
};

Outcome built(const Picture& picture, unsigned parts) {
    const std::optional<BuiltTexture> texture = write_texture_with_built_palette(picture, parts);
    if (!texture) return {{}, std::nullopt, TOO_MANY};
    return {texture->file.to_vector(), texture->palette, ""};
}

// The same pixels with their transparency known from the start, as a decoded picture has it,
// where a classic TGA leaves it for the pass to find: the pass in one part over this copy is
// the reference.
Picture known_copy(const Picture& picture) {
    Picture copy = Picture::owned(picture.width(), picture.height());
    const std::size_t row_bytes = 4 * std::size_t{picture.width()};
    for (std::uint32_t y = 0; y < picture.height(); ++y) {
        std::memcpy(copy.owned_pixels() + y * row_bytes, picture.row(y), row_bytes);
    }
    (void)copy.has_transparency();  // found now, and kept
    return copy;
}

// A random picture whose colours come in bands of rows: each band draws from its own slice
// of a pool, so that later parts meet colours the earlier ones have not, in their own order.
// Pool sizes around 4, 16 and 256 colours give every layout, and beyond 256 the refusal.
struct RandomPicture {
    std::uint16_t w = 0, h = 0;
    std::vector<Pixel32> stored;
    Bytes tga;
};

RandomPicture random_picture(Random& random) {
    RandomPicture r;
    r.w = static_cast<std::uint16_t>(1 + random.below(70));
    r.h = static_cast<std::uint16_t>(1 + random.below(60));
    const std::uint32_t sizes[] = {3, 4, 5, 15, 16, 17, 200, 255, 256, 257, 300, 2000};
    const std::uint32_t colors = sizes[random.below(std::size(sizes))];
    std::vector<Pixel32> pool;
    for (std::uint32_t i = 0; i < colors; ++i) {
        // Distinct colour words (5 bits red, 5 green, a bit of blue), some transparent.
        const auto c = static_cast<int>(i);
        pool.push_back(random.below(40) == 0 ? (random() & 0x7FFFFFFF)
                                             : test::opaque(c & 31, (c >> 5) & 31, (c >> 10) & 31));
    }
    const std::uint32_t bands = 1 + random.below(6);
    for (std::uint32_t y = 0; y < r.h; ++y) {
        const std::uint32_t band = y * bands / r.h;
        const std::uint32_t from = colors * band / bands, to = colors * (band + 1) / bands;
        for (std::uint32_t x = 0; x < r.w; ++x) {
            const bool anywhere = random.below(8) == 0;
            const std::uint32_t k = anywhere ? random.below(colors) : from + random.below(std::max(1u, to - from));
            r.stored.push_back(!r.stored.empty() && random.below(4) == 0 ? r.stored.back() : pool[k]);
        }
    }
    test::TgaOptions options;
    if (random.below(3) == 0) options.descriptor = 0x20;  // top-left origin: rows the other way
    r.tga = test::make_tga(r.w, r.h, r.stored, options);
    return r;
}

TEST(PartsProperty, BuiltTextureIsTheSameInAnyNumberOfParts) {
    Random random(4242);
    int refused = 0, accepted = 0;
    for (int trial = 0; trial < 200; ++trial) {
        const RandomPicture r = random_picture(random);
        const Picture picture = read_tga(r.tga);
        ASSERT_FALSE(picture.known_transparency());
        const Outcome one = built(known_copy(picture), 1);
        (one.refusal.empty() ? accepted : refused) += 1;
        if (!one.refusal.empty()) {
            ASSERT_EQ(one.refusal, TOO_MANY) << "trial " << trial;
        }
        for (const unsigned parts : PART_COUNTS) {
            ASSERT_EQ(built(picture, parts), one) << "trial " << trial << ", " << parts << " parts, "
                                                  << r.w << " x " << r.h;
            // The palette alone, without indices.
            if (one.palette && parts == 3) {
                ASSERT_EQ(*build_palette(picture, nullptr, parts), *one.palette) << "trial " << trial;
            }
        }
    }
    // The pictures drawn cover both outcomes.
    EXPECT_GT(refused, 8);
    EXPECT_GT(accepted, 60);
}

// 32 pixels wide, rows in bands of ten with colours of their own: each band fits a palette,
// the picture as a whole may not.
Picture banded(Bytes& tga, const std::vector<int>& band_colors, bool transparent_corner) {
    std::vector<Pixel32> stored;
    int base = 0;
    for (std::size_t band = 0; band < band_colors.size(); ++band) {
        for (int i = 0; i < 10 * 32; ++i) {
            const int c = base + i % band_colors[band];
            stored.push_back(test::opaque(c & 31, (c >> 5) & 31, 7));
        }
        base += band_colors[band];
    }
    if (transparent_corner) stored[0] = test::CLEAR;
    tga = test::make_tga(32, static_cast<std::uint16_t>(10 * band_colors.size()), stored);
    return read_tga(tga);
}

TEST(PartsProperty, ColoursBeyond256AreRefusedAsInOnePartWhereverTheyAre) {
    struct Case {
        std::vector<int> bands;
        bool transparent;
        int count;  // 0: refused
    };
    const Case cases[] = {
        {{100, 100, 100}, false, 0},  // each third fits, the whole does not
        {{86, 85, 85}, false, 256},   // exactly 256
        {{86, 85, 85}, true, 0},      // with the transparent entry, 257
        {{85, 85, 85}, true, 256},
        {{1, 1, 160}, false, 162},    // one part has it all
        {{1, 1, 160}, true, 163},
    };
    for (const Case& c : cases) {
        Bytes tga;
        const Picture open = banded(tga, c.bands, c.transparent);
        const Picture known = known_copy(open);
        for (const Picture* picture : {&open, &known}) {
            for (const unsigned parts : {1u, 2u, 3u, 7u}) {
                const Outcome outcome = built(*picture, parts);
                const bool is_open = picture == &open;
                if (c.count == 0) {
                    EXPECT_EQ(outcome.refusal, TOO_MANY) << c.bands[0] << ", " << parts << " parts, " << is_open;
                } else {
                    ASSERT_TRUE(outcome.palette) << outcome.refusal;
                    EXPECT_EQ(outcome.palette->count, c.count) << c.bands[0] << ", " << parts << " parts, " << is_open;
                    EXPECT_EQ(outcome.file[1], c.transparent ? 1 : 0) << c.bands[0] << ", " << parts << " parts";
                }
            }
        }
    }
    // A part that alone holds more than 256 colours: the bottom rows of a 300-colour picture.
    Bytes tga;
    const Picture picture = banded(tga, {1, 1, 300}, false);
    for (const unsigned parts : {1u, 2u, 3u, 7u}) EXPECT_EQ(built(picture, parts).refusal, TOO_MANY) << parts;
}

// Random palettes as a texture file may hold them: repeated entries, entries with bit 15,
// black, a transparent slot, any count.
Palette random_palette(Random& random) {
    Palette palette;
    palette.count = static_cast<int>(random.below(257));
    const std::uint32_t distinct = 1 + random.below(300);
    std::vector<Color15> pool;
    for (std::uint32_t i = 0; i < distinct; ++i) pool.push_back(static_cast<Color15>(random() & 0x7FFF));
    for (int j = 0; j < palette.count; ++j) {
        Color15 c = pool[random.below(static_cast<std::uint32_t>(pool.size()))];
        if (random.below(50) == 0) c |= 0x8000;
        if (random.below(40) == 0) c = 0;
        palette.entries[j] = c;
    }
    palette.transparent_slot = random.below(2) == 1;
    return palette;
}

TEST(PartsProperty, ForcedTextureIsTheSameInAnyNumberOfParts) {
    Random random(9001);
    for (int trial = 0; trial < 150; ++trial) {
        const Palette palette = random_palette(random);
        const auto w = static_cast<std::uint16_t>(1 + random.below(70));
        const auto h = static_cast<std::uint16_t>(1 + random.below(40));
        std::vector<Pixel32> stored;
        for (int i = 0; i < w * h; ++i) stored.push_back(random.below(5) == 0 ? random() & 0x7FFFFFFF : random() | 0x80000000u);
        const Bytes tga = test::make_tga(w, h, stored);
        const Picture picture = read_tga(tga);
        PaletteLookup one_lookup(palette);
        const Bytes one = write_texture(known_copy(picture), one_lookup, 1).to_vector();
        for (const unsigned parts : PART_COUNTS) {
            PaletteLookup lookup(palette);
            ASSERT_EQ(write_texture(picture, lookup, parts).to_vector(), one)
                << "trial " << trial << ", " << parts << " parts, " << palette.count << " entries";
        }
        // And those bytes are the linear search's; the flag is set where transparent pixels
        // went to the slot.
        const TextureView view = read_texture(one, "t");
        const bool transparent = std::any_of(stored.begin(), stored.end(), [](Pixel32 p) { return is_transparent(p); });
        ASSERT_EQ(view.header.transparency, palette.transparent_slot && transparent ? 1 : 0) << "trial " << trial;
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                ASSERT_EQ(view.index_at(std::size_t{y} * w + x),
                          static_cast<unsigned>(linear::index_of(palette, stored[(h - 1 - y) * w + x])))
                    << "trial " << trial << " at " << x << ", " << y;
            }
        }
    }
}

TEST(PartsProperty, DitheredIndicesAreTheSameInAnyNumberOfParts) {
    // Taller than several bands of diffusion, and not a whole number of them; smooth enough for
    // the error to pass, with transparent holes, stored both ways up.
    const std::uint32_t w = 37, h = 5 * DIFFUSION_BAND_ROWS + 11;
    Random random(404);
    std::vector<Pixel32> stored;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const bool hole = random.below(50) == 0;
            stored.push_back(hole ? 0 : 0xFF000000u | (x * 6 + random.below(5)) << 16 | (y * 255 / h) << 8 | random.below(9));
        }
    }
    for (const int descriptor : {0x00, 0x20}) {
        test::TgaOptions options;
        options.descriptor = static_cast<std::uint8_t>(descriptor);
        const Bytes tga = test::make_tga(static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), stored, options);
        const Picture picture = read_tga(tga);
        Histogram histogram;
        for (std::uint32_t y = 0; y < h; ++y) histogram.add_pixels(picture.row(y), w);
        const Matcher matcher(choose_colors(histogram, 12));
        const PixelRows rows{w, h, [&picture](std::uint32_t y) { return picture.row(y); }};
        for (const Dither dither : {Dither::diffusion, Dither::ordered}) {
            Bytes one(std::size_t{w} * h);
            map_pixels(rows, matcher, dither, 0, one.data());
            // Bands mapped apart, the last first, give the same indices.
            Bytes banded(one.size(), 0xEE);
            for (std::uint32_t first = h - (h - 1) % DIFFUSION_BAND_ROWS - 1;; first -= DIFFUSION_BAND_ROWS) {
                map_pixel_rows(rows, first, std::min(h, first + DIFFUSION_BAND_ROWS), matcher, dither, 0, banded.data());
                if (first == 0) break;
            }
            ASSERT_EQ(banded, one) << static_cast<int>(dither);
            for (const unsigned parts : PART_COUNTS) {
                PartRunner runner(parts);
                Bytes split(one.size(), 0xEE);
                map_pixels(rows, matcher, dither, 0, split.data(), runner);
                ASSERT_EQ(split, one) << static_cast<int>(dither) << ", " << parts << " parts";
            }
        }
    }
}

// A palette of entries a shown step apart each way, so that a cube of the mapping's cache is
// near more entries than a state holds and takes a long list: the parts fill the cubes and
// write their lists together, and each answers as one part alone does.
TEST(PartsProperty, DitheredIndicesThroughLongListsAreTheSameInAnyNumberOfParts) {
    std::vector<Color15> entries;
    for (int r = 8; r <= 14; ++r)
        for (int g = 8; g <= 14; ++g)
            for (int b = 8; b <= 12; ++b) entries.push_back(static_cast<Color15>(r | g << 5 | b << 10));
    const Matcher matcher(entries);
    const std::uint32_t w = 61, h = 4 * DIFFUSION_BAND_ROWS + 3;
    Random random(505);
    std::vector<Pixel32> pixels;
    for (std::uint32_t i = 0; i < w * h; ++i)
        pixels.push_back(0xFF000000u | (60 + random.below(60)) << 16 | (60 + random.below(60)) << 8 | (60 + random.below(44)));
    const PixelRows rows{w, h, [&](std::uint32_t y) { return reinterpret_cast<const std::uint8_t*>(pixels.data() + y * w); }};
    for (const Dither dither : {Dither::diffusion, Dither::ordered}) {
        Bytes one(std::size_t{w} * h);
        map_pixels(rows, matcher, dither, 0, one.data());
        for (const unsigned parts : PART_COUNTS) {
            PartRunner runner(parts);
            Bytes split(one.size(), 0xEE);
            map_pixels(rows, matcher, dither, 0, split.data(), runner);
            ASSERT_EQ(split, one) << static_cast<int>(dither) << ", " << parts << " parts";
        }
    }
}

// Leaves a freed block of `size` bytes full of 0xA5 behind, where the allocator hands out the
// next block of that size.
void dirty_next_block(std::size_t size) {
    auto block = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    std::fill(block.get(), block.get() + size, std::uint8_t{0xA5});
    volatile std::uint8_t keep = block[size - 1];
    (void)keep;
}

TEST(PartsProperty, RowsOnDemandGiveTheHistogramAndIndicesOfRowsInMemory) {
    // Wide enough for a band of a few rows, so that bands end inside a part and at its end;
    // each width a band's rows do and do not divide the height by; tall enough for several
    // diffusion bands walked side by side.
    Random random(77);
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{5000, 29}, {4096, 29}, {3, 29}, {7, 3 * DIFFUSION_BAND_ROWS + 5}};
    for (const auto& size : sizes) {
        const std::uint32_t w = size.first, h = size.second;
        std::vector<Pixel32> stored;
        for (std::uint32_t i = 0; i < w * h; ++i)
            stored.push_back(random.below(13) == 0 ? 0x10203040u : 0xFF000000u | (random() & 0x3F3F3F) << 2);
        const Bytes tga = test::make_tga(static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), stored);
        const Picture picture = read_tga(tga);
        const PixelRows in_memory{w, h, [&picture](std::uint32_t y) { return picture.row(y); }};
        std::atomic<bool> outside{false};
        const PixelRows on_demand{
            .width = w, .height = h, .decode = [&](std::uint32_t first, std::uint32_t end, std::uint8_t* out) {
                if (first >= end || end > h) outside = true;
                for (std::uint32_t y = first; y < std::min(end, h); ++y)
                    std::memcpy(out + 4 * std::size_t{w} * (y - first), picture.row(y), 4 * std::size_t{w});
            }};
        Histogram expected;
        PartRunner single(1);
        expected.add_rows(in_memory, single);
        const Matcher matcher(choose_colors(expected, 12));
        Bytes one(std::size_t{w} * h);
        map_pixels(in_memory, matcher, Dither::none, 0, one.data());
        for (const Dither dither : {Dither::diffusion, Dither::ordered}) {
            Bytes dithered(std::size_t{w} * h), on_demand_indices(std::size_t{w} * h, 0xEE);
            map_pixels(in_memory, matcher, dither, 0, dithered.data());
            PartRunner runner(4);
            map_pixels(on_demand, matcher, dither, 0, on_demand_indices.data(), runner);
            ASSERT_EQ(on_demand_indices, dithered) << w << " wide, dithered " << static_cast<int>(dither);
        }
        for (const unsigned parts : PART_COUNTS) {
            PartRunner runner(parts);
            Histogram histogram;
            histogram.add_rows(on_demand, runner);
            ASSERT_EQ(histogram.transparent_count(), expected.transparent_count()) << w << " wide, " << parts << " parts";
            const std::vector<Histogram::Bin> bins = histogram.bins(), expected_bins = expected.bins();
            ASSERT_EQ(bins.size(), expected_bins.size()) << w << " wide, " << parts << " parts";
            for (std::size_t b = 0; b < bins.size(); ++b) {
                ASSERT_EQ(std::tie(bins[b].count, bins[b].red, bins[b].green, bins[b].blue),
                          std::tie(expected_bins[b].count, expected_bins[b].red, expected_bins[b].green,
                                   expected_bins[b].blue))
                    << w << " wide, " << parts << " parts, bin " << b;
            }
            Bytes split(one.size(), 0xEE);
            map_pixels(on_demand, matcher, Dither::none, 0, split.data(), runner);
            ASSERT_EQ(split, one) << w << " wide, " << parts << " parts";
        }
        EXPECT_FALSE(outside) << w << " wide: a band asked for rows outside the picture";
    }
}

TEST(PartsProperty, ThreeByteRowsWhereTheyLieGiveTheHistogramAndIndicesOfTheirWords) {
    // Each width and height a band's rows and the parts do and do not divide, a row of one
    // pixel among them; the words' channels all differ, so that a channel read for another
    // shows.
    Random random(91);
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 17}, {3, 29}, {4096, 9}, {5001, 7}};
    for (const auto& size : sizes) {
        const std::uint32_t w = size.first, h = size.second;
        Bytes bgr(3 * std::size_t{w} * h);
        std::vector<Pixel32> words;
        for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
            const std::uint32_t blue = random.below(256), green = random.below(256), red = random.below(256);
            bgr[3 * i] = static_cast<std::uint8_t>(blue);
            bgr[3 * i + 1] = static_cast<std::uint8_t>(green);
            bgr[3 * i + 2] = static_cast<std::uint8_t>(red);
            words.push_back(0xFF000000u | red << 16 | green << 8 | blue);
        }
        const PixelRows in_memory{w, h, [&](std::uint32_t y) {
                                      return reinterpret_cast<const std::uint8_t*>(words.data() + std::size_t{y} * w);
                                  }};
        std::atomic<bool> decoded{false};
        PixelRows in_place{.width = w, .height = h, .decode = [&](std::uint32_t first, std::uint32_t end,
                                                                  std::uint8_t* out) {
            decoded = true;
            std::memcpy(out, words.data() + std::size_t{first} * w, 4 * std::size_t{w} * (end - first));
        }};
        in_place.bgr_row = [&](std::uint32_t y) { return bgr.data() + 3 * std::size_t{y} * w; };
        Histogram expected;
        PartRunner single(1);
        expected.add_rows(in_memory, single);
        const Matcher matcher(choose_colors(expected, 40));
        Bytes one(std::size_t{w} * h);
        map_pixels(in_memory, matcher, Dither::none, 0, one.data());
        for (const unsigned parts : {1u, 2u, 5u}) {
            PartRunner runner(parts);
            Histogram histogram;
            histogram.add_rows(in_place, runner);
            EXPECT_EQ(histogram.opaque_count(), expected.opaque_count()) << w << " wide, " << parts << " parts";
            EXPECT_EQ(histogram.transparent_count(), 0u) << w << " wide, " << parts << " parts";
            const std::vector<Histogram::Bin> bins = histogram.bins(), expected_bins = expected.bins();
            ASSERT_EQ(bins.size(), expected_bins.size()) << w << " wide, " << parts << " parts";
            for (std::size_t b = 0; b < bins.size(); ++b) {
                ASSERT_EQ(std::tie(bins[b].count, bins[b].red, bins[b].green, bins[b].blue),
                          std::tie(expected_bins[b].count, expected_bins[b].red, expected_bins[b].green,
                                   expected_bins[b].blue))
                    << w << " wide, " << parts << " parts, bin " << b;
            }
            Bytes indices(one.size(), 0xEE);
            map_pixels(in_place, matcher, Dither::none, 0, indices.data(), runner);
            ASSERT_EQ(indices, one) << w << " wide, " << parts << " parts";
        }
        EXPECT_FALSE(decoded) << w << " wide: the plain passes widened rows they could read where they lie";
    }
}

// What a part of a step throws in the runner's tests.
enum class Thrown { memory, damage };

struct PartFailure {
    unsigned part;
    Thrown what;
};

// A step whose parts in `failing` throw (an Error "part N" for damage), the others taking a
// moment, so that helpers are still busy when a failure on the caller's part is met: run()
// must carry the lowest failing part's own failure, and only once every part has finished.
void expect_step_fails(PartRunner& runner, const std::vector<PartFailure>& failing, const std::string& what) {
    const unsigned parts = runner.parts();
    std::vector<std::atomic<int>> ran(parts), finished(parts);
    std::vector<std::atomic<bool>> off_caller(parts);
    const std::thread::id caller = std::this_thread::get_id();
    const PartFailure* lowest = nullptr;
    for (const PartFailure& f : failing) {
        if (!lowest || f.part < lowest->part) lowest = &f;
    }
    bool caught = false;
    try {
        runner.run([&](unsigned p) {
            ++ran[p];
            off_caller[p] = std::this_thread::get_id() != caller;
            for (const PartFailure& f : failing) {
                if (f.part != p) continue;
                if (f.what == Thrown::memory) throw std::bad_alloc();
                throw Error::plain(Reason::damaged, "part " + std::to_string(p) + "\n");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ++finished[p];
        });
    } catch (const std::bad_alloc&) {
        caught = true;
        EXPECT_EQ(lowest->what, Thrown::memory) << what;
    } catch (const Error& error) {
        caught = true;
        EXPECT_EQ(lowest->what, Thrown::damage) << what;
        EXPECT_EQ(error.what(), "part " + std::to_string(lowest->part) + "\n") << what;
        EXPECT_EQ(error.status(), 1) << what;
    }
    EXPECT_TRUE(caught) << what << ": the step's failure was not carried to the caller";
    for (unsigned p = 0; p < parts; ++p) {
        EXPECT_EQ(ran[p], 1) << what << ", part " << p;
        const bool fails = std::any_of(failing.begin(), failing.end(), [p](const PartFailure& f) { return f.part == p; });
        EXPECT_EQ(finished[p], fails ? 0 : 1) << what << ", part " << p << ": run() left before it finished";
    }
    // The part numbered 1 runs on a helper thread wherever there is one.
    if (parts > 1 && available_processors() > 1) {
        EXPECT_TRUE(off_caller[1]) << what;
    }
}

TEST(PartRunner, CarriesTheLowestFailingPartsFailureOnceEveryPartHasFinished) {
    const struct {
        unsigned parts;
        std::vector<PartFailure> failing;
    } cases[] = {
        {1, {{0, Thrown::memory}}},
        {1, {{0, Thrown::damage}}},
        {2, {{0, Thrown::memory}}},                            // the caller's part
        {2, {{1, Thrown::memory}}},                            // a helper's part
        {4, {{1, Thrown::damage}}},
        {4, {{0, Thrown::damage}}},
        {4, {{3, Thrown::memory}, {1, Thrown::damage}}},       // the lowest, though another thread's
        {4, {{2, Thrown::damage}, {1, Thrown::damage}, {3, Thrown::damage}}},
        {7, {{6, Thrown::damage}, {0, Thrown::memory}}},
        {64, {{63, Thrown::memory}, {17, Thrown::damage}, {40, Thrown::damage}}},  // several parts a thread
        {64, {{5, Thrown::damage}, {4, Thrown::memory}}},
    };
    for (const auto& c : cases) {
        PartRunner runner(c.parts);
        std::string what = std::to_string(c.parts) + " parts, failing";
        for (const PartFailure& f : c.failing) {
            what += ' ';
            what += std::to_string(f.part);
            what += f.what == Thrown::memory ? " of memory" : " of damage";
        }
        for (int step = 0; step < 3; ++step) {
            expect_step_fails(runner, c.failing, what + ", step " + std::to_string(step));
            // The runner goes on with the next step: every part once, no failure left over.
            std::vector<std::atomic<int>> ran(c.parts);
            runner.run([&](unsigned p) { ++ran[p]; });
            for (unsigned p = 0; p < c.parts; ++p) EXPECT_EQ(ran[p], 1) << what << ", the step after, part " << p;
        }
    }
}

TEST(WriteTexture, WritesEveryByteOfItsFileWhateverTheMemoryHeld) {
    struct Case {
        std::uint16_t w, h;
        int colors;
        int bits;
    };
    // Pixel counts that leave unused bits in the last index byte, palettes that leave unused
    // entries in their block.
    const Case cases[] = {{5, 3, 3, 2}, {7, 1, 2, 2}, {3, 3, 9, 4}, {1, 1, 1, 2}, {13, 7, 20, 8}};
    for (const Case& c : cases) {
        std::vector<Pixel32> stored;
        for (int i = 0; i < c.w * c.h; ++i) stored.push_back(test::opaque(i % c.colors, 1, 2));
        const Bytes tga = test::make_tga(c.w, c.h, stored);
        const Picture picture = read_tga(tga);
        const TextureLayout layout = texture_layout(format_for_count(c.colors), picture.pixel_count());
        ASSERT_EQ(layout.bits_per_index, c.bits);
        for (const unsigned parts : {1u, 3u}) {
            dirty_next_block(unpacked_texture_size(picture.pixel_count()));
            const Bytes file = write_texture_with_built_palette(picture, parts)->file.to_vector();
            ASSERT_EQ(file.size(), layout.file_size);
            EXPECT_EQ(file[2], 0);
            EXPECT_EQ(file[3], 0);
            const unsigned used = static_cast<unsigned>(picture.pixel_count() * c.bits % 8);
            if (used != 0) {
                EXPECT_EQ(file[layout.palette_offset - 1] >> used, 0) << c.w << " x " << c.h;
            }
            for (std::size_t at = layout.palette_offset + 2 * c.colors; at < file.size(); ++at) {
                ASSERT_EQ(file[at], 0) << c.w << " x " << c.h << ", byte " << at;
            }
            // The same with the palette forced.
            PaletteLookup lookup(*build_palette(picture));
            dirty_next_block(unpacked_texture_size(picture.pixel_count()));
            EXPECT_EQ(write_texture(picture, lookup, parts).to_vector(), file) << c.w << " x " << c.h;
        }
    }
}

}  // namespace
}  // namespace paltex
