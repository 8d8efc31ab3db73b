// What both PNG writers share: the encoding into memory, and the look for a text chunk ahead
// of the pixels.
#include <algorithm>

#include "image/png_writer.hpp"

namespace paltex {

std::vector<std::uint8_t> encode_png(std::uint32_t width, std::uint32_t height, const PngFormat& kind,
                                     const PngRowSource& rows) {
    std::vector<std::uint8_t> bytes;
    // The pieces are appended in the order they arrive; the lambda holds a reference to the local
    // vector, so it must not be called once this function has returned.
    write_png(width, height, kind, rows,
              [&](std::span<const std::uint8_t> piece) { bytes.insert(bytes.end(), piece.begin(), piece.end()); });
    return bytes;
}

// The returned view points into `bytes` and lives only as long as they do. A matching chunk with
// no text gives an empty view, not nullopt.
std::optional<std::string_view> png_text_before_pixels(std::span<const std::uint8_t> bytes,
                                                       std::string_view keyword) {
    static constexpr std::uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    constexpr std::size_t CHUNK_FRAME = 12;  // length, type, CRC
    if (bytes.size() < sizeof SIGNATURE || !std::equal(SIGNATURE, SIGNATURE + 8, bytes.begin())) return {};
    std::size_t at = sizeof SIGNATURE;
    // `at` never passes the end, since line by line a chunk is stepped over only after its length
    // is found to fit, so the subtraction cannot wrap.
    while (bytes.size() - at >= CHUNK_FRAME) {
        const std::uint8_t* chunk = bytes.data() + at;
        const std::size_t length = std::size_t{chunk[0]} << 24 | std::size_t{chunk[1]} << 16 |
                                   std::size_t{chunk[2]} << 8 | chunk[3];
        const std::string_view type(reinterpret_cast<const char*>(chunk + 4), 4);
        if (type == "IDAT" || length > bytes.size() - at - CHUNK_FRAME) return {};
        // tEXt: the keyword, a zero byte, the text.
        const std::string_view data(reinterpret_cast<const char*>(chunk + 8), length);
        // The size test keeps the index of the zero byte in range; the zero byte keeps a longer
        // keyword with the same beginning from matching.
        if (type == "tEXt" && data.size() > keyword.size() && data.starts_with(keyword) &&
            data[keyword.size()] == '\0') {
            return data.substr(keyword.size() + 1);
        }
        // A 13-byte IHDR at 8 moves this on by 25, to 33.
        at += CHUNK_FRAME + length;
    }
    return {};
}

}  // namespace paltex
