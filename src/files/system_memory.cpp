#include "files/system_memory.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

namespace paltex {

namespace {

constexpr std::uint64_t LEAST = 64ull << 20;

#ifdef _WIN32

// No limit of the process's own is read on Windows (a job object's is left out).
std::uint64_t own_limit() { return UINT64_MAX; }

std::uint64_t physical_memory() {
    MEMORYSTATUSEX status{};
    // The call fails unless the structure's size is filled in first.
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

#else

// The memory.max of the process's own control group (version 2), where it is set.
std::uint64_t control_group_limit() {
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    while (std::getline(groups, line)) {
        // A version 2 entry reads "0::" and then a path. Dropping three characters keeps the
        // leading slash, so "0::/app" leads to /sys/fs/cgroup/app/memory.max.
        if (!line.starts_with("0::")) continue;
        std::ifstream max("/sys/fs/cgroup" + line.substr(3) + "/memory.max");
        std::string value;
        if (max >> value && !value.empty() && value != "max") {
            try {
                // A value that is no number, or too large for the type, throws and is treated as
                // no limit.
                return std::stoull(value);
            } catch (...) {
            }
        }
    }
    return UINT64_MAX;
}

std::uint64_t resource_limit(int resource) {
    rlimit limit{};
    // rlim_cur is the soft limit, the one the kernel enforces.
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
    return limit.rlim_cur;
}

std::uint64_t own_limit() {
    return std::min({resource_limit(RLIMIT_AS), resource_limit(RLIMIT_DATA), control_group_limit()});
}

std::uint64_t physical_memory() {
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

#endif

}  // namespace

std::uint64_t memory_for_run() {
    const std::uint64_t own = own_limit();
    if (own != UINT64_MAX) return std::max(own, LEAST);
    const std::uint64_t physical = physical_memory();
    if (physical == 0) return 1ull << 30;
    // With 100 MiB of physical memory, half is 50 MiB, so the result is 64 MiB.
    return std::max(physical / 2, LEAST);
}

void return_freed_memory() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(FREED_MAPPED_BYTES));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(FREED_KEPT_BYTES));
    // Each thread's heap reserves 64 MiB of address space when it is made, which a limit on the
    // address space counts: under such a limit, the more part threads fit, the less is left for
    // the pictures, and a limit that sufficed failed when raised. One heap then.
    if (resource_limit(RLIMIT_AS) != UINT64_MAX) mallopt(M_ARENA_MAX, static_cast<int>(HEAPS_UNDER_AN_ADDRESS_LIMIT));
#endif
}

}  // namespace paltex
