// Broken files given to paltex: each gets its message and exit status 1, and no texture is
// created or changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/build_promises.hpp"
#include "support/gif_builder.hpp"
#include "support/png_builder.hpp"
#include "support/process.hpp"
#include "support/texture_builder.hpp"
#include "support/tga_builder.hpp"

namespace paltex::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Header of 18 bytes and 4 x 2 pixels of 4 bytes: 18 + 32 = 50 bytes. The cases count on that
// length and on the header's places (image type at byte 2, width and height at bytes 12 to 15,
// depth at byte 16), so another size or depth here changes the numbers in their messages.
Bytes good_tga() { return make_tga(4, 2, {RED, RED, GREEN, GREEN, BLUE, BLUE, RED, RED}); }

// Takes a copy, so the caller's bytes stay whole. The size is meant to be smaller than the file:
// cut(good_tga(), 49) drops the last byte of the last pixel, whereas a larger size would append
// zeros instead of cutting.
Bytes cut(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

// Overwrites bytes in place and leaves the length as it was, so the file disagrees with its own
// header. There is no check of the range: at + values.size() must lie within the bytes. For
// example, values {0, 4, 0, 3} at byte 768 of a 772-byte ACT file fill its last four bytes: 4
// colours, transparent entry 3.
Bytes patched(Bytes bytes, std::size_t at, std::vector<std::uint8_t> values) {
    for (std::size_t i = 0; i < values.size(); ++i) bytes[at + i] = values[i];
    return bytes;
}

// A 2 x 2 texture of the given code with a palette block of `entries` words.
Bytes texture(std::uint8_t code, std::size_t index_bytes, std::size_t entries) {
    // The file comes to 8 header bytes, the indices and two bytes an entry, whether or not that
    // fits the code. texture(255, 4, 200) has 8 + 4 + 400 = 412 bytes where code 255 needs 256
    // entries, 8 + 4 + 512 = 524; those are the two numbers in the message of the cut palette
    // block.
    return make_texture(code, 0, 2, 2, index_bytes, std::vector<Color15>(entries, 0x1111), 0x11);
}

// Eight-bit RGB without a palette, two pixels of three bytes a row. It is the sound file that the
// PNG cases damage; its length also stands in one expected message, which therefore asks for
// good_png().size() rather than a written number.
Bytes good_png() {
    return encode_png_of({.width = 2, .height = 2, .color_type = 2, .bit_depth = 8,
                          .rows = {{255, 0, 0, 0, 255, 0}, {0, 0, 255, 255, 0, 0}}});
}

// Big-endian, the order PNG uses for lengths, sizes and CRCs: the shifts run 24, 16, 8, 0, so
// 0x00004E20 (20000) is stored as 00 00 4E 20. The four bytes must already exist, as nothing is
// appended.
void put_u32(Bytes& bytes, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
}

// A PNG with another width and height in its header, its CRC made right again.
Bytes png_of_size(std::uint32_t width, std::uint32_t height) {
    // The signature takes bytes 0 to 7, IHDR's length 8 to 11 and its type 12 to 15; width follows
    // at 16 and height at 20. The pixel data stays that of 2 x 2 pixels. 20000 x 20000 is
    // 400000000 pixels, above the limit, while 16384 x 16384 is exactly 268435456, which passes
    // the limit and so reaches the check against the file's length.
    Bytes png = good_png();
    put_u32(png, 16, width);
    put_u32(png, 20, height);
    // A PNG chunk's CRC covers its type and data but not its length: 4 + 13 = 17 bytes from byte
    // 12, stored right behind them at 29. It has to be computed after both sizes are in place;
    // with a stale CRC the file would be refused for that and the size checks would go untested.
    put_u32(png, 29, static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17)));
    return png;
}

// A 1 x 1 grey PNG whose compressed data holds 8 MB where the picture takes 2 bytes.
Bytes bomb_png() {
    // Zeros compress to about a thousandth of their size, so the file stays small while its data
    // unpacks to far more than the header allows for.
    const Bytes raw(8'000'000, 0);
    // compressBound gives the largest size the compressed data can take. compress2 reads `size` as
    // the room in the buffer and sets it to the bytes it used, hence the second resize below;
    // without it, the chunk would carry unused zeros behind the zlib stream.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes idat(size);
    compress2(idat.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9);
    idat.resize(size);
    // One row of one grey pixel is two bytes before compression, the filter byte and the sample.
    // Taking the header from a well-formed PNG leaves the amount of data as the one thing wrong
    // with the file.
    Bytes png = encode_png_of({.width = 1, .height = 1, .color_type = 0, .bit_depth = 8, .rows = {{0}}});
    // 8 bytes of signature, then IHDR's 4 of length, 4 of type, 13 of data and 4 of CRC: 8 + 25 =
    // 33. The IDAT and IEND chunks that came with the small picture are dropped and replaced
    // below.
    png.resize(33);  // the signature and IHDR
    // The 12 bytes around the data are length, type and CRC, four each. The length field holds the
    // data's size alone, idat.size(), and not these 12.
    Bytes chunk(12 + idat.size());
    put_u32(chunk, 0, static_cast<std::uint32_t>(idat.size()));
    std::copy_n("IDAT", 4, chunk.begin() + 4);
    std::copy(idat.begin(), idat.end(), chunk.begin() + 8);
    // The CRC goes behind the data, at 8 + idat.size(), and runs over the type and the data from
    // byte 4. It must be right, or the file would be refused for its CRC before its excess data is
    // noticed.
    put_u32(chunk, 8 + idat.size(), static_cast<std::uint32_t>(crc32(0, chunk.data() + 4, static_cast<uInt>(4 + idat.size()))));
    png.insert(png.end(), chunk.begin(), chunk.end());
    // The closing chunk has no data, so its length is zero and its CRC is the same in every PNG;
    // it can be written out as a constant.
    const std::uint8_t iend[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    png.insert(png.end(), iend, iend + 12);
    return png;
}

// Goes by the string's length, so zero bytes inside are kept. That needs a std::string built with
// an explicit count where the literal holds '\0': converted without one, it would end at the first
// zero, and a JPEG start of 20 bytes would shrink to 4.
Bytes text(const std::string& bytes) { return Bytes(bytes.begin(), bytes.end()); }

// Six upper-case digits with leading zeros: 255 gives 0000FF. The buffer has room for them and the
// closing zero, so values are to stay within 0 to 0xFFFFFF.
std::string format_hex(int value) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%06X", value);
    return digits;
}

// Image type 10 is run-length true colour; at 24 bits, a run packet is one count byte and one
// pixel of three bytes. A count byte with its top bit set repeats the pixel (low seven bits + 1)
// times: 0x81 gives 2 of the 8 pixels and the data ends, 0x89 gives 10 and overruns them.
Bytes rle_tga(std::uint16_t w, std::uint16_t h, Bytes data) {
    return make_tga_of_parts({.image_type = 10, .depth = 24, .width = w, .height = h, .data = std::move(data)});
}

// A 1 x 1 GIF of two colours.
Bytes good_gif() {
    // The base of the GIF cases, which cut bytes off its end or overwrite the version at byte 3
    // and the screen's size at byte 6. With the version changed to 90a it is no longer taken for a
    // GIF but read as a TGA, whose image type is byte 2: the letter F, 70, as the message says.
    return encode_gif_of({.width = 1, .height = 1, .global_table = {{255, 0, 0}, {0, 0, 255}},
                          .frames = {{.width = 1, .height = 1, .indices = {1}}}});
}

// An ICO (kind 1) or CUR (kind 2) directory of one image, the image behind it.
Bytes icon_directory(std::uint8_t kind) {
    // Six bytes of header (the kind at byte 2, one image) and one entry of 16 bytes make 22. The
    // entry gives the image 8 bytes at offset 22, so it ends at 30, the length the file is resized
    // to; the directory is therefore consistent, and the file is refused for being an icon or a
    // cursor.
    Bytes file = {0, 0, kind, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 8, 0, 0, 0, 22, 0, 0, 0};
    file.resize(30, 0);
    return file;
}

// Counts upward, so the colours differ from line to line: 257 lines run from 000000 to 000100.
// That is one entry more than a palette holds.
std::string many_hex_lines(int count) {
    std::string lines;
    for (int i = 0; i < count; ++i) lines += format_hex(i) + "\n";
    return lines;
}

std::string many_gimp_lines(int count) {
    std::string lines;
    for (int i = 0; i < count; ++i) lines += std::to_string(i % 256) + " 1 2\n";
    return lines;
}

// `text` in UTF-16 behind its mark, little-endian or big-endian.
Bytes utf16(std::u16string_view text, bool little) {
    // The byte-order mark U+FEFF is written in the same order as the text behind it: FF FE for
    // little-endian, FE FF for big-endian.
    Bytes file = little ? Bytes{0xFF, 0xFE} : Bytes{0xFE, 0xFF};
    for (const char16_t unit : text) {
        // Splits the 16-bit unit into its halves: the letter G, 0x0047, becomes 47 00 in
        // little-endian and 00 47 in big-endian.
        const auto low = static_cast<std::uint8_t>(unit), high = static_cast<std::uint8_t>(unit >> 8);
        file.insert(file.end(), little ? std::initializer_list<std::uint8_t>{low, high} : std::initializer_list<std::uint8_t>{high, low});
    }
    return file;
}

struct BrokenCase {
    const char* name;
    Bytes tga;
    Bytes palette;  // empty: no -fp; a palette file named pal.TPL otherwise
    // This flag alone decides whether pal.TPL is written and passed with -fp. With it set, empty
    // palette bytes give a file of zero bytes, which is the case of the empty palette file.
    bool force;
    // The exact text on standard output, its newline included, less the line a forced palette adds
    // in front; the test puts that one there itself.
    std::string message;
    std::vector<std::string> options = {};  // further options
};

// Runs each case twice, without and with a texture already at the output's name, since a refusal
// must neither create a file nor touch the one that is there. Cases without `options` or `force`
// run paltex with the picture's name alone.
TEST(BrokenInput, EachIsRefusedCleanlyAndNothingIsWritten) {
    // The sizes in the TGA messages follow from the patched headers. 1024 x 1024 pixels of 4
    // bytes: 18 + 4194304 = 4194322. An image ID of 255 bytes: 50 + 255 = 305. A map of 65535
    // entries of 4 bytes: 50 + 262140 = 262190. A map of 200 entries of 3 bytes before two
    // one-byte pixels: 18 + 600 + 2 = 620. For the cut index area, 65535 x 2 pixels at 4 bits take
    // 65535 bytes: 8 + 32 + 65535 = 65575.
    const BrokenCase cases[] = {
        {"empty TGA", {}, {}, false, "Error : TGA is too short for its header (0 bytes, the header has 18)\n"},
        {"TGA of no pixels", make_tga(0, 3, {}), {}, false,
         "Error : TGA has no pixels (0 x 3); a texture needs at least one\n"},
        {"run-length TGA of no pixels", make_tga_of_parts({.image_type = 10, .depth = 24, .width = 5}), {}, false,
         "Error : TGA has no pixels (5 x 0); a texture needs at least one\n"},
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
         "Error : pic.tga is a JPEG picture; paltex reads PNG, GIF and TGA pictures\n"},
        {"GIF cut in its first frame", text(std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\xFF\xFF\xFF\x00\x00\x00\x2C", 20)), {}, false,
         "Error : pic.tga is truncated (the GIF ends after 20 bytes)\n"},
        {"GIF cut in its pixels", cut(good_gif(), good_gif().size() - 6), {}, false,
         "Error : pic.tga is truncated (the GIF ends after " + std::to_string(good_gif().size() - 6) + " bytes)\n"},
        {"GIF without its trailer", cut(good_gif(), good_gif().size() - 1), {}, false,
         "Error : pic.tga is truncated (the GIF ends after " + std::to_string(good_gif().size() - 1) + " bytes)\n"},
        {"GIF of an unknown version", patched(good_gif(), 3, {'9', '0'}), {}, false,
         "Error : TGA is not RGB mode (TGA mode = 70)\n"},
        {"GIF without a frame", text(std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\xFF\xFF\xFF\x00\x00\x00\x3B", 20)), {}, false,
         "Error : pic.tga is a damaged GIF (it holds no frame)\n"},
        {"GIF of no pixels, its screen and its frame",
         encode_gif_of({.global_table = {{1, 2, 3}, {4, 5, 6}}, .frames = {{.width = 4, .height = 0}}}), {}, false,
         "Error : pic.tga has no pixels (4 x 0); a texture needs at least one\n"},
        {"GIF without a colour table",
         encode_gif_of({.width = 2, .height = 1, .frames = {{.width = 2, .height = 1, .indices = {0, 1}}}}), {}, false,
         "Error : pic.tga is a damaged GIF (its first frame has no colour table)\n"},
        {"GIF pixel beyond its palette",
         encode_gif_of({.width = 2, .height = 1, .global_table = {{1, 2, 3}, {4, 5, 6}},
                        .frames = {{.width = 2, .height = 1, .indices = {0, 7}}}}),
         {}, false, "Error : pic.tga is a damaged GIF (a pixel has index 7, its palette has 2 entries)\n"},
        {"GIF screen its file cannot fill", patched(good_gif(), 6, {0xFF, 0xFF, 0xFF, 0x0F}), {}, false,
         "Error : pic.tga is truncated (" + std::to_string(good_gif().size()) +
             " bytes of GIF cannot hold 65535 x 4095 pixels)\n"},
        {"GIF above the pixel limit", patched(good_gif(), 6, {0xFF, 0xFF, 0xFF, 0xFF}), {}, false,
         "Error : pic.tga is too large (65535 x 65535 pixels, at most 65535 a side and 268435456 in all)\n"},
        {"GIF whose frame leaves the screen uncovered, kept without a transparent entry",
         encode_gif_of({.width = 3, .height = 1, .global_table = {{1, 2, 3}, {4, 5, 6}},
                        .frames = {{.left = 1, .width = 2, .height = 1, .indices = {0, 1}}}}),
         {}, false,
         "Error : pic.tga leaves part of its screen uncovered and has no transparent entry for it; --keep-palette "
         "cannot keep its palette\n",
         {"--keep-palette"}},
        {"kept palette of a true-colour TGA", good_tga(), {}, false,
         "Error : pic.tga has no palette of its own; --keep-palette reads PNG pictures of colour type 3, GIF "
         "pictures and colour-mapped TGA pictures (types 1 and 9)\n",
         {"--keep-palette"}},
        {"kept palette with two transparent entries, one partly",
         encode_png_of({.width = 2, .height = 1, .color_type = 3, .bit_depth = 8, .rows = {{0, 1}},
                        .palette = {{.red = 1}, {.red = 4}}, .palette_alpha = {0, 9}}),
         {}, false,
         "Error : pic.tga has 2 transparent entries, entry 1 of alpha 9 among them; --keep-palette merges transparent "
         "entries into entry 0 only when they are fully transparent: make entry 1 fully transparent or opaque in the "
         "art tool, or convert without --keep-palette\n",
         {"--keep-palette"}},
        {"kept colour map of 257 entries",
         make_tga_of_parts({.image_type = 1, .depth = 8, .width = 2, .height = 1, .map_length = 257, .map_bits = 24,
                            .map = Bytes(771, 0x33), .data = {1, 2}}),
         {}, false, "Error : TGA colour map has 257 entries (a texture keeps at most 256)\n", {"--keep-palette"}},
        {"BMP", patched(text("BM" + std::string(52, '\0')), 14, {40}), {}, false,
         "Error : pic.tga is a BMP picture; paltex reads PNG, GIF and TGA pictures\n"},
        {"WebP", text(std::string("RIFF\x24\x00\x00\x00WEBPVP8 \x18\x00\x00\x00", 20)), {}, false,
         "Error : pic.tga is a WebP picture; paltex reads PNG, GIF and TGA pictures\n"},
        {"TIFF, little-endian", text(std::string("II*\0\x08\0\0\0", 8) + std::string(20, '\0')), {}, false,
         "Error : pic.tga is a TIFF picture; paltex reads PNG, GIF and TGA pictures\n"},
        {"TIFF, big-endian", text(std::string("MM\0*\0\0\0\x08", 8) + std::string(20, '\0')), {}, false,
         "Error : pic.tga is a TIFF picture; paltex reads PNG, GIF and TGA pictures\n"},
        {"QOI", text(std::string("qoif\0\0\0\x01\0\0\0\x01\x04\x00", 14) + std::string(8, '\0')), {}, false,
         "Error : pic.tga is a QOI picture; paltex reads PNG, GIF and TGA pictures\n"},
        {"Photoshop", text(std::string("8BPS\0\1\0\0\0\0\0\0\0\3\0\0\0\4\0\0\0\4\0\x08\0\3", 26)), {}, false,
         "Error : pic.tga is a Photoshop (PSD) picture; paltex reads PNG, GIF and TGA pictures\n"},
        {"ICO", icon_directory(1), {}, false, "Error : pic.tga is an ICO icon; paltex reads PNG, GIF and TGA pictures\n"},
        {"CUR", icon_directory(2), {}, false, "Error : pic.tga is a CUR cursor; paltex reads PNG, GIF and TGA pictures\n"},
        {"PBM", text("P1\n2 1\n0 1\n"), {}, false,
         "Error : pic.tga is a PNM picture (PBM, PGM, PPM or PAM); paltex reads PNG, GIF and TGA pictures\n"},
        {"PPM", text("P6\n1 1\n255\n\xFF\x00\x00"), {}, false,
         "Error : pic.tga is a PNM picture (PBM, PGM, PPM or PAM); paltex reads PNG, GIF and TGA pictures\n"},
        {"PAM", text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n\x01\x02\x03\x04"), {}, false,
         "Error : pic.tga is a PNM picture (PBM, PGM, PPM or PAM); paltex reads PNG, GIF and TGA pictures\n"},
        {"PCX", text(std::string("\x0A\x05\x01\x08", 4) + std::string(124, '\0')), {}, false,
         "Error : pic.tga is a PCX picture; paltex reads PNG, GIF and TGA pictures\n"},
        {"XPM", text("/* XPM */\nstatic char *x[] = {\"1 1 1 1\", \"a c #FF0000\", \"a\"};\n"), {}, false,
         "Error : pic.tga is an XPM picture; paltex reads PNG, GIF and TGA pictures\n"},
        {"XPM2", text("! XPM2\n1 1 1 1\na c #FF0000\na\n"), {}, false,
         "Error : pic.tga is an XPM picture; paltex reads PNG, GIF and TGA pictures\n"},
        {"DDS", text(std::string("DDS \x7C\0\0\0", 8) + std::string(120, '\0')), {}, false,
         "Error : pic.tga is a DDS texture; paltex reads PNG, GIF and TGA pictures\n"},
        {"KTX", text(std::string("\xABKTX 11\xBB\r\n\x1A\n\x01\x02\x03\x04", 16) + std::string(48, '\0')), {}, false,
         "Error : pic.tga is a KTX texture; paltex reads PNG, GIF and TGA pictures\n"},
        {"KTX2", text(std::string("\xABKTX 20\xBB\r\n\x1A\n", 12) + std::string(68, '\0')), {}, false,
         "Error : pic.tga is a KTX2 texture; paltex reads PNG, GIF and TGA pictures\n"},
        {"OpenEXR", text(std::string("\x76\x2F\x31\x01\x02\0\0\0", 8) + std::string(24, '\0')), {}, false,
         "Error : pic.tga is an OpenEXR picture; paltex reads PNG, GIF and TGA pictures\n"},
        {"Radiance HDR", text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\n\x80\x80\x80\x80"), {}, false,
         "Error : pic.tga is a Radiance HDR picture; paltex reads PNG, GIF and TGA pictures\n"},
        {"Radiance HDR of another program", text("#?RGBE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\n\x80\x80\x80\x80"), {}, false,
         "Error : pic.tga is a Radiance HDR picture; paltex reads PNG, GIF and TGA pictures\n"},
        {"JPEG 2000", text(std::string("\0\0\0\x0CjP  \r\n\x87\n\0\0\0\x14" "ftypjp2 ", 24) + std::string(12, '\0')), {}, false,
         "Error : pic.tga is a JPEG 2000 picture; paltex reads PNG, GIF and TGA pictures\n"},
        {"JPEG 2000 codestream", text(std::string("\xFF\x4F\xFF\x51\0\x29", 6) + std::string(40, '\0')), {}, false,
         "Error : pic.tga is a JPEG 2000 picture; paltex reads PNG, GIF and TGA pictures\n"},
        {"AVIF", text(std::string("\0\0\0\x1C" "ftypavifOOOOavifmif1miaf", 28) + std::string(8, '\0')), {}, false,
         "Error : pic.tga is an AVIF picture; paltex reads PNG, GIF and TGA pictures\n"},
        {"AVIF named among the compatible brands", text(std::string("\0\0\0\x18" "ftypmif1\0\0\0\0mif1avif", 24) + std::string(8, '\0')), {}, false,
         "Error : pic.tga is an AVIF picture; paltex reads PNG, GIF and TGA pictures\n"},
        {"HEIF", text(std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24) + std::string(8, '\0')), {}, false,
         "Error : pic.tga is a HEIF picture; paltex reads PNG, GIF and TGA pictures\n"},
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
        {"GIMP palette with a line of two channels", good_tga(), text("GIMP Palette\nName: x\n#\n255 0 0 red\n0 255\n"), true,
         "Error : pal.TPL is a damaged palette file (line 5: expected red, green and blue from 0 to 255)\n"},
        {"GIMP palette with a channel above 255", good_tga(), text("GIMP Palette\n256 0 0\n"), true,
         "Error : pal.TPL is a damaged palette file (line 2: expected red, green and blue from 0 to 255)\n"},
        {"GIMP palette of no colour", good_tga(), text("GIMP Palette\nName: empty\nColumns: 0\n#\n"), true,
         "Error : pal.TPL holds no colour\n"},
        {"JASC palette of another version", good_tga(), text("JASC-PAL\r\n0200\r\n1\r\n0 0 0\r\n"), true,
         "Error : pal.TPL is a damaged palette file (line 2: expected the version 0100)\n"},
        {"JASC palette without its count", good_tga(), text("JASC-PAL\r\n0100\r\nmany\r\n"), true,
         "Error : pal.TPL is a damaged palette file (line 3: expected the number of entries)\n"},
        {"JASC palette shorter than its count", good_tga(), text("JASC-PAL\r\n0100\r\n3\r\n0 0 0\r\n1 1 1\r\n"), true,
         "Error : pal.TPL is a damaged palette file (line 6: the file ends after 2 of the 3 entries)\n"},
        {"JASC palette longer than its count", good_tga(), text("JASC-PAL\r\n0100\r\n1\r\n0 0 0\r\n1 1 1\r\n"), true,
         "Error : pal.TPL is a damaged palette file (line 5: more entries than the 1 announced)\n"},
        {"JASC palette of 300 entries", good_tga(), text("JASC-PAL\n0100\n300\n"), true,
         "Error : pal.TPL has more than 256 colours; a palette holds 1 to 256\n"},
        {"ACT palette of no colour", good_tga(), patched(Bytes(772, 0), 768, {0, 0, 0xFF, 0xFF}), true,
         "Error : pal.TPL is a damaged palette file (byte 768: a colour count of 0, expected 1 to 256)\n"},
        {"ACT palette whose transparent index is not an entry", good_tga(), patched(Bytes(772, 0), 768, {0, 4, 0, 4}), true,
         "Error : pal.TPL is a damaged palette file (byte 770: a transparent index of 4, expected one of the 4 entries "
         "or 65535 for none)\n"},
        {"ACT palette whose transparent entry is 3", good_tga(), patched(Bytes(772, 0), 768, {0, 4, 0, 3}), true,
         "Error : pal.TPL has a transparent entry 3; the texture format reserves entry 0 for transparency\n"},
        {"hex palette with a short colour", good_tga(), text("FF0000\n#00FF00\n00FF\n"), true,
         "Error : pal.TPL is a damaged palette file (line 3: expected a colour as RRGGBB)\n"},
        // A reader stops at the entry past 256: what lies behind it is never looked at.
        {"GIMP palette of 257 colours, a damaged line behind them", good_tga(),
         text("GIMP Palette\n" + many_gimp_lines(257) + "no colour\n"), true,
         "Error : pal.TPL has more than 256 colours; a palette holds 1 to 256\n"},
        {"hex palette of 257 colours, a damaged line behind them", good_tga(), text(many_hex_lines(257) + "FF\n"), true,
         "Error : pal.TPL has more than 256 colours; a palette holds 1 to 256\n"},
        // Text behind a byte-order mark is read as text; of no palette kind, it is named so.
        {"GIMP palette in UTF-16 with a damaged line", good_tga(), utf16(u"GIMP Palette\r\n\r\n1 2\r\n", false), true,
         "Error : pal.TPL is a damaged palette file (line 3: expected red, green and blue from 0 to 255)\n"},
        {"UTF-8 text of no palette kind", good_tga(), text("\xEF\xBB\xBFPaint Shop Pro palette\n0 0 0\n"), true,
         "Error : pal.TPL is UTF-8 text, and no palette file paltex reads (GIMP, JASC-PAL or a hex list)\n"},
        {"UTF-16 text of no palette kind", good_tga(), utf16(u"x\n", false), true,
         "Error : pal.TPL is UTF-16 text, and no palette file paltex reads (GIMP, JASC-PAL or a hex list)\n"},
        {"hex palette of 257 colours", good_tga(), text(many_hex_lines(257)), true,
         "Error : pal.TPL has more than 256 colours; a palette holds 1 to 256\n"},
        {"PNG palette whose transparent entry is 2", good_tga(),
         encode_png_of({.width = 1, .height = 1, .color_type = 3, .bit_depth = 8, .rows = {{0}},
                        .palette = {{.red = 1}, {.red = 2}, {.red = 3}}, .palette_alpha = {255, 255, 0}}),
         true, "Error : pal.TPL has a transparent entry 2; the texture format reserves entry 0 for transparency\n"},
    };
    for (const BrokenCase& c : cases) {
        // With no texture there, the list of names shows whether one was created; with one there,
        // its bytes show whether it was changed. Neither run could show both.
        for (const bool older_texture : {false, true}) {
            // Made anew inside the loop, so that no pal.TPL or pic.TPL of an earlier run is left
            // to change the names or the outcome of this one.
            TempDir dir;
            write_file(dir / "pic.tga", c.tga);
            // Arbitrary bytes and no texture at all, so a texture written over them could not
            // happen to be equal. The name pic.TPL is the one paltex derives from pic.tga.
            const Bytes old = {0x0B, 0x0A, 0x0D};
            if (older_texture) write_file(dir / "pic.TPL", old);
            // The picture comes first and the options follow, so these runs also need options to
            // be accepted behind a picture's name.
            std::vector<std::string> args = {"pic.tga"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            if (c.force) {
                write_file(dir / "pal.TPL", c.palette);
                args.insert(args.end(), {"-fp", "pal.TPL"});
            }
            // Taken after the inputs are written and before the run: any further name afterwards
            // came from paltex, a temporary file left behind included.
            const std::vector<std::string> before = dir.names();
            const ProcessResult result = run_process(PALTEX_BINARY, args, {.directory = dir.path()});
            // The forced-palette line comes out before the palette file is found to be broken, so
            // it precedes the error in those cases. Both go to standard output; standard error has
            // to stay empty.
            const std::string expected = (c.force ? "Force Palette mode activated\n" : "") + c.message;
            EXPECT_EQ(result.out, expected) << c.name;
            EXPECT_EQ(result.err, "") << c.name;
            EXPECT_EQ(result.status, 1) << c.name;
            // Looked at beside the status so that a crash on a broken file shows as one, and not
            // merely as a wrong exit status.
            EXPECT_EQ(result.signal, 0) << c.name;
            EXPECT_EQ(dir.names(), before) << c.name;
            // The list of names cannot show that an existing file was rewritten, so its contents
            // are compared as well.
            if (older_texture) {
                EXPECT_EQ(read_file(dir / "pic.TPL"), old) << c.name;
            }
        }
    }
}

}  // namespace
}  // namespace paltex::test
