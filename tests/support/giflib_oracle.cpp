// The oracle: a GIF read with giflib as paltex read GIFs before it had a decoder of its own,
// the same composition of the first frame on its screen and the same words, derived from
// giflib's error codes. Built for the tests and the fuzzers alone, where giflib is installed.
#include "support/giflib_oracle.hpp"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "error.hpp"
#include "image/gif_reader.hpp"
#include "memory/large_buffer.hpp"

namespace paltex::test {

namespace {

struct Source {
    std::span<const std::uint8_t> file;
    std::size_t position = 0;
    bool truncated = false;
};

int on_read(GifFileType* gif, GifByteType* data, int length) {
    auto* source = static_cast<Source*>(gif->UserData);
    const std::size_t wanted = length > 0 ? static_cast<std::size_t>(length) : 0;
    const std::size_t given = std::min(wanted, source->file.size() - source->position);
    if (given < wanted) source->truncated = true;
    if (given > 0) std::memcpy(data, source->file.data() + source->position, given);
    source->position += given;
    return static_cast<int>(given);
}


[[noreturn]] void refuse(const Source& source, int error, std::string_view name) {
    if (error == D_GIF_ERR_NOT_ENOUGH_MEM) throw std::bad_alloc();
    if (source.truncated) {
        throw Error(Reason::truncated, format("%s is truncated (the GIF ends after %zu bytes)\n", std::string(name).c_str(),
                           source.file.size()));
    }
    const char* what = GifErrorString(error);
    throw Error(Reason::damaged, format("%s is a damaged GIF (%s)\n", std::string(name).c_str(), what ? what : "unknown error"));
}

[[noreturn]] void refuse_damaged(std::string_view name, const std::string& what) {
    throw Error(Reason::damaged, format("%s is a damaged GIF (%s)\n", std::string(name).c_str(), what.c_str()));
}

class GifReader {
public:
    GifReader(Source& source, std::string_view name) {
        int error = 0;
        gif_ = DGifOpen(&source, on_read, &error);
        if (gif_ == nullptr) refuse(source, error, name);
    }
    ~GifReader() { DGifCloseFile(gif_, nullptr); }
    GifReader(const GifReader&) = delete;
    GifReader& operator=(const GifReader&) = delete;

    GifFileType* operator->() const { return gif_; }
    GifFileType* get() const { return gif_; }

private:
    GifFileType* gif_ = nullptr;
};

// The part of a frame that lies on the screen: its place, and the sides and indices of that part.
struct Frame {
    std::uint32_t left = 0, top = 0, width = 0, height = 0;
    LargeBuffer indices;             // width * height, top row first
    std::vector<Pixel32> palette;    // opaque words
    int transparent = NO_TRANSPARENT_COLOR;
    std::uint8_t index(std::uint32_t x, std::uint32_t y) const { return indices[std::size_t{y} * width + x]; }
};

void check_size(std::uint64_t width, std::uint64_t height, std::size_t file_size, std::string_view name) {
    if (width * height > MAX_PIXELS) {
        throw Error(Reason::too_large, format("%s is too large (%llu x %llu pixels, at most %u a side and %llu in all)\n",
                           std::string(name).c_str(), static_cast<unsigned long long>(width),
                           static_cast<unsigned long long>(height), MAX_SIDE,
                           static_cast<unsigned long long>(MAX_PIXELS)));
    }
    if (width * height > file_size * GIF_MAX_PIXELS_PER_BYTE) {
        throw Error(Reason::truncated, format("%s is truncated (%zu bytes of GIF cannot hold %llu x %llu pixels)\n",
                           std::string(name).c_str(), file_size, static_cast<unsigned long long>(width),
                           static_cast<unsigned long long>(height)));
    }
}

// The rows of an interlaced frame come in four passes: every 8th row from 0, every 8th from
// 4, every 4th from 2, every 2nd from 1.
std::vector<std::uint32_t> stored_row_order(std::uint32_t height, bool interlaced) {
    std::vector<std::uint32_t> order;
    order.reserve(height);
    if (!interlaced) {
        for (std::uint32_t y = 0; y < height; ++y) order.push_back(y);
        return order;
    }
    constexpr std::uint32_t START[] = {0, 4, 2, 1};
    constexpr std::uint32_t STEP[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        for (std::uint32_t y = START[pass]; y < height; y += STEP[pass]) order.push_back(y);
    }
    return order;
}

void skip_frame(GifReader& gif, Source& source, std::string_view name) {
    int code_size = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(gif.get(), &code_size, &block) == GIF_ERROR) refuse(source, gif->Error, name);
    while (block != nullptr) {
        if (DGifGetCodeNext(gif.get(), &block) == GIF_ERROR) refuse(source, gif->Error, name);
    }
}

// The first frame, clipped to the screen of `screen_width` x `screen_height` before anything is
// held of it: a frame that says it is larger than the screen, or lies partly or wholly beyond
// it, takes no more memory than the screen, whatever its sides. Every row of the frame is still
// decoded, one at a time, so that damaged data or an index beyond the palette anywhere in it is
// refused as in a frame that fits (the first such index in row order is the one named).
Frame read_frame(GifReader& gif, Source& source, int transparent, std::uint32_t screen_width,
                 std::uint32_t screen_height, std::string_view name) {
    const GifImageDesc& desc = gif->Image;
    const auto left = static_cast<std::uint32_t>(desc.Left), top = static_cast<std::uint32_t>(desc.Top);
    const auto width = static_cast<std::uint32_t>(desc.Width), height = static_cast<std::uint32_t>(desc.Height);
    Frame frame{.left = left,
                .top = top,
                .width = left < screen_width ? std::min(width, screen_width - left) : 0,
                .height = top < screen_height ? std::min(height, screen_height - top) : 0,
                .transparent = transparent};
    const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    if (map == nullptr) refuse_damaged(name, "its first frame has no colour table");
    for (int j = 0; j < map->ColorCount; ++j) {
        const GifColorType& c = map->Colors[j];
        frame.palette.push_back(0xFF000000u | Pixel32{c.Red} << 16 | Pixel32{c.Green} << 8 | c.Blue);
    }
    check_size(width, height, source.file.size(), name);
    // A frame of no pixels has no row to read its data: giflib skips the data after the last
    // pixel, so for none at every row; it is skipped once here.
    if (width == 0 || height == 0) {
        skip_frame(gif, source, name);
        return frame;
    }
    frame.indices = allocate_buffer(std::max<std::size_t>(std::size_t{frame.width} * frame.height, 1));
    std::vector<std::uint8_t> row(std::max<std::uint32_t>(width, 1));
    std::optional<std::uint32_t> bad_row;  // the first row holding an index beyond the palette
    std::uint8_t bad_index = 0;
    for (const std::uint32_t y : stored_row_order(height, desc.Interlace)) {
        if (DGifGetLine(gif.get(), row.data(), static_cast<int>(width)) == GIF_ERROR) refuse(source, gif->Error, name);
        if (!bad_row || y < *bad_row) {
            const auto beyond = std::find_if(row.begin(), row.begin() + width,
                                             [&](std::uint8_t index) { return index >= frame.palette.size(); });
            if (beyond != row.begin() + width) bad_row = y, bad_index = *beyond;
        }
        if (y < frame.height && frame.width > 0) {
            std::memcpy(frame.indices.get() + std::size_t{y} * frame.width, row.data(), frame.width);
        }
    }
    if (bad_row) {
        refuse_damaged(name, format("a pixel has index %u, its palette has %zu entries", bad_index, frame.palette.size()));
    }
    return frame;
}

void skip_extension(GifReader& gif, Source& source, std::string_view name, int* transparent) {
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) refuse(source, gif->Error, name);
    if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && transparent != nullptr) {
        GraphicsControlBlock control;
        if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) *transparent = control.TransparentColor;
    }
    while (block != nullptr) {
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) refuse(source, gif->Error, name);
    }
}


// The frame on the screen: `covered` gives a pixel of the frame, `uncovered` one outside it.
template <class Covered, class Uncovered>
void compose(const Frame& frame, std::uint32_t width, std::uint32_t height, Covered covered, Uncovered uncovered) {
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::size_t k = std::size_t{y} * width + x;
            if (x >= frame.left && x - frame.left < frame.width && y >= frame.top && y - frame.top < frame.height) {
                covered(k, frame.index(x - frame.left, y - frame.top));
            } else {
                uncovered(k);
            }
        }
    }
}

Picture screen_picture(const Frame& frame, std::uint32_t width, std::uint32_t height) {
    Picture picture = Picture::owned(width, height);
    std::uint8_t* pixels = picture.owned_pixels();
    bool transparent = false;
    auto put = [&](std::size_t k, Pixel32 p) {
        transparent = transparent || is_transparent(p);
        std::memcpy(pixels + 4 * k, &p, 4);
    };
    compose(
        frame, width, height,
        [&](std::size_t k, std::uint8_t index) { put(k, index == frame.transparent ? 0 : frame.palette[index]); },
        [&](std::size_t k) { put(k, 0); });
    picture.set_has_transparency(transparent);
    return picture;
}

IndexedPixels screen_indices(const Frame& frame, std::uint32_t width, std::uint32_t height, std::string_view name) {
    IndexedPixels indexed{.palette = frame.palette};
    const bool has_transparent = frame.transparent >= 0 && static_cast<std::size_t>(frame.transparent) < frame.palette.size();
    if (has_transparent) indexed.palette[static_cast<std::size_t>(frame.transparent)] &= 0x00FFFFFFu;
    indexed.indices.resize(std::size_t{width} * height);
    bool unkept = false;
    compose(
        frame, width, height, [&](std::size_t k, std::uint8_t index) { indexed.indices[k] = index; },
        [&](std::size_t k) {
            unkept = unkept || !has_transparent;
            indexed.indices[k] = static_cast<std::uint8_t>(has_transparent ? frame.transparent : 0);
        });
    if (unkept) {
        throw Error(Reason::transparent_entry, format("%s leaves part of its screen uncovered and has no transparent entry for it; "
                           "--keep-palette cannot keep its palette\n",
                           std::string(name).c_str()));
    }
    return indexed;
}

}  // namespace

PictureRead read_gif_with_giflib(std::span<const std::uint8_t> file, std::string_view name, bool keep_indices) {
    Source source{.file = file};
    GifReader gif(source, name);
    auto width = static_cast<std::uint32_t>(std::max(gif->SWidth, 0));
    auto height = static_cast<std::uint32_t>(std::max(gif->SHeight, 0));
    check_size(width, height, file.size(), name);

    std::optional<Frame> first;
    int transparent = NO_TRANSPARENT_COLOR;
    std::uint64_t skipped = 0;
    for (GifRecordType record = UNDEFINED_RECORD_TYPE; record != TERMINATE_RECORD_TYPE;) {
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) refuse(source, gif->Error, name);
        switch (record) {
            case EXTENSION_RECORD_TYPE:
                skip_extension(gif, source, name, first ? nullptr : &transparent);
                break;
            case IMAGE_DESC_RECORD_TYPE:
                // The header alone: DGifGetImageDesc would also keep a record of every frame.
                if (DGifGetImageHeader(gif.get()) == GIF_ERROR) refuse(source, gif->Error, name);
                if (!first) {
                    // A screen of no pixels takes the first frame's size (below): the frame
                    // is then clipped to nothing but itself.
                    const bool no_screen = width == 0 || height == 0;
                    first = read_frame(gif, source, transparent, no_screen ? UINT32_MAX : width,
                                       no_screen ? UINT32_MAX : height, name);
                } else {
                    skip_frame(gif, source, name);
                    ++skipped;
                }
                break;
            default:
                break;
        }
    }
    if (!first) refuse_damaged(name, "it holds no frame");
    if (width == 0 || height == 0) {
        // A screen of no pixels, as viewers show it: the first frame's size, the frame in its
        // top left corner.
        width = first->width;
        height = first->height;
        first->left = first->top = 0;
    }
    if (width == 0 || height == 0) {
        throw Error(Reason::no_pixels, format("%s has no pixels (%u x %u); a texture needs at least one\n",
                           std::string(name).c_str(), width, height));
    }

    PictureRead read{.picture = screen_picture(*first, width, height)};
    if (keep_indices) read.indexed = screen_indices(*first, width, height, name);
    if (skipped > 0) {
        read.notes = format("paltex: %s: %llu of its %llu frames left out: paltex converts the first frame of a GIF\n",
                            std::string(name).c_str(), static_cast<unsigned long long>(skipped),
                            static_cast<unsigned long long>(skipped + 1));
    }
    return read;
}

}  // namespace paltex::test
