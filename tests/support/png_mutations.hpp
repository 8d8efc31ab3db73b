// Damaged PNGs made from a sound one, for holding paltex's PNG decoder to libpng's: every chunk
// dropped, repeated, moved to every other place and given a wrong CRC, an
// ancillary chunk of a wrong CRC put at every place, the file cut at every
// length, a row given a filter that does not exist (alone and with a fault after it), and
// bytes of several kinds appended after it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace paltex::test {

struct PngMutation {
    std::string kind;  // "cut", "dropped", "repeated", "moved", "crc", "inserted", "filter", "appended"
    std::string what;  // which chunk, length or bytes, for messages
    std::vector<std::uint8_t> file;
};

// The mutations of `png`; none where it does not start with the PNG signature. The chunks are
// found by their lengths from byte 8 on; bytes after the last whole chunk are kept as a tail.
std::vector<PngMutation> png_mutations(const std::vector<std::uint8_t>& png);

}  // namespace paltex::test
