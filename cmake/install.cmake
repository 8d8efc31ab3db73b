# What `cmake --install` puts where a distribution expects it: the programs, their man pages
# and bash completions, the licence and the documents, and a CMake package
# (find_package(paltex)) with the programs as imported targets and paltex_add_textures().
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(PALTEX_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/paltex)

install(TARGETS paltex tpl2png EXPORT paltexTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES docs/paltex.1 docs/tpl2png.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES docs/bash-completion/paltex docs/bash-completion/tpl2png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES LICENSE README.md CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Under docs/ as in the source tree, so the links between the documents hold.
install(FILES docs/DESIGN.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

install(EXPORT paltexTargets NAMESPACE paltex:: DESTINATION ${PALTEX_PACKAGE_DIR})
# The package holds programs only: any architecture of consumer may run them.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/paltexConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES cmake/paltexConfig.cmake cmake/PaltexTextures.cmake
              ${PROJECT_BINARY_DIR}/paltexConfigVersion.cmake
        DESTINATION ${PALTEX_PACKAGE_DIR})
