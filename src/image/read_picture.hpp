// The picture of a file, whatever kind it is, told by its content rather than its name: a
// PNG or a GIF by its signature; a file with the signature of another well-known kind (JPEG,
// BMP, WebP, TIFF, QOI, PSD, ICO and CUR, PNM, PCX, XPM, DDS, KTX and KTX2, OpenEXR, Radiance
// HDR, JPEG 2000, AVIF, HEIF) is refused with a message that names it; anything else is read
// as a TGA, which has no signature.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "image/indexed_picture.hpp"
#include "image/picture.hpp"
#include "image/tga.hpp"

namespace paltex {

// The most of a picture file that is ever read. A TGA cannot be larger than TGA_MAX_FILE_SIZE;
// a PNG has no such bound (its chunks may be of any size), so it gets twice the raw size of
// the largest picture at 16 bits a channel, which no encoder comes near.
inline constexpr std::uint64_t PNG_MAX_FILE_SIZE = 2 * 8 * MAX_PIXELS;
inline constexpr std::uint64_t PICTURE_MAX_FILE_SIZE =
    PNG_MAX_FILE_SIZE > TGA_MAX_FILE_SIZE ? PNG_MAX_FILE_SIZE : TGA_MAX_FILE_SIZE;

// The bytes a file's first ones must be for announced_sides.
inline constexpr std::size_t PICTURE_HEAD_BYTES = 24;

// The sides a picture file announces in its first bytes (a PNG's IHDR, a TGA's header),
// for a run to tell what a conversion will take before the file is read: nothing where the
// bytes do not say, checked or not; nothing here is trusted beyond that.
struct PictureSides {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // A GIF, whose sides are its logical screen's: its first frame is decoded into indices of
    // its own, clipped to the screen, before it is composed.
    bool frame_indices = false;
};
std::optional<PictureSides> announced_sides(std::span<const std::uint8_t> head);

// The kind of picture a file's first bytes (PICTURE_HEAD_BYTES or more) show by the signature
// of one of the kinds above, as a message names it ("a PNG picture", "a JPEG picture");
// nothing for a file without one (a TGA has none).
std::optional<std::string_view> picture_kind_by_signature(std::span<const std::uint8_t> head);

// The picture of the file held in `file`, named `name` in messages. The picture may be a view
// of `file`, which must then outlive it (image/tga.hpp). Throws Error.
Picture read_picture(std::span<const std::uint8_t> file, std::string_view name);

// What kind of picture the file held in `file` is, as the messages name it ("a JPEG picture",
// "a GIF picture"; "a TGA picture" for a file whose header a TGA reader accepts), by the same
// signatures read_picture_file goes by; nothing for a file of none of them.
std::optional<std::string_view> picture_kind(std::span<const std::uint8_t> file);

// The same, with the notes of its reading (frames of a GIF left out) and, with `keep_indices`,
// the palette and indices of a file that stores them (a PNG of colour type 3, a GIF, a
// colour-mapped TGA; image/indexed_picture.hpp). With Decoding::on_demand, a TGA of a kind
// that allows it is read as a picture on demand (tga.hpp), which `file` must outlive. Throws
// Error.
PictureRead read_picture_file(std::span<const std::uint8_t> file, std::string_view name, bool keep_indices,
                              Decoding decoding = Decoding::whole);

// Every frame of the picture file (--frames): a GIF's frames composed as viewers show them
// (image/gif_reader.hpp's read_gif_frames), any other picture as its one frame, read as
// read_picture_file reads it; given to `each` in turn with its number from 0. Returns the
// number of frames. Throws Error.
std::size_t read_picture_frames(std::span<const std::uint8_t> file, std::string_view name, bool keep_indices,
                                const std::function<void(std::size_t number, PictureRead& frame)>& each);

// The number of frames read_picture_frames gives for the file: a GIF's counted, its data
// walked, not decoded; 1 for any other file. Throws Error for a damaged GIF.
std::size_t count_picture_frames(std::span<const std::uint8_t> file, std::string_view name);

}  // namespace paltex
