// Fuzz target: the GIF reader. Any input must give a picture or an Error; read with and without
// the indices, the pixels must be the same, every index must name an entry of the palette, and
// the picture must be the palette's entries at those indices.
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <vector>

#include "error.hpp"
#include "image/gif_reader.hpp"

using namespace paltex;

namespace {

std::optional<PictureRead> read(const std::vector<std::uint8_t>& file, bool keep_indices) {
    try {
        return read_gif(file, "fuzz.gif", keep_indices);
    } catch (const Error&) {
    } catch (const std::bad_alloc&) {
    }
    return std::nullopt;
}

bool same_pixels(const Picture& a, const Picture& b) {
    if (a.width() != b.width() || a.height() != b.height()) return false;
    for (std::uint32_t y = 0; y < a.height(); ++y) {
        for (std::uint32_t x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y)) return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> file(data, data + size);
    const std::optional<PictureRead> plain = read(file, false);
    const std::optional<PictureRead> kept = read(file, true);
    if (!plain) return 0;  // a refusal without the indices may still leave the kept read to refuse more
    if (plain->indexed) std::abort();
    if (!kept) return 0;  // an uncovered pixel without a transparent index refuses the indices alone
    if (!same_pixels(plain->picture, kept->picture)) std::abort();
    const IndexedPixels& indexed = *kept->indexed;
    if (indexed.palette.empty() || indexed.palette.size() > MAX_KEPT_ENTRIES) std::abort();
    if (indexed.indices.size() != kept->picture.pixel_count()) std::abort();
    for (const std::uint8_t index : indexed.indices) {
        if (index >= indexed.palette.size()) std::abort();
    }
    const Picture of_indices = picture_of_indices(indexed, kept->picture.width(), kept->picture.height());
    for (std::uint32_t y = 0; y < of_indices.height(); ++y) {
        for (std::uint32_t x = 0; x < of_indices.width(); ++x) {
            const Pixel32 a = of_indices.pixel(x, y), b = kept->picture.pixel(x, y);
            // Transparent pixels may differ in their colour bits; the opaque ones must not.
            if (is_transparent(a) != is_transparent(b) || (!is_transparent(a) && a != b)) std::abort();
        }
    }
    return 0;
}
