// GIF input in a build without giflib (Windows from Debian, which has no giflib for MinGW):
// every GIF is refused with a message that says so.
#include "error.hpp"
#include "image/gif_reader.hpp"

namespace paltex {

PictureRead read_gif(std::span<const std::uint8_t>, std::string_view name, bool) {
    throw Error(format("Error : %.*s: this build of paltex does not read GIF pictures\n",
                       static_cast<int>(name.size()), name.data()));
}

}  // namespace paltex
