# What the npm package's build takes from npm (package.json beside this file): esbuild, for the
# package's test. Included by web/CMakeLists.txt; gives the target npm_tools and the folder
# ${npm_tools}. zlib's sources come from Debian's source package (cmake/debian_zlib.cmake).
set(npm_tools ${PROJECT_BINARY_DIR}/npm/tools)
add_custom_command(OUTPUT ${npm_tools}/node_modules/.package-lock.json
  COMMAND ${CMAKE_COMMAND} -E make_directory ${npm_tools}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_CURRENT_LIST_DIR}/package.json
          ${CMAKE_CURRENT_LIST_DIR}/package-lock.json ${npm_tools}
  COMMAND ${NPM} ci --no-audit --no-fund --ignore-scripts --loglevel=error
  WORKING_DIRECTORY ${npm_tools}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/package.json ${CMAKE_CURRENT_LIST_DIR}/package-lock.json
  COMMENT "npm ci: esbuild for the npm package's test"
  VERBATIM)
add_custom_target(npm_tools DEPENDS ${npm_tools}/node_modules/.package-lock.json)
