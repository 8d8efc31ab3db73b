// What the full Linux build promises beyond a portable build (PALTEX_PORTABLE, or a system
// without the calls; cmake/features.cmake) and the Windows one, and what POSIX systems offer
// that Windows does not: the tests of those skip themselves elsewhere, with the reason printed.
#pragma once

#include <string>
#include <string_view>

// True when `name` is defined as a bare -Dname (1); an undefined name stringifies to itself.
#define PALTEX_SET_(name) (std::string_view(#name) == "1")
#define PALTEX_SET(name) PALTEX_SET_(name)

namespace paltex::test {

inline constexpr bool UNNAMED_TEMPORARIES = !PALTEX_SET(PALTEX_NO_UNNAMED_FILES);
inline constexpr const char* NO_UNNAMED_TEMPORARIES =
    "this build writes outputs through a named temporary (no O_TMPFILE): a SIGKILL leaves it";

inline constexpr bool LOCKED_TEMPORARIES = !PALTEX_SET(PALTEX_NO_FILE_LOCKS);
inline constexpr const char* NO_LOCKED_TEMPORARIES =
    "this build has no locks on temporaries (no flock): what killed runs left is left alone";

inline constexpr bool MAPPED_INPUTS = !PALTEX_SET(PALTEX_PLAIN_READS);
inline constexpr const char* NO_MAPPED_INPUTS = "this build reads every input whole (no mmap)";

inline constexpr bool BUFFERS_RETURNED = !PALTEX_SET(PALTEX_PLAIN_BUFFERS);
inline constexpr const char* NO_BUFFERS_RETURNED =
    "this build takes large buffers from new[] (no mmap), whose freed memory the allocator may keep";

// What POSIX systems have and Windows has not: the tests that need it skip themselves there.
#ifdef _WIN32
inline constexpr bool POSIX_SYSTEM = false;
#else
inline constexpr bool POSIX_SYSTEM = true;
#endif
inline constexpr const char* NO_FIFOS_OR_DEVICES = "Windows has no FIFOs and no /dev devices";
inline constexpr const char* NO_MODE_BITS = "Windows files have no mode bits and its processes no umask";
inline constexpr const char* NO_USERS = "Windows has no user IDs to run as or to own files";
inline constexpr const char* NO_FILE_SIZE_LIMIT = "Windows processes have no file size limit (RLIMIT_FSIZE)";
inline constexpr const char* NO_ADDRESS_SPACE_LIMIT = "Windows processes have no address space limit (RLIMIT_AS)";
inline constexpr const char* NO_STREAM_NAMES =
    "Windows has no /dev/stdout, /dev/fd, /proc/self/fd or /dev/full, nor a process started with standard output closed";
inline constexpr const char* NO_SYMLINKS =
    "Windows lets only privileged users make symbolic links, and MinGW's std::filesystem makes none";
inline constexpr const char* NO_SIGNALS = "Windows processes cannot be sent SIGINT, SIGTERM or SIGHUP";

}  // namespace paltex::test
