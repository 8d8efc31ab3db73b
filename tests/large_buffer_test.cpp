// The memory for large buffers: every byte of every size is there, and a large buffer starts
// on a large page, or the system could not give it large pages.
#include <gtest/gtest.h>

#include <cstdint>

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

}  // namespace
}  // namespace paltex
