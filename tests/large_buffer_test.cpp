// The memory for large buffers and working arrays: every byte of every size is there, and a
// large buffer or array starts on a large page, or the system could not give it large pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>

#include "memory/large_buffer.hpp"

namespace paltex {
namespace {

TEST(LargeBuffer, HoldsEveryByteAndAlignsLargeOnesToALargePage) {
    const std::size_t sizes[] = {0, 1, 4095, LARGE_BUFFER_BYTES - 1, LARGE_BUFFER_BYTES, LARGE_BUFFER_BYTES + 12345};
    for (const std::size_t size : sizes) {
        LargeBuffer buffer = allocate_buffer(size);
        ASSERT_NE(buffer.get(), nullptr) << size;
        for (std::size_t i = 0; i < size; ++i) buffer[i] = static_cast<std::uint8_t>(i * 13 + 1);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < size; ++i) wrong += buffer[i] != static_cast<std::uint8_t>(i * 13 + 1);
        EXPECT_EQ(wrong, 0u) << size;
#if defined(__linux__) && !defined(PALTEX_PLAIN_BUFFERS)
        if (size >= LARGE_BUFFER_BYTES) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.get()) % LARGE_PAGE_BYTES, 0u) << size;
        }
#endif
    }
}

// An array that grows past LARGE_ARRAY_BYTES moves from operator new into large pages and
// keeps its elements on the way, as does one that shrinks back by a copy; the large ones start
// on a large page.
TEST(LargeVector, KeepsItsElementsAcrossTheLargeArraySize) {
    constexpr std::size_t large = LARGE_ARRAY_BYTES / sizeof(std::uint64_t);
    LargeVector<std::uint64_t> values;
    for (std::size_t i = 0; i < 3 * large; ++i) values.push_back(i * 2654435761u);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < values.size(); ++i) wrong += values[i] != i * 2654435761u;
    EXPECT_EQ(wrong, 0u);
#if defined(__linux__) && !defined(PALTEX_PLAIN_BUFFERS)
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(values.data()) % LARGE_PAGE_BYTES, 0u);
#endif
    values.resize(large - 1);
    values.shrink_to_fit();
    EXPECT_EQ(values.back(), (large - 2) * 2654435761u);

    // Value-initialised, as a vector's elements are, in fresh large pages too.
    const LargeVector<std::uint32_t> zeros(2 * large);
    EXPECT_EQ(std::accumulate(zeros.begin(), zeros.end(), std::uint64_t{0}), 0u);
    std::vector<bool, LargeArrayAllocator<bool>> bits(8 * LARGE_ARRAY_BYTES + 3, false);
    bits.back() = true;
    EXPECT_EQ(std::count(bits.begin(), bits.end(), true), 1);
}

}  // namespace
}  // namespace paltex
