#include "support/png_pixels.hpp"

#include <string_view>

#include "image/png_checks.hpp"
#include "image/png_reader.hpp"
#ifndef PALTEX_NO_LIBPNG
#include "image/libpng_reader.hpp"
#endif

namespace paltex::test {

namespace {

// The PNGs the programs write are read back by libpng where the build has it, a reader apart
// from the programs' own.
#ifdef PALTEX_NO_LIBPNG
constexpr auto READ_PNG = read_png;
constexpr auto READ_PNG_KEEPING_INDICES = read_png_keeping_indices;
#else
constexpr auto READ_PNG = libpng_read_png;
constexpr auto READ_PNG_KEEPING_INDICES = libpng_read_png_keeping_indices;
#endif

}  // namespace

RgbaPng read_rgba_png(std::span<const std::uint8_t> png) {
    const Picture picture = READ_PNG(png, "the PNG");
    RgbaPng out{picture.width(), picture.height(), {}};
    out.rgba.reserve(4 * picture.pixel_count());
    for (std::uint32_t y = 0; y < picture.height(); ++y) {
        for (std::uint32_t x = 0; x < picture.width(); ++x) {
            const Pixel32 p = picture.pixel(x, y);
            for (const int shift : {16, 8, 0, 24}) out.rgba.push_back(static_cast<std::uint8_t>(p >> shift));
        }
    }
    return out;
}

StoredPng read_stored_png(std::span<const std::uint8_t> png) {
    StoredPng out;
    PictureRead read = READ_PNG_KEEPING_INDICES(png, "the PNG");
    if (read.indexed) out.indices = std::move(read.indexed->indices);
    // The reader took the file whole: its chunks are sound, each a length, a type, data, a CRC.
    for (std::size_t at = sizeof PNG_SIGNATURE; at + 12 <= png.size();) {
        const std::size_t length = read_u32_big_endian(png.data() + at);
        const std::string_view type(reinterpret_cast<const char*>(png.data()) + at + 4, 4);
        const std::span<const std::uint8_t> data = png.subspan(at + 8, length);
        if (type == "IHDR") {
            out.width = read_u32_big_endian(data.data());
            out.height = read_u32_big_endian(data.data() + 4);
            out.bit_depth = data[8];
            out.color_type = data[9];
        } else if (type == "PLTE") {
            for (std::size_t k = 0; k + 3 <= data.size(); k += 3) out.palette.push_back({data[k], data[k + 1], data[k + 2]});
        } else if (type == "tRNS") {
            out.alphas.assign(data.begin(), data.end());
        } else if (type == "tEXt") {
            const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
            if (text.starts_with(std::string_view("Software\0", 9))) out.software = text.substr(9);
        }
        at += 12 + length;
    }
    return out;
}

}  // namespace paltex::test
