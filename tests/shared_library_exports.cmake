# libpaltex.so exports the functions paltex.h declares, each by its name, and nothing else; its
# SONAME is libpaltex.so.MAJOR.
#
#   cmake -DLIBRARY=.../libpaltex.so -DHEADER=.../paltex.h -DMAJOR=1 -P shared_library_exports.cmake

execute_process(COMMAND nm -D --defined-only ${LIBRARY} RESULT_VARIABLE status OUTPUT_VARIABLE symbols
                ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm -D --defined-only ${LIBRARY} failed: ${err}")
endif()
# Lines "ADDRESS TYPE NAME", the name with its version after @ or @@; the version's own
# name is an absolute symbol (type A).
set(exported)
string(REPLACE "\n" ";" lines "${symbols}")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) ([^@ ]+)")
    if(NOT CMAKE_MATCH_1 STREQUAL "A")
      list(APPEND exported ${CMAKE_MATCH_2})
    endif()
  endif()
endforeach()
list(SORT exported)

file(READ ${HEADER} header)
string(REGEX MATCHALL "PALTEX_API [^(;]*[ *](paltex_[a-z_]+)\\(" declarations "${header}")
set(declared)
foreach(declaration IN LISTS declarations)
  string(REGEX REPLACE ".*[ *](paltex_[a-z_]+)\\($" "\\1" name "${declaration}")
  list(APPEND declared ${name})
endforeach()
list(SORT declared)
if(NOT declared)
  message(FATAL_ERROR "no PALTEX_API function found in ${HEADER}")
endif()
if(NOT exported STREQUAL declared)
  message(FATAL_ERROR "${LIBRARY} exports\n  ${exported}\nwhere paltex.h declares\n  ${declared}")
endif()

execute_process(COMMAND objdump -p ${LIBRARY} OUTPUT_VARIABLE dynamic)
if(NOT dynamic MATCHES "SONAME +libpaltex\\.so\\.${MAJOR}\n")
  message(FATAL_ERROR "${LIBRARY} has no SONAME libpaltex.so.${MAJOR}:\n${dynamic}")
endif()
list(LENGTH exported count)
message(STATUS "${count} functions exported, as paltex.h declares them")
