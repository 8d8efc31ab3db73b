#include "support/png_mutations.hpp"

#include <zlib.h>

#include <cstring>

namespace paltex::test {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::uint32_t big_endian(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

struct Chunk {
    std::string type;
    Bytes bytes;  // length, type, data and CRC
};

// The whole chunks after the signature, and what follows the last of them.
std::vector<Chunk> chunks_of(const Bytes& png, Bytes& tail) {
    std::vector<Chunk> chunks;
    std::size_t at = sizeof SIGNATURE;
    while (png.size() - at >= 12) {
        const std::uint64_t size = 12 + std::uint64_t{big_endian(png.data() + at)};
        if (size > png.size() - at) break;
        chunks.push_back({std::string(png.begin() + at + 4, png.begin() + at + 8),
                          Bytes(png.begin() + at, png.begin() + at + static_cast<std::ptrdiff_t>(size))});
        at += static_cast<std::size_t>(size);
    }
    tail.assign(png.begin() + static_cast<std::ptrdiff_t>(at), png.end());
    return chunks;
}

Bytes file_of(const std::vector<Chunk>& chunks, const Bytes& tail) {
    Bytes file(SIGNATURE, SIGNATURE + sizeof SIGNATURE);
    for (const Chunk& chunk : chunks) file.insert(file.end(), chunk.bytes.begin(), chunk.bytes.end());
    file.insert(file.end(), tail.begin(), tail.end());
    return file;
}

Bytes chunk_of(const char* type, const Bytes& data) {
    Bytes chunk(4);
    const auto length = static_cast<std::uint32_t>(data.size());
    for (int i = 0; i < 4; ++i) chunk[i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    const uLong crc = crc32(0, chunk.data() + 4, static_cast<uInt>(4 + data.size()));
    for (int i = 0; i < 4; ++i) chunk.push_back(static_cast<std::uint8_t>(crc >> (24 - 8 * i)));
    return chunk;
}

// The IDAT chunks' data inflated, empty where it does not inflate whole.
Bytes inflated_of(const std::vector<Chunk>& chunks) {
    Bytes compressed;
    for (const Chunk& chunk : chunks) {
        if (chunk.type == "IDAT") compressed.insert(compressed.end(), chunk.bytes.begin() + 8, chunk.bytes.end() - 4);
    }
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return {};
    Bytes out;
    std::uint8_t buffer[4096];
    stream.next_in = compressed.data();
    stream.avail_in = static_cast<uInt>(compressed.size());
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        out.insert(out.end(), buffer, stream.next_out);
    }
    inflateEnd(&stream);
    return status == Z_STREAM_END ? out : Bytes{};
}

// The chunks with the IDAT chunks replaced by one of `data` compressed, where the first stood;
// with `wrong_check`, the compressed data's check value (Adler-32) made wrong.
std::vector<Chunk> with_image_data(const std::vector<Chunk>& chunks, const Bytes& data, bool wrong_check = false) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes compressed(size);
    compress2(compressed.data(), &size, data.data(), static_cast<uLong>(data.size()), 9);
    compressed.resize(size);
    if (wrong_check) compressed.back() ^= 0x01;
    std::vector<Chunk> changed;
    bool placed = false;
    for (const Chunk& chunk : chunks) {
        if (chunk.type != "IDAT") {
            changed.push_back(chunk);
        } else if (!placed) {
            changed.push_back({"IDAT", chunk_of("IDAT", compressed)});
            placed = true;
        }
    }
    return changed;
}

}  // namespace

std::vector<PngMutation> png_mutations(const Bytes& png) {
    std::vector<PngMutation> mutations;
    if (png.size() < sizeof SIGNATURE || std::memcmp(png.data(), SIGNATURE, sizeof SIGNATURE) != 0) return mutations;
    Bytes tail;
    const std::vector<Chunk> chunks = chunks_of(png, tail);
    const std::size_t n = chunks.size();
    for (std::size_t size = 0; size < png.size(); ++size) {
        mutations.push_back({"cut", std::to_string(size) + " bytes", Bytes(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(size))});
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::string which = chunks[i].type + " #" + std::to_string(i);
        std::vector<Chunk> changed = chunks;
        changed.erase(changed.begin() + static_cast<std::ptrdiff_t>(i));
        mutations.push_back({"dropped", which, file_of(changed, tail)});
        changed = chunks;
        changed.insert(changed.begin() + static_cast<std::ptrdiff_t>(i), chunks[i]);
        mutations.push_back({"repeated", which, file_of(changed, tail)});
        for (std::size_t to = 0; to < n; ++to) {
            if (to == i) continue;
            changed = chunks;
            changed.erase(changed.begin() + static_cast<std::ptrdiff_t>(i));
            changed.insert(changed.begin() + static_cast<std::ptrdiff_t>(to), chunks[i]);
            mutations.push_back({"moved", which + " to " + std::to_string(to), file_of(changed, tail)});
        }
        changed = chunks;
        changed[i].bytes.back() ^= 0x01;
        mutations.push_back({"crc", which, file_of(changed, tail)});
    }
    const Bytes text = chunk_of("tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'});
    Bytes bad_text = text;
    bad_text.back() ^= 0x80;
    const Bytes iend = chunk_of("IEND", {});
    const Bytes idat = chunk_of("IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    const struct {
        const char* what;
        Bytes bytes;
    } appended[] = {
        {"a zero byte", {0}},
        {"text", {'t', 'r', 'a', 'i', 'l', 'i', 'n', 'g', '\n'}},
        {"a second IEND", iend},
        {"a tEXt chunk", text},
        {"a tEXt chunk with a bad CRC", bad_text},
        {"an IDAT chunk", idat},
        {"half a chunk", Bytes(text.begin(), text.begin() + 7)},
        {"the file again", png},
    };
    // An ancillary chunk of a bad CRC, which libpng refuses wherever it stands, at every place.
    for (std::size_t at = 0; at <= n; ++at) {
        std::vector<Chunk> changed = chunks;
        changed.insert(changed.begin() + static_cast<std::ptrdiff_t>(at), Chunk{"tEXt", bad_text});
        mutations.push_back({"inserted", "a tEXt chunk with a bad CRC at " + std::to_string(at), file_of(changed, tail)});
    }
    // A row of a filter that does not exist (the first row, and the last of a picture stored
    // in order), alone and with a fault after it: the row's fault is found first.
    const Bytes data = inflated_of(chunks);
    if (!data.empty() && n > 0 && chunks[0].type == "IHDR" && chunks[0].bytes.size() == 25) {
        const std::uint8_t* ihdr = chunks[0].bytes.data() + 8;
        const std::uint32_t width = big_endian(ihdr), height = big_endian(ihdr + 4);
        const int depth = ihdr[8], color_type = ihdr[9];
        const int channels = color_type == 2 ? 3 : color_type == 4 ? 2 : color_type == 6 ? 4 : 1;
        const std::size_t row = 1 + (std::size_t{width} * channels * depth + 7) / 8;
        std::vector<std::size_t> rows = {0};
        if (ihdr[12] == 0 && height > 1 && std::uint64_t{row} * height == data.size()) rows.push_back(data.size() - row);
        for (const std::size_t at : rows) {
            Bytes bad = data;
            bad[at] = 5;
            const std::vector<Chunk> changed = with_image_data(chunks, bad);
            const std::string which = "5 at byte " + std::to_string(at);
            const Bytes whole = file_of(changed, tail);
            mutations.push_back({"filter", which, whole});
            mutations.push_back({"filter", which + ", the file cut before its end", Bytes(whole.begin(), whole.end() - 6)});
            std::vector<Chunk> without_end = changed;
            without_end.pop_back();
            mutations.push_back({"filter", which + ", its last chunk dropped", file_of(without_end, tail)});
            std::vector<Chunk> bad_end = changed;
            bad_end.back().bytes.back() ^= 0x01;
            mutations.push_back({"filter", which + ", its last chunk's CRC wrong", file_of(bad_end, tail)});
            mutations.push_back({"filter", which + ", the data's check value wrong", file_of(with_image_data(chunks, bad, true), tail)});
        }
    }
    for (const auto& extra : appended) {
        Bytes file = png;
        file.insert(file.end(), extra.bytes.begin(), extra.bytes.end());
        mutations.push_back({"appended", extra.what, std::move(file)});
    }
    return mutations;
}

}  // namespace paltex::test
