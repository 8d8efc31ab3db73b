// Broken files given to paltex: each gets its message and exit status 1, and no texture is
// created or changed.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "support/png_builder.hpp"
#include "support/process.hpp"
#include "support/texture_builder.hpp"
#include "support/tga_builder.hpp"

namespace paltex::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes good_tga() { return make_tga(4, 2, {RED, RED, GREEN, GREEN, BLUE, BLUE, RED, RED}); }

Bytes cut(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

Bytes patched(Bytes bytes, std::size_t at, std::vector<std::uint8_t> values) {
    for (std::size_t i = 0; i < values.size(); ++i) bytes[at + i] = values[i];
    return bytes;
}

// A 2 x 2 texture of the given code with a palette block of `entries` words.
Bytes texture(std::uint8_t code, std::size_t index_bytes, std::size_t entries) {
    return make_texture(code, 0, 2, 2, index_bytes, std::vector<Color15>(entries, 0x1111), 0x11);
}

Bytes good_png() {
    return encode_png_of({.width = 2, .height = 2, .color_type = 2, .bit_depth = 8,
                          .rows = {{255, 0, 0, 0, 255, 0}, {0, 0, 255, 255, 0, 0}}});
}

void put_u32(Bytes& bytes, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
}

// A PNG with another width and height in its header, its CRC made right again.
Bytes png_of_size(std::uint32_t width, std::uint32_t height) {
    Bytes png = good_png();
    put_u32(png, 16, width);
    put_u32(png, 20, height);
    put_u32(png, 29, static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17)));
    return png;
}

// A 1 x 1 grey PNG whose compressed data holds 8 MB where the picture takes 2 bytes.
Bytes bomb_png() {
    const Bytes raw(8'000'000, 0);
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes idat(size);
    compress2(idat.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9);
    idat.resize(size);
    Bytes png = encode_png_of({.width = 1, .height = 1, .color_type = 0, .bit_depth = 8, .rows = {{0}}});
    png.resize(33);  // the signature and IHDR
    Bytes chunk(12 + idat.size());
    put_u32(chunk, 0, static_cast<std::uint32_t>(idat.size()));
    std::copy_n("IDAT", 4, chunk.begin() + 4);
    std::copy(idat.begin(), idat.end(), chunk.begin() + 8);
    put_u32(chunk, 8 + idat.size(), static_cast<std::uint32_t>(crc32(0, chunk.data() + 4, static_cast<uInt>(4 + idat.size()))));
    png.insert(png.end(), chunk.begin(), chunk.end());
    const std::uint8_t iend[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    png.insert(png.end(), iend, iend + 12);
    return png;
}

Bytes text(const std::string& bytes) { return Bytes(bytes.begin(), bytes.end()); }

Bytes rle_tga(std::uint16_t w, std::uint16_t h, Bytes data) {
    return make_tga_of_parts({.image_type = 10, .depth = 24, .width = w, .height = h, .data = std::move(data)});
}

struct BrokenCase {
    const char* name;
    Bytes tga;
    Bytes palette;  // empty: no -fp; a palette file named pal.TPL otherwise
    bool force;
    std::string message;
};

TEST(BrokenInput, EachIsRefusedCleanlyAndNothingIsWritten) {
    const BrokenCase cases[] = {
        {"empty TGA", {}, {}, false, "Error : TGA is too short for its header (0 bytes, the header has 18)\n"},
        {"TGA shorter than its header", cut(good_tga(), 12), {}, false,
         "Error : TGA is too short for its header (12 bytes, the header has 18)\n"},
        {"pixels cut short", cut(good_tga(), 49), {}, false,
         "Error : TGA is truncated (expected 50 bytes, found 49)\n"},
        {"huge size announced", patched(cut(good_tga(), 20), 12, {0xFF, 0xFF, 0xFF, 0xFF}), {}, false,
         "Error : TGA is too large (65535 x 65535 pixels, at most 268435456 pixels)\n"},
        {"announced size past the end", patched(good_tga(), 12, {0x00, 0x04, 0x00, 0x04}), {}, false,
         "Error : TGA is truncated (expected 4194322 bytes, found 50)\n"},
        {"Huffman-coded (image type 32)", patched(good_tga(), 2, {32}), {}, false,
         "Error : TGA is not RGB mode (TGA mode = 32)\n"},
        {"colour-mapped with 32-bit pixels", patched(good_tga(), 2, {1}), {}, false,
         "Error : TGA colour-mapped pixels have 32 bits (paltex reads 8 or 16)\n"},
        {"8-bit true colour", patched(good_tga(), 16, {8}), {}, false,
         "Error : TGA has not pixels in RGBA (32bits) (TGA depth = 8)\n"},
        {"image ID past the end", patched(good_tga(), 0, {255}), {}, false,
         "Error : TGA is truncated (expected 305 bytes, found 50)\n"},
        {"colour map past the end", patched(good_tga(), 1, {1, 2, 0, 0, 0xFF, 0xFF, 32}), {}, false,
         "Error : TGA is truncated (expected 262190 bytes, found 50)\n"},
        {"run-length data ending early", rle_tga(4, 2, {0x81, 0, 0, 0xFF}), {}, false,
         "Error : TGA run-length data ends after 2 of 8 pixels\n"},
        {"run-length packet past the last pixel", rle_tga(4, 2, {0x89, 0, 0, 0xFF}), {}, false,
         "Error : TGA run-length packet of 10 pixels runs past the last pixel (at pixel 0 of 8)\n"},
        {"colour-map index outside the map",
         make_tga_of_parts({.image_type = 1, .depth = 8, .width = 2, .height = 1, .map_length = 2, .map_bits = 24,
                            .map = Bytes(6, 0x33), .data = {1, 2}}),
         {}, false, "Error : TGA pixel has colour-map index 2, outside the map (entries 0 to 1)\n"},
        {"colour-mapped without its colour map",
         make_tga_of_parts({.image_type = 1, .depth = 8, .width = 2, .height = 1, .data = {0, 0}}), {}, false,
         "Error : TGA is colour-mapped (TGA mode = 1) but has no colour map\n"},
        {"colour map announced but cut off",
         make_tga_of_parts({.image_type = 1, .depth = 8, .width = 2, .height = 1, .map_length = 200, .map_bits = 24,
                            .map = Bytes(6, 0x33)}),
         {}, false, "Error : TGA is truncated (expected 620 bytes, found 24)\n"},
        {"PNG with a bad CRC", patched(good_png(), 29, {0x00}), {}, false,
         "Error : pic.tga is a damaged PNG (IHDR: CRC error)\n"},
        {"PNG cut short", cut(good_png(), 40), {}, false, "Error : pic.tga is truncated (the PNG ends after 40 bytes)\n"},
        {"PNG above the pixel limit", png_of_size(20000, 20000), {}, false,
         "Error : pic.tga is too large (20000 x 20000 pixels, at most 65535 a side and 268435456 in all)\n"},
        {"PNG announcing more pixels than its data can hold", png_of_size(16384, 16384), {}, false,
         "Error : pic.tga is truncated (" + std::to_string(good_png().size()) +
             " bytes of PNG cannot hold 16384 x 16384 pixels)\n"},
        {"PNG decompression bomb", bomb_png(), {}, false, "Error : pic.tga is a damaged PNG (IDAT: Too much image data)\n"},
        {"JPEG", text(std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20)), {}, false,
         "Error : pic.tga is a JPEG picture; paltex reads PNG and TGA pictures\n"},
        {"GIF", text(std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\xFF\xFF\xFF\x00\x00\x00\x2C", 20)), {}, false,
         "Error : pic.tga is a GIF picture; paltex reads PNG and TGA pictures\n"},
        {"BMP", patched(text("BM" + std::string(52, '\0')), 14, {40}), {}, false,
         "Error : pic.tga is a BMP picture; paltex reads PNG and TGA pictures\n"},
        {"WebP", text(std::string("RIFF\x24\x00\x00\x00WEBPVP8 \x18\x00\x00\x00", 20)), {}, false,
         "Error : pic.tga is a WebP picture; paltex reads PNG and TGA pictures\n"},
        {"TIFF, little-endian", text(std::string("II*\0\x08\0\0\0", 8) + std::string(20, '\0')), {}, false,
         "Error : pic.tga is a TIFF picture; paltex reads PNG and TGA pictures\n"},
        {"TIFF, big-endian", text(std::string("MM\0*\0\0\0\x08", 8) + std::string(20, '\0')), {}, false,
         "Error : pic.tga is a TIFF picture; paltex reads PNG and TGA pictures\n"},
        {"QOI", text(std::string("qoif\0\0\0\x01\0\0\0\x01\x04\x00", 14) + std::string(8, '\0')), {}, false,
         "Error : pic.tga is a QOI picture; paltex reads PNG and TGA pictures\n"},
        {"BM without a BMP header size is read as a TGA", patched(text("BM" + std::string(52, '\0')), 14, {41}), {}, false,
         "Error : TGA is not RGB mode (TGA mode = 0)\n"},
        {"empty palette file", good_tga(), {}, true,
         "Error : pal.TPL is too short for a texture file (0 bytes, the header has 8)\n"},
        {"palette file shorter than a header", good_tga(), {4, 0, 0}, true,
         "Error : pal.TPL is too short for a texture file (3 bytes, the header has 8)\n"},
        {"unknown format code", good_tga(), patched(texture(4, 1, 16), 0, {2}), true,
         "Error : pal.TPL has an unknown texture format code 2 (expected 4, 16 or 255)\n"},
        {"palette block cut", good_tga(), texture(255, 4, 200), true,
         "Error : pal.TPL is truncated (expected 524 bytes, found 412)\n"},
        {"index area cut", good_tga(), patched(texture(16, 2, 0), 4, {0xFF, 0xFF}), true,
         "Error : pal.TPL is truncated (expected 65575 bytes, found 10)\n"},
    };
    for (const BrokenCase& c : cases) {
        for (const bool older_texture : {false, true}) {
            TempDir dir;
            write_file(dir / "pic.tga", c.tga);
            const Bytes old = {0x0B, 0x0A, 0x0D};
            if (older_texture) write_file(dir / "pic.TPL", old);
            std::vector<std::string> args = {"pic.tga"};
            if (c.force) {
                write_file(dir / "pal.TPL", c.palette);
                args.insert(args.end(), {"-fp", "pal.TPL"});
            }
            const std::vector<std::string> before = dir.names();
            const ProcessResult result = run_process(PALTEX_BINARY, args, {.directory = dir.path()});
            const std::string expected = (c.force ? "Force Palette mode activated\n" : "") + c.message;
            EXPECT_EQ(result.out, expected) << c.name;
            EXPECT_EQ(result.err, "") << c.name;
            EXPECT_EQ(result.status, 1) << c.name;
            EXPECT_EQ(result.signal, 0) << c.name;
            EXPECT_EQ(dir.names(), before) << c.name;
            if (older_texture) {
                EXPECT_EQ(read_file(dir / "pic.TPL"), old) << c.name;
            }
        }
    }
}

}  // namespace
}  // namespace paltex::test
