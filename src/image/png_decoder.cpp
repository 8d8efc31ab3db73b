#include "image/png_decoder.hpp"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "error.hpp"
#include "image/png_checks.hpp"
#include "image/png_reader.hpp"
#include "threads/parts.hpp"
#include "threads/threads.hpp"

namespace paltex {

namespace {

struct Header {
    std::uint32_t width = 0, height = 0;
    int bit_depth = 0, color_type = 0;
    bool interlaced = false;
    std::vector<Pixel32> palette;  // alpha from tRNS
    bool has_key = false;          // tRNS of grey or RGB: one transparent colour
    std::uint16_t key[3] = {};     // grey, or red, green, blue, at the file's depth
    bool seen_plte = false, seen_trns = false;
};

// Why a file is refused, as the Linux build says it (libpng's words).
struct Damaged {
    std::string reason;
};
struct Truncated {};

// The chunks in file order; each one's CRC checked as it is reached.
class Chunks {
public:
    explicit Chunks(std::span<const std::uint8_t> file) : file_(file) {}

    // The next chunk's length and type; throws Truncated where the file ends before them, and
    // Damaged, as libpng does on reading them, for a type that is not four letters or a
    // length above the most libpng takes for the chunk.
    void next() {
        at_ = end_;
        if (file_.size() - at_ < 8) throw Truncated{};
        length_ = read_u32_big_endian(file_.data() + at_);
        std::memcpy(type_, file_.data() + at_ + 4, 4);
        if (length_ > 0x7FFFFFFFu) throw Damaged{"PNG unsigned integer out of range"};
        for (const char c : type_) {
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) throw Damaged{type() + ": invalid chunk type"};
        }
        if (length_ > (is("IDAT") ? std::max<std::uint64_t>(PNG_CHUNK_MALLOC_MAX, idat_limit_) : PNG_CHUNK_MALLOC_MAX)) {
            throw Damaged{type() + ": chunk data is too large"};
        }
        end_ = at_ + 12 + std::size_t{length_};
    }
    // The most compressed data an IDAT chunk of a picture of this header may hold, as libpng
    // reckons it: the filtered rows, counted generously, and deflate's overhead.
    void expect_image(std::uint32_t width, std::uint32_t height, int channels, int depth, bool interlaced) {
        std::uint64_t row_factor = std::uint64_t{width} * channels * (depth > 8 ? 2 : 1) + 1 + (interlaced ? 6 : 0);
        std::uint64_t limit = height > 0xFFFFFFFFull / row_factor ? 0x7FFFFFFFull : height * row_factor;
        row_factor = std::min<std::uint64_t>(row_factor, 32566);
        limit += 6 + 5 * (limit / row_factor + 1);
        idat_limit_ = std::min<std::uint64_t>(limit, 0x7FFFFFFFull);
    }
    // Its data, read only now (as libpng reads the header chunks up to the first IDAT's type):
    // throws Truncated where the file ends inside it, Damaged on a bad CRC.
    std::span<const std::uint8_t> data() const {
        if (file_.size() - at_ - 8 < std::uint64_t{length_} + 4) throw Truncated{};
        const std::uint8_t* typed = file_.data() + at_ + 4;
        const uLong crc = crc32(crc32(0, nullptr, 0), typed, 4 + length_);
        if (crc != read_u32_big_endian(typed + 4 + length_)) throw Damaged{type() + ": CRC error"};
        return {typed + 4, length_};
    }
    // `size` bytes of its data from `offset` on, their CRC not yet checked (check_crc): throws
    // Truncated where the file ends inside them.
    std::span<const std::uint8_t> piece(std::size_t offset, std::size_t size) const {
        if (file_.size() - at_ - 8 < std::uint64_t{offset} + size) throw Truncated{};
        return {file_.data() + at_ + 8 + offset, size};
    }
    void check_crc() const { data(); }
    std::size_t data_position() const { return at_ + 8; }
    std::span<const std::uint8_t> file() const { return file_; }
    std::uint32_t length() const { return length_; }
    bool is(const char* type) const { return std::memcmp(type_, type, 4) == 0; }
    // The type as libpng names it: letters as they are, any other byte as [XX].
    std::string type() const {
        std::string name;
        for (const char c : type_) {
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
                name += c;
            } else {
                char hex[8];
                std::snprintf(hex, sizeof hex, "[%02X]", static_cast<unsigned char>(c));
                name += hex;
            }
        }
        return name;
    }
    // A chunk whose type starts with a capital letter must be understood.
    bool critical() const { return (type_[0] & 0x20) == 0; }

private:
    std::span<const std::uint8_t> file_;
    std::size_t at_ = 0;
    std::size_t end_ = sizeof PNG_SIGNATURE;  // of the current chunk
    std::uint32_t length_ = 0;
    char type_[4] = {};
    std::uint64_t idat_limit_ = 0;  // until the header is known
};

bool valid_depth(int color_type, int depth) {
    switch (color_type) {
        case PNG_GREY: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        case PNG_PALETTE: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
        case PNG_RGB:
        case PNG_GREY_ALPHA:
        case PNG_RGBA: return depth == 8 || depth == 16;
        default: return false;
    }
}

// IHDR's length is judged before its data is read, as libpng judges it.
Header read_ihdr(const Chunks& chunks) {
    if (chunks.length() != 13) throw Damaged{"IHDR: invalid"};
    const std::span<const std::uint8_t> data = chunks.data();
    Header header;
    header.width = read_u32_big_endian(data.data());
    header.height = read_u32_big_endian(data.data() + 4);
    header.bit_depth = data[8];
    header.color_type = data[9];
    header.interlaced = data[12] == 1;
    if (header.width == 0 || header.height == 0 || header.width > 0x7FFFFFFFu || header.height > 0x7FFFFFFFu ||
        !valid_depth(header.color_type, header.bit_depth) || data[10] != 0 || data[11] != 0 || data[12] > 1) {
        throw Damaged{"Invalid IHDR data"};
    }
    return header;
}

// The chunks that libpng reads, IHDR, PLTE, tRNS, IDAT and IEND, are taken by its rules, with
// what it would only warn of as damage (as the Linux build has it); every other ancillary chunk
// is skipped once its CRC is checked. Where libpng refuses a chunk before it checks the CRC,
// so does this.

// PLTE before the pixels. Entries past those the bit depth can index are dropped, as libpng
// drops them.
void read_plte(const Chunks& chunks, Header& header) {
    if (header.seen_plte) throw Damaged{"PLTE: duplicate"};
    const std::span<const std::uint8_t> data = chunks.data();
    header.seen_plte = true;
    if (header.color_type == PNG_GREY || header.color_type == PNG_GREY_ALPHA) {
        throw Damaged{"PLTE: ignored in grayscale PNG"};
    }
    if (data.size() % 3 != 0 || data.size() > 3 * 256) throw Damaged{"PLTE: invalid"};
    if (data.empty()) throw Damaged{"Invalid palette"};
    std::size_t count = data.size() / 3;
    if (header.color_type == PNG_PALETTE) count = std::min(count, std::size_t{1} << header.bit_depth);
    for (std::size_t j = 0; j < 3 * count; j += 3) {
        header.palette.push_back(Pixel32{0xFF} << 24 | Pixel32{data[j]} << 16 | Pixel32{data[j + 1]} << 8 | data[j + 2]);
    }
    if (header.seen_trns) throw Damaged{"PLTE: tRNS must be after"};
}

// tRNS before the pixels.
void read_trns(const Chunks& chunks, Header& header) {
    const std::span<const std::uint8_t> data = chunks.data();
    if (header.seen_trns) throw Damaged{"tRNS: duplicate"};
    header.seen_trns = true;
    if (header.color_type == PNG_PALETTE) {
        if (!header.seen_plte) throw Damaged{"tRNS: out of place"};
        if (data.empty() || data.size() > header.palette.size()) throw Damaged{"tRNS: invalid"};
        for (std::size_t j = 0; j < data.size(); ++j) {
            header.palette[j] = (header.palette[j] & 0xFFFFFFu) | Pixel32{data[j]} << 24;
        }
        return;
    }
    if (header.color_type != PNG_GREY && header.color_type != PNG_RGB) {
        throw Damaged{"tRNS: invalid with alpha channel"};
    }
    const std::size_t samples = header.color_type == PNG_GREY ? 1 : 3;
    if (data.size() != 2 * samples) throw Damaged{"tRNS: invalid"};
    // Only the bits of the depth are compared, as libpng compares them: a grey key of 0x1F at
    // 4 bits is the grey 0xF.
    const unsigned depth_mask = header.bit_depth == 16 ? 0xFFFFu : (1u << header.bit_depth) - 1;
    for (std::size_t s = 0; s < samples; ++s) {
        header.key[s] = static_cast<std::uint16_t>((data[2 * s] << 8 | data[2 * s + 1]) & depth_mask);
    }
    header.has_key = true;
}

// Any chunk before IHDR: an ancillary one is skipped, as libpng skips it.
void read_chunk_before_header(const Chunks& chunks) {
    if (chunks.is("IDAT")) throw Damaged{"IDAT: Missing IHDR before IDAT"};
    if (chunks.is("IEND")) throw Damaged{"IEND: out of place"};
    if (chunks.is("PLTE") || chunks.is("tRNS")) throw Damaged{chunks.type() + ": missing IHDR"};
    chunks.data();
    if (chunks.critical()) throw Damaged{chunks.type() + ": unhandled critical chunk"};
}

// Any chunk between IHDR and the first IDAT.
void read_chunk_before_pixels(const Chunks& chunks, Header& header) {
    if (chunks.is("PLTE")) {
        read_plte(chunks, header);
    } else if (chunks.is("tRNS")) {
        read_trns(chunks, header);
    } else if (chunks.is("IHDR") || chunks.is("IEND")) {
        throw Damaged{chunks.type() + ": out of place"};
    } else {
        chunks.data();
        if (chunks.critical()) throw Damaged{chunks.type() + ": unhandled critical chunk"};
    }
}

// Any chunk after the IDAT chunks; true for IEND.
bool read_chunk_after_pixels(const Chunks& chunks, const Header& header) {
    if (chunks.is("IDAT")) throw Damaged{"IDAT: ..Too many IDATs found"};
    if (chunks.is("IHDR")) throw Damaged{"IHDR: out of place"};
    if (chunks.is("PLTE") && header.seen_plte) throw Damaged{"PLTE: duplicate"};
    const std::span<const std::uint8_t> data = chunks.data();
    if (chunks.is("PLTE") || chunks.is("tRNS")) throw Damaged{chunks.type() + ": out of place"};
    if (chunks.is("IEND")) {
        if (!data.empty()) throw Damaged{"IEND: invalid"};
        return true;
    }
    if (chunks.critical()) throw Damaged{chunks.type() + ": unhandled critical chunk"};
    return false;
}

int channels_of(int color_type) {
    switch (color_type) {
        case PNG_GREY_ALPHA: return 2;
        case PNG_RGB: return 3;
        case PNG_RGBA: return 4;
        default: return 1;
    }
}

// One pass of the picture: every pixel of the whole picture, or one of Adam7's seven subsets.
struct Pass {
    std::uint32_t x0, y0, dx, dy;
    std::uint32_t columns(std::uint32_t width) const { return width > x0 ? (width - x0 + dx - 1) / dx : 0; }
    std::uint32_t rows(std::uint32_t height) const { return height > y0 ? (height - y0 + dy - 1) / dy : 0; }
};
constexpr Pass WHOLE[] = {{0, 0, 1, 1}};
constexpr Pass ADAM7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

std::span<const Pass> passes_of(const Header& header) {
    return header.interlaced ? std::span<const Pass>(ADAM7) : std::span<const Pass>(WHOLE);
}

std::size_t row_bytes(const Header& header, std::uint32_t columns) {
    return (std::size_t{columns} * channels_of(header.color_type) * header.bit_depth + 7) / 8;
}

// The filtered rows of every pass, filter bytes included: what the compressed data holds.
std::uint64_t filtered_bytes(const Header& header) {
    std::uint64_t total = 0;
    for (const Pass& pass : passes_of(header)) {
        const std::uint32_t columns = pass.columns(header.width), rows = pass.rows(header.height);
        if (columns != 0) total += std::uint64_t{rows} * (1 + row_bytes(header, columns));
    }
    return total;
}

// The first byte past the rows where the data is not inflated on: the rest of its chunk must be
// whole and of a right CRC, as libpng finds it before it reads on.
[[noreturn]] void refuse_too_much(const Chunks& chunks) {
    chunks.check_crc();
    throw Damaged{"IDAT: Too much image data"};
}

// What libpng says of a status of zlib's inflate that zlib gives no message for.
const char* zlib_words(int status) {
    switch (status) {
        case Z_STREAM_END: return "unexpected end of LZ stream";
        case Z_NEED_DICT: return "missing LZ dictionary";
        case Z_ERRNO: return "zlib IO error";
        case Z_STREAM_ERROR: return "bad parameters to zlib";
        case Z_DATA_ERROR: return "damaged LZ stream";
        case Z_MEM_ERROR: return "insufficient memory";
        case Z_BUF_ERROR: return "truncated";
        case Z_VERSION_ERROR: return "unsupported zlib version";
        default: return "unexpected zlib return code";
    }
}

// How much of an IDAT chunk's data libpng reads at once before it inflates it.
constexpr std::size_t IDAT_PIECE = 8192;

// Inflates the IDAT chunks, starting at the current one, into the spans `next()` gives: it is
// called first, then each time the span it gave is full, and gives an empty span once the
// filtered rows are all out (a decoder takes each row as it is out, as libpng does: a fault
// in a row is found before anything after it).
//
// Each chunk's data is inflated in pieces as libpng reads them, and its CRC checked after the
// last: a fault of the compressed data in a chunk is found before a bad CRC of that chunk,
// and before the end of a file cut past the piece that holds it.
//
// Data past the rows is judged as libpng judges it where little of it is left: the piece
// where the rows end is inflated to its end, and where at most UNJUDGED_IDAT_BYTES of IDAT data
// follow the first read past the rows, the rest too, up to the end of the compressed data
// ("Too much image data" only then). Where more follows, the first byte too many is refused at
// once (a bomb is not inflated), once the rest of its chunk is found whole and of a right CRC.
//
// zlib checks the zlib header and reads the check value at the end, but leaves the sum of what
// came out to this function (inflateValidate, zlib 1.2.9 on): a feed that reckons it as it
// takes the rows (check_of_taken), on a thread of its own, takes that work off the
// inflation's; the sum is compared where zlib compares it, with zlib's words.
template <typename Next>
void inflate_idat(Chunks& chunks, Next& next) {
    z_stream stream{};
    // The window the zlib header names, as libpng takes it: a distance past it is damage.
    if (inflateInit2(&stream, 0) != Z_OK) throw std::bad_alloc();
    struct End {
        z_stream* stream;
        ~End() { inflateEnd(stream); }
    } end{&stream};
#if ZLIB_VERNUM >= 0x1290
    constexpr bool own_check = true;
    inflateValidate(&stream, 0);
#else
    constexpr bool own_check = false;
#endif
    constexpr bool feed_checks = requires { next.check_of_taken(); };
    // The last 4 bytes zlib took: the check value, once the compressed data ends. The sums of
    // the spans given back (for a feed that does not reckon its own) and of what came out past
    // the rows.
    std::uint8_t last_in[4] = {};
    uLong spans_check = adler32(0, nullptr, 0), spare_check = spans_check;
    std::size_t spare_bytes = 0;
    bool finished = false;
    // Past the rows: whether the data there is judged yet, and by which rule; whether any byte
    // came out there, into `spare`.
    bool rows_out = false, judged = false, stop_at_first = false, too_much = false;
    std::uint8_t spare[1024];
    // The next span to fill, once the current one is full; `spare` past the rows.
    std::uint8_t* row_start = nullptr;  // of the span being filled
    auto advance = [&] {
        if (!rows_out) {
            if constexpr (own_check && !feed_checks) {
                if (row_start) spans_check = adler32(spans_check, row_start, static_cast<uInt>(stream.next_out - row_start));
            }
            const std::span<std::uint8_t> span = next();
            row_start = span.data();
            rows_out = span.empty();
            stream.next_out = span.data();
            stream.avail_out = static_cast<uInt>(span.size());
        }
        if (rows_out) {
            stream.next_out = spare;
            stream.avail_out = sizeof spare;
        }
    };
    advance();
    // Judges the data past the rows at the first read past them, at `position` in the file.
    auto judge = [&](std::size_t position) {
        if (!rows_out || judged) return;
        judged = true;
        stop_at_first = idat_bytes_from(chunks.file(), position) > UNJUDGED_IDAT_BYTES;
        if (stop_at_first && too_much) refuse_too_much(chunks);
    };
    // Inflates the input the stream holds, until it is used or the compressed data ends.
    auto inflate_input = [&] {
        // libpng refuses a window above 32 KiB itself, before zlib reads the header.
        if (stream.total_in == 0 && stream.avail_in != 0 && (stream.next_in[0] >> 4) > 7) {
            throw Damaged{"IDAT: invalid window size (libpng)"};
        }
        while (stream.avail_in != 0 && !finished) {
            if (rows_out) {
                stream.next_out = spare;
                stream.avail_out = sizeof spare;
            }
            const Bytef* const taken = stream.next_in;
            const int status = inflate(&stream, Z_NO_FLUSH);
            if (rows_out && stream.next_out != spare) {
                too_much = true;
                if (stop_at_first) refuse_too_much(chunks);
            }
            if constexpr (own_check) {
                const auto count = static_cast<std::size_t>(stream.next_in - taken);
                if (count >= 4) {
                    std::memcpy(last_in, stream.next_in - 4, 4);
                } else {
                    std::memmove(last_in, last_in + count, 4 - count);
                    std::memcpy(last_in + 4 - count, taken, count);
                }
                if (rows_out && stream.next_out != spare) {
                    const auto out = static_cast<uInt>(stream.next_out - spare);
                    spare_check = adler32(spare_check, spare, out);
                    spare_bytes += out;
                }
            }
            if (status == Z_STREAM_END) {
                finished = true;
                if constexpr (own_check) {
                    uLong check = spans_check;
                    if constexpr (feed_checks) check = next.check_of_taken();
                    if (!rows_out) check = adler32(check, row_start, static_cast<uInt>(stream.next_out - row_start));
                    check = adler32_combine(check, spare_check, static_cast<z_off_t>(spare_bytes));
                    if (check != read_u32_big_endian(last_in)) throw Damaged{"IDAT: incorrect data check"};
                }
            } else if (status == Z_MEM_ERROR) {
                throw std::bad_alloc();
            } else if (status != Z_OK && status != Z_BUF_ERROR) {
                throw Damaged{std::string("IDAT: ") + (stream.msg ? stream.msg : zlib_words(status))};
            }
            // A row is taken once the call that filled it is judged: zlib may find the data's
            // check value wrong in the call that gives the last row, and libpng says so first.
            if (!rows_out && stream.avail_out == 0) advance();
        }
    };
    while (chunks.is("IDAT")) {
        // The IDAT chunks after the one where the compressed data ends are skipped, as libpng
        // skips them; bytes after the end in that chunk are damage.
        for (std::size_t done = 0; done < chunks.length() && !finished;) {
            judge(chunks.data_position() + done);
            const std::span<const std::uint8_t> piece =
                chunks.piece(done, std::min<std::size_t>(IDAT_PIECE, chunks.length() - done));
            done += piece.size();
            stream.next_in = const_cast<Bytef*>(piece.data());
            stream.avail_in = static_cast<uInt>(piece.size());
            inflate_input();
            if (finished && (stream.avail_in != 0 || done < chunks.length())) throw Damaged{"IDAT: Extra compressed data"};
            // The data ending inside a row is refused at once, before the chunk's CRC.
            if (finished && !rows_out && stream.next_out != row_start) throw Damaged{"Not enough image data"};
            if (finished && too_much) throw Damaged{"IDAT: Too much image data"};
        }
        judge(chunks.data_position() + chunks.length());
        chunks.check_crc();
        chunks.next();
        if (finished && !rows_out) {
            // The data ended where a row did, with rows to come: libpng reads on for the next
            // row's data, up to the first piece of the next IDAT chunk that holds any, which
            // is then data past the end; with no such chunk there is too little.
            while (chunks.is("IDAT") && chunks.length() == 0) {
                chunks.check_crc();
                chunks.next();
            }
            if (!chunks.is("IDAT")) throw Damaged{"Not enough image data"};
            chunks.piece(0, std::min<std::size_t>(IDAT_PIECE, chunks.length()));
            throw Damaged{"IDAT: Extra compressed data"};
        }
    }
    // Every row, and the end of the compressed data: libpng reads on for it.
    if (!rows_out || !finished) throw Damaged{"Not enough image data"};
}

// The Paeth predictor of the left, upper and corner bytes: the nearest of them to
// left + up - corner, the left first, then the one above, on a tie.
inline int paeth(int a, int b, int c) {
    const int p = b - c, q = a - c;
    int pa = p < 0 ? -p : p;
    const int pb = q < 0 ? -q : q, pc = p + q < 0 ? -(p + q) : p + q;
    if (pb < pa) {
        pa = pb;
        a = b;
    }
    return pc < pa ? c : a;
}

// Undoes the filter of one row in place; `previous` is the row above, unfiltered (zeros for
// the first row of a pass). One loop a filter, so that the compiler can vectorise those that
// do not look left.
void unfilter(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* previous, std::size_t length, std::size_t step) {
    const std::size_t first = std::min(step, length);
    switch (filter) {
        case 0: return;
        case 1:
            for (std::size_t i = step; i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - step]);
            return;
        case 2:
            for (std::size_t i = 0; i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + previous[i]);
            return;
        case 3:
            for (std::size_t i = 0; i < first; ++i) row[i] = static_cast<std::uint8_t>(row[i] + previous[i] / 2);
            for (std::size_t i = step; i < length; ++i) {
                row[i] = static_cast<std::uint8_t>(row[i] + (row[i - step] + previous[i]) / 2);
            }
            return;
        case 4:
            // Left of the first pixel, the left and the corner are zeros: Paeth takes the one above.
            for (std::size_t i = 0; i < first; ++i) row[i] = static_cast<std::uint8_t>(row[i] + previous[i]);
            for (std::size_t i = step; i < length; ++i) {
                row[i] = static_cast<std::uint8_t>(row[i] + paeth(row[i - step], previous[i], previous[i - step]));
            }
            return;
        default: throw Damaged{"bad adaptive filter value"};
    }
}

// The sample at `index` of an unfiltered row, at the file's depth.
unsigned sample(const std::uint8_t* row, std::size_t index, int depth) {
    if (depth == 16) return unsigned{row[2 * index]} << 8 | row[2 * index + 1];
    if (depth == 8) return row[index];
    const std::size_t bit = index * depth;
    return (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
}

// A sample at any depth as 8 bits: small depths scaled up, 16 bits rounded (v * 255 / 65535).
std::uint32_t to_8_bits(unsigned value, int depth) {
    if (depth == 16) return (value * 255u + 32767u) / 65535u;
    return value * 255u / ((1u << depth) - 1);
}

// Each pixel as the picture stores it (blue first), or as an index for `indices`.
struct Sink {
    const Header& header;
    std::uint8_t* pixels = nullptr;   // 4 bytes a pixel
    std::uint8_t* indices = nullptr;  // 1 byte a pixel
    // Of a picture not interlaced, whose rows come whole: whether a pixel is transparent, once
    // every row is in.
    bool* transparent = nullptr;
};

void put_row(const Sink& sink, const std::uint8_t* row, std::uint32_t y, const Pass& pass, std::uint32_t columns) {
    const Header& h = sink.header;
    const int depth = h.bit_depth, channels = channels_of(h.color_type);
    // The common kinds, RGB and RGBA without a key, word by word.
    if (sink.pixels && depth == 8 && !h.has_key && (h.color_type == PNG_RGBA || h.color_type == PNG_RGB)) {
        std::uint8_t* out = sink.pixels + 4 * (std::size_t{y} * h.width + pass.x0);
        const std::size_t stride = 4 * std::size_t{pass.dx};
        for (std::uint32_t c = 0; c < columns; ++c, out += stride, row += channels) {
            const Pixel32 alpha = channels == 4 ? row[3] : 0xFF;
            const Pixel32 pixel = alpha << 24 | Pixel32{row[0]} << 16 | Pixel32{row[1]} << 8 | row[2];
            std::memcpy(out, &pixel, 4);
        }
        return;
    }
    if (sink.pixels && depth == 16 && !h.has_key && (h.color_type == PNG_RGBA || h.color_type == PNG_RGB)) {
        std::uint8_t* out = sink.pixels + 4 * (std::size_t{y} * h.width + pass.x0);
        const std::size_t stride = 4 * std::size_t{pass.dx};
        const auto at = [&row](int s) { return to_8_bits(unsigned{row[2 * s]} << 8 | row[2 * s + 1], 16); };
        for (std::uint32_t c = 0; c < columns; ++c, out += stride, row += 2 * channels) {
            const Pixel32 alpha = channels == 4 ? at(3) : 0xFF;
            const Pixel32 pixel = alpha << 24 | at(0) << 16 | at(1) << 8 | at(2);
            std::memcpy(out, &pixel, 4);
        }
        return;
    }
    for (std::uint32_t c = 0; c < columns; ++c) {
        const std::size_t at = std::size_t{y} * h.width + pass.x0 + std::size_t{c} * pass.dx;
        const std::size_t first = std::size_t{c} * channels;
        if (sink.indices) {
            sink.indices[at] = static_cast<std::uint8_t>(sample(row, first, depth));
            continue;
        }
        Pixel32 pixel = 0;
        if (h.color_type == PNG_PALETTE) {
            const unsigned index = sample(row, first, depth);
            pixel = index < h.palette.size() ? h.palette[index] : Pixel32{0xFF000000u};
        } else {
            unsigned raw[4] = {};
            for (int s = 0; s < channels; ++s) raw[s] = sample(row, first + s, depth);
            const bool grey = h.color_type == PNG_GREY || h.color_type == PNG_GREY_ALPHA;
            const unsigned r = raw[0], g = grey ? raw[0] : raw[1], b = grey ? raw[0] : raw[2];
            std::uint32_t alpha = 255;
            if (h.color_type == PNG_GREY_ALPHA) alpha = to_8_bits(raw[1], depth);
            if (h.color_type == PNG_RGBA) alpha = to_8_bits(raw[3], depth);
            if (h.has_key && r == h.key[0] && (grey || (g == h.key[1] && b == h.key[2]))) alpha = 0;
            pixel = alpha << 24 | to_8_bits(r, depth) << 16 | to_8_bits(g, depth) << 8 | to_8_bits(b, depth);
        }
        std::memcpy(sink.pixels + 4 * at, &pixel, 4);
    }
}

// Where each row inflate_idat fills goes: its pass, its place there, its length.
struct RowPlace {
    std::uint32_t pass = 0, row_in_pass = 0;
    std::size_t length = 0;
};

// The rows of every pass, one at a time, for inflate_idat: each row, once full, has its filter
// byte judged at once (a bad one is refused where it is found, as libpng refuses it), then is
// unfiltered and handed to the sink. Where `pipelined` holds, the unfiltering and the sink run
// on a thread of their own, a few rows behind the inflation, in a ring of row buffers: the
// pixels are the same, written in the same order, and nothing can fail there, so a refusal is
// the same too. Without the thread (it could not start, or one processor) the caller's thread
// does it all, each row before the next is given.
class RowFeed {
public:
    RowFeed(const Sink& sink, bool pipelined)
        : sink_(sink),
          passes_(passes_of(sink.header)),
          step_(std::max<std::size_t>(1, std::size_t(channels_of(sink.header.color_type) * sink.header.bit_depth / 8))),
          stride_(1 + row_bytes(sink.header, sink.header.width)),
          slots_(pipelined ? png_ring_rows(stride_) : 2),
          ring_(slots_ * stride_),
          places_(slots_),
          zeros_(stride_) {
        if (!pipelined || available_processors() < 2) return;
        try {
            worker_.emplace([this] { take_rows(); }, PART_THREAD_STACK);
        } catch (const std::system_error&) {
            // The caller's thread does it all.
        }
    }
    // Stops the thread, where a refusal or a failed allocation ends the decode early too.
    ~RowFeed() { stop(); }
    RowFeed(const RowFeed&) = delete;
    RowFeed& operator=(const RowFeed&) = delete;

    std::span<std::uint8_t> operator()() {
        if (started_) {
            if (slot(given_ - 1)[0] > 4) throw Damaged{"bad adaptive filter value"};
            if (worker_) {
                give(given_, false);
            } else {
                take_row(given_ - 1);
            }
            ++row_in_pass_;
        } else {
            started_ = true;
            start_pass();
        }
        while (pass_ < passes_.size() && (passes_[pass_].columns(sink_.header.width) == 0 ||
                                          row_in_pass_ >= passes_[pass_].rows(sink_.header.height))) {
            ++pass_;
            start_pass();
        }
        out_ = pass_ < passes_.size();
        if (!out_) return {};
        // Its slot is free once the row that had it is done, and the row after that, which
        // reads it as the row above.
        if (worker_ && given_ + 2 > slots_) wait_until_done(given_ + 2 - slots_);
        places_[given_ % slots_] = RowPlace{static_cast<std::uint32_t>(pass_), row_in_pass_, length_};
        std::uint8_t* const row = slot(given_);
        ++given_;
        return {row, 1 + length_};
    }

    // The sum (adler32) of the filtered rows handed to the sink, every row given but the one
    // being filled, as zlib reckons it; once the thread has taken them.
    std::uint32_t check_of_taken() {
        if (worker_) wait_until_done(out_ ? given_ - 1 : given_);
        return taken_.check;
    }

    // Once inflate_idat has given every row: waits for the sink to have them all.
    void finish() {
        if (worker_) {
            give(given_, true);
            wait_until_done(given_);
            stop();
        }
        if (sink_.transparent) *sink_.transparent = taken_.transparent;
    }

private:
    // The count of rows filled that tells the thread to end.
    static constexpr std::uint32_t STOP = ~std::uint32_t{0};

    std::uint8_t* slot(std::size_t row) { return ring_.data() + row % slots_ * stride_; }

    void stop() {
        if (!worker_) return;
        give(STOP, true);
        worker_.reset();  // waits for it
    }

    // The thread and the inflation each wait only when the other is out of rows, and each
    // wakes the other only once it can go on for several (a wake is a system call): a waiting
    // side names the count it waits for, and the other wakes it once that count is reached.
    // The counts are read without the lock; a side that wakes the other takes it after it has
    // stored its count, so that a wait that has not seen the count is already waiting.
    void give(std::size_t filled, bool always) {
        const auto count = static_cast<std::uint32_t>(filled);
        filled_.count.store(count);
        const std::uint32_t wanted = taken_.wants.load();
        if (wanted != 0 && (always || count >= wanted)) wake(wake_.filled);
    }
    void wait_until_done(std::size_t least) {
        const auto count = static_cast<std::uint32_t>(least);
        if (taken_.count.load(std::memory_order_acquire) >= count) return;
        filled_.wants.store(count);
        // The thread may wait for more rows than are to come before these are done.
        if (taken_.wants.load() != 0) wake(wake_.filled);
        {
            std::unique_lock<std::mutex> lock(wake_.mutex);
            wake_.taken.wait(lock, [&] { return taken_.count.load() >= count; });
        }
        filled_.wants.store(0);
    }
    void wake(std::condition_variable& side) {
        const std::lock_guard<std::mutex> lock(wake_.mutex);
        side.notify_one();
    }

    void start_pass() {
        row_in_pass_ = 0;
        if (pass_ < passes_.size()) length_ = row_bytes(sink_.header, passes_[pass_].columns(sink_.header.width));
    }

    // Unfilters row `n` (its filter judged) in its slot, against the row before it in the ring
    // (zeros for the first row of a pass), and hands it to the sink.
    void take_row(std::size_t n) {
        const RowPlace place = places_[n % slots_];
        std::uint8_t* const row = slot(n);
        const std::uint8_t* const above = place.row_in_pass == 0 ? zeros_.data() : slot(n - 1);
        taken_.check = static_cast<std::uint32_t>(adler32(taken_.check, row, static_cast<uInt>(1 + place.length)));
        unfilter(row[0], row + 1, above + 1, place.length, step_);
        const Pass& pass = passes_[place.pass];
        const std::uint32_t y = pass.y0 + place.row_in_pass * pass.dy;
        put_row(sink_, row + 1, y, pass, pass.columns(sink_.header.width));
        // Read back while the row is in the cache, rather than the whole picture afterwards.
        if (sink_.transparent && !taken_.transparent &&
            any_transparent(sink_.pixels + 4 * std::size_t{y} * sink_.header.width, sink_.header.width)) {
            taken_.transparent = true;
        }
    }

    // The thread's loop: each row once it is filled, until it is told to stop. Out of rows,
    // it waits for half the ring to be filled (or the last rows).
    void take_rows() {
        const std::uint32_t batch = static_cast<std::uint32_t>(slots_ / 2);
        for (std::uint32_t n = 0;; ++n) {
            std::uint32_t filled = filled_.count.load(std::memory_order_acquire);
            if (filled <= n) {
                taken_.wants.store(n + batch);
                {
                    std::unique_lock<std::mutex> lock(wake_.mutex);
                    wake_.filled.wait(lock, [&] { return (filled = filled_.count.load()) > n; });
                }
                taken_.wants.store(0);
            }
            if (filled == STOP) return;
            take_row(n);
            taken_.count.store(n + 1);
            const std::uint32_t wanted = filled_.wants.load();
            if (wanted != 0 && n + 1 >= wanted) wake(wake_.taken);
        }
    }

    const Sink& sink_;
    const std::span<const Pass> passes_;
    const std::size_t step_, stride_, slots_;
    std::vector<std::uint8_t> ring_;  // slots_ rows, each the filter byte first
    std::vector<RowPlace> places_;
    const std::vector<std::uint8_t> zeros_;  // the row above the first of a pass
    bool started_ = false, out_ = false;  // out_: a row being filled
    std::size_t pass_ = 0, length_ = 0;
    std::uint32_t row_in_pass_ = 0;
    std::size_t given_ = 0;  // rows given to inflate_idat
    // What the inflation writes for the thread, and what the thread writes as it takes rows,
    // each on a cache line of its own, so that neither side's writes slow the other's reads.
    struct alignas(64) Filled {
        std::atomic<std::uint32_t> count{0};  // rows full and judged, or STOP
        std::atomic<std::uint32_t> wants{0};  // the rows done the inflation waits for, or 0
    } filled_;
    struct alignas(64) Taken {
        std::atomic<std::uint32_t> count{0};  // rows in the sink
        std::atomic<std::uint32_t> wants{0};  // the rows filled the thread waits for, or 0
        std::uint32_t check = 1;              // adler32 of the rows taken
        bool transparent = false;             // a pixel put is transparent (Sink::transparent)
    } taken_;
    // Where a side that is out of rows sleeps.
    struct alignas(64) Wake {
        std::mutex mutex;
        std::condition_variable filled, taken;  // rows filled for the thread; rows taken
    } wake_;
    std::optional<Thread> worker_;  // last: started once the rest is made
};

Error truncated(std::span<const std::uint8_t> file, std::string_view name) {
    return Error(Reason::truncated, format("%.*s is truncated (the PNG ends after %zu bytes)\n", static_cast<int>(name.size()),
                        name.data(), file.size()));
}

// The header chunks, the checks of the size, then the pixels in `sink` once `make_sink` has
// made room for them.
template <typename MakeSink>
void decode(std::span<const std::uint8_t> file, std::string_view name, const PngDecoding& how,
            const MakeSink& make_sink) {
    check_announced_size(file, name);
    const int length = static_cast<int>(name.size());
    try {
        if (file.size() < sizeof PNG_SIGNATURE) throw Truncated{};
        if (std::memcmp(file.data(), PNG_SIGNATURE, sizeof PNG_SIGNATURE) != 0) {
            // libpng's guess: the first four bytes right, the line ends after them changed.
            const bool mark = std::memcmp(file.data(), PNG_SIGNATURE, 4) == 0;
            throw Damaged{mark ? "PNG file corrupted by ASCII conversion" : "Not a PNG file"};
        }
        Chunks chunks(file);
        chunks.next();
        for (; !chunks.is("IHDR"); chunks.next()) read_chunk_before_header(chunks);
        Header header = read_ihdr(chunks);
        chunks.expect_image(header.width, header.height, channels_of(header.color_type), header.bit_depth,
                            header.interlaced);
        for (chunks.next(); !chunks.is("IDAT"); chunks.next()) read_chunk_before_pixels(chunks, header);
        if (header.color_type == PNG_PALETTE && header.palette.empty()) throw Damaged{"IDAT: Missing PLTE before IDAT"};
        check_holdable(header.width, header.height, header.color_type, header.bit_depth, file.size(), name);
        const Sink sink = make_sink(header);
        RowFeed rows(sink, filtered_bytes(header) >= how.pipelined_from);
        inflate_idat(chunks, rows);
        rows.finish();
        while (!read_chunk_after_pixels(chunks, header)) chunks.next();
    } catch (const Truncated&) {
        throw truncated(file, name);
    } catch (const Damaged& damaged) {
        throw Error(Reason::damaged, format("%.*s is a damaged PNG (%s)\n", length, name.data(), damaged.reason.c_str()));
    }
}

}  // namespace

void check_image_data(std::span<const std::uint8_t> file, std::string_view name) {
    try {
        Chunks chunks(file);
        for (chunks.next(); !chunks.is("IHDR"); chunks.next()) {}
        const Header header = read_ihdr(chunks);
        chunks.expect_image(header.width, header.height, channels_of(header.color_type), header.bit_depth,
                            header.interlaced);
        for (chunks.next(); !chunks.is("IDAT"); chunks.next()) {}
        // The rows only counted, into a small buffer over and over.
        std::vector<std::uint8_t> scratch(std::size_t{1} << 16);
        std::uint64_t left = filtered_bytes(header);
        auto next = [&] {
            const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(scratch.size(), left));
            left -= size;
            return std::span<std::uint8_t>(scratch.data(), size);
        };
        inflate_idat(chunks, next);
    } catch (const Truncated&) {
        throw truncated(file, name);
    } catch (const Damaged& damaged) {
        throw Error(Reason::damaged, format("%.*s is a damaged PNG (%s)\n", static_cast<int>(name.size()), name.data(),
                           damaged.reason.c_str()));
    }
}

Picture decode_png(std::span<const std::uint8_t> file, std::string_view name, const PngDecoding& how) {
    Picture picture;
    bool rows_whole = false, transparent = false;
    decode(file, name, how, [&](const Header& header) {
        picture = Picture::owned(header.width, header.height);
        rows_whole = !header.interlaced;
        return Sink{.header = header, .pixels = picture.owned_pixels(), .transparent = rows_whole ? &transparent : nullptr};
    });
    picture.set_has_transparency(rows_whole ? transparent
                                            : any_transparent(picture.owned_pixels(), picture.pixel_count()));
    return picture;
}

PictureRead decode_png_keeping_indices(std::span<const std::uint8_t> file, std::string_view name,
                                       const PngDecoding& how) {
    if (file.size() < 29 || file[25] != PNG_PALETTE) return {.picture = decode_png(file, name, how)};
    IndexedPixels indexed;
    std::uint32_t width = 0, height = 0;
    decode(file, name, how, [&](const Header& header) {
        indexed.palette = header.palette;
        indexed.indices.resize(std::size_t{header.width} * header.height);
        width = header.width;
        height = header.height;
        return Sink{.header = header, .indices = indexed.indices.data()};
    });
    for (const std::uint8_t index : indexed.indices) {
        if (index >= indexed.palette.size()) {
            throw Error(Reason::damaged, format("%.*s is a damaged PNG (a pixel has index %u, its palette has %zu entries)\n",
                               static_cast<int>(name.size()), name.data(), index, indexed.palette.size()));
        }
    }
    PictureRead read{.picture = picture_of_indices(indexed, width, height)};
    read.indexed = std::move(indexed);
    return read;
}

Picture decode_png(std::span<const std::uint8_t> file, std::string_view name) { return decode_png(file, name, {}); }

PictureRead decode_png_keeping_indices(std::span<const std::uint8_t> file, std::string_view name) {
    return decode_png_keeping_indices(file, name, {});
}

}  // namespace paltex
