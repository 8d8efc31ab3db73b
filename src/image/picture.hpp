// The picture: what every reader yields and every later stage reads.
//
// - Pixels are Pixel32 words (color/color.hpp), little-endian in memory: byte 0 blue, 1 green,
//   2 red, 3 alpha, 8 bits a channel. Each row is `width` words, contiguous, any alignment.
// - Rows: row(0) is the top row of the picture as it is shown, each row left to right. The
//   storage may run either way: a reader whose file stores the bottom row first (the usual TGA)
//   points at the file's bytes with a negative stride, so nothing is moved.
// - Transparency: a pixel whose alpha is below ALPHA_THRESHOLD (128) is transparent; every
//   stage takes it as the word 0, whatever its colour bytes hold. `has_transparency` says
//   whether the picture has any; a reader may leave that open, for the passes over the pixels
//   to find out on their way (`known_transparency`), and then the first call reads them.
// - Nobody writes into a picture.
// - Memory: the pixels are either owned by the picture (a decoded file) or a view of bytes the
//   reader was given, which must then outlive the picture; or, for a reader asked for it, not
//   held at all: a picture on demand decodes its rows from the file's bytes (which must then
//   outlive it) a band at a time for each pass that reads them (RowBand), so that no memory is
//   faulted in and zeroed for pixels read once. row() and pixel() are for pictures in memory
//   (in_memory()); whole() gives one. A picture can be moved, not copied.
// - A picture without pixels (width or height 0), which no reader gives (each refuses a file
//   of no pixels), may carry a stand-in word: the palette built for it holds that one colour.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "color/bayer.hpp"
#include "color/color.hpp"
#include "color/pixel_rows.hpp"
#include "memory/large_buffer.hpp"

namespace paltex {

// The largest picture converted: 16384 x 16384 pixels.
inline constexpr std::uint64_t MAX_PIXELS = 16384ull * 16384ull;
// The largest width or height: the texture header holds each in 16 bits.
inline constexpr std::uint32_t MAX_SIDE = 65535;

// The rows of a picture on demand, decoded from its file each time they are asked for.
class RowSource {
public:
    virtual ~RowSource() = default;
    // Decodes the rows [first, end) (0 the top row) to `out`, row `first` first, each row
    // 4 * width bytes, and says whether one of their pixels is transparent. Called from several
    // threads at once; throws std::bad_alloc, and Error where the file's bytes changed since
    // the picture was read and no longer decode as they did.
    virtual bool decode_rows(std::uint32_t first, std::uint32_t end, std::uint8_t* out) const = 0;
    // Whether every pixel the rows decode to has alpha 255 (a file of 24-bit or grey pixels).
    virtual bool alpha_always_full() const { return false; }
    // Row y (0 the top row) as the file holds it, where it holds it as `width` pixels of 3
    // bytes each, blue, green, red, left to right, all opaque (uncompressed 24-bit rows): the
    // pixels decode_rows would widen to words OPAQUE | red << 16 | green << 8 | blue, for a pass
    // that reads them where they lie. Null otherwise.
    virtual const std::uint8_t* stored_bgr_row(std::uint32_t /*y*/) const { return nullptr; }
};

class Picture {
public:
    Picture() = default;
    Picture(Picture&&) noexcept = default;
    Picture& operator=(Picture&&) noexcept = default;
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    // A view of `width` x `height` pixels whose top row starts at `top_row`, the next row down
    // `stride` bytes further (negative where the rows are stored bottom first); whether it has
    // transparent pixels is found when asked.
    static Picture view(std::uint32_t width, std::uint32_t height, const std::uint8_t* top_row,
                        std::ptrdiff_t stride);

    // Memory for a decoded picture, top row first, rows packed; the reader fills pixels()
    // and may call set_has_transparency, when it found out on its way.
    static Picture owned(std::uint32_t width, std::uint32_t height);

    // A picture of `width` x `height` pixels (neither 0) whose rows `source` decodes when
    // asked; whether it has transparent pixels is found when asked.
    static Picture on_demand(std::uint32_t width, std::uint32_t height, std::unique_ptr<const RowSource> source);

    // Whether the pixels are in memory, for row() and pixel(); false for a picture on demand.
    bool in_memory() const { return source_ == nullptr; }
    const RowSource* row_source() const { return source_.get(); }
    // Whether every pixel is known to have alpha 255 without reading them.
    bool alpha_known_full() const { return source_ && source_->alpha_always_full(); }
    // A picture on demand decoded whole into memory of its own, in `parts` parts (parts.hpp),
    // with its transparency known. Only for a picture on demand.
    Picture whole(unsigned parts) const;

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    std::size_t pixel_count() const { return std::size_t{width_} * height_; }
    // Reads the pixels the first time when the reader left it open: not to be first asked
    // from several threads at once.
    bool has_transparency() const {
        if (!has_transparency_) has_transparency_ = scan_for_transparency();
        return *has_transparency_;
    }
    // What is known without reading the pixels.
    std::optional<bool> known_transparency() const { return has_transparency_; }

    // Row y (0 the top row): width() words. Only for a picture in memory.
    const std::uint8_t* row(std::uint32_t y) const { return top_ + static_cast<std::ptrdiff_t>(y) * stride_; }

    Pixel32 pixel(std::uint32_t x, std::uint32_t y) const {
        Pixel32 p;
        std::memcpy(&p, row(y) + 4 * std::size_t{x}, 4);
        return p;  // little-endian words, as on every target of this tool
    }

    // The storage of an owned picture, top row first; empty for a view.
    std::uint8_t* owned_pixels() { return owned_.get(); }

    void set_has_transparency(bool value) { has_transparency_ = value; }

    Pixel32 empty_stand_in() const { return empty_stand_in_; }
    void set_empty_stand_in(Pixel32 word) { empty_stand_in_ = word; }

private:
    bool scan_for_transparency() const;

    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    const std::uint8_t* top_ = nullptr;
    std::ptrdiff_t stride_ = 0;
    mutable std::optional<bool> has_transparency_;
    Pixel32 empty_stand_in_ = 0;
    LargeBuffer owned_;
    std::unique_ptr<const RowSource> source_;
};

// How a reader gives a decoded picture: in memory of its own, or on demand where its kind
// allows it (the reader says which), from the file's bytes, which must then outlive it.
enum class Decoding { whole, on_demand };

// The picture's rows as the colour layer reads them (color/pixel_rows.hpp): where they lie, or
// decoded by its RowSource. Holds `picture` by reference.
PixelRows pixel_rows_of(const Picture& picture);

// A picture's rows for a pass that reads them a band at a time, the colour layer's band of rows
// (PixelRowBand) over pixel_rows_of: for a picture in memory where they lie, for a picture on
// demand decoded into a buffer of the band's own (one for each part of a pass), reused from
// band to band, so that a band stays in the processor's cache between its decoding and its use.
class RowBand {
public:
    explicit RowBand(const Picture& picture) : rows_(pixel_rows_of(picture)), band_(rows_, picture.height()) {}
    RowBand(const RowBand&) = delete;
    RowBand& operator=(const RowBand&) = delete;

    // Rows a band takes: at least one, at most the picture's height.
    std::uint32_t rows() const { return band_.rows(); }
    // Makes the rows [first, end) readable, end - first at most rows(); for a picture on
    // demand, rows read from an earlier band are gone.
    void load(std::uint32_t first, std::uint32_t end) { band_.load(first, end); }
    // Row y of the band last loaded.
    const std::uint8_t* row(std::uint32_t y) const { return band_.row(y); }

private:
    PixelRows rows_;
    PixelRowBand band_;  // over rows_
};

// The rows [first, end) of a picture in palette order, the order in which a built palette
// meets its colours: step q is row height - 1 - q, the bottom row first, each row read through
// a band (RowBand). `visit(y, row)` sees row y's width() words; when it answers false the walk
// stops there and answers false too. Every pass that defines or follows the order of first
// appearance walks the rows through this one function.
template <class Visit>
bool walk_palette_order(const Picture& picture, std::uint32_t first, std::uint32_t end, Visit&& visit) {
    RowBand band(picture);
    for (std::uint32_t q = first; q < end; ++q) {
        const std::uint32_t y = picture.height() - 1 - q;
        if ((q - first) % band.rows() == 0) {
            const std::uint32_t rows = std::min(band.rows(), end - q);  // the band's rows end at y
            band.load(y + 1 - rows, y + 1);
        }
        if (!visit(y, band.row(y))) return false;
    }
    return true;
}

// A copy of the picture in which every pixel of the key colour `rgb` (has_key_color) is the
// transparent word 0: for art drawn on a key colour.
Picture with_key_color(const Picture& picture, std::uint32_t rgb);

// The palette entries of the key colour `rgb` (has_key_color, the pixels' rule) made
// transparent, their colour kept: for a kept palette whose pixels with_key_color keyed.
void make_key_entries_transparent(std::vector<Pixel32>& entries, std::uint32_t rgb);

// True when one of the `count` words at `pixels` has alpha below ALPHA_THRESHOLD.
bool any_transparent(const std::uint8_t* pixels, std::size_t count);

// --- The cut of partly transparent pixels ------------------------------------------------
// A pixel of alpha 1 to 254 is partly transparent; a cut N (1 to 255) makes those of alpha
// below N transparent and the others opaque. The cut every stage makes is ALPHA_THRESHOLD;
// another one is made by moving the pixels whose side it changes across ALPHA_THRESHOLD.

// The partly transparent pixels of a picture, and how many of them a cut makes transparent.
struct PartialAlpha {
    std::uint64_t pixels = 0;       // of alpha 1 to 254
    std::uint64_t transparent = 0;  // of them, those of alpha below the cut
};
PartialAlpha count_partial_alpha(const Picture& picture, std::uint32_t cut);

// The word `p` with the side of the cut `cut` taken as the stages take ALPHA_THRESHOLD: alpha
// 0 (colour kept) where the cut makes it transparent and ALPHA_THRESHOLD does not, 255 where
// the cut makes it opaque and ALPHA_THRESHOLD does not; otherwise `p` itself.
constexpr Pixel32 cut_alpha(Pixel32 p, std::uint32_t cut) {
    const bool transparent = alpha_of(p) < cut;
    if (transparent == is_transparent(p)) return p;
    return transparent ? p & 0xFFFFFFu : p | 0xFF000000u;
}

// A copy of the picture with every pixel cut at `cut` (cut_alpha); for a picture on demand,
// decoded whole first.
Picture with_alpha_cut(const Picture& picture, std::uint32_t cut);

// The palette entries cut at `cut`, for a kept palette whose pixels with_alpha_cut cut.
void cut_entries_alpha(std::vector<Pixel32>& entries, std::uint32_t cut);

// --- Alpha dithered (--dither-alpha) -----------------------------------------------------
// Instead of a cut, a partly transparent pixel at (x, y) is opaque where its share of the
// picture's cover, (alpha + 128 - cut) / 255, is above its 8x8 Bayer threshold (B + 1/2) / 64,
// and transparent elsewhere: at the usual cut a glow of alpha 64 comes out a quarter opaque
// (16 of each 64 pixels), one of alpha 192 three quarters, one of 254 wholly. Another cut
// shifts the pattern by as many levels: at 192 the pixels of alpha 128 are a quarter opaque,
// those of alpha 64 and below none. Alpha 0 and 255 keep their side.
constexpr bool dithered_opaque(std::uint32_t alpha, std::uint32_t x, std::uint32_t y, std::uint32_t cut) {
    return (static_cast<int>(alpha) + 128 - static_cast<int>(cut)) * 128 > (2 * bayer_at(x, y) + 1) * 255;
}

// The word `p` at (x, y) dithered: alpha 255 where dithered_opaque, 0 (colour kept) where not;
// alpha 0 and 255 as they are.
constexpr Pixel32 dither_alpha(Pixel32 p, std::uint32_t x, std::uint32_t y, std::uint32_t cut) {
    const std::uint32_t alpha = alpha_of(p);
    if (alpha == 0 || alpha == 255) return p;
    return dithered_opaque(alpha, x, y, cut) ? p | 0xFF000000u : p & 0xFFFFFFu;
}

// A copy of the picture with every pixel dithered (dither_alpha), and into `counts` its
// partly transparent pixels and how many of them went transparent; for a picture on demand,
// decoded whole first.
Picture with_dithered_alpha(const Picture& picture, std::uint32_t cut, PartialAlpha& counts);

}  // namespace paltex
