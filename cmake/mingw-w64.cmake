# Windows x86-64 from Debian: MinGW-w64 with the posix thread model (std::thread), and the
# libraries Debian builds for it (libz-mingw-w64-dev) under its sysroot.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The tests run under Wine, in a prefix of the build tree's own.
find_program(PALTEX_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(PALTEX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PALTEX_WINE})
endif()
set(ZLIB_USE_STATIC_LIBS ON)  # libz.a, not the DLL
