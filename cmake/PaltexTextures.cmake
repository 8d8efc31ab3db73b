# paltex_add_textures(<target> [ALL] [SHARED]
#                     SOURCES <picture>...
#                     OUTPUT_DIRECTORY <dir>
#                     [PALETTE <palette file>]
#                     [OPTIONS <paltex option>...])
#
# Adds the custom target <target> that converts each picture into <dir>/<name>.TPL, <name>
# being the picture's file name without its last extension (art/hero.tga gives hero.TPL). Each
# texture is a build step of its own that depends on its picture, the PALETTE file when one is
# forced (any file paltex's -fp reads), and the paltex program, so only what changed is
# converted again, in parallel. With SHARED the pictures are converted together in one build
# step, with one palette for all of them (paltex --shared), which runs again when any of them
# changes; SHARED and PALETTE exclude each other, as --shared and -fp do.
# Relative pictures and palette are taken from the current source directory, a relative
# output directory from the current binary directory. paltex runs quietly (-q): only failures
# are printed, and a failure fails the build. The textures are in the target's property
# PALTEX_TEXTURES.
# With Ninja and the Makefile generators, each build step also has paltex write a depfile
# (--depfile) of the files it read, so that a palette passed in OPTIONS (-fp) rebuilds the
# textures made with it when it changes, as PALETTE does.
function(paltex_add_textures target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "ALL;SHARED" "OUTPUT_DIRECTORY;PALETTE" "SOURCES;OPTIONS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "paltex_add_textures: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "paltex_add_textures: no SOURCES given")
  endif()
  if(NOT arg_OUTPUT_DIRECTORY)
    message(FATAL_ERROR "paltex_add_textures: no OUTPUT_DIRECTORY given")
  endif()
  if(arg_SHARED AND arg_PALETTE)
    message(FATAL_ERROR "paltex_add_textures: SHARED builds the palette, PALETTE forces one; give one of them")
  endif()
  if(NOT TARGET paltex::paltex)
    message(FATAL_ERROR "paltex_add_textures: paltex::paltex is not known; call find_package(paltex) first")
  endif()

  cmake_path(ABSOLUTE_PATH arg_OUTPUT_DIRECTORY BASE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
             NORMALIZE OUTPUT_VARIABLE output_directory)
  file(MAKE_DIRECTORY ${output_directory})
  set(palette_arguments)
  set(palette_file)
  if(arg_PALETTE)
    cmake_path(ABSOLUTE_PATH arg_PALETTE BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
               NORMALIZE OUTPUT_VARIABLE palette_file)
    set(palette_arguments -fp ${palette_file})
  endif()

  # Generators that read a depfile of a custom command.
  set(depfiles OFF)
  if(CMAKE_GENERATOR MATCHES "Ninja|Makefiles")
    set(depfiles ON)
  endif()

  set(textures)
  set(pictures)
  foreach(source IN LISTS arg_SOURCES)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
               NORMALIZE OUTPUT_VARIABLE picture)
    cmake_path(GET picture STEM LAST_ONLY name)
    set(texture ${output_directory}/${name}.TPL)
    if(texture IN_LIST textures)
      message(FATAL_ERROR "paltex_add_textures: two pictures of ${target} would write ${texture}")
    endif()
    list(APPEND textures ${texture})
    list(APPEND pictures ${picture})
    if(NOT arg_SHARED)
      set(depfile_arguments)
      set(depfile)
      if(depfiles)
        set(depfile_arguments --depfile ${texture}.d)
        set(depfile DEPFILE ${texture}.d)
      endif()
      add_custom_command(
        OUTPUT ${texture}
        COMMAND paltex::paltex -q ${palette_arguments} ${arg_OPTIONS} ${depfile_arguments} -o ${texture} -- ${picture}
        DEPENDS ${picture} ${palette_file} $<TARGET_FILE:paltex::paltex>
        ${depfile}
        COMMENT "Converting ${source} to ${name}.TPL"
        VERBATIM)
    endif()
  endforeach()
  if(arg_SHARED)
    # -d names the textures as above: the pictures' names without their directories.
    string(JOIN ", " shown_sources ${arg_SOURCES})
    set(depfile_arguments)
    set(depfile)
    if(depfiles)
      set(depfile_arguments --depfile ${output_directory}/${target}.d)
      set(depfile DEPFILE ${output_directory}/${target}.d)
    endif()
    add_custom_command(
      OUTPUT ${textures}
      COMMAND paltex::paltex -q --shared ${arg_OPTIONS} ${depfile_arguments} -d ${output_directory} -- ${pictures}
      DEPENDS ${pictures} $<TARGET_FILE:paltex::paltex>
      ${depfile}
      COMMENT "Converting ${shown_sources} with one palette"
      VERBATIM)
  endif()

  set(all)
  if(arg_ALL)
    set(all ALL)
  endif()
  add_custom_target(${target} ${all} DEPENDS ${textures})
  set_property(TARGET ${target} PROPERTY PALTEX_TEXTURES ${textures})
endfunction()
