// A picture file's bytes converted as paltex converts them: the picture read (its kind told by
// its content), a key colour made transparent, the conversion of the plan (pipeline.hpp), and
// the lines paltex prints of it. The command line and the C API both convert through this, so
// that both give the same bytes and say the same things; the C API's pixels in memory too.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "convert/pipeline.hpp"
#include "error.hpp"
#include "image/memory_picture.hpp"
#include "image/read_picture.hpp"

namespace paltex {

struct FileRequest {
    Plan plan;
    bool quiet = false;                       // leave out the lines that say all went well
    std::optional<std::uint32_t> key_color;   // 0xRRGGBB: pixels of this colour are transparent
    std::uint32_t alpha_threshold = ALPHA_THRESHOLD;  // pixels of alpha below it are transparent (1 to 255)
    // Pixels of alpha 1 to 254 on either side of alpha_threshold by an ordered pattern
    // (with_dithered_alpha, image/picture.hpp), not cut at it; not with a kept plan.
    bool dither_alpha = false;
    // Forced: the palette is updated for each picture (update_palette in forced_palette.hpp),
    // every colour mapped exactly.
    bool update_palette = false;
    // Forced and updated (--update-palette with --colors N): at most this many entries in all,
    // the picture's new colours reduced into the free ones where they do not each fit; 0: none.
    int update_colors = 0;
    std::string palette_name;                 // forced: how the messages name the palette
    // Forced and shared: the plan's palette, asked for once the picture has been read (one
    // picture's palette file is read after the picture, as it always was). May throw Error.
    std::function<PlanPalette&()> palette;
};

struct FileOutcome {
    TextureBytes texture;  // empty unless status is 0
    std::string messages;  // paltex's lines on standard output for this picture
    std::string notes;     // its lines on standard error
    int status = 0;        // 0, or 1 for a picture that was not converted
    Reason reason = Reason::none;  // why it was not converted
    int colors = 0;        // the palette's colours, as "Number of colors" tells them
};

// The conversion of the picture file held in `file`, named `name` in the messages. Does not
// throw: a failure, memory included, is the outcome's messages and status.
FileOutcome convert_file(std::span<const std::uint8_t> file, const std::string& name, const FileRequest& request);

// A picture already read (a frame of read_picture_frames, for --frames), converted as
// convert_file converts the picture of a file, its notes first. Does not throw.
FileOutcome convert_picture_read(PictureRead& read, const std::string& name, const FileRequest& request);

// The name of frame `number` of the picture `name` in its lines: NAME[number].
std::string frame_picture_name(const std::string& name, std::size_t number);

// Every frame of the picture file held in `file` (read_picture_frames, the kept indices with a
// kept plan), each converted by `request` as convert_picture_read converts it and named by
// frame_picture_name in its lines, in order; a picture not a GIF is its one frame. A frame that
// cannot be read (a damaged file, a GIF whose frames --keep-palette cannot keep in one palette,
// memory) ends the frames: its outcome holds the reason. Does not throw.
std::vector<FileOutcome> convert_file_frames(std::span<const std::uint8_t> file, const std::string& name,
                                             const FileRequest& request);

// Pixels a caller holds in memory (image/memory_picture.hpp), converted as a file of the same
// pixels is: RGBA bytes as a 32-bit TGA of them, indices with their palette as an indexed
// file (with `request` keeping the palette, as --keep-palette does). A layout or palette that
// describes no picture is refused with status 2 and the reason in the notes, nothing read.
// Do not throw.
FileOutcome convert_rgba(const std::uint8_t* rgba, const MemoryLayout& layout, const std::string& name,
                         const FileRequest& request);
FileOutcome convert_indexed(const std::uint8_t* indices, const MemoryLayout& layout, const std::uint8_t* palette,
                            std::size_t entries, const std::string& name, const FileRequest& request);

// The most memory the conversion of a picture file of `file_bytes` bytes by `request` holds at
// once, from the sides its first bytes announce (image/read_picture.hpp; nothing: they do not
// say, and the file is taken twice over): the file read in, the decoded pixels (twice with a
// key colour or a cut of alpha not the usual one, the copy made beside the picture read), a GIF's frame and kept indices, the
// texture, a decoder's rows, and what the plan's passes hold beside them in the parts they run
// in (a reduction's histogram and the larger of its counting, its choice of colours and its
// mapping; a chosen palette's mapping; an update with --colors, its histogram and choice too). A run takes this share of its budget before reading
// the picture.
std::uint64_t conversion_memory(std::uint64_t file_bytes, const std::optional<PictureSides>& sides,
                                const FileRequest& request);
// The same from the file's first PICTURE_HEAD_BYTES bytes (fewer for a shorter file), for a
// caller that reads picture files of at most PICTURE_MAX_FILE_SIZE bytes.
std::uint64_t conversion_memory(std::uint64_t file_bytes, std::span<const std::uint8_t> head,
                                const FileRequest& request);

// The options that shape a conversion, as the command line names them, for the checks that
// every caller makes before converting anything.
struct ConversionOptions {
    bool forced = false;  // -fp
    bool shared = false;  // --shared
    int colors = 0;       // --colors; 0 when not given
    bool dither = false;  // --dither
    bool exact = false;   // --exact
    int bits = 0;         // --bits; 0 when not given
    bool keep_palette = false;      // --keep-palette
    bool zero_transparent = false;  // --zero-transparent
    bool trim_palette = false;      // --trim-palette
    int alpha_threshold = 0;        // --alpha-threshold; 0 when not given
    bool pin = false;               // --pin
    int pins = 0;                   // the colours --pin gives, once known (0 before)
    bool sort = false;              // --sort
    bool update_palette = false;    // --update-palette
    bool dither_alpha = false;      // --dither-alpha
};
inline constexpr const char* SORT_MISTAKE = "--sort takes appearance, luma, hue or word";
inline constexpr const char* COLORS_RANGE_MISTAKE = "--colors takes a number from 2 to 256";
inline constexpr const char* BITS_MISTAKE = "--bits takes 2, 4 or 8";
inline constexpr const char* DITHER_MISTAKE = "--dither takes no value, or =ordered or =diffusion";
// The cut of an --alpha-threshold given as `given` (0: not given).
inline std::uint32_t alpha_threshold_of(int given) {
    return given == 0 ? ALPHA_THRESHOLD : static_cast<std::uint32_t>(given);
}
inline constexpr const char* ALPHA_THRESHOLD_MISTAKE = "--alpha-threshold takes a number from 1 to 255";
inline constexpr const char* TRANSPARENT_MISTAKE = "--transparent takes a colour as RRGGBB, e.g. FF00FF";

// What is wrong with the options, in the command line's words ("--exact needs -fp"); nothing
// when they can be run.
std::optional<std::string> options_mistake(const ConversionOptions& options);

// The note of a picture's partly transparent pixels (alpha 1 to 254) and the side of the cut
// `cut` each went to; "" for a picture of none. With `dithered`, that they were dithered
// around the cut (--dither-alpha).
std::string partial_alpha_note(const std::string& name, const PartialAlpha& counts, std::uint32_t cut,
                               bool dithered = false);

// The lines of a picture, or pictures, of more than 256 colours.
std::string too_many_colors_message();
// The line of a picture whose conversion ran out of memory.
std::string not_enough_memory_message(const std::string& name);

}  // namespace paltex
