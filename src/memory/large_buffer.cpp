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

LargeBuffer allocate_buffer(std::size_t bytes) {
#ifdef PALTEX_LARGE_PAGES
    if (bytes >= LARGE_BUFFER_BYTES) {
        // A mapping of one large page more, cut at both ends to a large page's alignment; the
        // end past the last whole large page takes small ones.
        const std::size_t mapped = (bytes + 4095) / 4096 * 4096;
        void* block = mmap(nullptr, mapped + LARGE_PAGE_BYTES, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) throw std::bad_alloc();
        const auto start = reinterpret_cast<std::uintptr_t>(block);
        const std::uintptr_t aligned = (start + LARGE_PAGE_BYTES - 1) / LARGE_PAGE_BYTES * LARGE_PAGE_BYTES;
        if (aligned > start) munmap(block, aligned - start);
        munmap(reinterpret_cast<void*>(aligned + mapped), start + LARGE_PAGE_BYTES - aligned);
        madvise(reinterpret_cast<void*>(aligned), mapped, MADV_HUGEPAGE);  // a hint: small pages otherwise
        return LargeBuffer(reinterpret_cast<std::uint8_t*>(aligned), BufferRelease{mapped});
    }
#endif
    return LargeBuffer(new std::uint8_t[bytes == 0 ? 1 : bytes], BufferRelease{0});
}

}  // namespace paltex
