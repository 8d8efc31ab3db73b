#include "image/png_encoder.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "error.hpp"
#include "image/png_checks.hpp"
#include "image/png_reader.hpp"
#include "threads/parts.hpp"

namespace paltex {

namespace {

// Pieces go to the sink this large, as from the libpng writer.
constexpr std::size_t SINK_PIECE = 256 * 1024;
// The compressed data of one IDAT chunk: libpng's buffer size.
constexpr std::size_t IDAT_DATA = 8192;
// zlib at libpng's settings and the libpng writer's (level 6 with the larger hash table).
constexpr int LEVEL = 6, WINDOW_BITS = 15, MEMORY_LEVEL = 9;

// The filter types, each the byte in front of a filtered row.
enum Filter : std::uint8_t { NONE, SUB, UP, AVERAGE, PAETH, FILTER_COUNT };
// Bytes of one RGBA pixel: how far back Sub, Average and Paeth look.
constexpr std::size_t RGBA_BYTES = 4;

[[noreturn]] void refuse(const char* libpng_message) {
    throw Error(Reason::cannot_write, format("cannot encode the PNG: %s\n", libpng_message));
}

void put_u32(std::vector<std::uint8_t>& out, std::size_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The file as it is made: whole chunks gathered and handed to the sink a piece at a time.
class ChunkOut {
public:
    explicit ChunkOut(const PngSink& sink) : sink_(sink) {
        pending_.reserve(SINK_PIECE + IDAT_DATA + 12);
        pending_.assign(std::begin(PNG_SIGNATURE), std::end(PNG_SIGNATURE));
    }

    void chunk(const char* type, std::span<const std::uint8_t> data) {
        put_u32(pending_, data.size());
        const std::size_t typed = pending_.size();
        pending_.insert(pending_.end(), type, type + 4);
        pending_.insert(pending_.end(), data.begin(), data.end());
        put_u32(pending_, crc32(crc32(0, nullptr, 0), pending_.data() + typed, static_cast<uInt>(pending_.size() - typed)));
        if (pending_.size() >= SINK_PIECE) flush();
    }

    void flush() {
        sink_(pending_);
        pending_.clear();
    }

private:
    const PngSink& sink_;
    std::vector<std::uint8_t> pending_;
};

// The zlib header of a stream of `data_size` bytes, as libpng writes it: for a small stream the
// window it claims is the smallest that holds it (the header's first byte, CMF, holds the
// window's size, less 8, in its high bits; the second, FLG, makes the two a multiple of 31).
// The compressed data is the same whatever window is claimed, as long as it holds the stream.
void claim_smallest_window(std::uint8_t* header, std::size_t data_size) {
    constexpr std::size_t SMALL_STREAM = 16384;
    if (data_size > SMALL_STREAM) return;
    unsigned window_code = header[0] >> 4;  // the window is 2^(window_code + 8) bytes
    for (std::size_t half = std::size_t{1} << (window_code + 7); data_size <= half && half >= 256; half >>= 1) {
        --window_code;
    }
    header[0] = static_cast<std::uint8_t>((header[0] & 0x0F) | window_code << 4);
    const unsigned flags = header[1] & 0xE0u;
    header[1] = static_cast<std::uint8_t>(flags + 31 - (header[0] * 256u + flags) % 31);
}

std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// `row` filtered by `filter` against the row above, `prior`, into `out` (n bytes behind the
// filter byte).
void filter_row(Filter filter, const std::uint8_t* row, const std::uint8_t* prior, std::size_t n, std::uint8_t* out) {
    out[0] = filter;
    std::uint8_t* to = out + 1;
    const auto left = [&](const std::uint8_t* line, std::size_t i) { return i >= RGBA_BYTES ? line[i - RGBA_BYTES] : 0; };
    for (std::size_t i = 0; i < n; ++i) {
        int predicted = 0;
        switch (filter) {
            case NONE: break;
            case SUB: predicted = left(row, i); break;
            case UP: predicted = prior[i]; break;
            case AVERAGE: predicted = (left(row, i) + prior[i]) / 2; break;
            default: predicted = paeth(left(row, i), prior[i], left(prior, i)); break;
        }
        to[i] = static_cast<std::uint8_t>(row[i] - predicted);
    }
}

// libpng's measure of a filtered row: its bytes taken as signed, their magnitudes summed.
std::uint64_t signed_sum(const std::uint8_t* filtered, std::size_t n) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += filtered[i] < 128 ? filtered[i] : 256 - filtered[i];
    return sum;
}

// The filters libpng tries on a picture: of one row, none that looks up; of one column, none
// that looks left.
std::array<bool, FILTER_COUNT> filters_tried(std::uint32_t width, std::uint32_t height) {
    std::array<bool, FILTER_COUNT> tried{true, true, true, true, true};
    if (height == 1) tried[UP] = tried[AVERAGE] = tried[PAETH] = false;
    if (width == 1) tried[SUB] = tried[AVERAGE] = tried[PAETH] = false;
    return tried;
}

// The filter of least sum among those tried, the first of them on a tie, as libpng chooses;
// its row left in `best`.
void filter_best(const std::uint8_t* row, const std::uint8_t* prior, std::size_t n, const std::array<bool, FILTER_COUNT>& tried,
                 std::vector<std::uint8_t>& best, std::vector<std::uint8_t>& trial) {
    filter_row(NONE, row, prior, n, best.data());
    std::uint64_t least = signed_sum(best.data() + 1, n);
    for (int f = SUB; f < FILTER_COUNT; ++f) {
        if (!tried[f]) continue;
        filter_row(static_cast<Filter>(f), row, prior, n, trial.data());
        const std::uint64_t sum = signed_sum(trial.data() + 1, n);
        if (sum < least) {
            least = sum;
            best.swap(trial);
        }
    }
}

// One index a byte packed into `bits` bits each, high bits first; as libpng packs them, a
// 1-bit index is any value but 0 and a wider one is its low bits.
void pack_indices(const std::uint8_t* indices, std::uint32_t width, int bits, std::uint8_t* out) {
    const std::size_t bytes = (std::size_t{width} * bits + 7) / 8;
    std::fill_n(out, bytes, 0);
    const unsigned mask = (1u << bits) - 1;
    for (std::uint32_t x = 0; x < width; ++x) {
        const unsigned value = bits == 1 ? indices[x] != 0 : indices[x] & mask;
        const std::size_t bit = std::size_t{x} * bits;
        out[bit / 8] |= static_cast<std::uint8_t>(value << (8 - bits - bit % 8));
    }
}

// What libpng refuses of a picture's header and palette, in its order and words.
void check_format(std::uint32_t width, std::uint32_t height, const PngFormat& kind) {
    const bool indexed = !kind.palette.empty();
    const int depth = kind.bit_depth;
    const bool depth_ok = !indexed || depth == 1 || depth == 2 || depth == 4 || depth == 8;
    if (width == 0 || height == 0 || width > PNG_MAX_SIDE || height > PNG_MAX_SIDE || !depth_ok) {
        refuse("Invalid IHDR data");
    }
    if (kind.palette.size() > 256 || (indexed && kind.palette.size() > 1u << depth)) refuse("Invalid palette length");
}

// IHDR, PLTE, tRNS and tEXt, in libpng's order.
void write_header(std::uint32_t width, std::uint32_t height, const PngFormat& kind, ChunkOut& out) {
    const bool indexed = !kind.palette.empty();
    std::vector<std::uint8_t> data;
    put_u32(data, width);
    put_u32(data, height);
    data.insert(data.end(), {static_cast<std::uint8_t>(indexed ? kind.bit_depth : 8),
                             static_cast<std::uint8_t>(indexed ? PNG_PALETTE : PNG_RGBA), 0, 0, 0});
    out.chunk("IHDR", data);
    if (indexed) {
        data.clear();
        for (const auto& entry : kind.palette) data.insert(data.end(), entry.begin(), entry.end());
        out.chunk("PLTE", data);
        // libpng leaves out, with a warning only, a tRNS longer than the palette.
        if (!kind.alphas.empty() && kind.alphas.size() <= kind.palette.size()) out.chunk("tRNS", kind.alphas);
    }
    if (!kind.software.empty()) {
        // tEXt: the keyword, a zero byte, the text.
        const std::string text = std::string("Software") + '\0' + kind.software;
        out.chunk("tEXt", {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    }
}

// The zlib stream, cut into IDAT chunks of IDAT_DATA bytes each but the last.
class IdatOut {
public:
    explicit IdatOut(ChunkOut& out) : out_(out) { buffer_.reserve(IDAT_DATA); }

    void put(std::span<const std::uint8_t> bytes) {
        while (!bytes.empty()) {
            const std::size_t taken = std::min(bytes.size(), IDAT_DATA - buffer_.size());
            buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
            bytes = bytes.subspan(taken);
            if (buffer_.size() == IDAT_DATA) emit();
        }
    }

    void finish() {
        if (!buffer_.empty()) emit();
    }

private:
    void emit() {
        out_.chunk("IDAT", buffer_);
        buffer_.clear();
    }

    ChunkOut& out_;
    std::vector<std::uint8_t> buffer_;
};

// The two bytes in front of the deflated data: a window of 2^WINDOW_BITS bytes, the level's
// flag as zlib sets it for level 6, and the check that makes them a multiple of 31.
std::array<std::uint8_t, 2> zlib_header(std::size_t data_size) {
    constexpr unsigned DEFAULT_LEVEL_FLAG = 2;
    const unsigned header = (Z_DEFLATED + ((WINDOW_BITS - 8) << 4)) << 8 | DEFAULT_LEVEL_FLAG << 6;
    std::array<std::uint8_t, 2> bytes{static_cast<std::uint8_t>(header >> 8),
                                      static_cast<std::uint8_t>((header + 31 - header % 31) & 0xFF)};
    claim_smallest_window(bytes.data(), data_size);
    return bytes;
}

// What one part deflates: a chunk of rows at a time, each filtered against the row above it,
// into a raw deflate stream of its own, ended by a full flush (or, for the last chunk, by the
// stream's end), so that the chunks put one behind the other make one zlib stream whose bytes
// do not depend on which part made which.
class ChunkDeflater {
public:
    ChunkDeflater(const PngRowSource& rows, std::uint32_t width, const PngFormat& kind, std::size_t row_bytes,
                  const std::array<bool, FILTER_COUNT>& tried, bool filtering)
        : rows_(rows), width_(width), kind_(kind), row_bytes_(row_bytes), tried_(tried), indexed_(!kind.palette.empty()),
          source_(indexed_ ? width : row_bytes), prior_(indexed_ ? 0 : row_bytes), filtered_(row_bytes + 1),
          trial_(indexed_ ? 0 : row_bytes + 1) {
        if (deflateInit2(&stream_, LEVEL, Z_DEFLATED, -WINDOW_BITS, MEMORY_LEVEL,
                         filtering ? Z_FILTERED : Z_DEFAULT_STRATEGY) != Z_OK) {
            throw Error(Reason::no_memory, "cannot start the PNG writer (out of memory)\n");
        }
    }
    ~ChunkDeflater() { deflateEnd(&stream_); }
    ChunkDeflater(const ChunkDeflater&) = delete;
    ChunkDeflater& operator=(const ChunkDeflater&) = delete;

    // Rows first to end (not included); `last`: the stream ends behind them.
    void compress(std::uint32_t first, std::uint32_t end, bool last) {
        deflateReset(&stream_);
        out_.clear();
        adler_ = adler32(0, nullptr, 0);
        filtered_size_ = 0;
        if (!indexed_) {
            if (first == 0) {
                std::fill(prior_.begin(), prior_.end(), 0);
            } else {
                rows_(first - 1, prior_.data());
            }
        }
        for (std::uint32_t y = first; y < end; ++y) {
            rows_(y, source_.data());
            if (indexed_) {
                filtered_[0] = NONE;
                pack_indices(source_.data(), width_, kind_.bit_depth, filtered_.data() + 1);
            } else {
                filter_best(source_.data(), prior_.data(), row_bytes_, tried_, filtered_, trial_);
                source_.swap(prior_);
            }
            adler_ = adler32(adler_, filtered_.data(), static_cast<uInt>(filtered_.size()));
            filtered_size_ += filtered_.size();
            put(filtered_, Z_NO_FLUSH);
        }
        put({}, last ? Z_FINISH : Z_FULL_FLUSH);
    }

    std::span<const std::uint8_t> compressed() const { return out_; }
    // The compressed bytes handed over for `spare`, whose room the next chunk reuses.
    void trade(std::vector<std::uint8_t>& spare) { out_.swap(spare); }
    uLong adler() const { return adler_; }
    std::size_t filtered_size() const { return filtered_size_; }

private:
    void put(std::span<const std::uint8_t> bytes, int flush) {
        constexpr std::size_t ROOM = 64 * 1024;
        stream_.next_in = const_cast<Bytef*>(bytes.data());
        stream_.avail_in = static_cast<uInt>(bytes.size());
        for (;;) {
            const std::size_t used = out_.size();
            out_.resize(used + ROOM);
            stream_.next_out = out_.data() + used;
            stream_.avail_out = static_cast<uInt>(ROOM);
            const int status = deflate(&stream_, flush);
            if (status == Z_STREAM_ERROR) refuse(stream_.msg ? stream_.msg : "zlib failed");
            out_.resize(used + ROOM - stream_.avail_out);
            // Done when the input is taken and, for a flush or the end, zlib had room to spare.
            if (stream_.avail_out == 0) continue;
            if (flush == Z_FINISH ? status == Z_STREAM_END : stream_.avail_in == 0) break;
        }
    }

    const PngRowSource& rows_;
    std::uint32_t width_;
    const PngFormat& kind_;
    std::size_t row_bytes_;
    const std::array<bool, FILTER_COUNT>& tried_;
    bool indexed_;
    std::vector<std::uint8_t> source_, prior_, filtered_, trial_;
    z_stream stream_{};
    std::vector<std::uint8_t> out_;
    uLong adler_ = 0;
    std::size_t filtered_size_ = 0;
};

}  // namespace

std::uint32_t png_chunk_rows(std::uint32_t width, const PngFormat& kind) {
    const std::size_t row_bytes =
        kind.palette.empty() ? std::size_t{width} * RGBA_BYTES : (std::size_t{width} * kind.bit_depth + 7) / 8;
    return static_cast<std::uint32_t>(std::clamp<std::size_t>(PNG_CHUNK_DATA / (row_bytes + 1), 1, PNG_MAX_SIDE));
}

void write_png_on_zlib(std::uint32_t width, std::uint32_t height, const PngFormat& kind, const PngRowSource& rows,
                       const PngSink& sink, unsigned parts) {
    check_format(width, height, kind);
    const bool indexed = !kind.palette.empty();
    ChunkOut out(sink);
    write_header(width, height, kind, out);
    // As libpng: indexed rows unfiltered and deflated plainly, RGBA rows filtered and deflated
    // with the strategy meant for filtered data, unless no filter but None is tried (1 x 1).
    const std::size_t row_bytes = indexed ? (std::size_t{width} * kind.bit_depth + 7) / 8 : std::size_t{width} * RGBA_BYTES;
    const std::array<bool, FILTER_COUNT> tried = filters_tried(width, height);
    const bool filtering = !indexed && std::find(tried.begin() + SUB, tried.end(), true) != tried.end();
    const std::uint32_t chunk_rows = png_chunk_rows(width, kind);
    const std::uint32_t chunks = (height - 1) / chunk_rows + 1;
    if (parts == AUTOMATIC_PARTS) parts = available_processors();
    parts = std::clamp(parts, 1u, std::min(chunks, MAX_PARTS));
    std::vector<std::unique_ptr<ChunkDeflater>> deflaters;
    for (unsigned p = 0; p < parts; ++p) {
        deflaters.push_back(std::make_unique<ChunkDeflater>(rows, width, kind, row_bytes, tried, filtering));
    }
    PartRunner runner(parts);
    IdatOut idat(out);
    idat.put(zlib_header((row_bytes + 1) * height));
    uLong adler = adler32(0, nullptr, 0);
    // Each part takes the next chunk, compresses it and leaves it in its slot; whichever part
    // finds the chunk next in the file done puts it and those behind it in the file, so the
    // others go on compressing meanwhile. No part runs more than `window` chunks ahead of the
    // file: that many compressed chunks are held at most.
    struct Slot {
        std::vector<std::uint8_t> bytes;
        uLong adler = 0;
        std::size_t filtered_size = 0;
        bool done = false;
    };
    const std::uint32_t window = 2 * parts;
    std::vector<Slot> slots(window);
    std::mutex mutex;
    std::condition_variable moved;
    std::uint32_t next_taken = 0, next_written = 0;
    bool writing = false, failed = false;
    runner.run([&](unsigned p) {
        ChunkDeflater& deflater = *deflaters[p];
        std::unique_lock lock(mutex);
        try {
            for (;;) {
                moved.wait(lock, [&] { return failed || next_taken == chunks || next_taken < next_written + window; });
                if (failed || next_taken == chunks) return;
                const std::uint32_t chunk = next_taken++;
                lock.unlock();
                const std::uint32_t first = chunk * chunk_rows;
                deflater.compress(first, std::min(height, first + chunk_rows), chunk + 1 == chunks);
                lock.lock();
                Slot& slot = slots[chunk % window];
                deflater.trade(slot.bytes);
                slot.adler = deflater.adler();
                slot.filtered_size = deflater.filtered_size();
                slot.done = true;
                if (writing) continue;
                writing = true;
                while (!failed && next_written < chunks && slots[next_written % window].done) {
                    Slot& next = slots[next_written % window];
                    lock.unlock();
                    idat.put(next.bytes);
                    adler = adler32_combine(adler, next.adler, static_cast<z_off_t>(next.filtered_size));
                    lock.lock();
                    next.done = false;
                    ++next_written;
                    moved.notify_all();
                }
                writing = false;
            }
        } catch (...) {
            if (!lock.owns_lock()) lock.lock();
            failed = true;
            moved.notify_all();
            throw;
        }
    });
    std::uint8_t check[4];
    for (int k = 0; k < 4; ++k) check[k] = static_cast<std::uint8_t>(adler >> (24 - 8 * k));
    idat.put(check);
    idat.finish();
    out.chunk("IEND", {});
    out.flush();
}

void write_png_without_digest(std::uint32_t width, std::uint32_t height, const PngFormat& kind,
                              const PngRowSource& rows, const PngSink& sink) {
    write_png_on_zlib(width, height, kind, rows, sink);
}

}  // namespace paltex
