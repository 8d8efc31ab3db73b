// Running the built programs in a temporary directory, for the end-to-end tests.
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace paltex::test {

// A command line's arguments, and two of them one after the other.
using Args = std::vector<std::string>;
inline Args operator+(Args a, const Args& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct ProcessResult {
    std::string out;   // standard output
    std::string err;   // standard error
    int status = -1;   // exit status, -1 when a signal ended the process
    int signal = 0;    // the signal that ended it, 0 when it exited
    long peak_kib = 0;  // its largest resident size
};

struct ProcessOptions {
    std::filesystem::path directory;        // where it runs
    std::optional<mode_t> umask;            // umask of the process
    std::optional<rlim_t> file_size_limit;  // RLIMIT_FSIZE, in bytes
    std::optional<rlim_t> address_space_limit;  // RLIMIT_AS, in bytes
    std::optional<int> timeout_seconds;     // then the process is killed (SIGKILL)
    std::optional<int> end_after_ms;        // then the process is sent `end_signal`
    int end_signal = SIGTERM;
    std::filesystem::path stdout_path;      // standard output goes to this file instead
    bool close_stdout = false;              // the process starts with standard output closed
    std::optional<uid_t> user;              // runs as this user (and its own group)
};

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options);

}  // namespace paltex::test
