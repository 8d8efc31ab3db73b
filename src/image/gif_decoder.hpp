// paltex's own GIF decoder: the records of a GIF file walked in order (the logical screen and
// its global table, extensions, frames, the trailer), the LZW data of a frame decoded to its
// indices, and the frames composed on the screen one after another as a GIF viewer shows them
// (disposal methods, local and global tables, transparent index, interlacing).
//
// Damaged data is refused with the words paltex has always used for GIFs: a file that ends
// before its trailer is "truncated (the GIF ends after N bytes)", any other fault "a damaged GIF
// (WHAT)", WHAT the account giflib's reader gave of the same fault (`Image is defective,
// decoding aborted`, `Wrong record type detected`, ...). The decoder follows that reader's
// decoding rules to the letter, also where a damaged file leaves room for choice (a code past
// the table, a code size above 8, a data block of length 0 before the last pixel), so that
// every file gives the same pixels and words in every build.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "color/color.hpp"
#include "image/picture.hpp"
#include "memory/large_buffer.hpp"

namespace paltex::gif {

inline constexpr int NO_TRANSPARENT_INDEX = -1;

// How a frame leaves the screen for the next one (the graphic control extension's field).
enum class Disposal : std::uint8_t { unspecified = 0, keep = 1, background = 2, previous = 3 };

struct Screen {
    std::uint32_t width = 0, height = 0;
    std::vector<Pixel32> table;  // the global colour table, opaque words; empty: none
    bool has_table = false;
};

// A frame's descriptor and the graphic control extension before it.
struct FrameHeader {
    std::uint32_t left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    bool has_table = false;      // a local colour table
    std::vector<Pixel32> table;  // the local colour table, opaque words
    int transparent = NO_TRANSPARENT_INDEX;
    Disposal disposal = Disposal::unspecified;
    std::uint16_t delay = 0;  // hundredths of a second
    std::uint8_t code_size = 0;
};

// A frame decoded: the part of it on a screen of `screen_width` x `screen_height` (clipped),
// the indices of that part.
struct FrameIndices {
    std::uint32_t left = 0, top = 0, width = 0, height = 0;
    LargeBuffer indices;  // width * height, top row first
    std::uint8_t index(std::uint32_t x, std::uint32_t y) const { return indices[std::size_t{y} * width + x]; }
};

// The records of the GIF held in `file` (which must outlive it), named `name` in messages.
// Reading is lazy: each call reads the file as far as it needs and refuses what it finds
// damaged there, so that faults are met in the order of the file.
class Stream {
public:
    // Reads the header and the logical screen. Throws Error.
    Stream(std::span<const std::uint8_t> file, std::string_view name);

    const Screen& screen() const { return screen_; }

    // The next frame's header: the extensions before it skipped (the graphic control's fields
    // taken), its descriptor, local table and code size read; none at the trailer.
    std::optional<FrameHeader> next_frame();

    // The current frame's rows in the order they are stored (interlaced: four passes), each
    // row's indices given to `row` with its place from the top; then the data after the last
    // pixel skipped. A frame of no pixels reads none of its data and skips it.
    void decode(const FrameHeader& frame,
                const std::function<void(std::uint32_t y, std::span<const std::uint8_t> row)>& row);
    // The current frame's data skipped, not decoded.
    void skip();

    [[noreturn]] void refuse_damaged(const std::string& what) const;

private:
    struct Lzw;
    std::uint8_t byte();
    std::uint32_t word();
    void need(std::size_t n) const;
    std::vector<Pixel32> table(int bits);
    void skip_blocks();

    std::span<const std::uint8_t> file_;
    std::string name_;
    std::size_t at_ = 0;
    Screen screen_;
};

// An LZW code of a GIF takes at least 3 bits and gives at most 4096 pixels: a file whose size
// times this is below the pixels it announces cannot hold them. The screen is held to the
// same bound, so that a small file cannot make paltex fill a vast empty screen.
inline constexpr std::uint64_t MAX_PIXELS_PER_BYTE = 4096 * 8 / 3 + 1;

// A screen or frame of `width` x `height` refused above MAX_PIXELS, or where `file_size`
// bytes cannot hold it. Throws Error.
void check_size(std::uint64_t width, std::uint64_t height, std::size_t file_size, std::string_view name);

// The rows of an interlaced frame come in four passes: every 8th row from 0, every 8th from
// 4, every 4th from 2, every 2nd from 1.
std::vector<std::uint32_t> stored_row_order(std::uint32_t height, bool interlaced);

// The current frame of `stream` decoded, clipped to a screen of `screen_width` x
// `screen_height`, every row decoded all the same, so that damaged data or an index beyond
// `palette_size` anywhere in it is refused (the first such index in row order named). A frame
// of no pixels holds none.
FrameIndices decode_frame(Stream& stream, const FrameHeader& frame, std::size_t palette_size,
                          std::uint32_t screen_width, std::uint32_t screen_height);

// `frame` drawn on `canvas`, `width` pixels a row, 4 bytes a pixel: every pixel of the frame
// but those of its transparent index takes its palette entry; those leave the canvas as it was.
void draw_frame(const FrameIndices& frame, std::span<const Pixel32> palette, int transparent, std::uint8_t* canvas,
                std::uint32_t width);

// Every frame of the GIF composed on its screen in turn, the screen transparent to begin with
// (as browsers show it) and each frame's disposal applied before the next is drawn: given to
// `shown` with its number from 0 and its header, until `shown` says to stop (false). A screen
// of no pixels takes the first frame's size. Returns the number of frames shown. Throws Error.
std::size_t compose_frames(std::span<const std::uint8_t> file, std::string_view name,
                           const std::function<bool(std::size_t number, const FrameHeader& header,
                                                    const Picture& screen)>& shown);

}  // namespace paltex::gif
