// A set of lookup keys (the 32768 colour words and TRANSPARENT_KEY), one bit a key: what a
// pass over the pixels met. 4 KiB, so that each part of a pass can keep one of its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "color/color.hpp"

namespace paltex {

inline constexpr std::size_t LOOKUP_KEYS = COLOR15_VALUES + 1;

class KeySet {
public:
    bool has(Color15 key) const { return (words_[key / 64] >> (key % 64)) & 1; }
    void add(Color15 key) { words_[key / 64] |= std::uint64_t{1} << (key % 64); }
    KeySet& operator|=(const KeySet& other) {
        for (std::size_t i = 0; i < WORDS; ++i) words_[i] |= other.words_[i];
        return *this;
    }

private:
    static constexpr std::size_t WORDS = (LOOKUP_KEYS + 63) / 64;
    std::array<std::uint64_t, WORDS> words_{};
};

}  // namespace paltex
