// Running the built programs in a temporary directory, for the end-to-end tests.
#pragma once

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

// On Windows, the process's end as a signal: 9 (SIGKILL's number) when it was ended for its
// timeout, and the exception's code (0xC0000005 for an access violation, say) when one ended it.
inline constexpr int ENDED_FOR_TIMEOUT = 9;

struct ProcessResult {
    std::string out;   // standard output
    std::string err;   // standard error
    int status = -1;   // exit status, -1 when a signal ended the process
    int signal = 0;    // the signal that ended it, 0 when it exited
    long peak_kib = 0;  // its largest resident size (Windows: its largest working set)
};

// The options marked POSIX are POSIX's alone: on Windows, run_process refuses a run that sets
// one, with NO_POSIX_PROCESSES (the tests that need them skip themselves there, with the
// reasons of support/build_promises.hpp).
struct ProcessOptions {
    std::filesystem::path directory;        // where it runs
    std::optional<std::uint32_t> umask;     // POSIX: umask of the process
    std::optional<std::uint64_t> file_size_limit;      // POSIX: RLIMIT_FSIZE, in bytes
    std::optional<std::uint64_t> address_space_limit;  // POSIX: RLIMIT_AS, in bytes
    std::optional<std::uint64_t> stack_limit;          // POSIX: RLIMIT_STACK, in bytes (ulimit -s)
    std::optional<std::uint64_t> open_files_limit;     // POSIX: RLIMIT_NOFILE (ulimit -n)
    std::optional<unsigned> processors;     // POSIX: runs on its first N processors (Linux's affinity; elsewhere ignored)
    std::optional<int> timeout_seconds;     // then the process is killed (SIGKILL; Windows: ended)
    std::optional<int> end_after_ms;        // POSIX: then the process is sent `end_signal`
    int end_signal = SIGTERM;
    std::filesystem::path stdout_path;      // standard output goes to this file instead
    bool close_stdout = false;              // POSIX: the process starts with standard output closed
    std::optional<std::uint32_t> user;      // POSIX: runs as this user (and its own group)
    // Windows: a run with no timeout that has written nothing when this many ms have passed is
    // ended and started once more (Wine now and then leaves a child stalled before its own code
    // runs). POSIX systems wait for the one run.
    int silent_restart_ms = 120 * 1000;
};

inline constexpr const char* NO_POSIX_PROCESSES =
    "Windows processes have no signals, umask, resource limits or users to run as";

// Runs `program` with `args` (UTF-8) and waits for its end, reading its standard output and
// error as it goes. Windows: through CreateProcessW, the arguments quoted by the rules its
// C runtimes parse them by.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options);

}  // namespace paltex::test
