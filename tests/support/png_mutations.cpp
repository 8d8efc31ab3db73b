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
    for (const auto& extra : appended) {
        Bytes file = png;
        file.insert(file.end(), extra.bytes.begin(), extra.bytes.end());
        mutations.push_back({"appended", extra.what, std::move(file)});
    }
    return mutations;
}

}  // namespace paltex::test
