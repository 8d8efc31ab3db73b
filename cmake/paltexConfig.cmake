# find_package(paltex): the programs as imported targets paltex::paltex and paltex::tpl2png,
# the library as paltex::libpaltex (paltex.h, libpaltex.a) and paltex::libpaltex_shared
# (paltex.h, libpaltex.so), and paltex_add_textures() to convert pictures as steps of the build.
#
# What the library links (zlib, threads) is looked for only by a project that builds
# code: one that only converts its pictures (project(... NONE)) needs none of it.
get_property(_paltex_languages GLOBAL PROPERTY ENABLED_LANGUAGES)
list(REMOVE_ITEM _paltex_languages NONE)
if(_paltex_languages)
  include(CMakeFindDependencyMacro)
  find_dependency(ZLIB)
  find_dependency(Threads)
endif()
unset(_paltex_languages)
include(${CMAKE_CURRENT_LIST_DIR}/paltexTargets.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/PaltexTextures.cmake)
