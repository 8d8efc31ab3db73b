#include "memory/process_memory.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace paltex {

void keep_freed_memory() {
#if defined(__GLIBC__)
    // Arrays up to the most glibc allows come from its heaps, where a freed one is reused,
    // instead of mappings of their own; the heaps are given back to the system only from a
    // free end of that much on.
    constexpr int HEAP_ARRAYS = 32 << 20;
    mallopt(M_MMAP_THRESHOLD, HEAP_ARRAYS);
    mallopt(M_TRIM_THRESHOLD, 2 * HEAP_ARRAYS);
#endif
}

}  // namespace paltex
