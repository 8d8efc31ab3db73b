// SHA-256 of bytes, for the digests paltex writes of its inputs and textures (--manifest,
// --json) and for the tests that hold textures to known digests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace paltex {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The hash fed piece by piece: any split of the same bytes gives the same digest.
class Sha256 {
public:
    Sha256();
    void add(std::span<const std::uint8_t> bytes);
    // The digest of every byte added; the hash is spent afterwards.
    Sha256Digest finish();

private:
    void compress(const std::uint8_t* block);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> block_{};
    std::size_t filled_ = 0;     // bytes waiting in block_
    std::uint64_t length_ = 0;   // bytes added in all
};

Sha256Digest sha256(std::span<const std::uint8_t> bytes);

// The digest as 64 lower-case hexadecimal digits.
std::string hex_of(const Sha256Digest& digest);

}  // namespace paltex
