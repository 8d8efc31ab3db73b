# The source files of the core's layers, relative to the top of the tree: the native build's
# libraries and the web page's WebAssembly build (web/core) compile the same lists. The PNG
# and GIF readers and the PNG writer are apart: each build names them beside zlib, which it
# finds or compiles itself.
set(PALTEX_ERROR_SOURCES src/error.cpp)
set(PALTEX_MEMORY_SOURCES src/memory/large_buffer.cpp)
# The threads a pass split into parts runs on: the histogram and the mapping of the colour layer,
# the decoding of a TGA and the passes of the conversion all use them.
set(PALTEX_THREADS_SOURCES src/threads/parts.cpp src/threads/threads.cpp)
# The colour reduction a stage a file: histogram, colour choice, nearest search, mapping.
set(PALTEX_COLOR_SOURCES
  src/color/color.cpp
  src/color/palette_lookup.cpp
  src/color/histogram.cpp
  src/color/choose_colors.cpp
  src/color/choice_points.cpp
  src/color/wu_split.cpp
  src/color/refinement.cpp
  src/color/nearest_assignment.cpp
  src/color/entry_distances.cpp
  src/color/polish.cpp
  src/color/restarts.cpp
  src/color/perceptual.cpp
  src/color/nearest_grid.cpp
  src/color/block_search.cpp
  src/color/matcher.cpp
  src/color/nearest_cache.cpp
  src/color/map_pixels.cpp
)
set(PALTEX_IMAGE_SOURCES
  src/image/picture.cpp
  src/image/indexed_picture.cpp
  src/image/tga.cpp
  src/image/read_picture.cpp
  src/image/memory_picture.cpp
  src/image/gif_decoder.cpp
)
set(PALTEX_TEXTURE_SOURCES src/texture/texture_file.cpp src/texture/texture_difference.cpp)
set(PALTEX_CONVERT_SOURCES
  src/convert/build_palette.cpp
  src/convert/convert_file.cpp
  src/convert/forced_palette.cpp
  src/convert/kept_palette.cpp
  src/convert/own_colors.cpp
  src/convert/palette_files.cpp
  src/convert/palette_kinds.cpp
  src/convert/write_texture.cpp
  src/convert/pipeline.cpp
  src/convert/reduce.cpp
  src/convert/shared_files.cpp
  src/convert/texture_files.cpp
)
set(PALTEX_RENDER_SOURCES src/convert/render.cpp src/convert/palette_writers.cpp)
set(PALTEX_API_SOURCES src/api/paltex.cpp)
