#include "image/tga.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "error.hpp"

namespace paltex {

namespace {

std::uint16_t read_u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

constexpr Pixel32 OPAQUE = 0xFF000000u;

// A 16-bit word arrrrrgg gggbbbbb as a pixel, each 5-bit channel widened so that the
// converter's rounding gives it back; the top bit is alpha only where `alpha_bit` says so.
Pixel32 from_word16(std::uint32_t word, bool alpha_bit) {
    const Pixel32 blue = widen_channel(word & 0x1F);
    const Pixel32 green = widen_channel((word >> 5) & 0x1F);
    const Pixel32 red = widen_channel((word >> 10) & 0x1F);
    const Pixel32 alpha = !alpha_bit || (word & 0x8000) ? OPAQUE : 0;
    return alpha | red << 16 | green << 8 | blue;
}

// The decoders of one stored pixel, by kind: `bytes` read at `p`, one pixel given.
struct Bgra32 {
    static constexpr std::size_t bytes = 4;
    Pixel32 operator()(const std::uint8_t* p) const {
        Pixel32 word;
        std::memcpy(&word, p, 4);
        return word;  // already a little-endian Pixel32
    }
};

struct Bgr24 {
    static constexpr std::size_t bytes = 3;
    Pixel32 operator()(const std::uint8_t* p) const {
        return OPAQUE | Pixel32{p[2]} << 16 | Pixel32{p[1]} << 8 | p[0];
    }
};

struct Bgr16 {
    static constexpr std::size_t bytes = 2;
    bool alpha_bit;
    Pixel32 operator()(const std::uint8_t* p) const { return from_word16(read_u16(p), alpha_bit); }
};

struct Grey8 {
    static constexpr std::size_t bytes = 1;
    Pixel32 operator()(const std::uint8_t* p) const { return OPAQUE | Pixel32{p[0]} * 0x010101u; }
};

// Grey, then alpha; the alpha byte counts whatever the descriptor says, as in a 32-bit file.
struct GreyAlpha16 {
    static constexpr std::size_t bytes = 2;
    Pixel32 operator()(const std::uint8_t* p) const { return Pixel32{p[1]} << 24 | Pixel32{p[0]} * 0x010101u; }
};

// `count` 24-bit pixels at `src` as opaque words at `out`; returns the end of the pixels read.
// Four pixels are three little-endian words, bgrb grbg rbgr, taken apart by shifts.
const std::uint8_t* widen_bgr24(const std::uint8_t* src, std::size_t count, std::uint8_t* out) {
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4, src += 12, out += 16) {
        std::uint32_t w[3];
        std::memcpy(w, src, 12);
        const Pixel32 p[4] = {OPAQUE | (w[0] & 0xFFFFFFu), OPAQUE | w[0] >> 24 | (w[1] & 0xFFFFu) << 8,
                              OPAQUE | w[1] >> 16 | (w[2] & 0xFFu) << 16, OPAQUE | w[2] >> 8};
        std::memcpy(out, p, 16);
    }
    for (; i < count; ++i, src += 3, out += 4) {
        const Pixel32 p = Bgr24{}(src);
        std::memcpy(out, &p, 4);
    }
    return src;
}

// A colour-map index of `Bytes` bytes; entry `first` of the file is map[0].
template <std::size_t Bytes>
struct Mapped {
    static constexpr std::size_t bytes = Bytes;
    std::vector<Pixel32> map;
    std::uint32_t first;
    Pixel32 operator()(const std::uint8_t* p) const {
        const std::uint32_t index = Bytes == 1 ? p[0] : read_u16(p);
        const auto count = static_cast<std::uint32_t>(map.size());
        // Unsigned: an index below `first` wraps far above `count`.
        if (index - first >= count) [[unlikely]] {
            throw Error(Reason::damaged, format("TGA pixel has colour-map index %u, outside the map (entries %u to %u)\n",
                               index, first, first + count - 1));
        }
        return map[index - first];
    }
};

// Where decoded pixels go: the file's rows in their stored order, stored rows [first_row,
// end_row), each to its row of the picture (stored row k is picture row k, or height - 1 - k
// for a file stored bottom first), in memory at `out` that holds those picture rows from row
// `top` on.
class RowCursor {
public:
    RowCursor(std::uint8_t* out, std::size_t top, std::size_t width, std::size_t height, bool top_first,
              std::size_t first_row, std::size_t end_row)
        : out_(out), top_(top), width_(width), height_(height), top_first_(top_first), row_(first_row),
          end_row_(end_row) {
        if (row_ < end_row_) at_ = row_start(row_);
    }

    // Room left in the current row.
    std::size_t room() const { return width_ - x_; }

    // Pixels decoded into the current row, `count` at most room().
    template <class Decode>
    const std::uint8_t* put_decoded(const std::uint8_t* src, std::size_t count, const Decode& decode) {
        if constexpr (std::is_same_v<Decode, Bgra32>) {
            std::memcpy(at_, src, 4 * count);  // stored as the picture holds it
            transparent_ = transparent_ || any_transparent(src, count);
            src += 4 * count;
        } else if constexpr (std::is_same_v<Decode, Bgr24>) {
            src = widen_bgr24(src, count, at_);  // opaque: transparent_ stays as it is
        } else {
            Pixel32 all = ~Pixel32{0};
            for (std::size_t i = 0; i < count; ++i, src += Decode::bytes) {
                const Pixel32 p = decode(src);
                all &= p;
                std::memcpy(at_ + 4 * i, &p, 4);
            }
            transparent_ = transparent_ || is_transparent(all);
        }
        advance(count);
        return src;
    }

    void put_repeated(Pixel32 p, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) std::memcpy(at_ + 4 * i, &p, 4);
        transparent_ = transparent_ || is_transparent(p);
        advance(count);
    }

    // Whether a pixel put so far is transparent: found while each is in the cache.
    bool transparent() const { return transparent_; }

private:
    std::uint8_t* row_start(std::size_t stored) const {
        const std::size_t y = top_first_ ? stored : height_ - 1 - stored;
        return out_ + 4 * width_ * (y - top_);
    }

    void advance(std::size_t count) {
        x_ += count;
        at_ += 4 * count;
        if (x_ == width_ && ++row_ < end_row_) {
            x_ = 0;
            at_ = row_start(row_);
        }
    }

    std::uint8_t* out_;
    std::size_t top_, width_, height_;
    bool top_first_;
    std::size_t row_ = 0, end_row_ = 0, x_ = 0;
    std::uint8_t* at_ = nullptr;
    bool transparent_ = false;
};

template <class Decode>
void decode_uncompressed(const std::uint8_t* src, RowCursor& rows, std::size_t width, std::size_t height,
                         const Decode& decode) {
    for (std::size_t k = 0; k < height; ++k) src = rows.put_decoded(src, width, decode);
}

// A run-length packet: the offset of its count byte in the data, and its first pixel.
struct PacketStart {
    std::size_t offset = 0;
    std::size_t pixel = 0;
};

// The packet holding the first pixel of each of the `height` stored rows of `width` pixels,
// found by a walk over the count bytes alone; nothing where the data is damaged (the decode in
// order then finds the damage and tells it).
constexpr std::size_t WALK_FETCH_AHEAD = 8192;

std::vector<PacketStart> row_packets(std::span<const std::uint8_t> data, std::size_t width, std::size_t height,
                                     std::size_t pixel_bytes) {
    std::vector<PacketStart> starts(height);
    const std::size_t total = width * height;
    std::size_t at = 0, done = 0, row = 0, fetched = 0;
    while (done < total) {
        if (at == data.size()) return {};
        // Each count byte's place depends on the one before: the lines ahead are fetched in
        // order meanwhile, or every packet would wait for memory in turn.
        for (; fetched < std::min(data.size(), at + WALK_FETCH_AHEAD); fetched += 64) {
            __builtin_prefetch(data.data() + fetched);
        }
        const std::uint8_t packet = data[at];
        const std::size_t n = (packet & ~TGA_PACKET_RUN) + 1u;
        const std::size_t stored = packet & TGA_PACKET_RUN ? 1 : n;
        if (n > total - done || data.size() - at - 1 < stored * pixel_bytes) return {};
        for (; row < height && row * width < done + n; ++row) starts[row] = {at, done};
        at += 1 + stored * pixel_bytes;
        done += n;
    }
    return starts;
}

// Decodes the pixels [first, last) of the `total` the data holds, from the packet `from`, which
// a walk over the same bytes found holding pixel `first`; `next`, where the walk went on, is
// the packet it found holding pixel `last`. A packet may run across row ends and past `last`:
// only its pixels in the range are put. Damage is refused where it is met, in the words of a
// decode from the start. Packets that disagree with the walk (a first packet that ends before
// pixel `first`, a walk that does not end where the walk's next packet starts) were read from
// other bytes than the walk's, the file changed since: refused with `changed`.
template <class Decode>
void decode_run_length(std::span<const std::uint8_t> data, RowCursor& rows, PacketStart from,
                       const PacketStart* next, std::size_t first, std::size_t last, std::size_t total,
                       const Decode& decode, const Error& changed) {
    const std::uint8_t* const begin = data.data();
    const std::uint8_t* src = begin + from.offset;
    const std::uint8_t* const end = begin + data.size();
    std::size_t done = from.pixel;
    if (done > first) throw changed;
    PacketStart last_packet = from;
    while (done < last) {
        if (src == end) {
            throw Error(Reason::truncated, format("TGA run-length data ends after %zu of %zu pixels\n", done, total));
        }
        last_packet = {static_cast<std::size_t>(src - begin), done};
        const std::uint8_t packet = *src++;
        const std::size_t n = (packet & ~TGA_PACKET_RUN) + 1u;
        if (n > total - done) {
            throw Error(Reason::damaged, format("TGA run-length packet of %zu pixels runs past the last pixel "
                               "(at pixel %zu of %zu)\n",
                               n, done, total));
        }
        const std::size_t stored = packet & TGA_PACKET_RUN ? 1 : n;
        if (static_cast<std::size_t>(end - src) < stored * Decode::bytes) {
            const std::size_t whole = static_cast<std::size_t>(end - src) / Decode::bytes;
            throw Error(Reason::truncated, format("TGA run-length data ends after %zu of %zu pixels\n",
                               done + (packet & TGA_PACKET_RUN ? 0 : whole), total));
        }
        if (n <= first - std::min(first, done)) throw changed;  // ends before pixel `first`
        // Below n, and below last - done as first < last: at least one pixel is taken, and the
        // pixels taken are those of [first, last) and no more, which the rows have room for.
        const std::size_t skipped = first > done ? first - done : 0;
        const std::size_t taken = std::min(n, last - done) - skipped;
        if (packet & TGA_PACKET_RUN) {
            const Pixel32 p = decode(src);
            src += Decode::bytes;
            for (std::size_t left = taken; left > 0;) {
                const std::size_t part = std::min(left, rows.room());
                rows.put_repeated(p, part);
                left -= part;
            }
        } else {
            src += skipped * Decode::bytes;
            for (std::size_t left = taken; left > 0;) {
                const std::size_t part = std::min(left, rows.room());
                src = rows.put_decoded(src, part, decode);
                left -= part;
            }
            src += (n - skipped - taken) * Decode::bytes;
        }
        done += n;
    }
    if (next) {
        // The packet holding pixel `last`: the last one read when it ran past, else the next.
        const PacketStart reached = done > last ? last_packet : PacketStart{static_cast<std::size_t>(src - begin), done};
        if (reached.offset != next->offset || reached.pixel != next->pixel) throw changed;
    }
}

// Mirrors the `count` rows at `rows` of a picture `w` pixels wide.
void mirror_row_run(std::uint8_t* rows, std::size_t w, std::size_t count) {
    for (std::size_t y = 0; y < count; ++y) {
        std::uint8_t* row = rows + 4 * w * y;
        for (std::size_t a = 0, b = w - 1; a < b; ++a, --b) {
            std::uint8_t word[4];
            std::memcpy(word, row + 4 * a, 4);
            std::memcpy(row + 4 * a, row + 4 * b, 4);
            std::memcpy(row + 4 * b, word, 4);
        }
    }
}

// The rows of a TGA's pixel data, decoded from any stored row on: uncompressed rows lie at
// known offsets, run-length ones start in the packets a walk found (`starts`, one a stored
// row; without them, as for damaged data, only from the first). A decode whose packets
// disagree with the walk's is refused as the file `name` having changed.
template <class Decode>
class TgaRows final : public RowSource {
public:
    TgaRows(std::span<const std::uint8_t> data, const TgaHeader& header, Decode decode,
            std::vector<PacketStart> starts, std::string_view name)
        : data_(data), width_(header.width), height_(header.height), top_first_(header.descriptor & TGA_TOP_FIRST),
          mirrored_(header.descriptor & TGA_RIGHT_TO_LEFT), run_length_(header.run_length()),
          decode_(std::move(decode)), starts_(std::move(starts)),
          changed_(Reason::file_changed, format("%.*s changed while it was read\n", static_cast<int>(name.size()), name.data())) {}

    // Whether a decode may start at any stored row.
    bool starts_anywhere() const { return !run_length_ || !starts_.empty(); }

    bool alpha_always_full() const override {
        return std::is_same_v<Decode, Bgr24> || std::is_same_v<Decode, Grey8>;
    }

    const std::uint8_t* stored_bgr_row(std::uint32_t y) const override {
        if (!std::is_same_v<Decode, Bgr24> || run_length_ || mirrored_) return nullptr;
        const std::size_t stored = top_first_ ? y : height_ - 1 - y;
        return data_.data() + stored * width_ * Bgr24::bytes;
    }

    bool decode_rows(std::uint32_t first, std::uint32_t end, std::uint8_t* out) const override {
        return top_first_ ? decode_stored(first, end, out, first)
                          : decode_stored(height_ - end, height_ - first, out, first);
    }

    // Decodes the stored rows [first, end) to `out`, which holds the picture's rows from row
    // `top` on, each mirrored where the file stores them right to left; says whether a pixel of
    // them is transparent. Throws Error for damaged data, where a decode from the start would.
    bool decode_stored(std::size_t first, std::size_t end, std::uint8_t* out, std::size_t top) const {
        RowCursor rows(out, top, width_, height_, top_first_, first, end);
        if (run_length_) {
            const PacketStart from = first == 0 ? PacketStart{} : starts_[first];
            const PacketStart* next = end < height_ && !starts_.empty() ? &starts_[end] : nullptr;
            decode_run_length(data_, rows, from, next, first * width_, end * width_, width_ * height_, decode_,
                              changed_);
        } else {
            decode_uncompressed(data_.data() + first * width_ * Decode::bytes, rows, width_, end - first, decode_);
        }
        if (mirrored_) {
            const std::size_t y = top_first_ ? first : height_ - end;  // the band's top row
            mirror_row_run(out + 4 * width_ * (y - top), width_, end - first);
        }
        return rows.transparent();
    }

private:
    std::span<const std::uint8_t> data_;
    std::size_t width_, height_;
    bool top_first_, mirrored_, run_length_;
    Decode decode_;
    std::vector<PacketStart> starts_;
    Error changed_;
};

// Decodes the whole picture in `parts` parts, a run of stored rows each, each part on its
// thread meeting its rows' fresh pages first; in one part where the decode can only start at
// the first row (damaged run-length data, which it refuses where a decode in order does). A
// part that meets damage (a colour-map index outside the map) stops there, and the refusal is
// that of the lowest part that met some (parts.hpp): the first in the file.
template <class Decode>
Picture decode_whole(const TgaRows<Decode>& rows, const TgaHeader& header, unsigned parts) {
    Picture picture = Picture::owned(header.width, header.height);
    const std::size_t h = header.height;
    if (!rows.starts_anywhere()) parts = 1;
    std::vector<char> transparent(parts, 0);
    const auto decode_part = [&](unsigned p) {
        transparent[p] = rows.decode_stored(part_start(h, parts, p), part_start(h, parts, p + 1),
                                            picture.owned_pixels(), 0);
    };
    if (parts == 1) {
        decode_part(0);
    } else {
        PartRunner(parts).run(decode_part);
    }
    picture.set_has_transparency(std::find(transparent.begin(), transparent.end(), 1) != transparent.end());
    return picture;
}

// The picture of the pixel data, by `decode`: on demand where `decoding` asks for it and a
// decode can start at any row, else decoded whole in `parts` parts (parts.hpp). Run-length
// data is walked for where its rows start only when that is needed.
template <class Decode>
Picture picture_of(std::span<const std::uint8_t> data, const TgaHeader& header, Decode decode, unsigned parts,
                   Decoding decoding, std::string_view name) {
    const std::size_t h = header.height;
    // At most MAX_PIXELS: a size_t on every target.
    parts = resolve_parts(parts, static_cast<std::size_t>(header.pixel_count()), DECODE_PIXELS_PER_PART, h);
    std::vector<PacketStart> starts;
    if (header.run_length() && (decoding == Decoding::on_demand || parts > 1)) {
        starts = row_packets(data, header.width, h, Decode::bytes);
    }
    auto rows = std::make_unique<TgaRows<Decode>>(data, header, std::move(decode), std::move(starts), name);
    if (decoding == Decoding::on_demand && rows->starts_anywhere()) {
        return Picture::on_demand(header.width, header.height, std::move(rows));
    }
    return decode_whole(*rows, header, parts);
}

// The colour map as pixels, an entry of 15, 16, 24 or 32 bits each.
std::vector<Pixel32> read_color_map(const std::uint8_t* at, const TgaHeader& header) {
    std::vector<Pixel32> map(header.color_map_length);
    const bool alpha_bit = (header.descriptor & TGA_ALPHA_BITS) != 0;
    for (Pixel32& entry : map) {
        switch (header.color_map_entry_bits) {
            case 32: entry = Bgra32{}(at), at += 4; break;
            case 24: entry = Bgr24{}(at), at += 3; break;
            default: entry = Bgr16{alpha_bit}(at), at += 2; break;  // 15 or 16
        }
    }
    return map;
}

// `map`: the colour map's entries, for a colour-mapped file, whose picture is always decoded
// whole (an index outside the map is refused as the picture is read); the passes over the
// pixels run in `parts` parts (parts.hpp).
Picture decode_tga(std::span<const std::uint8_t> file, const TgaHeader& header, std::vector<Pixel32> map,
                   unsigned parts, Decoding decoding, std::string_view name) {
    const std::span<const std::uint8_t> data = file.subspan(header.pixel_offset());
    const bool alpha_bit = (header.descriptor & TGA_ALPHA_BITS) != 0;
    switch (header.base_type()) {
        case TGA_TYPE_COLOR_MAPPED:
            if (header.depth == 8) {
                return picture_of(data, header, Mapped<1>{std::move(map), header.color_map_first}, parts,
                                  Decoding::whole, name);
            }
            return picture_of(data, header, Mapped<2>{std::move(map), header.color_map_first}, parts,
                              Decoding::whole, name);
        case TGA_TYPE_TRUE_COLOR:
            switch (header.depth) {
                case 32: return picture_of(data, header, Bgra32{}, parts, decoding, name);
                case 24: return picture_of(data, header, Bgr24{}, parts, decoding, name);
                default: return picture_of(data, header, Bgr16{alpha_bit}, parts, decoding, name);  // 15 or 16
            }
        default:  // greyscale
            if (header.depth == 8) return picture_of(data, header, Grey8{}, parts, decoding, name);
            return picture_of(data, header, GreyAlpha16{}, parts, decoding, name);
    }
}

bool depth_is_read(const TgaHeader& header) {
    switch (header.base_type()) {
        case TGA_TYPE_COLOR_MAPPED: return header.depth == 8 || header.depth == 16;
        case TGA_TYPE_TRUE_COLOR:
            return header.depth == 15 || header.depth == 16 || header.depth == 24 || header.depth == 32;
        default: return header.depth == 8 || header.depth == 16;  // greyscale
    }
}

bool type_is_read(std::uint8_t image_type) {
    const std::uint8_t base = image_type & ~TGA_TYPE_RUN_LENGTH;
    return image_type < 16 && (base == TGA_TYPE_COLOR_MAPPED || base == TGA_TYPE_TRUE_COLOR || base == TGA_TYPE_GREY);
}

std::vector<Pixel32> color_map_of(std::span<const std::uint8_t> file, const TgaHeader& header) {
    if (header.base_type() != TGA_TYPE_COLOR_MAPPED) return {};
    return read_color_map(file.data() + TGA_HEADER_SIZE + header.id_length, header);
}

Picture show_classic(std::span<const std::uint8_t> file, const TgaHeader& header) {
    const std::size_t offset = header.pixel_offset();
    const std::size_t w = header.width, h = header.height;
    const std::ptrdiff_t row_bytes = static_cast<std::ptrdiff_t>(4 * w);
    const std::uint8_t* pixels = file.data() + offset;

    // Bottom row first, the usual: the top row is the file's last.
    return header.descriptor & TGA_TOP_FIRST
               ? Picture::view(header.width, header.height, pixels, row_bytes)
               : Picture::view(header.width, header.height, pixels + (h - 1) * 4 * w, -row_bytes);
}

// The header of a TGA paltex converts: check_tga_header's, and a picture of one pixel at least.
TgaHeader checked_picture_header(std::span<const std::uint8_t> file) {
    const TgaHeader header = check_tga_header(file);
    if (header.pixel_count() == 0) {
        throw Error(Reason::no_pixels, format("TGA has no pixels (%u x %u); a texture needs at least one\n", header.width,
                           header.height));
    }
    return header;
}

}  // namespace

std::size_t TgaHeader::pixel_offset() const {
    std::size_t color_map_bytes = 0;
    if (color_map_type != 0) {
        color_map_bytes = std::size_t{color_map_length} * ((color_map_entry_bits + 7u) / 8u);
    }
    return TGA_HEADER_SIZE + id_length + color_map_bytes;
}

namespace {

// The header's fields, checked on their own.
TgaHeader check_tga_fields(std::span<const std::uint8_t> file) {
    if (file.size() < TGA_HEADER_SIZE) {
        throw Error(Reason::truncated, format("TGA is too short for its header (%zu bytes, the header has 18)\n",
                           file.size()));
    }
    const std::uint8_t* h = file.data();
    TgaHeader header;
    header.id_length = h[0];
    header.color_map_type = h[1];
    header.image_type = h[2];
    header.color_map_first = read_u16(h + 3);
    header.color_map_length = read_u16(h + 5);
    header.color_map_entry_bits = h[7];
    header.width = read_u16(h + 12);
    header.height = read_u16(h + 14);
    header.depth = h[16];
    header.descriptor = h[17];

    if (!type_is_read(header.image_type)) {
        throw Error(Reason::unknown_kind, format("TGA is not RGB mode (TGA mode = %d)\n", header.image_type));
    }
    if (!depth_is_read(header)) {
        if (header.base_type() == TGA_TYPE_TRUE_COLOR) {
            throw Error(Reason::unknown_kind, format("TGA has not pixels in RGBA (32bits) (TGA depth = %d)\n",
                               header.depth));
        }
        throw Error(Reason::unknown_kind, format("TGA %s pixels have %d bits (paltex reads 8 or 16)\n",
                           header.base_type() == TGA_TYPE_GREY ? "greyscale" : "colour-mapped",
                           header.depth));
    }
    if (header.base_type() == TGA_TYPE_COLOR_MAPPED) {
        if (header.color_map_type != 1 || header.color_map_length == 0) {
            throw Error(Reason::damaged, format("TGA is colour-mapped (TGA mode = %d) but has no colour map\n",
                               header.image_type));
        }
        const std::uint8_t bits = header.color_map_entry_bits;
        if (bits != 15 && bits != 16 && bits != 24 && bits != 32) {
            throw Error(Reason::unknown_kind, format("TGA colour map has %d-bit entries (paltex reads 15, 16, 24 or 32)\n",
                               bits));
        }
    }
    if (header.pixel_count() > MAX_PIXELS) {
        throw Error(Reason::too_large, format("TGA is too large (%u x %u pixels, at most %llu pixels)\n",
                           header.width, header.height,
                           static_cast<unsigned long long>(MAX_PIXELS)));
    }
    return header;
}

}  // namespace

bool has_read_tga_header(std::span<const std::uint8_t> head) {
    try {
        check_tga_fields(head);
        return true;
    } catch (const Error&) {
        return false;
    }
}

TgaHeader check_tga_header(std::span<const std::uint8_t> file) {
    const TgaHeader header = check_tga_fields(file);
    // Cannot overflow: at most 18 + 255 + 65535 * 4 + 4 * 2^28 bytes.
    const std::uint64_t offset = header.pixel_offset();
    if (header.run_length()) {
        if (file.size() < offset) {
            throw Error(Reason::truncated, format("TGA is truncated (expected %llu bytes, found %zu)\n",
                               static_cast<unsigned long long>(offset), file.size()));
        }
        // Each packet gives at most 128 pixels for one count byte and one stored pixel: a
        // file too short for that is refused before its picture is allocated.
        const std::uint64_t packets = (header.pixel_count() + TGA_PACKET_MAX - 1) / TGA_PACKET_MAX;
        const std::uint64_t least = packets * (1 + header.pixel_bytes());
        if (file.size() - offset < least) {
            throw Error(Reason::truncated, format("TGA run-length data is too short for %u x %u pixels (%llu bytes, "
                               "at least %llu needed)\n",
                               header.width, header.height,
                               static_cast<unsigned long long>(file.size() - offset),
                               static_cast<unsigned long long>(least)));
        }
    } else {
        const std::uint64_t expected = offset + header.pixel_bytes() * header.pixel_count();
        if (file.size() < expected) {
            throw Error(Reason::truncated, format("TGA is truncated (expected %llu bytes, found %zu)\n",
                               static_cast<unsigned long long>(expected), file.size()));
        }
    }
    return header;
}

Picture read_tga(std::span<const std::uint8_t> file, unsigned parts, Decoding decoding, std::string_view name) {
    const TgaHeader header = checked_picture_header(file);
    // The classic file is shown in place, its transparency left for the conversion's pass to
    // find; the others, and a file stored right to left, are decoded (transparency found while
    // decoding).
    const bool in_place = header.classic() && !(header.descriptor & TGA_RIGHT_TO_LEFT);
    return in_place ? show_classic(file, header)
                    : decode_tga(file, header, color_map_of(file, header), parts, decoding, name);
}

PictureRead read_tga_keeping_indices(std::span<const std::uint8_t> file, unsigned parts, std::string_view name) {
    const TgaHeader header = checked_picture_header(file);
    if (header.base_type() != TGA_TYPE_COLOR_MAPPED) return {.picture = read_tga(file, parts, Decoding::whole, name)};
    if (header.color_map_length > MAX_KEPT_ENTRIES) {
        throw Error(Reason::too_many_entries, format("TGA colour map has %u entries (a texture keeps at most %zu)\n",
                           header.color_map_length, MAX_KEPT_ENTRIES));
    }
    // Decoded with a map whose entry k is the number k, the picture's words are its entries'
    // numbers (i - first for an index i), in the rows and order the file's own decoding gives.
    std::vector<Pixel32> numbers(header.color_map_length);
    for (std::size_t k = 0; k < numbers.size(); ++k) numbers[k] = static_cast<Pixel32>(k);
    const Picture numbered = decode_tga(file, header, std::move(numbers), parts, Decoding::whole, name);
    IndexedPixels indexed{.palette = color_map_of(file, header)};
    indexed.indices.resize(numbered.pixel_count());
    std::uint8_t* out = indexed.indices.data();
    for (std::uint32_t y = 0; y < numbered.height(); ++y) {
        for (std::uint32_t x = 0; x < numbered.width(); ++x) *out++ = static_cast<std::uint8_t>(numbered.pixel(x, y));
    }
    PictureRead read{.picture = picture_of_indices(indexed, header.width, header.height)};
    read.indexed = std::move(indexed);
    return read;
}

}  // namespace paltex
