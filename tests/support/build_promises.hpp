// What the full Linux file layer promises beyond a portable build (PALTEX_PORTABLE, or a
// system without the calls; cmake/features.cmake): the tests of those promises skip
// themselves elsewhere, with the reason printed.
#pragma once

namespace paltex::test {

#ifdef PALTEX_NO_UNNAMED_FILES
inline constexpr bool UNNAMED_TEMPORARIES = false;
#else
inline constexpr bool UNNAMED_TEMPORARIES = true;
#endif
inline constexpr const char* NO_UNNAMED_TEMPORARIES =
    "this build writes outputs through a named temporary (no O_TMPFILE): a SIGKILL leaves it";

#ifdef PALTEX_NO_FILE_LOCKS
inline constexpr bool LOCKED_TEMPORARIES = false;
#else
inline constexpr bool LOCKED_TEMPORARIES = true;
#endif
inline constexpr const char* NO_LOCKED_TEMPORARIES =
    "this build has no locks on temporaries (no flock): what killed runs left is left alone";

#ifdef PALTEX_PLAIN_READS
inline constexpr bool MAPPED_INPUTS = false;
#else
inline constexpr bool MAPPED_INPUTS = true;
#endif
inline constexpr const char* NO_MAPPED_INPUTS = "this build reads every input whole (no mmap)";

#ifdef PALTEX_PLAIN_BUFFERS
inline constexpr bool BUFFERS_RETURNED = false;
#else
inline constexpr bool BUFFERS_RETURNED = true;
#endif
inline constexpr const char* NO_BUFFERS_RETURNED =
    "this build takes large buffers from new[] (no mmap), whose freed memory the allocator may keep";

}  // namespace paltex::test
