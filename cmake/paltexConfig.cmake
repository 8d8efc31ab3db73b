# find_package(paltex): the programs as imported targets paltex::paltex and paltex::tpl2png,
# the library as paltex::libpaltex (paltex.h, libpaltex.a), and paltex_add_textures() to
# convert pictures as steps of the build.
include(CMakeFindDependencyMacro)
find_dependency(PNG)
find_dependency(ZLIB)
find_dependency(Threads)
include(${CMAKE_CURRENT_LIST_DIR}/paltexTargets.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/PaltexTextures.cmake)
