# find_package(paltex): the programs as imported targets paltex::paltex and paltex::tpl2png,
# and paltex_add_textures() to convert pictures as steps of the build.
include(${CMAKE_CURRENT_LIST_DIR}/paltexTargets.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/PaltexTextures.cmake)
