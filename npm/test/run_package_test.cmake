# The npm package's test: its tarball installed into a project of its own with npm's --offline
# (nothing from a registry: the package needs nothing), the README's JavaScript program run
# there, then Node's test runner on the tests beside this file, which import the package by its
# name and run its command through npx.
#   cmake -DNODE=... -DNPM=... -DTARBALL=... -DTESTS=... -DWORK_DIR=... -DPALTEX=... -DTPL2PNG=...
#         -DPIXELS=... -DSOURCE_DIR=... -DNPM_TOOLS=... -DWEB_NPM=... -DCHROMIUM=... -P run_package_test.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(WRITE ${WORK_DIR}/package.json "{\"name\": \"paltex-package-test\", \"private\": true, \"type\": \"module\"}\n")
execute_process(COMMAND ${NPM} install --offline --no-audit --no-fund --loglevel=error ${TARBALL}
                WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "npm install --offline ${TARBALL} failed")
endif()
# The JavaScript program of the README's "Library" section, in that project: the texture paltex
# writes with the program's options, and the lines it prints.
file(READ ${SOURCE_DIR}/README.md readme)
string(FIND "${readme}" "## Library" library_at)
string(SUBSTRING "${readme}" ${library_at} -1 library)
string(FIND "${library}" "```js\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "README.md has no JavaScript program in its Library section")
endif()
math(EXPR start "${start} + 6")
string(SUBSTRING "${library}" ${start} -1 library)
string(FIND "${library}" "```" end)
string(SUBSTRING "${library}" 0 ${end} program)
file(WRITE ${WORK_DIR}/convert_picture.mjs "${program}")
execute_process(COMMAND ${PALTEX} --colors 16 --dither=ordered -o ${WORK_DIR}/by_hand.TPL ${SOURCE_DIR}/examples/sprite.tga
                OUTPUT_QUIET ERROR_VARIABLE native_errors RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "paltex did not convert the example")
endif()
execute_process(COMMAND ${NODE} convert_picture.mjs ${SOURCE_DIR}/examples/sprite.tga sprite.TPL
                WORKING_DIRECTORY ${WORK_DIR} OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE failed)
# Its notes are paltex's own on standard error.
if(failed OR NOT output STREQUAL "Number of colors : 6\n32 x 32 pixels, 6 entries used\n" OR NOT errors STREQUAL native_errors)
  message(FATAL_ERROR "the README's JavaScript program exited with ${failed} and printed\n${output}${errors}")
endif()
file(SHA256 ${WORK_DIR}/by_hand.TPL by_hand)
file(SHA256 ${WORK_DIR}/sprite.TPL from_program)
if(NOT from_program STREQUAL by_hand)
  message(FATAL_ERROR "the texture of the README's JavaScript program differs from paltex's")
endif()
message(STATUS "the README's JavaScript program wrote paltex's texture")

file(GLOB tests ${TESTS}/*.test.mjs)
file(COPY ${tests} DESTINATION ${WORK_DIR})
file(GLOB tests RELATIVE ${TESTS} ${TESTS}/*.test.mjs)
set(ENV{PALTEX} ${PALTEX})
set(ENV{TPL2PNG} ${TPL2PNG})
set(ENV{PICTURE_PIXELS} ${PIXELS})
set(ENV{SOURCE_DIR} ${SOURCE_DIR})
set(ENV{NPM_TOOLS} ${NPM_TOOLS})
set(ENV{WEB_NPM} ${WEB_NPM})
set(ENV{CHROMIUM} ${CHROMIUM})
execute_process(COMMAND ${NODE} --test ${tests} WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the npm package's tests failed")
endif()
