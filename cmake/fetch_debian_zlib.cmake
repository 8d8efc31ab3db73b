# cmake -DAPT_GET=... -DROOT=DIR -P fetch_debian_zlib.cmake: Debian's source package of zlib,
# fetched by apt-get source and unpacked with Debian's patches into DIR/zlib (cmake/debian_zlib.cmake).
file(REMOVE_RECURSE ${ROOT})
file(MAKE_DIRECTORY ${ROOT})
execute_process(COMMAND ${APT_GET} source zlib WORKING_DIRECTORY ${ROOT} RESULT_VARIABLE status
                OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "apt-get source zlib failed: the WebAssembly builds take zlib's sources from "
                      "Debian's source package, which needs a deb-src entry in the sources of apt and "
                      "dpkg-dev (.ci/run adds both):\n${out}")
endif()
file(GLOB unpacked LIST_DIRECTORIES true ${ROOT}/zlib-*)
set(found "")
foreach(entry ${unpacked})
  if(IS_DIRECTORY ${entry} AND EXISTS ${entry}/zlib.h)
    list(APPEND found ${entry})
  endif()
endforeach()
list(LENGTH found count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "apt-get source zlib left no one folder of zlib's sources in ${ROOT}:\n${out}")
endif()
file(RENAME ${found} ${ROOT}/zlib)
