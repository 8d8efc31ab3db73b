# What `cmake --install` puts where a distribution expects it: the programs, their man pages
# and bash completions, the licence and the documents, the library (paltex.h, libpaltex.a and
# paltex.pc, libpaltex.so and paltex-shared.pc), the Python package, and a CMake package (find_package(paltex)) with
# the programs and the libraries as imported targets and paltex_add_textures().
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(PALTEX_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/paltex)

install(TARGETS paltex tpl2png paltex_library paltex_shared EXPORT paltexTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES src/api/paltex.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# paltex.pc finds its prefix from where it lies, so that the installed tree may move.
file(RELATIVE_PATH PALTEX_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" PALTEX_PC_TO_PREFIX "${PALTEX_PC_TO_PREFIX}")
# paltex.pc links libpaltex.a, by its path, as it always did (a plain -lpaltex would take the
# .so beside it); paltex-shared.pc links libpaltex.so.
configure_file(cmake/paltex.pc.in ${PROJECT_BINARY_DIR}/paltex.pc @ONLY)
configure_file(cmake/paltex-shared.pc.in ${PROJECT_BINARY_DIR}/paltex-shared.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/paltex.pc ${PROJECT_BINARY_DIR}/paltex-shared.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
install(FILES docs/paltex.1 docs/tpl2png.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES docs/bash-completion/paltex docs/bash-completion/tpl2png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES LICENSE README.md CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Under docs/ as in the source tree, so the links between the documents hold.
install(FILES docs/DESIGN.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

# The Python package, which finds libpaltex.so.1 from where it lies (_installed.py), so that the
# installed tree may move.
install(DIRECTORY python/paltex/ DESTINATION ${PALTEX_PYTHON_DIR}/paltex
        FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
file(RELATIVE_PATH PALTEX_PYTHON_TO_LIBRARY /${PALTEX_PYTHON_DIR}/paltex
     /${CMAKE_INSTALL_LIBDIR}/libpaltex.so.${PROJECT_VERSION_MAJOR})
file(WRITE ${PROJECT_BINARY_DIR}/python/_installed.py
     "# Written by cmake --install: libpaltex.so from this package's folder.\nLIBRARY = \"${PALTEX_PYTHON_TO_LIBRARY}\"\n")
install(FILES ${PROJECT_BINARY_DIR}/python/_installed.py DESTINATION ${PALTEX_PYTHON_DIR}/paltex)

install(EXPORT paltexTargets NAMESPACE paltex:: DESTINATION ${PALTEX_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/paltexConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES cmake/paltexConfig.cmake cmake/PaltexTextures.cmake
              ${PROJECT_BINARY_DIR}/paltexConfigVersion.cmake
        DESTINATION ${PALTEX_PACKAGE_DIR})
