#include "memory/large_buffer.hpp"

#if defined(__linux__) && !defined(PALTEX_PLAIN_BUFFERS)
#define PALTEX_LARGE_PAGES 1
#include <sys/mman.h>
#endif

#include <new>

namespace paltex {

void BufferRelease::operator()(std::uint8_t* bytes) const {
#ifdef PALTEX_LARGE_PAGES
    if (mapped_bytes != 0) {
        munmap(bytes, mapped_bytes);
        return;
    }
#endif
    delete[] bytes;
}

namespace {

#ifdef PALTEX_LARGE_PAGES
// `mapped` bytes (a whole number of small pages) mapped from the system, aligned to a large
// page and asked for large pages. A mapping of one large page more, cut at both ends to that
// alignment; the end past the last whole large page takes small ones.
void* map_large_pages(std::size_t mapped) {
    void* block = mmap(nullptr, mapped + LARGE_PAGE_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t aligned = (start + LARGE_PAGE_BYTES - 1) / LARGE_PAGE_BYTES * LARGE_PAGE_BYTES;
    if (aligned > start) munmap(block, aligned - start);
    munmap(reinterpret_cast<void*>(aligned + mapped), start + LARGE_PAGE_BYTES - aligned);
    madvise(reinterpret_cast<void*>(aligned), mapped, MADV_HUGEPAGE);  // a hint: small pages otherwise
    return reinterpret_cast<void*>(aligned);
}

// The bytes an array of `bytes` maps: whole large pages.
std::size_t array_mapping(std::size_t bytes) {
    return (bytes + LARGE_PAGE_BYTES - 1) / LARGE_PAGE_BYTES * LARGE_PAGE_BYTES;
}
#endif

}  // namespace

LargeBuffer allocate_buffer(std::size_t bytes) {
#ifdef PALTEX_LARGE_PAGES
    if (bytes >= LARGE_BUFFER_BYTES) {
        const std::size_t mapped = (bytes + 4095) / 4096 * 4096;
        return LargeBuffer(static_cast<std::uint8_t*>(map_large_pages(mapped)), BufferRelease{mapped});
    }
#endif
    return LargeBuffer(new std::uint8_t[bytes == 0 ? 1 : bytes], BufferRelease{0});
}

void* allocate_array(std::size_t bytes) {
#ifdef PALTEX_LARGE_PAGES
    if (bytes >= LARGE_ARRAY_BYTES) {
        if (bytes > std::size_t(-1) / 2) throw std::bad_alloc();
        return map_large_pages(array_mapping(bytes));
    }
#endif
    return ::operator new(bytes == 0 ? 1 : bytes);
}

void release_array(void* array, [[maybe_unused]] std::size_t bytes) noexcept {
#ifdef PALTEX_LARGE_PAGES
    if (bytes >= LARGE_ARRAY_BYTES) {
        munmap(array, array_mapping(bytes));
        return;
    }
#endif
    ::operator delete(array);
}

}  // namespace paltex
