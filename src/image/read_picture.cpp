#include "image/read_picture.hpp"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "error.hpp"
#include "image/gif_reader.hpp"
#include "image/png_reader.hpp"
#include "image/tga.hpp"

namespace paltex {

namespace {

using Bytes = std::span<const std::uint8_t>;

std::uint32_t read_u32_little_endian(Bytes f, std::size_t at) {
    return f[at] | f[at + 1] << 8 | std::uint32_t{f[at + 2]} << 16 | std::uint32_t{f[at + 3]} << 24;
}
std::uint32_t read_u32_big_endian(Bytes f, std::size_t at) {
    return std::uint32_t{f[at]} << 24 | std::uint32_t{f[at + 1]} << 16 | std::uint32_t{f[at + 2]} << 8 | f[at + 3];
}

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
    const std::uint32_t size = read_u32_little_endian(f, 14);
    for (const std::uint32_t known : {12u, 40u, 52u, 56u, 64u, 108u, 124u}) {
        if (size == known) return true;
    }
    return false;
}
bool is_webp(Bytes f) { return starts_with(f, 0, "RIFF") && starts_with(f, 8, "WEBP"); }
bool is_tiff(Bytes f) { return starts_with(f, 0, std::string_view("II*\0", 4)) || starts_with(f, 0, std::string_view("MM\0*", 4)); }
bool is_qoi(Bytes f) { return starts_with(f, 0, "qoif"); }
bool is_psd(Bytes f) { return starts_with(f, 0, std::string_view("8BPS\0\1", 6)) || starts_with(f, 0, std::string_view("8BPS\0\2", 6)); }

// ICO and CUR: a zero word, the kind (1 an icon, 2 a cursor), the count of images, then a
// directory of 16 bytes an image, each with a zero byte at 3 and the offset of its image,
// which lies behind the directory, at 12.
bool is_icon_directory(Bytes f, std::uint8_t kind) {
    if (!starts_with(f, 0, std::string_view("\0\0", 2)) || f.size() < 22 || f[2] != kind || f[3] != 0) return false;
    const std::size_t count = f[4] | f[5] << 8;
    if (count == 0 || f.size() < 6 + 16 * count) return false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = 6 + 16 * i;
        const std::uint32_t offset = read_u32_little_endian(f, entry + 12);
        if (f[entry + 3] != 0 || offset < 6 + 16 * count || offset >= f.size()) return false;
    }
    return true;
}
bool is_ico(Bytes f) { return is_icon_directory(f, 1); }
bool is_cur(Bytes f) { return is_icon_directory(f, 2); }

// PBM, PGM, PPM (plain and raw) and PAM: "P1" to "P7" and a white space.
bool is_pnm(Bytes f) {
    return f.size() >= 3 && f[0] == 'P' && f[1] >= '1' && f[1] <= '7' &&
           (f[2] == ' ' || f[2] == '\t' || f[2] == '\n' || f[2] == '\r');
}
// PCX: the maker byte 10, a version 0 or 2 to 5, run-length encoding, 1 to 8 bits a plane.
bool is_pcx(Bytes f) {
    return f.size() >= 4 && f[0] == 0x0A && (f[1] == 0 || (f[1] >= 2 && f[1] <= 5)) && f[2] == 1 &&
           (f[3] == 1 || f[3] == 2 || f[3] == 4 || f[3] == 8);
}
bool is_xpm(Bytes f) { return starts_with(f, 0, "/* XPM */") || starts_with(f, 0, "! XPM2"); }
bool is_dds(Bytes f) { return starts_with(f, 0, "DDS ") && f.size() >= 8 && read_u32_little_endian(f, 4) == 124; }
bool is_ktx(Bytes f) { return starts_with(f, 0, "\xABKTX 11\xBB\r\n\x1A\n"); }
bool is_ktx2(Bytes f) { return starts_with(f, 0, "\xABKTX 20\xBB\r\n\x1A\n"); }
bool is_exr(Bytes f) { return starts_with(f, 0, "\x76\x2F\x31\x01"); }
bool is_hdr(Bytes f) { return starts_with(f, 0, "#?RADIANCE") || starts_with(f, 0, "#?RGBE"); }
bool is_jpeg2000(Bytes f) {
    return starts_with(f, 0, std::string_view("\0\0\0\x0CjP  \r\n\x87\n", 12)) || starts_with(f, 0, "\xFF\x4F\xFF\x51");
}

// AVIF and HEIF: an ISO media file whose first box, "ftyp", names its brands: the major one
// at byte 8, the compatible ones from byte 16 to the box's end.
bool has_brand(Bytes f, std::initializer_list<std::string_view> brands) {
    if (!starts_with(f, 4, "ftyp") || f.size() < 16) return false;
    const std::size_t box = std::min<std::size_t>(read_u32_big_endian(f, 0), f.size());
    for (std::size_t at = 8; at + 4 <= box; at += at == 8 ? 8 : 4) {
        for (const std::string_view brand : brands) {
            if (starts_with(f, at, brand)) return true;
        }
    }
    return false;
}
bool is_avif(Bytes f) { return has_brand(f, {"avif", "avis"}); }
bool is_heif(Bytes f) { return has_brand(f, {"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs", "mif1", "msf1"}); }

// A file that passes the TGA header checks is a TGA paltex reads.
bool reads_as_tga(Bytes f) {
    try {
        check_tga_header(f);
        return true;
    } catch (const Error&) {
        return false;
    }
}

PictureRead read_png_kind(Bytes file, std::string_view name, bool keep_indices) {
    return keep_indices ? read_png_keeping_indices(file, name) : PictureRead{.picture = read_png(file, name)};
}

std::uint32_t read_u16_little_endian(Bytes f, std::size_t at) { return f[at] | std::uint32_t{f[at + 1]} << 8; }

// The sides each kind announces in its first PICTURE_HEAD_BYTES, for the memory budget.
std::optional<PictureSides> png_sides(Bytes head) {
    if (head.size() < 24 || !starts_with(head, 12, "IHDR")) return std::nullopt;
    return PictureSides{read_u32_big_endian(head, 16), read_u32_big_endian(head, 20)};
}
// The logical screen, on which the first frame is composed.
std::optional<PictureSides> gif_sides(Bytes head) {
    if (head.size() < 10) return std::nullopt;
    return PictureSides{read_u16_little_endian(head, 6), read_u16_little_endian(head, 8), true};
}
std::optional<PictureSides> tga_sides(Bytes head) {
    if (head.size() < TGA_HEADER_SIZE) return std::nullopt;
    return PictureSides{read_u16_little_endian(head, 12), read_u16_little_endian(head, 14)};
}

// The kinds told by their first bytes, in the order they are tried (AVIF before HEIF, whose
// brands an AVIF file may list too). A TGA has no signature, so none of these may open a TGA
// that paltex reads: most put something other than a TGA image type at byte 2 (1, 2, 3, 9,
// 10 or 11), or a zero at the depth, byte 16 (BMP); the others (ICO and CUR, 1 and 2 at byte
// 2, PNM, a white space there that may be 9 or 10) could in principle begin one, and a file
// that passes the TGA header checks is read as the TGA whatever it starts with.
//
// A kind paltex reads has all of its columns; a kind it refuses only `matches` and `what`.
struct Kind {
    bool (*matches)(Bytes);
    const char* what;                                  // for the message
    PictureRead (*read)(Bytes, std::string_view, bool);  // nullptr: refused
    std::optional<PictureSides> (*sides)(Bytes);       // what the first bytes announce
    const char* listed;                                // its name in the list of kinds paltex reads
};

constexpr Kind KINDS[] = {
    {is_png, "a PNG picture", read_png_kind, png_sides, "PNG"},
    {is_gif, "a GIF picture", read_gif, gif_sides, "GIF"},
    {is_jpeg, "a JPEG picture", nullptr, nullptr, nullptr},
    {is_bmp, "a BMP picture", nullptr, nullptr, nullptr},
    {is_webp, "a WebP picture", nullptr, nullptr, nullptr},
    {is_tiff, "a TIFF picture", nullptr, nullptr, nullptr},
    {is_qoi, "a QOI picture", nullptr, nullptr, nullptr},
    {is_psd, "a Photoshop (PSD) picture", nullptr, nullptr, nullptr},
    {is_ico, "an ICO icon", nullptr, nullptr, nullptr},
    {is_cur, "a CUR cursor", nullptr, nullptr, nullptr},
    {is_pnm, "a PNM picture (PBM, PGM, PPM or PAM)", nullptr, nullptr, nullptr},
    {is_pcx, "a PCX picture", nullptr, nullptr, nullptr},
    {is_xpm, "an XPM picture", nullptr, nullptr, nullptr},
    {is_dds, "a DDS texture", nullptr, nullptr, nullptr},
    {is_ktx, "a KTX texture", nullptr, nullptr, nullptr},
    {is_ktx2, "a KTX2 texture", nullptr, nullptr, nullptr},
    {is_exr, "an OpenEXR picture", nullptr, nullptr, nullptr},
    {is_hdr, "a Radiance HDR picture", nullptr, nullptr, nullptr},
    {is_jpeg2000, "a JPEG 2000 picture", nullptr, nullptr, nullptr},
    {is_avif, "an AVIF picture", nullptr, nullptr, nullptr},
    {is_heif, "a HEIF picture", nullptr, nullptr, nullptr},
};

// The file no signature claims: a TGA, the kind without one.
constexpr const char* FALLBACK_LISTED = "TGA";

// "PNG, GIF and TGA": the kinds paltex reads, in the table's order, the TGA last.
std::string kinds_read() {
    std::vector<std::string_view> names;
    for (const Kind& kind : KINDS) {
        if (kind.read) names.push_back(kind.listed);
    }
    names.push_back(FALLBACK_LISTED);
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) list += i + 1 == names.size() ? " and " : ", ";
        list += names[i];
    }
    return list;
}

}  // namespace

std::optional<PictureSides> announced_sides(std::span<const std::uint8_t> head) {
    for (const Kind& kind : KINDS) {
        // A kind refused is refused before anything is decoded.
        if (kind.matches(head)) return kind.sides ? kind.sides(head) : std::nullopt;
    }
    return tga_sides(head);
}

std::optional<std::string_view> picture_kind_by_signature(std::span<const std::uint8_t> head) {
    for (const Kind& kind : KINDS) {
        if (kind.matches(head)) return kind.what;
    }
    return std::nullopt;
}

PictureRead read_picture_file(std::span<const std::uint8_t> file, std::string_view name, bool keep_indices,
                              Decoding decoding) {
    for (const Kind& kind : KINDS) {
        if (!kind.matches(file)) continue;
        if (kind.read) return kind.read(file, name, keep_indices);
        if (reads_as_tga(file)) break;
        throw Error(Reason::unknown_kind, format("%.*s is %s; paltex reads %s pictures\n", static_cast<int>(name.size()),
                                                 name.data(), kind.what, kinds_read().c_str()));
    }
    return keep_indices ? read_tga_keeping_indices(file, AUTOMATIC_PARTS, name)
                        : PictureRead{.picture = read_tga(file, AUTOMATIC_PARTS, decoding, name)};
}

std::optional<std::string_view> picture_kind(std::span<const std::uint8_t> file) {
    const bool tga = reads_as_tga(file);
    for (const Kind& kind : KINDS) {
        if (kind.matches(file) && (kind.read || !tga)) return kind.what;
    }
    if (tga) return "a TGA picture";
    return std::nullopt;
}

Picture read_picture(std::span<const std::uint8_t> file, std::string_view name) {
    return read_picture_file(file, name, false).picture;
}

std::size_t read_picture_frames(std::span<const std::uint8_t> file, std::string_view name, bool keep_indices,
                                const std::function<void(std::size_t number, PictureRead& frame)>& each) {
    if (is_gif(file)) return read_gif_frames(file, name, keep_indices, each);
    PictureRead read = read_picture_file(file, name, keep_indices);
    each(0, read);
    return 1;
}

std::size_t count_picture_frames(std::span<const std::uint8_t> file, std::string_view name) {
    return is_gif(file) ? count_gif_frames(file, name) : 1;
}

}  // namespace paltex
