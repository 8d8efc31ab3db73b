# Installs the built project into a fresh prefix, builds tests/consumer against the installed
# package, and checks what was installed, the textures, and that a changed picture or palette
# rebuilds only the textures made from it.
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... [-DMAKE_PROGRAM=...]
#         -P install_test.cmake

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

# The "Converting ..." steps a build ran, sorted.
function(build_steps result)
  run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
  string(REGEX MATCHALL "Converting [^\r\n]*" steps "${output}")
  list(SORT steps)
  set(${result} "${steps}" PARENT_SCOPE)
endfunction()

function(expect_steps actual expected what)
  if(NOT "${actual}" STREQUAL "${expected}")
    message(FATAL_ERROR "${what}: the build ran\n  ${actual}\nexpected\n  ${expected}")
  endif()
endfunction()

set(prefix ${WORK_DIR}/prefix)
set(project ${WORK_DIR}/project)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(CMAKE_INSTALL_LIBDIR ${INSTALL_LIBDIR})
include(GNUInstallDirs)
foreach(installed
    bin/paltex bin/tpl2png
    ${CMAKE_INSTALL_MANDIR}/man1/paltex.1 ${CMAKE_INSTALL_MANDIR}/man1/tpl2png.1
    ${CMAKE_INSTALL_DATADIR}/bash-completion/completions/paltex
    ${CMAKE_INSTALL_DATADIR}/bash-completion/completions/tpl2png
    ${CMAKE_INSTALL_DATADIR}/doc/paltex/LICENSE)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()
file(GLOB config ${prefix}/*/cmake/paltex/paltexConfig.cmake ${prefix}/*/*/cmake/paltex/paltexConfig.cmake)
if(NOT config)
  message(FATAL_ERROR "no paltexConfig.cmake installed")
endif()

# The consumer's source tree, with pictures and a palette texture of its own.
file(COPY ${SOURCE_DIR}/tests/consumer/ DESTINATION ${project})
file(MAKE_DIRECTORY ${project}/art/tiles)
foreach(picture hero enemy tiles/floor walk1)
  file(COPY_FILE ${SOURCE_DIR}/examples/sprite.tga ${project}/art/${picture}.tga)
endforeach()
# A second frame of other colours, so that the shared palette is neither frame's own.
file(COPY_FILE ${SOURCE_DIR}/tests/data/pil_rgb.tga ${project}/art/walk2.tga)
run(${prefix}/bin/paltex -o ${project}/level.TPL ${SOURCE_DIR}/examples/sprite.tga)
file(WRITE ${project}/optioned.gpl "GIMP Palette\n#\n  0   0   0\n255 255 255\n200  40  30\n")

set(make_program)
if(MAKE_PROGRAM)
  set(make_program -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
run(${CMAKE_COMMAND} -S ${project} -B ${WORK_DIR}/build -G ${GENERATOR} ${make_program}
    -DCMAKE_PREFIX_PATH=${prefix})

build_steps(first)
expect_steps("${first}"
  "Converting art/enemy.tga to enemy.TPL;Converting art/enemy.tga to enemy.TPL;Converting art/hero.tga to hero.TPL;Converting art/tiles/floor.tga to floor.TPL;Converting art/walk1.tga, art/walk2.tga with one palette;Converting art/walk2.tga to walk2.TPL"
  "the first build")
foreach(texture textures/hero.TPL textures/enemy.TPL level/enemy.TPL level/floor.TPL frames/walk1.TPL frames/walk2.TPL)
  if(NOT EXISTS ${WORK_DIR}/build/${texture})
    message(FATAL_ERROR "no texture ${texture}")
  endif()
endforeach()
# The sprite converted by the package is the sprite converted by hand.
file(SHA256 ${WORK_DIR}/build/textures/hero.TPL built)
file(SHA256 ${project}/level.TPL by_hand)
if(NOT built STREQUAL by_hand)
  message(FATAL_ERROR "textures/hero.TPL differs from the texture paltex writes for the picture")
endif()

# SHARED: the frames are paltex --shared's of the two pictures, not each picture's own.
run(${prefix}/bin/paltex -q --shared -d ${WORK_DIR} -- ${project}/art/walk1.tga ${project}/art/walk2.tga)
foreach(frame walk1 walk2)
  file(SHA256 ${WORK_DIR}/build/frames/${frame}.TPL built)
  file(SHA256 ${WORK_DIR}/${frame}.TPL shared)
  if(NOT built STREQUAL shared)
    message(FATAL_ERROR "frames/${frame}.TPL differs from the texture paltex --shared writes")
  endif()
endforeach()
file(SHA256 ${WORK_DIR}/build/frames/walk1.TPL built)
if(built STREQUAL by_hand)
  message(FATAL_ERROR "frames/walk1.TPL has the palette of its own picture, not the shared one")
endif()

build_steps(again)
expect_steps("${again}" "" "a build with nothing changed")

file(TOUCH ${project}/art/hero.tga)
build_steps(after_hero)
expect_steps("${after_hero}" "Converting art/hero.tga to hero.TPL" "after touching art/hero.tga")

file(TOUCH ${project}/art/walk2.tga)
build_steps(after_frame)
expect_steps("${after_frame}" "Converting art/walk1.tga, art/walk2.tga with one palette;Converting art/walk2.tga to walk2.TPL"
  "after touching a frame")

file(TOUCH ${project}/level.TPL)
build_steps(after_palette)
expect_steps("${after_palette}"
  "Converting art/enemy.tga to enemy.TPL;Converting art/tiles/floor.tga to floor.TPL"
  "after touching the palette")

# A palette among the OPTIONS is known to the build from paltex's depfile (Ninja and Makefiles).
if(GENERATOR MATCHES "Ninja|Makefiles")
  file(TOUCH ${project}/optioned.gpl)
  build_steps(after_optioned)
  expect_steps("${after_optioned}" "Converting art/walk2.tga to walk2.TPL" "after touching the palette of OPTIONS -fp")
endif()

# The library: the program of the README's "Library" section, built with pkg-config as the
# README shows and through the CMake package, converts the example sprite into paltex's
# texture. A sanitized library needs the sanitizers' runtime, which a plain `cc` does not
# link: the C API's own tests run under the sanitizers instead.
foreach(installed include/paltex.h ${CMAKE_INSTALL_LIBDIR}/libpaltex.a ${CMAKE_INSTALL_LIBDIR}/pkgconfig/paltex.pc
                  ${CMAKE_INSTALL_LIBDIR}/libpaltex.so ${CMAKE_INSTALL_LIBDIR}/libpaltex.so.1
                  ${CMAKE_INSTALL_LIBDIR}/pkgconfig/paltex-shared.pc)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()
# The library is paltex's own code on zlib: neither paltex.pc nor libpaltex.so names libpng, and
# the programs need none either.
set(ENV{PKG_CONFIG_PATH} ${prefix}/${CMAKE_INSTALL_LIBDIR}/pkgconfig)
foreach(query "--static;--libs;paltex" "--print-requires;--print-requires-private;paltex"
              "--libs;paltex-shared" "--print-requires;--print-requires-private;paltex-shared")
  run(pkg-config ${query})
  if(output MATCHES "libpng|png16")
    message(FATAL_ERROR "pkg-config ${query} names libpng:\n${output}")
  endif()
endforeach()
foreach(binary ${CMAKE_INSTALL_LIBDIR}/libpaltex.so.1 bin/paltex bin/tpl2png)
  run(readelf -d ${prefix}/${binary})
  string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*" needed "${output}")
  if(NOT needed)
    if(NOT binary STREQUAL "bin/paltex" AND NOT binary STREQUAL "bin/tpl2png")
      message(FATAL_ERROR "readelf -d ${binary} shows no NEEDED entry:\n${output}")
    endif()
  elseif(needed MATCHES "libpng")
    message(FATAL_ERROR "${binary} needs libpng:\n${needed}")
  endif()
endforeach()
file(GLOB targets ${prefix}/*/cmake/paltex/paltexTargets*.cmake ${prefix}/*/*/cmake/paltex/paltexTargets*.cmake)
foreach(file ${targets} ${config})
  file(STRINGS ${file} png_lines REGEX "PNG::|libpng|png16|find_dependency\\(PNG")
  if(png_lines)
    message(FATAL_ERROR "${file} names libpng:\n${png_lines}")
  endif()
endforeach()

if(SANITIZE)
  message(STATUS "the README's library program is not built against a sanitized library")
  return()
endif()
file(READ ${SOURCE_DIR}/README.md readme)
string(FIND "${readme}" "## Library" library_at)
string(SUBSTRING "${readme}" ${library_at} -1 library)
string(FIND "${library}" "```c\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "README.md has no C program in its Library section")
endif()
math(EXPR start "${start} + 5")
string(SUBSTRING "${library}" ${start} -1 library)
string(FIND "${library}" "```" end)
string(SUBSTRING "${library}" 0 ${end} program)
set(library_dir ${WORK_DIR}/library)
file(WRITE ${library_dir}/convert_picture.c "${program}")

set(ENV{PKG_CONFIG_PATH} ${prefix}/${CMAKE_INSTALL_LIBDIR}/pkgconfig)
run(pkg-config --cflags --libs --static paltex)
string(STRIP "${output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(cc ${library_dir}/convert_picture.c ${flags} -o ${library_dir}/convert_picture)
run(${library_dir}/convert_picture ${SOURCE_DIR}/examples/sprite.tga ${library_dir}/sprite.TPL)
if(NOT output STREQUAL "Number of colors : 6\n")
  message(FATAL_ERROR "the library's program printed\n${output}")
endif()
file(SHA256 ${library_dir}/sprite.TPL from_library)
if(NOT from_library STREQUAL by_hand)
  message(FATAL_ERROR "the library's texture differs from the texture paltex writes for the picture")
endif()

file(COPY ${SOURCE_DIR}/tests/library_consumer/CMakeLists.txt DESTINATION ${library_dir})
run(${CMAKE_COMMAND} -S ${library_dir} -B ${library_dir}/build -G ${GENERATOR} ${make_program}
    -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${library_dir}/build)
run(${library_dir}/build/convert_picture ${SOURCE_DIR}/examples/sprite.tga ${library_dir}/sprite2.TPL)
file(SHA256 ${library_dir}/sprite2.TPL from_package)
if(NOT from_package STREQUAL by_hand)
  message(FATAL_ERROR "the texture of the program built through the CMake package differs from paltex's")
endif()

# The same program against the shared library, through paltex-shared.pc and through the CMake
# package: the same texture, from a program that needs libpaltex.so.1 (and the static ones do not).
function(expect_needs program needs)
  run(objdump -p ${program})
  string(FIND "${output}" "NEEDED               libpaltex.so.1" at)
  if(needs AND at EQUAL -1)
    message(FATAL_ERROR "${program} does not need libpaltex.so.1")
  elseif(NOT needs AND NOT at EQUAL -1)
    message(FATAL_ERROR "${program} needs libpaltex.so.1")
  endif()
endfunction()
run(pkg-config --cflags --libs paltex-shared)
string(STRIP "${output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(cc ${library_dir}/convert_picture.c ${flags} -Wl,-rpath,${prefix}/${CMAKE_INSTALL_LIBDIR}
    -o ${library_dir}/convert_picture_shared)
expect_needs(${library_dir}/convert_picture_shared ON)
expect_needs(${library_dir}/convert_picture OFF)
expect_needs(${library_dir}/build/convert_picture OFF)
expect_needs(${library_dir}/build/convert_picture_shared ON)
foreach(program ${library_dir}/convert_picture_shared ${library_dir}/build/convert_picture_shared)
  file(REMOVE ${library_dir}/shared.TPL)
  run(${program} ${SOURCE_DIR}/examples/sprite.tga ${library_dir}/shared.TPL)
  file(SHA256 ${library_dir}/shared.TPL from_shared)
  if(NOT from_shared STREQUAL by_hand)
    message(FATAL_ERROR "the texture of ${program}, on the shared library, differs from paltex's")
  endif()
endforeach()

# The Python program of the README's "Library" section, against the package cmake --install put
# in the prefix's site-packages (which finds libpaltex.so.1 from there), and against the package
# pip installs from python/ (Debian's pip and setuptools, no index; the library then found by the
# system's loader): the texture paltex writes with the program's options.
if(NOT PYTHON)
  message(STATUS "no python3: the README's Python program is not run")
  return()
endif()
string(FIND "${readme}" "## Library" library_at)
string(SUBSTRING "${readme}" ${library_at} -1 library)
string(FIND "${library}" "```python\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "README.md has no Python program in its Library section")
endif()
math(EXPR start "${start} + 10")
string(SUBSTRING "${library}" ${start} -1 library)
string(FIND "${library}" "```" end)
string(SUBSTRING "${library}" 0 ${end} program)
set(python_dir ${WORK_DIR}/python)
file(WRITE ${python_dir}/convert_picture.py "${program}")
run(${prefix}/bin/paltex --colors 16 --dither=ordered -o ${python_dir}/by_hand.TPL ${SOURCE_DIR}/examples/sprite.tga)
file(SHA256 ${python_dir}/by_hand.TPL by_hand_16)

function(run_python_program site what)
  set(ENV{PYTHONPATH} ${site})
  set(ENV{PYTHONDONTWRITEBYTECODE} 1)
  file(REMOVE ${python_dir}/sprite.TPL)
  run(${PYTHON} ${python_dir}/convert_picture.py ${SOURCE_DIR}/examples/sprite.tga ${python_dir}/sprite.TPL)
  if(NOT output STREQUAL "Number of colors : 6\n32 x 32 pixels, 6 entries used\n")
    message(FATAL_ERROR "the README's Python program, ${what}, printed\n${output}")
  endif()
  file(SHA256 ${python_dir}/sprite.TPL from_python)
  if(NOT from_python STREQUAL by_hand_16)
    message(FATAL_ERROR "the texture of the README's Python program, ${what}, differs from paltex's")
  endif()
endfunction()
if(NOT EXISTS ${prefix}/${PYTHON_DIR}/paltex/__init__.py)
  message(FATAL_ERROR "the Python package is not installed in ${PYTHON_DIR}")
endif()
run_python_program(${prefix}/${PYTHON_DIR} "through cmake --install")

execute_process(COMMAND ${PYTHON} -m pip --version RESULT_VARIABLE no_pip OUTPUT_QUIET ERROR_QUIET)
if(no_pip)
  message(STATUS "no pip for ${PYTHON}: the package is not installed with pip")
  return()
endif()
file(COPY ${SOURCE_DIR}/python/ DESTINATION ${python_dir}/source PATTERN __pycache__ EXCLUDE)
run(${PYTHON} -m pip install --quiet --no-build-isolation --no-index --no-deps --target ${python_dir}/site
    ${python_dir}/source)
set(ENV{LD_LIBRARY_PATH} ${prefix}/${CMAKE_INSTALL_LIBDIR})
run_python_program(${python_dir}/site "through pip")
