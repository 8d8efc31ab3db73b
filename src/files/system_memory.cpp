#include "files/system_memory.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

namespace paltex {

namespace {

constexpr std::uint64_t LEAST = 64ull << 20;

// The memory.max of the process's own control group (version 2), where it is set.
std::uint64_t control_group_limit() {
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    while (std::getline(groups, line)) {
        if (!line.starts_with("0::")) continue;
        std::ifstream max("/sys/fs/cgroup" + line.substr(3) + "/memory.max");
        std::string value;
        if (max >> value && !value.empty() && value != "max") {
            try {
                return std::stoull(value);
            } catch (...) {
            }
        }
    }
    return UINT64_MAX;
}

std::uint64_t resource_limit(int resource) {
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
    return limit.rlim_cur;
}

}  // namespace

std::uint64_t memory_for_run() {
    const std::uint64_t own =
        std::min({resource_limit(RLIMIT_AS), resource_limit(RLIMIT_DATA), control_group_limit()});
    if (own != UINT64_MAX) return std::max(own, LEAST);
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page <= 0) return 1ull << 30;
    return std::max(static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) / 2, LEAST);
}

}  // namespace paltex
