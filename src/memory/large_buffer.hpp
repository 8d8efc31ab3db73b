// Memory for the large buffers of a conversion: an input file's bytes, a decoded picture's
// pixels, a texture being laid out.
//
// From LARGE_BUFFER_BYTES on, a buffer is mapped from the system aligned to a large page
// (2 MiB) and asked for large pages: a fresh buffer then meets one fault a large page where it
// met 512, which takes a third off decoding a run-length picture into it and a tenth off the
// pass that lays out a 4096 x 4096 texture (bench/ compares it with this file built with
// PALTEX_PLAIN_BUFFERS). Smaller buffers, every buffer where the system has no such hint, and
// every buffer with PALTEX_PLAIN_BUFFERS come from new[]. Either way the bytes are not
// zero-filled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace paltex {

inline constexpr std::size_t LARGE_PAGE_BYTES = std::size_t{2} << 20;
inline constexpr std::size_t LARGE_BUFFER_BYTES = 2 * LARGE_PAGE_BYTES;

// Frees a buffer the way allocate_buffer made it.
struct BufferRelease {
    std::size_t mapped_bytes = 0;  // 0: from new[]
    void operator()(std::uint8_t* bytes) const;
};

using LargeBuffer = std::unique_ptr<std::uint8_t[], BufferRelease>;

// `bytes` bytes (at least 1), not zero-filled; throws std::bad_alloc.
LargeBuffer allocate_buffer(std::size_t bytes);

// The working arrays of the colour stages (a histogram's cells, its bins as points, what the
// colour choice keeps a point): made once a stage and read many times. From
// LARGE_ARRAY_BYTES on, an array takes whole large pages, in memory the system hands out
// zero-filled: a fresh array of a megabyte meets one fault where it met 256, each of which
// costs several microseconds in a process whose threads ran on many processors. Smaller
// arrays, and all where the system has no such hint, come from operator new.
inline constexpr std::size_t LARGE_ARRAY_BYTES = std::size_t{1} << 20;

// `bytes` bytes in whole large pages, or from operator new below LARGE_ARRAY_BYTES; given
// back by release_array with the same `bytes`. Throws std::bad_alloc.
void* allocate_array(std::size_t bytes);
void release_array(void* array, std::size_t bytes) noexcept;

template <typename T>
struct LargeArrayAllocator {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    using value_type = T;

    LargeArrayAllocator() = default;
    template <typename U>
    LargeArrayAllocator(const LargeArrayAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > std::size_t(-1) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(allocate_array(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { release_array(p, n * sizeof(T)); }

    template <typename U>
    bool operator==(const LargeArrayAllocator<U>&) const noexcept {
        return true;
    }
};

template <typename T>
using LargeVector = std::vector<T, LargeArrayAllocator<T>>;

}  // namespace paltex
