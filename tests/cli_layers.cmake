# The command lines reach the core through the conversion and file layers alone: no file of
# src/cli includes a header of the picture readers (src/image) or of the texture file
# (src/texture) itself.
#
#   cmake -DSOURCES=.../src/cli -P cli_layers.cmake

file(GLOB files ${SOURCES}/*.cpp ${SOURCES}/*.hpp ${SOURCES}/*.h)
if(NOT files)
  message(FATAL_ERROR "no source found in ${SOURCES}")
endif()
set(found)
foreach(file IN LISTS files)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](image|texture)/")
  foreach(line IN LISTS lines)
    list(APPEND found "${file}: ${line}")
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n  " text)
  message(FATAL_ERROR "the command lines include lower layers than conversion and files:\n  ${text}")
endif()
