// What both PNG writers share: the digest chunk put before IEND, the encoding into memory,
// and the looks for a text chunk ahead of the pixels and for the digest.
#include <zlib.h>

#include <algorithm>
#include <cstdio>

#include "error.hpp"
#include "image/png_writer.hpp"

namespace paltex {

namespace {

constexpr std::uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Also the size of a chunk without data, so both chunk walks below stop once fewer bytes than this
// are left.
constexpr std::size_t CHUNK_FRAME = 12;  // length, type, CRC
// IEND, always the last 12 bytes a writer gives: no data, and its CRC.
constexpr std::uint8_t IEND_CHUNK[CHUNK_FRAME] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};

constexpr std::uint64_t FNV_OFFSET = 0xCBF29CE484222325ull, FNV_PRIME = 0x100000001B3ull;

// Goes on from a running digest, so a file fed piece by piece ends at the same value as one fed
// whole. The multiplication wraps modulo 2^64, as FNV-1a wants.
std::uint64_t digest_on(std::uint64_t digest, std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t b : bytes) digest = (digest ^ b) * FNV_PRIME;
    return digest;
}

// Zero-padded to a fixed 16 digits, plus the terminator: 0x1F gives 000000000000001f.
// check_png_digest compares this text, so case and padding are part of the format.
std::string digest_text(std::uint64_t digest) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(digest));
    return text;
}

std::uint32_t u32_at(const std::uint8_t* at) {
    return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 | at[3];
}

// Hands a writer's bytes on to the sink but for the last 12, digested as they go, so that the
// digest chunk can be put before IEND.
class DigestBeforeEnd {
public:
    // Both arguments are kept by reference and must outlive the object.
    DigestBeforeEnd(const PngSink& sink, const std::string& keyword) : sink_(sink), keyword_(keyword) {}

    // After each call held_ has the last 12 bytes seen, or all of them if fewer came. With 12 held
    // and a piece of 100, the 12 held and the piece's first 88 go on and its last 12 stay; with a
    // piece of 5, the 5 oldest held bytes go on and 7 stay in front of the new 5.
    void put(std::span<const std::uint8_t> piece) {
        const std::size_t total = held_.size() + piece.size();
        if (total <= CHUNK_FRAME) {
            held_.insert(held_.end(), piece.begin(), piece.end());
            return;
        }
        std::size_t passed = total - CHUNK_FRAME;  // the bytes that are surely not IEND's
        const std::size_t from_held = std::min(passed, held_.size());
        // Held bytes come before the piece's in the file, so they go first, and are erased only
        // after the sink has read them in place.
        pass({held_.data(), from_held});
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(from_held));
        passed -= from_held;
        pass(piece.first(passed));
        held_.insert(held_.end(), piece.begin() + static_cast<std::ptrdiff_t>(passed), piece.end());
    }

    // The digest chunk, then IEND.
    void finish() {
        // By now everything before the held bytes has reached the sink, so a throw here leaves it
        // with a PNG without its end.
        if (!std::equal(held_.begin(), held_.end(), IEND_CHUNK, IEND_CHUNK + CHUNK_FRAME) || held_.size() != CHUNK_FRAME) {
            throw Error(Reason::cannot_write, "cannot encode the PNG: it does not end in IEND\n");
        }
        const std::string data = keyword_ + '\0' + digest_text(digest_);
        // The length is written in its lowest byte alone, which needs data of at most 255 bytes: a
        // keyword of up to 238, the zero byte and 16 digits.
        std::vector<std::uint8_t> chunk = {0, 0, 0, static_cast<std::uint8_t>(data.size()), 't', 'E', 'X', 't'};
        chunk.insert(chunk.end(), data.begin(), data.end());
        // A chunk's CRC covers its type and data but not its length, hence the 4 bytes left out.
        const auto crc = static_cast<std::uint32_t>(
            crc32(crc32(0, nullptr, 0), chunk.data() + 4, static_cast<uInt>(chunk.size() - 4)));
        for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<std::uint8_t>(crc >> shift));
        // Neither this chunk nor IEND goes through pass(), so the digest covers just the bytes
        // before the chunk.
        chunk.insert(chunk.end(), held_.begin(), held_.end());
        sink_(chunk);
    }

private:
    void pass(std::span<const std::uint8_t> bytes) {
        if (bytes.empty()) return;
        digest_ = digest_on(digest_, bytes);
        sink_(bytes);
    }

    const PngSink& sink_;
    const std::string& keyword_;
    std::uint64_t digest_ = FNV_OFFSET;
    std::vector<std::uint8_t> held_;
};

}  // namespace

void write_png(std::uint32_t width, std::uint32_t height, const PngFormat& kind, const PngRowSource& rows,
               const PngSink& sink) {
    if (kind.digest_keyword.empty()) {
        write_png_without_digest(width, height, kind, rows, sink);
        return;
    }
    // put() takes no lock: the writer may call from different threads, but from one at a time. If
    // the writer throws, finish() is skipped and no digest is written.
    DigestBeforeEnd digesting(sink, kind.digest_keyword);
    write_png_without_digest(width, height, kind, rows,
                             [&](std::span<const std::uint8_t> piece) { digesting.put(piece); });
    digesting.finish();
}

std::uint64_t png_digest(std::span<const std::uint8_t> bytes) { return digest_on(FNV_OFFSET, bytes); }

PngDigest check_png_digest(std::span<const std::uint8_t> bytes, std::string_view keyword) {
    if (bytes.size() < sizeof SIGNATURE || !std::equal(SIGNATURE, SIGNATURE + 8, bytes.begin())) {
        return PngDigest::absent;
    }
    // `at` never passes the end of the bytes, so the subtraction cannot wrap: a chunk is stepped
    // over only after its whole length was found to fit.
    for (std::size_t at = sizeof SIGNATURE; bytes.size() - at >= CHUNK_FRAME;) {
        const std::uint8_t* chunk = bytes.data() + at;
        const std::size_t length = u32_at(chunk);
        if (length > bytes.size() - at - CHUNK_FRAME) break;
        const std::string_view type(reinterpret_cast<const char*>(chunk + 4), 4);
        const std::string_view data(reinterpret_cast<const char*>(chunk + 8), length);
        // The size test keeps the look at the zero byte in range, and that byte keeps a longer
        // keyword that merely begins with this one from matching.
        if (type == "tEXt" && data.size() > keyword.size() && data.starts_with(keyword) &&
            data[keyword.size()] == '\0') {
            const std::size_t end = at + CHUNK_FRAME + length;
            // The size is compared first, so exactly 12 bytes are there for the comparison with
            // IEND.
            const bool ends_file = bytes.size() - end == CHUNK_FRAME &&
                                   std::equal(IEND_CHUNK, IEND_CHUNK + CHUNK_FRAME, bytes.begin() + static_cast<std::ptrdiff_t>(end));
            // The digest runs up to the chunk's length field, the same bytes DigestBeforeEnd had
            // passed on when it made the text.
            const bool same = data.substr(keyword.size() + 1) == digest_text(png_digest(bytes.first(at)));
            return ends_file && same ? PngDigest::holds : PngDigest::differs;
        }
        at += CHUNK_FRAME + length;
    }
    return PngDigest::absent;
}

std::vector<std::uint8_t> encode_png(std::uint32_t width, std::uint32_t height, const PngFormat& kind,
                                     const PngRowSource& rows) {
    std::vector<std::uint8_t> bytes;
    write_png(width, height, kind, rows,
              [&](std::span<const std::uint8_t> piece) { bytes.insert(bytes.end(), piece.begin(), piece.end()); });
    return bytes;
}

// The view returned points into `bytes` and lives no longer than they do. A chunk with an empty
// text gives an empty view, not nothing.
std::optional<std::string_view> png_text_before_pixels(std::span<const std::uint8_t> bytes,
                                                       std::string_view keyword) {
    if (bytes.size() < sizeof SIGNATURE || !std::equal(SIGNATURE, SIGNATURE + 8, bytes.begin())) return {};
    std::size_t at = sizeof SIGNATURE;
    while (bytes.size() - at >= CHUNK_FRAME) {
        const std::uint8_t* chunk = bytes.data() + at;
        const std::size_t length = std::size_t{chunk[0]} << 24 | std::size_t{chunk[1]} << 16 |
                                   std::size_t{chunk[2]} << 8 | chunk[3];
        const std::string_view type(reinterpret_cast<const char*>(chunk + 4), 4);
        if (type == "IDAT" || length > bytes.size() - at - CHUNK_FRAME) return {};
        // tEXt: the keyword, a zero byte, the text.
        const std::string_view data(reinterpret_cast<const char*>(chunk + 8), length);
        if (type == "tEXt" && data.size() > keyword.size() && data.starts_with(keyword) &&
            data[keyword.size()] == '\0') {
            return data.substr(keyword.size() + 1);
        }
        // An IHDR at 8 with 13 bytes of data puts the next chunk at 8 + 12 + 13 = 33.
        at += CHUNK_FRAME + length;
    }
    return {};
}

}  // namespace paltex
