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

// The options of a conversion, one value behind every front end (both command lines, the C
// API and the packages and page over it): each front end fills it from what it reads,
// check_options says what is wrong with it, and request_of makes the request of every picture
// from it. Plain values, each front end's own spelling left behind: a number of a field is
// checked by check_options, whatever a caller stored.
struct ConversionOptions {
    bool forced = false;         // -fp: a palette given, every picture mapped to it
    bool palette_given = false;  // the palette -fp or --update-palette takes is there (the C API's bytes)
    bool shared = false;         // --shared: one palette made for every picture
    bool frames = false;         // --frames: every frame of a GIF its own texture, one palette for all
    int colors = 0;              // --colors; 0 when not given
    Dither dither = Dither::none;  // --dither
    bool exact = false;          // --exact
    int bits = 0;                // --bits; 0 when not given
    bool keep_palette = false;      // --keep-palette
    bool zero_transparent = false;  // --zero-transparent
    bool trim_palette = false;      // --trim-palette
    int alpha_threshold = 0;        // --alpha-threshold; 0 when not given
    std::optional<std::uint32_t> key_color;  // --transparent, 0xRRGGBB
    bool dither_alpha = false;      // --dither-alpha
    bool pin = false;               // --pin
    std::vector<Color15> pinned;    // the distinct colours --pin gives, once known (a file's are read with the run)
    bool pin_too_wide = false;      // a colour to pin of more than 24 bits (the C API's words)
    PaletteOrder sort = PaletteOrder::as_made;  // --sort
    bool update_palette = false;    // --update-palette
    bool quiet = false;             // -q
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

// What is wrong with a value of options: which rule it breaks, and what the words of it need.
struct OptionMistake {
    enum class Code {
        colors_range,            // colors not 0 and not 2 to 256
        alpha_threshold_range,   // alpha_threshold not 0 and not 1 to 255
        bits_value,              // bits not 0, 2, 4 or 8
        forced_with_colors,
        forced_with_shared,
        exact_without_forced,
        dither_without_palette,  // dither with neither colors nor a palette to map to
        keep_with_forced,
        keep_with_colors,
        keep_with_shared,
        keep_with_dither,
        keep_with_dither_alpha,
        zero_transparent_alone,  // zero_transparent without forced, keep_palette or update_palette
        trim_without_keep,
        update_with_others,      // update_palette with forced, shared, keep_palette, dither, pin or sort
        sort_with_given_palette, // sort with forced, shared or keep_palette
        pin_without_colors,
        pins_beyond_colors,      // more distinct pinned colours than colors
        update_without_palette,  // update_palette and no palette given
        dither_value,            // a dither that is none of Dither's
        sort_value,              // a sort that is none of PaletteOrder's
        pin_value,               // pin_too_wide
        transparent_value,       // a key colour of more than 24 bits
        frames_shape,            // frames with sort or update_palette
    };
    Code code;
    int pins = 0;    // pins_beyond_colors: the distinct colours pinned
    int colors = 0;  // pins_beyond_colors: the colours of --colors
    bool operator==(const OptionMistake&) const = default;
};

// The first rule, in the order above, that the options break; nothing when they can be run.
std::optional<OptionMistake> check_options(const ConversionOptions& options);

// A mistake in the command line's words ("--exact needs -fp"), as paltex says it and the C API
// repeats it.
std::string command_line_words(const OptionMistake& mistake);

// The request of every picture converted with options that check_options passed: its plan and
// what is done to the picture before it (the palette of a forced, shared or updated plan, and
// its name in the messages, are the caller's to give).
FileRequest request_of(const ConversionOptions& options);

// The note of a picture's partly transparent pixels (alpha 1 to 254) and the side of the cut
// `cut` each went to; "" for a picture of none. With `dithered`, that they were dithered
// around the cut (--dither-alpha).
std::string partial_alpha_note(const std::string& name, const PartialAlpha& counts, std::uint32_t cut,
                               bool dithered = false);

// The lines of a picture, or pictures, of more than 256 colours.
std::string too_many_colors_message();

// The line refusing pinned colours that take every entry a palette with a transparent one
// leaves: `holder` is what has the transparent pixels ("NAME has", "the pictures have").
std::string pins_beyond_room_message(const std::string& holder, int colors);
// The line of a picture whose conversion ran out of memory.
std::string not_enough_memory_message(const std::string& name);

}  // namespace paltex
