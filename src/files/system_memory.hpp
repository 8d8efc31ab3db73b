// How much memory the system gives this process.
#pragma once

#include <cstdint>

namespace paltex {

// The most memory a run should count on: the process's own limit where one is set (the
// address-space and data limits, the memory limit of its control group), else half the
// physical memory (on Windows from GlobalMemoryStatusEx). At least 64 MiB.
std::uint64_t memory_for_run();

}  // namespace paltex
