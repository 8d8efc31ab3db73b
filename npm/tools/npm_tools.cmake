# What the WebAssembly builds take from npm (package.json beside this file): zlib's sources,
# which zlib-sync ships (its own native addon is never built), for the page's core (web/core)
# and the npm package's commands and core (npm/wasm), and esbuild for the npm package's test.
# Included by web/CMakeLists.txt, before the core is built; gives the target npm_tools, the
# folder ${npm_tools} and PALTEX_NPM_ZLIB_SOURCE_DIR.
set(npm_tools ${PROJECT_BINARY_DIR}/npm/tools)
add_custom_command(OUTPUT ${npm_tools}/node_modules/.package-lock.json
  COMMAND ${CMAKE_COMMAND} -E make_directory ${npm_tools}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_CURRENT_LIST_DIR}/package.json
          ${CMAKE_CURRENT_LIST_DIR}/package-lock.json ${npm_tools}
  COMMAND ${NPM} ci --no-audit --no-fund --ignore-scripts --loglevel=error
  WORKING_DIRECTORY ${npm_tools}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/package.json ${CMAKE_CURRENT_LIST_DIR}/package-lock.json
  COMMENT "npm ci: zlib's sources for the WebAssembly builds, and esbuild for the test"
  VERBATIM)
add_custom_target(npm_tools DEPENDS ${npm_tools}/node_modules/.package-lock.json)
set(PALTEX_NPM_ZLIB_SOURCE_DIR ${npm_tools}/node_modules/zlib-sync/deps/zlib)
