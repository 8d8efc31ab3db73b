// Fuzz target: the palette files of art tools and the texture files -fp takes. Any input must
// give a palette or an Error; an art tool's file must give 1 to 256 entries, the palette -fp
// makes of it exactly those entries' colour words, and no transparent entry but entry 0.
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <vector>

#include "convert/forced_palette.hpp"
#include "convert/palette_files.hpp"
#include "error.hpp"

using namespace paltex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> file(data, data + size);
    std::optional<std::vector<Pixel32>> entries;
    try {
        entries = read_art_palette(file, "fuzz.pal");
    } catch (const Error&) {
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    std::optional<Palette> palette;
    try {
        palette = load_forced_palette(file, "fuzz.pal");
    } catch (const Error&) {
        // A texture file refused, or an art tool's palette with a transparent entry behind 0.
        if (entries && !misplaced_transparent_entry(*entries)) std::abort();
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (palette->count < 1 || palette->count > MAX_COLORS) std::abort();
    if (!entries) return 0;
    if (entries->empty() || entries->size() > MAX_COLORS) std::abort();
    if (misplaced_transparent_entry(*entries)) std::abort();  // taken, though refused above
    if (*palette != palette_of_entries(*entries, false)) std::abort();
    return 0;
}
