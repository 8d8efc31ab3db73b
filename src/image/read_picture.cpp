#include "image/read_picture.hpp"

#include <cstring>

#include "error.hpp"
#include "image/png_reader.hpp"
#include "image/tga.hpp"

namespace paltex {

namespace {

using Bytes = std::span<const std::uint8_t>;

bool starts_with(Bytes file, std::size_t offset, std::string_view bytes) {
    return file.size() >= offset + bytes.size() && std::memcmp(file.data() + offset, bytes.data(), bytes.size()) == 0;
}

bool is_png(Bytes f) {
    return f.size() >= sizeof PNG_SIGNATURE && std::memcmp(f.data(), PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0;
}
bool is_jpeg(Bytes f) { return starts_with(f, 0, "\xFF\xD8\xFF"); }
bool is_gif(Bytes f) { return starts_with(f, 0, "GIF87a") || starts_with(f, 0, "GIF89a"); }
// "BM" alone could open a TGA (an ID of 66 bytes); the size of the header that follows makes
// it a BMP: 12, 40, 52, 56, 64, 108 or 124, little-endian at byte 14.
bool is_bmp(Bytes f) {
    if (!starts_with(f, 0, "BM") || f.size() < 18) return false;
    const std::uint32_t size = f[14] | f[15] << 8 | std::uint32_t{f[16]} << 16 | std::uint32_t{f[17]} << 24;
    for (const std::uint32_t known : {12u, 40u, 52u, 56u, 64u, 108u, 124u}) {
        if (size == known) return true;
    }
    return false;
}
bool is_webp(Bytes f) { return starts_with(f, 0, "RIFF") && starts_with(f, 8, "WEBP"); }
bool is_tiff(Bytes f) { return starts_with(f, 0, std::string_view("II*\0", 4)) || starts_with(f, 0, std::string_view("MM\0*", 4)); }
bool is_qoi(Bytes f) { return starts_with(f, 0, "qoif"); }

// The kinds told by their first bytes. None of these signatures can open a TGA that paltex
// reads: each puts something other than a TGA image type at byte 2, or (BMP) a zero at the
// depth, byte 16.
struct Kind {
    bool (*matches)(Bytes);
    const char* what;                            // for the message
    Picture (*read)(Bytes, std::string_view);  // nullptr: refused
};

constexpr Kind KINDS[] = {
    {is_png, "a PNG picture", read_png},
    {is_jpeg, "a JPEG picture", nullptr},
    {is_gif, "a GIF picture", nullptr},
    {is_bmp, "a BMP picture", nullptr},
    {is_webp, "a WebP picture", nullptr},
    {is_tiff, "a TIFF picture", nullptr},
    {is_qoi, "a QOI picture", nullptr},
};

}  // namespace

std::optional<PictureSides> announced_sides(std::span<const std::uint8_t> head) {
    const auto big_endian = [&](std::size_t at) {
        return std::uint32_t{head[at]} << 24 | std::uint32_t{head[at + 1]} << 16 | std::uint32_t{head[at + 2]} << 8 |
               head[at + 3];
    };
    if (is_png(head)) {
        if (head.size() < 24 || !starts_with(head, 12, "IHDR")) return std::nullopt;
        return PictureSides{big_endian(16), big_endian(20)};
    }
    for (const Kind& kind : KINDS) {
        if (kind.matches(head)) return std::nullopt;  // refused before anything is decoded
    }
    if (head.size() < TGA_HEADER_SIZE) return std::nullopt;
    return PictureSides{std::uint32_t{head[12]} | std::uint32_t{head[13]} << 8,
                        std::uint32_t{head[14]} | std::uint32_t{head[15]} << 8};
}

Picture read_picture(std::span<const std::uint8_t> file, std::string_view name) {
    for (const Kind& kind : KINDS) {
        if (!kind.matches(file)) continue;
        if (kind.read) return kind.read(file, name);
        throw Error(format("Error : %.*s is %s; paltex reads PNG and TGA pictures\n",
                           static_cast<int>(name.size()), name.data(), kind.what));
    }
    return read_tga(file);
}

}  // namespace paltex
