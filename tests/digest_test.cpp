// SHA-256 against the examples of FIPS 180-2, whole and fed in pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "digest/sha256.hpp"

namespace paltex {
namespace {

// The span only views the text and owns nothing, so the string must outlive it. A temporary passed
// straight into add() lives until that full statement ends, but a span kept for a later statement
// would dangle.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// 56 bytes: with the 0x80 byte and the 8-byte length that padding adds, 65 are needed, one more
// than a block holds.
const std::string TWO_BLOCKS = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

TEST(Sha256, GivesTheDigestsOfTheStandardsExamples) {
    const struct {
        std::string message;
        const char* digest;
    } cases[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {TWO_BLOCKS, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    };
    for (const auto& c : cases) EXPECT_EQ(hex_of(sha256(bytes_of(c.message))), c.digest) << c.message.size() << " bytes";
}

TEST(Sha256, GivesOneDigestForAnySplitOfTheBytes) {
    // Around the block's end and the padding's: 55, 56 and 64 bytes, and pieces across them.
    std::string message;
    // The letters step by 7 (a, h, o, v, c) and repeat only after 26, so neighbouring 64-byte
    // blocks differ and a swapped or repeated one changes the digest.
    for (int i = 0; i < 130; ++i) message += static_cast<char>('a' + i * 7 % 26);
    for (const std::size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 128u, 130u}) {
        const std::string whole = message.substr(0, length);
        // Only agreement with the one-call digest is checked here; the standard's examples vouch
        // for the values themselves.
        const std::string expected = hex_of(sha256(bytes_of(whole)));
        // Both ends are included, so an empty piece is added first at split 0 and last at split ==
        // length.
        for (std::size_t split = 0; split <= length; ++split) {
            Sha256 hash;
            hash.add(bytes_of(whole.substr(0, split)));
            hash.add(bytes_of(whole.substr(split)));
            ASSERT_EQ(hex_of(hash.finish()), expected) << length << " bytes split at " << split;
        }
        Sha256 byte_by_byte;
        for (const char c : whole) byte_by_byte.add(bytes_of(std::string(1, c)));
        EXPECT_EQ(hex_of(byte_by_byte.finish()), expected) << length << " bytes one at a time";
    }
    Sha256 pieces;
    pieces.add(bytes_of(TWO_BLOCKS.substr(0, 3)));
    pieces.add(bytes_of(TWO_BLOCKS.substr(3)));
    EXPECT_EQ(hex_of(pieces.finish()), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

}  // namespace
}  // namespace paltex
