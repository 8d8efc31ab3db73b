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

}  // namespace paltex
