// What the full Linux build promises beyond a portable build (PALTEX_PORTABLE, or a system
// without the calls; cmake/features.cmake) and the Windows one: the tests of those promises
// skip themselves elsewhere, with the reason printed.
#pragma once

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

inline constexpr bool GIF_PICTURES = !PALTEX_SET(PALTEX_NO_GIFLIB);
inline constexpr const char* NO_GIF_PICTURES = "this build has no giflib and refuses GIF pictures";

}  // namespace paltex::test
