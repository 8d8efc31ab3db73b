/*
 * Decodes a GIF and hands the caller the finished screen after each frame. compose_frames drives
 * it: Stream::next_frame reads up to a frame's data, decode_frame has Stream::decode unpack that
 * data row by row through Lzw, draw_frame lays the indices on the canvas, and the frame's disposal
 * is applied once the caller has seen the result. Stream and Lzw share one read position, at_, so
 * a frame's data must be decoded or skipped before next_frame is called again. Damaged, truncated
 * and oversized input ends in a thrown Error.
 */
#include "image/gif_decoder.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "error.hpp"

namespace paltex::gif {

namespace {

constexpr int MAX_CODE = 4095;     // the last code of a 12-bit table
constexpr int CODE_BITS = 12;      // the widest code
// It lies above MAX_CODE, so a walk along the prefixes that reaches an undefined entry fails the
// same range test as a code past the table.
constexpr int NO_CODE = 4098;      // no code: an entry of the table not yet defined
constexpr std::uint8_t IMAGE = 0x2C, EXTENSION = 0x21, TRAILER = 0x3B, GRAPHIC_CONTROL = 0xF9;

// The accounts of damaged data, in giflib's words.
constexpr const char* READ_FAILED = "Failed to read from given file";
constexpr const char* NOT_GIF = "Data is not in GIF format";
constexpr const char* WRONG_RECORD = "Wrong record type detected";
constexpr const char* IMAGE_DEFECT = "Image is defective, decoding aborted";
constexpr const char* EOF_TOO_SOON = "Image EOF detected before image complete";

}  // namespace

// The LZW decoder of one frame: codes read from the frame's data blocks, a block at a time,
// LSB first; the table of prefixes and suffixes, and a stack of the pixels of a string.
struct Stream::Lzw {
    Stream& stream;
    // With a code size of 2, the pixels are codes 0 to 3, clear is 4, end is 5, and 6 is the first
    // code the table defines.
    int code_size, clear, end;
    int running_code = 0, running_bits = 0, max_code = 0;  // the next code to define, its width, 1 << width
    // NO_CODE until a code has followed the last clear: the first one has no string before it to
    // extend, so it defines no entry.
    int last_code = NO_CODE;
    // Kept from one decode call to the next, since a string may run over the end of a row.
    int stack_size = 0;
    std::uint32_t shift_word = 0;
    int shift_bits = 0;
    std::span<const std::uint8_t> block;  // what is left of the data block in hand
    // A code's string is its prefix's string followed by its suffix pixel. The prefix alone marks
    // an entry as defined, so restart need not reset the suffixes.
    std::array<std::uint16_t, MAX_CODE + 1> prefix{};
    std::array<std::uint8_t, MAX_CODE + 1> suffix{};
    std::array<std::uint8_t, MAX_CODE> stack{};

    Lzw(Stream& s, int size) : stream(s), code_size(size), clear(1 << size), end(clear + 1) { restart(); }

    // Leaves the shift register and the block alone: the codes after a clear go on in the same bit
    // stream, at the first width again.
    void restart() {
        prefix.fill(NO_CODE);
        running_code = end + 1;
        running_bits = code_size + 1;
        max_code = 1 << running_bits;
        last_code = NO_CODE;
    }

    std::uint8_t next_byte() {
        if (block.empty()) {
            const std::uint8_t length = stream.byte();
            // The end code comes before the block of length 0 that ends the data.
            if (length == 0) stream.refuse_damaged(IMAGE_DEFECT);
            stream.need(length);
            block = stream.file_.subspan(stream.at_, length);
            // A block counts as read once it is opened, so the skip_blocks after the last row
            // starts at the next length byte, whatever is left in `block`.
            stream.at_ += length;
        }
        const std::uint8_t b = block[0];
        block = block.subspan(1);
        return b;
    }

    int next_code() {
        if (running_bits > CODE_BITS) stream.refuse_damaged(IMAGE_DEFECT);
        while (shift_bits < running_bits) {
            shift_word |= std::uint32_t{next_byte()} << shift_bits;
            shift_bits += 8;
        }
        // The lowest bits are the oldest. At a width of 3, the byte 0x8C gives code 4, then code
        // 1, and leaves 2 bits for the next byte to complete.
        const int code = static_cast<int>(shift_word & ((1u << running_bits) - 1));
        shift_word >>= running_bits;
        shift_bits -= running_bits;
        // The table grows by a code for every code read; once it holds 4096 it stays as it is.
        if (running_code < MAX_CODE + 2 && ++running_code > max_code && running_bits < CODE_BITS) {
            // At code size 2, running_code starts at 6 and max_code at 8. The third code after a
            // clear brings running_code to 9, so the fourth, which may name entry 8, is read with
            // 4 bits.
            max_code <<= 1;
            ++running_bits;
        }
        return code;
    }

    // The first pixel of the string of `code`, following its prefixes at most 4096 times; NO_CODE
    // where they lead past the table.
    int first_pixel(int code) const {
        for (int steps = 0; code > clear && steps++ <= MAX_CODE;) {
            if (code > MAX_CODE) return NO_CODE;
            code = prefix[static_cast<std::size_t>(code)];
        }
        return code;
    }

    // Strings are pushed last pixel first, so popping gives them in reading order. What does not
    // fit in the line stays for the next call.
    void pop(std::span<std::uint8_t> line, std::size_t& i) {
        while (stack_size != 0 && i < line.size()) line[i++] = stack[static_cast<std::size_t>(--stack_size)];
    }

    // The next line.size() pixels.
    void decode(std::span<std::uint8_t> line) {
        std::size_t i = 0;
        pop(line, i);
        while (i < line.size()) {
            // The stack is empty whenever a code is read: pop stops either there or at a full
            // line, which ends the loop.
            const int code = next_code();
            if (code == end) stream.refuse_damaged(EOF_TOO_SOON);
            if (code == clear) {
                restart();
                continue;
            }
            // next_code has counted this code already, hence 2 back: at code size 2, the second
            // code after a clear brings running_code to 8, and entry 6 is being defined.
            const auto newest = static_cast<std::size_t>(running_code - 2);  // the code being defined
            if (code < clear) {
                line[i++] = static_cast<std::uint8_t>(code);
            } else {
                int string = code;
                if (prefix[static_cast<std::size_t>(code)] == NO_CODE) {
                    // Only the code being defined may be used before its entry is known: its
                    // string is the last one and that string's first pixel. Any other code
                    // past the table takes what its prefixes give, and is refused below.
                    string = last_code;
                    // At code size 2, take code 0 and then code 6, the entry being defined: the
                    // last string is "0", its first pixel is 0, and code 6 gives "0 0".
                    const int first = first_pixel(code == running_code - 2 ? last_code : code);
                    suffix[newest] = stack[static_cast<std::size_t>(stack_size++)] = static_cast<std::uint8_t>(first);
                }
                // Walks from the string's last pixel back to its first, which is a plain pixel
                // code and is pushed after the loop.
                while (stack_size < MAX_CODE && string > clear && string <= MAX_CODE) {
                    stack[static_cast<std::size_t>(stack_size++)] = suffix[static_cast<std::size_t>(string)];
                    string = prefix[static_cast<std::size_t>(string)];
                }
                // One slot must be left for the first pixel, pushed next. A walk that ended at
                // NO_CODE is refused here too.
                if (stack_size >= MAX_CODE || string > MAX_CODE) stream.refuse_damaged(IMAGE_DEFECT);
                stack[static_cast<std::size_t>(stack_size++)] = static_cast<std::uint8_t>(string);
                pop(line, i);
            }
            // Nothing is defined by the first code after a clear, nor once the table is full:
            // running_code then stays at 4097 and `newest` at 4095, whose prefix is already set.
            if (last_code != NO_CODE && running_code - 2 < MAX_CODE + 1 && prefix[newest] == NO_CODE) {
                prefix[newest] = static_cast<std::uint16_t>(last_code);
                suffix[newest] = static_cast<std::uint8_t>(first_pixel(code == running_code - 2 ? last_code : code));
            }
            last_code = code;
        }
    }
};

Stream::Stream(std::span<const std::uint8_t> file, std::string_view name) : file_(file), name_(name) {
    need(6);
    // Only the first three bytes are compared; the three of the version are passed over.
    if (std::memcmp(file_.data(), "GIF", 3) != 0) refuse_damaged(NOT_GIF);
    at_ = 6;
    screen_.width = word();
    screen_.height = word();
    const std::uint8_t flags = byte();
    need(2);  // the background index and the aspect ratio, of no use here
    at_ += 2;
    screen_.has_table = (flags & 0x80) != 0;
    if (screen_.has_table) screen_.table = table(flags & 7);
}

void Stream::need(std::size_t n) const {
    // at_ moves only over bytes already checked, so it never passes the end and the subtraction
    // cannot wrap.
    if (file_.size() - at_ < n) {
        throw Error(Reason::truncated, format("%s is truncated (the GIF ends after %zu bytes)\n", name_.c_str(), file_.size()));
    }
}

std::uint8_t Stream::byte() {
    need(1);
    return file_[at_++];
}

std::uint32_t Stream::word() {
    need(2);
    const std::uint32_t w = file_[at_] | std::uint32_t{file_[at_ + 1]} << 8;
    at_ += 2;
    return w;
}

std::vector<Pixel32> Stream::table(int bits) {
    // The 3-bit field gives 2 to 256 entries: 7 means 256, or 768 bytes, which must all be there
    // before the vector is made.
    const std::size_t entries = std::size_t{2} << bits;
    need(3 * entries);
    std::vector<Pixel32> words(entries);
    for (Pixel32& w : words) {
        // The file holds red, green and blue; the word gets full alpha on top.
        w = 0xFF000000u | Pixel32{file_[at_]} << 16 | Pixel32{file_[at_ + 1]} << 8 | file_[at_ + 2];
        at_ += 3;
    }
    return words;
}

void Stream::refuse_damaged(const std::string& what) const {
    throw Error(Reason::damaged, format("%s is a damaged GIF (%s)\n", name_.c_str(), what.c_str()));
}

void Stream::skip_blocks() {
    for (std::uint8_t length = byte(); length != 0; length = byte()) {
        need(length);
        at_ += length;
    }
}

std::optional<FrameHeader> Stream::next_frame() {
    // Made outside the loop, so the values of a graphic control last until the image record; a
    // later control replaces those of an earlier one.
    FrameHeader frame;
    for (;;) {
        const std::uint8_t record = byte();
        if (record == TRAILER) return std::nullopt;
        if (record == IMAGE) break;
        if (record != EXTENSION) refuse_damaged(WRONG_RECORD);
        const std::uint8_t label = byte();
        const std::uint8_t length = byte();
        // The extension has ended already; skip_blocks would take the next record for a block
        // length.
        if (length == 0) continue;
        need(length);
        // A graphic control block of 4 bytes gives the next frame's disposal and transparency;
        // one of another length is skipped as any other extension.
        if (label == GRAPHIC_CONTROL && length == 4) {
            const std::uint8_t* block = file_.data() + at_;
            // A first byte of 0x09 gives disposal 2 and, its lowest bit being set, a transparent
            // index from the fourth byte.
            frame.disposal = static_cast<Disposal>((block[0] >> 2) & 7);
            frame.delay = static_cast<std::uint16_t>(block[1] | block[2] << 8);
            frame.transparent = (block[0] & 1) != 0 ? block[3] : NO_TRANSPARENT_INDEX;
        }
        at_ += length;
        skip_blocks();
    }
    frame.left = word();
    frame.top = word();
    frame.width = word();
    frame.height = word();
    const std::uint8_t flags = byte();
    frame.interlaced = (flags & 0x40) != 0;
    frame.has_table = (flags & 0x80) != 0;
    if (frame.has_table) frame.table = table(flags & 7);
    frame.code_size = byte();
    // Up to 8, every code below clear fits the byte of a pixel.
    if (frame.code_size > 8) refuse_damaged(READ_FAILED);
    return frame;
}

void Stream::skip() { skip_blocks(); }

void Stream::decode(const FrameHeader& frame,
                    const std::function<void(std::uint32_t y, std::span<const std::uint8_t> row)>& row) {
    // `row` is not called here, so it may be an empty function for such a frame.
    if (frame.width == 0 || frame.height == 0) {
        skip_blocks();
        return;
    }
    Lzw lzw(*this, frame.code_size);
    std::vector<std::uint8_t> line(frame.width);
    // In an interlaced frame y does not rise steadily, and `line` is reused, so the callback must
    // place or copy each row at once.
    for (const std::uint32_t y : stored_row_order(frame.height, frame.interlaced)) {
        lzw.decode(line);
        row(y, line);
    }
    // The data after the last pixel, up to the block of length 0, is not read for codes.
    skip_blocks();
}

void check_size(std::uint64_t width, std::uint64_t height, std::size_t file_size, std::string_view name) {
    if (width * height > MAX_PIXELS) {
        throw Error(Reason::too_large, format("%s is too large (%llu x %llu pixels, at most %u a side and %llu in all)\n",
                           std::string(name).c_str(), static_cast<unsigned long long>(width),
                           static_cast<unsigned long long>(height), MAX_SIDE,
                           static_cast<unsigned long long>(MAX_PIXELS)));
    }
    // Keeps a short file that claims a huge picture from having memory allocated for it; callers
    // check before they allocate.
    if (width * height > file_size * MAX_PIXELS_PER_BYTE) {
        throw Error(Reason::truncated, format("%s is truncated (%zu bytes of GIF cannot hold %llu x %llu pixels)\n",
                           std::string(name).c_str(), file_size, static_cast<unsigned long long>(width),
                           static_cast<unsigned long long>(height)));
    }
}

std::vector<std::uint32_t> stored_row_order(std::uint32_t height, bool interlaced) {
    std::vector<std::uint32_t> order;
    order.reserve(height);
    if (!interlaced) {
        for (std::uint32_t y = 0; y < height; ++y) order.push_back(y);
        return order;
    }
    constexpr std::uint32_t START[] = {0, 4, 2, 1};
    constexpr std::uint32_t STEP[] = {8, 8, 4, 2};
    // For a height of 10 the passes give 0 8, then 4, then 2 6, then 1 3 5 7 9. A pass that starts
    // beyond a low picture adds nothing.
    for (int pass = 0; pass < 4; ++pass) {
        for (std::uint32_t y = START[pass]; y < height; y += STEP[pass]) order.push_back(y);
    }
    return order;
}

FrameIndices decode_frame(Stream& stream, const FrameHeader& frame, std::size_t palette_size,
                          std::uint32_t screen_width, std::uint32_t screen_height) {
    // Clipped to the screen: a frame 20 wide at 90 on a screen of 100 keeps 10 columns. The
    // comparison comes first because the unsigned difference would wrap for a frame that starts
    // beyond the edge.
    FrameIndices decoded{
        .left = frame.left,
        .top = frame.top,
        .width = frame.left < screen_width ? std::min(frame.width, screen_width - frame.left) : 0,
        .height = frame.top < screen_height ? std::min(frame.height, screen_height - frame.top) : 0};
    if (frame.width == 0 || frame.height == 0) {
        stream.decode(frame, {});
        return decoded;
    }
    decoded.indices = allocate_buffer(std::max<std::size_t>(std::size_t{decoded.width} * decoded.height, 1));
    std::optional<std::uint32_t> bad_row;  // the first row holding an index beyond the palette
    std::uint8_t bad_index = 0;
    stream.decode(frame, [&](std::uint32_t y, std::span<const std::uint8_t> row) {
        // Interlaced rows come out of order; keeping the smallest y names the same pixel as a scan
        // from the top.
        if (!bad_row || y < *bad_row) {
            const auto beyond =
                std::find_if(row.begin(), row.end(), [&](std::uint8_t index) { return index >= palette_size; });
            if (beyond != row.end()) bad_row = y, bad_index = *beyond;
        }
        // The row has the frame's full width, and its indices are checked in the clipped part too;
        // only what is on the screen is copied.
        if (y < decoded.height && decoded.width > 0) {
            std::memcpy(decoded.indices.get() + std::size_t{y} * decoded.width, row.data(), decoded.width);
        }
    });
    // Thrown after the whole frame is decoded, so damage in the data itself is reported first.
    if (bad_row) {
        stream.refuse_damaged(format("a pixel has index %u, its palette has %zu entries", bad_index, palette_size));
    }
    return decoded;
}

void draw_frame(const FrameIndices& frame, std::span<const Pixel32> palette, int transparent, std::uint8_t* canvas,
                std::uint32_t width) {
    // Relies on decode_frame: the frame lies within the canvas and each index is below the
    // palette's size, so neither is checked again.
    for (std::uint32_t y = 0; y < frame.height; ++y) {
        std::uint8_t* out = canvas + 4 * (std::size_t{frame.top + y} * width + frame.left);
        for (std::uint32_t x = 0; x < frame.width; ++x, out += 4) {
            const std::uint8_t index = frame.index(x, y);
            // The canvas keeps what earlier frames left at this pixel.
            if (index == transparent) continue;
            std::memcpy(out, &palette[index], 4);
        }
    }
}

// `screen` is one canvas used for all frames, so `shown` must copy what it wants to keep.
std::size_t compose_frames(std::span<const std::uint8_t> file, std::string_view name,
                           const std::function<bool(std::size_t number, const FrameHeader& header,
                                                    const Picture& screen)>& shown) {
    Stream stream(file, name);
    std::uint32_t width = stream.screen().width, height = stream.screen().height;
    check_size(width, height, file.size(), name);
    Picture canvas;
    std::vector<std::uint8_t> previous;  // the screen before a frame of disposal `previous`
    std::size_t number = 0;
    for (std::optional<FrameHeader> frame = stream.next_frame(); frame; frame = stream.next_frame(), ++number) {
        const std::vector<Pixel32>& palette = frame->has_table ? frame->table : stream.screen().table;
        if (!frame->has_table && !stream.screen().has_table) {
            stream.refuse_damaged(format("its frame %zu has no colour table", number + 1));
        }
        check_size(frame->width, frame->height, file.size(), name);
        if (number == 0) {
            // A screen without area takes the first frame's size, and that frame moves to the
            // corner so that it fills the canvas.
            if (width == 0 || height == 0) {
                width = frame->width;
                height = frame->height;
                frame->left = frame->top = 0;
            }
            canvas = Picture::owned(width, height);
            std::memset(canvas.owned_pixels(), 0, 4 * canvas.pixel_count());
        }
        const FrameIndices indices = decode_frame(stream, *frame, palette.size(), width, height);
        std::uint8_t* pixels = canvas.owned_pixels();
        // Saved before the frame is drawn, as this is the state to go back to once it has been
        // shown.
        if (frame->disposal == Disposal::previous) previous.assign(pixels, pixels + 4 * canvas.pixel_count());
        draw_frame(indices, palette, frame->transparent, pixels, width);
        bool transparent = false;
        // Looked for anew after each frame, since drawing may cover the last transparent pixel and
        // a disposal may bring some back.
        for (std::size_t k = 0; k < canvas.pixel_count() && !transparent; ++k) {
            Pixel32 p;
            std::memcpy(&p, pixels + 4 * k, 4);
            transparent = is_transparent(p);
        }
        canvas.set_has_transparency(transparent);
        // The frame just shown counts; what follows it in the file is not read.
        if (!shown(number, *frame, canvas)) return number + 1;
        if (frame->disposal == Disposal::background) {
            for (std::uint32_t y = 0; y < indices.height; ++y) {
                // Clears the frame's visible part to zero words, not to the background colour of
                // the file.
                std::memset(pixels + 4 * (std::size_t{indices.top + y} * width + indices.left), 0, 4 * indices.width);
            }
        } else if (frame->disposal == Disposal::previous) {
            std::copy(previous.begin(), previous.end(), pixels);
        }
    }
    return number;
}

}  // namespace paltex::gif
