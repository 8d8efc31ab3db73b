// Fuzz target: paltex's own PNG encoder (image/png_encoder.hpp), the writer of every build. The
// input names a picture (its kind, size, palette and transparency, then its pixels); the PNG
// written must read back, with every PNG decoder of the build, to exactly those pixels and
// indices, be the same bytes on one part and on three, and where libpng is linked and the
// picture is one deflated chunk, be the bytes of libpng's writer.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "error.hpp"
#include "image/png_decoder.hpp"
#include "image/png_encoder.hpp"
#include "image/png_reader.hpp"
#ifndef PALTEX_NO_LIBPNG
#include "image/libpng_reader.hpp"
#endif
#include "image/png_writer.hpp"
#ifndef PALTEX_NO_LIBPNG
#include "support/libpng_writer.hpp"
#endif

using namespace paltex;

namespace {

// The input's first bytes: kind (RGBA, or indices of 1, 2, 4 or 8 bits), width, height, palette
// entries, tRNS entries, whether a Software text is written; then the samples, repeated.
constexpr std::size_t HEADER = 6;
constexpr int DEPTHS[] = {8, 1, 2, 4, 8};

struct Drawing {
    std::uint32_t width, height;
    PngFormat kind;
    std::span<const std::uint8_t> samples;

    std::uint8_t sample(std::size_t k) const { return samples.empty() ? 0 : samples[k % samples.size()]; }
    std::size_t row_bytes() const { return kind.palette.empty() ? 4 * std::size_t{width} : width; }
    void fill(std::uint32_t y, std::uint8_t* row) const {
        for (std::size_t i = 0; i < row_bytes(); ++i) {
            const std::uint8_t v = sample(y * row_bytes() + i);
            row[i] = kind.palette.empty() ? v : static_cast<std::uint8_t>(v % kind.palette.size());
        }
    }
};

Drawing drawing_of(std::span<const std::uint8_t> input) {
    const int depth = DEPTHS[input[0] % 5];
    Drawing p{1u + input[1] % 48, 1u + input[2] % 48, {}, input.subspan(HEADER)};
    if (input[0] % 5 != 0) {
        const unsigned entries = 1 + input[3] % (1u << depth);
        for (unsigned j = 0; j < entries; ++j) {
            p.kind.palette.push_back({static_cast<std::uint8_t>(j * 37), static_cast<std::uint8_t>(j * 91), static_cast<std::uint8_t>(255 - j)});
        }
        // Up to one more than the entries: libpng leaves such a tRNS out.
        for (unsigned j = 0; j < input[4] % (entries + 2); ++j) p.kind.alphas.push_back(static_cast<std::uint8_t>(j * 53));
        p.kind.bit_depth = depth;
    }
    if (input[5] & 1) p.kind.software = "tpl2png";
    return p;
}

Pixel32 expected_pixel(const Drawing& p, const std::uint8_t* row, std::uint32_t x) {
    if (p.kind.palette.empty()) {
        const std::uint8_t* c = row + 4 * std::size_t{x};
        return static_cast<Pixel32>(c[2] | c[1] << 8 | c[0] << 16 | std::uint32_t{c[3]} << 24);
    }
    const std::uint8_t j = row[x];
    const bool trns = !p.kind.alphas.empty() && p.kind.alphas.size() <= p.kind.palette.size();
    const std::uint32_t alpha = trns && j < p.kind.alphas.size() ? p.kind.alphas[j] : 255;
    const auto& rgb = p.kind.palette[j];
    return static_cast<Pixel32>(rgb[2] | rgb[1] << 8 | rgb[0] << 16 | alpha << 24);
}

void check_read_back(const Drawing& p, const std::vector<std::uint8_t>& png,
                     PictureRead (*read)(std::span<const std::uint8_t>, std::string_view)) {
    const PictureRead got = read(png, "fuzz");  // an Error here escapes: a finding
    if (got.picture.width() != p.width || got.picture.height() != p.height) std::abort();
    if (got.indexed.has_value() != !p.kind.palette.empty()) std::abort();
    std::vector<std::uint8_t> row(p.row_bytes());
    for (std::uint32_t y = 0; y < p.height; ++y) {
        p.fill(y, row.data());
        for (std::uint32_t x = 0; x < p.width; ++x) {
            if (got.picture.pixel(x, y) != expected_pixel(p, row.data(), x)) std::abort();
            if (got.indexed && got.indexed->indices[std::size_t{y} * p.width + x] != row[x]) std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < HEADER) return 0;
    const Drawing p = drawing_of({data, size});
    const auto rows = [&p](std::uint32_t y, std::uint8_t* row) { p.fill(y, row); };
    std::vector<std::uint8_t> ours;
    write_png_on_zlib(p.width, p.height, p.kind, rows,
                      [&](std::span<const std::uint8_t> piece) { ours.insert(ours.end(), piece.begin(), piece.end()); });
    check_read_back(p, ours, decode_png_keeping_indices);
    // Every part count gives the same bytes.
    std::vector<std::uint8_t> on_three;
    write_png_on_zlib(p.width, p.height, p.kind, rows,
                      [&](std::span<const std::uint8_t> piece) { on_three.insert(on_three.end(), piece.begin(), piece.end()); },
                      3);
    if (on_three != ours) std::abort();
#ifndef PALTEX_NO_LIBPNG
    check_read_back(p, ours, libpng_read_png_keeping_indices);
    // A picture of one deflated chunk: libpng's writer's bytes.
    if (p.height <= png_chunk_rows(p.width, p.kind) && test::encode_png_with_libpng(p.width, p.height, p.kind, rows) != ours) {
        std::abort();
    }
#endif
    return 0;
}
