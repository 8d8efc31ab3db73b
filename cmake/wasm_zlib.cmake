# zlib for the WebAssembly builds (web/core, npm/wasm), from the sources in ZLIB_SOURCE_DIR
# (Debian's source package, which cmake/debian_zlib.cmake fetches), compiled as zlib's own build
# compiles them.
set(zlib_names adler32 compress crc32 deflate infback inffast inflate inftrees trees uncompr zutil)
list(TRANSFORM zlib_names PREPEND ${ZLIB_SOURCE_DIR}/)
list(TRANSFORM zlib_names APPEND .c)
add_library(zlib STATIC ${zlib_names})
target_include_directories(zlib PUBLIC ${ZLIB_SOURCE_DIR})
target_compile_options(zlib PRIVATE -O2 -w)
