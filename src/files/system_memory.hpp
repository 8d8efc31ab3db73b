// How much memory the system gives this process.
#pragma once

#include <cstddef>
#include <cstdint>

namespace paltex {

// The most memory a run should count on: the process's own limit where one is set (the
// address-space and data limits, the memory limit of its control group), else half the
// physical memory (on Windows from GlobalMemoryStatusEx). At least 64 MiB.
std::uint64_t memory_for_run();

// Has the allocator give memory back to the system as it is freed, for a process whose peak
// must stay near what it holds (--max-memory): blocks from FREED_MAPPED_BYTES on are mapped and
// unmapped when freed, and no heap keeps more than FREED_KEPT_BYTES free at its end. By
// default glibc raises both limits as the process frees large blocks, up to 32 and 64 MiB,
// and each thread's heap then keeps what its conversions freed. Nothing where the allocator
// is another.
inline constexpr std::size_t FREED_MAPPED_BYTES = std::size_t{256} << 10;
inline constexpr std::size_t FREED_KEPT_BYTES = std::size_t{1} << 20;
// Under a limit on the address space (`ulimit -v`), the threads share the one heap.
inline constexpr unsigned HEAPS_UNDER_AN_ADDRESS_LIMIT = 1;
void return_freed_memory();

}  // namespace paltex
