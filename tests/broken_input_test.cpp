// Broken files given to paltex: each gets its message and exit status 1, and no texture is
// created or changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/texture_builder.hpp"
#include "support/tga_builder.hpp"

namespace paltex::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes good_tga() { return make_tga(4, 2, {RED, RED, GREEN, GREEN, BLUE, BLUE, RED, RED}); }

Bytes cut(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

Bytes patched(Bytes bytes, std::size_t at, std::vector<std::uint8_t> values) {
    for (std::size_t i = 0; i < values.size(); ++i) bytes[at + i] = values[i];
    return bytes;
}

// A 2 x 2 texture of the given code with a palette block of `entries` words.
Bytes texture(std::uint8_t code, std::size_t index_bytes, std::size_t entries) {
    return make_texture(code, 0, 2, 2, index_bytes, std::vector<Color15>(entries, 0x1111), 0x11);
}

struct BrokenCase {
    const char* name;
    Bytes tga;
    Bytes palette;  // empty: no -fp; a palette file named pal.TPL otherwise
    bool force;
    std::string message;
};

TEST(BrokenInput, EachIsRefusedCleanlyAndNothingIsWritten) {
    const BrokenCase cases[] = {
        {"empty TGA", {}, {}, false, "Error : TGA is too short for its header (0 bytes, the header has 18)\n"},
        {"TGA shorter than its header", cut(good_tga(), 12), {}, false,
         "Error : TGA is too short for its header (12 bytes, the header has 18)\n"},
        {"pixels cut short", cut(good_tga(), 49), {}, false,
         "Error : TGA is truncated (expected 50 bytes, found 49)\n"},
        {"huge size announced", patched(cut(good_tga(), 20), 12, {0xFF, 0xFF, 0xFF, 0xFF}), {}, false,
         "Error : TGA is too large (65535 x 65535 pixels, at most 268435456 pixels)\n"},
        {"announced size past the end", patched(good_tga(), 12, {0x00, 0x04, 0x00, 0x04}), {}, false,
         "Error : TGA is truncated (expected 4194322 bytes, found 50)\n"},
        {"Huffman-coded (image type 32)", patched(good_tga(), 2, {32}), {}, false,
         "Error : TGA is not RGB mode (TGA mode = 32)\n"},
        {"colour-mapped with 32-bit pixels", patched(good_tga(), 2, {1}), {}, false,
         "Error : TGA colour-mapped pixels have 32 bits (paltex reads 8 or 16)\n"},
        {"8-bit true colour", patched(good_tga(), 16, {8}), {}, false,
         "Error : TGA has not pixels in RGBA (32bits) (TGA depth = 8)\n"},
        {"image ID past the end", patched(good_tga(), 0, {255}), {}, false,
         "Error : TGA is truncated (expected 305 bytes, found 50)\n"},
        {"colour map past the end", patched(good_tga(), 1, {1, 2, 0, 0, 0xFF, 0xFF, 32}), {}, false,
         "Error : TGA is truncated (expected 262190 bytes, found 50)\n"},
        {"empty palette file", good_tga(), {}, true,
         "Error : pal.TPL is too short for a texture file (0 bytes, the header has 8)\n"},
        {"palette file shorter than a header", good_tga(), {4, 0, 0}, true,
         "Error : pal.TPL is too short for a texture file (3 bytes, the header has 8)\n"},
        {"unknown format code", good_tga(), patched(texture(4, 1, 16), 0, {2}), true,
         "Error : pal.TPL has an unknown texture format code 2 (expected 4, 16 or 255)\n"},
        {"palette block cut", good_tga(), texture(255, 4, 200), true,
         "Error : pal.TPL is truncated (expected 524 bytes, found 412)\n"},
        {"index area cut", good_tga(), patched(texture(16, 2, 0), 4, {0xFF, 0xFF}), true,
         "Error : pal.TPL is truncated (expected 65575 bytes, found 10)\n"},
    };
    for (const BrokenCase& c : cases) {
        for (const bool older_texture : {false, true}) {
            TempDir dir;
            write_file(dir / "pic.tga", c.tga);
            const Bytes old = {0x0B, 0x0A, 0x0D};
            if (older_texture) write_file(dir / "pic.TPL", old);
            std::vector<std::string> args = {"pic.tga"};
            if (c.force) {
                write_file(dir / "pal.TPL", c.palette);
                args.insert(args.end(), {"-fp", "pal.TPL"});
            }
            const std::vector<std::string> before = dir.names();
            const ProcessResult result = run_process(PALTEX_BINARY, args, {.directory = dir.path()});
            const std::string expected = (c.force ? "Force Palette mode activated\n" : "") + c.message;
            EXPECT_EQ(result.out, expected) << c.name;
            EXPECT_EQ(result.err, "") << c.name;
            EXPECT_EQ(result.status, 1) << c.name;
            EXPECT_EQ(result.signal, 0) << c.name;
            EXPECT_EQ(dir.names(), before) << c.name;
            if (older_texture) {
                EXPECT_EQ(read_file(dir / "pic.TPL"), old) << c.name;
            }
        }
    }
}

}  // namespace
}  // namespace paltex::test
