# zlib's sources for the WebAssembly builds (web/core, npm/wasm; cmake/wasm_zlib.cmake compiles
# them): Debian's own source package of zlib, fetched and unpacked by `apt-get source zlib` into
# the build tree at build time, never into the sources. It needs a deb-src entry for the archive
# the machine installs from and dpkg-dev, which .ci/run adds where they are missing. Included by
# web/CMakeLists.txt; gives the target zlib_source and PALTEX_ZLIB_SOURCE_DIR.
find_program(APT_GET apt-get REQUIRED)
set(zlib_source_root ${PROJECT_BINARY_DIR}/zlib-source)
set(PALTEX_ZLIB_SOURCE_DIR ${zlib_source_root}/zlib)
add_custom_command(OUTPUT ${PALTEX_ZLIB_SOURCE_DIR}/zlib.h
  COMMAND ${CMAKE_COMMAND} -DAPT_GET=${APT_GET} -DROOT=${zlib_source_root}
          -P ${CMAKE_CURRENT_LIST_DIR}/fetch_debian_zlib.cmake
  COMMENT "apt-get source zlib: Debian's zlib sources for the WebAssembly builds"
  VERBATIM)
add_custom_target(zlib_source DEPENDS ${PALTEX_ZLIB_SOURCE_DIR}/zlib.h)
