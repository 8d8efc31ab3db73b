// giflib as the oracle paltex's own GIF decoder is held to: read_gif_with_giflib reads a GIF as
// read_gif does (image/gif_reader.hpp: the first frame on its screen, its palette and indices,
// the note on the frames left out, the same refusals), with giflib decoding it. Only in a build
// that found giflib (GIFLIB_ORACLE); the tests that need it skip elsewhere, saying why.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>

#include "image/indexed_picture.hpp"

namespace paltex::test {

#ifdef PALTEX_GIFLIB_ORACLE
inline constexpr bool GIFLIB_ORACLE = true;
#else
inline constexpr bool GIFLIB_ORACLE = false;
#endif
inline constexpr const char* NO_GIFLIB_ORACLE = "giflib is not installed for this build: no oracle to compare with";

// Throws Error; std::bad_alloc when memory runs out.
#ifdef PALTEX_GIFLIB_ORACLE
PictureRead read_gif_with_giflib(std::span<const std::uint8_t> file, std::string_view name, bool keep_indices);
#else
// No giflib to ask: the tests that would skip before they call it.
[[noreturn]] inline PictureRead read_gif_with_giflib(std::span<const std::uint8_t>, std::string_view, bool) {
    throw std::logic_error(NO_GIFLIB_ORACLE);
}
#endif

}  // namespace paltex::test
