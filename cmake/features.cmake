# What the system offers beyond plain POSIX, each found by a check rather than assumed from
# the system's name. Each one missing, and each one with PALTEX_PORTABLE, selects the plain way
# the code has beside it:
#   unnamed outputs (O_TMPFILE, linkat AT_EMPTY_PATH) -> a hidden named temporary, renamed
#   mapped inputs and buffers (mmap)                 -> inputs read whole with pread, new[]
#   blocks reserved before a write (fallocate)       -> plain writes
#   locks on temporaries (flock)                     -> strays of a killed run are left alone
#   the processors this process may use (sched_getaffinity) -> std::thread::hardware_concurrency
#   hot loops compiled twice (target_clones, ifunc)  -> compiled once, for the baseline
#   random hidden names (getrandom)                  -> the clock and the process id
#   directories opened for *at calls only (O_PATH)   -> opened for reading
include(CheckCXXSourceCompiles)
include(CheckSymbolExists)

option(PALTEX_PORTABLE "Use only what POSIX and Windows both offer in some form" OFF)

# The checks' results are cached by CMake; each line below is one feature.
# Quietly: the summary line at the end of the configuration names what each gave.
set(CMAKE_REQUIRED_QUIET ON)
function(paltex_check_source result source)
  set(CMAKE_REQUIRED_DEFINITIONS -D_GNU_SOURCE)
  check_cxx_source_compiles("${source}" ${result})
endfunction()

if(WIN32)
  # None of the POSIX extensions exist there; the Windows layer is a file of its own.
  foreach(feature UNNAMED_FILES MMAP FALLOCATE FLOCK AFFINITY VECTOR_CLONES GETRANDOM O_PATH)
    set(PALTEX_HAS_${feature} OFF)
  endforeach()
else()
  paltex_check_source(PALTEX_HAS_UNNAMED_FILES [[
    #include <fcntl.h>
    #include <unistd.h>
    int main() {
      int fd = openat(AT_FDCWD, ".", O_TMPFILE | O_WRONLY, 0666);
      return linkat(fd, "", AT_FDCWD, "x", AT_EMPTY_PATH);
    }]])
  check_symbol_exists(mmap "sys/mman.h" PALTEX_HAS_MMAP)
  paltex_check_source(PALTEX_HAS_FALLOCATE [[
    #include <fcntl.h>
    int main() { return fallocate(0, FALLOC_FL_KEEP_SIZE, 0, 1); }]])
  check_symbol_exists(flock "sys/file.h" PALTEX_HAS_FLOCK)
  paltex_check_source(PALTEX_HAS_AFFINITY [[
    #include <sched.h>
    int main() { cpu_set_t set; CPU_ZERO(&set); sched_getaffinity(0, sizeof set, &set); return CPU_COUNT(&set); }]])
  paltex_check_source(PALTEX_HAS_VECTOR_CLONES [[
    __attribute__((target_clones("avx2", "default"))) int twice(int x) { return x * 2; }
    int main() { return twice(0); }]])
  paltex_check_source(PALTEX_HAS_GETRANDOM [[
    #include <sys/random.h>
    int main() { unsigned long long bits; return (int)getrandom(&bits, sizeof bits, GRND_NONBLOCK); }]])
  paltex_check_source(PALTEX_HAS_O_PATH [[
    #include <fcntl.h>
    int main() { return open(".", O_PATH | O_DIRECTORY); }]])
endif()

# The definitions name what is left out, so that a build with none of them is the full one.
set(paltex_fallbacks
  UNNAMED_FILES PALTEX_NO_UNNAMED_FILES
  MMAP PALTEX_PLAIN_READS,PALTEX_PLAIN_BUFFERS
  FALLOCATE PALTEX_PLAIN_WRITES
  FLOCK PALTEX_NO_FILE_LOCKS
  AFFINITY PALTEX_NO_AFFINITY
  VECTOR_CLONES PALTEX_NO_VECTOR_CLONES
  GETRANDOM PALTEX_NO_GETRANDOM
  O_PATH PALTEX_NO_O_PATH)
set(PALTEX_LEFT_OUT "")
while(paltex_fallbacks)
  list(POP_FRONT paltex_fallbacks feature)
  list(POP_FRONT paltex_fallbacks definitions)
  if(PALTEX_PORTABLE OR NOT PALTEX_HAS_${feature})
    string(REPLACE "," ";" definitions "${definitions}")
    add_compile_definitions(${definitions})
    list(APPEND PALTEX_LEFT_OUT ${feature})
  endif()
endwhile()
if(PALTEX_PORTABLE)
  add_compile_definitions(PALTEX_PORTABLE)
endif()
