// Fuzz target: paltex's own GIF decoder against giflib, the oracle (tests/support/giflib_oracle):
// for any input, with and without the indices, both accept or both refuse with the same words,
// and what they read is the same: sides, pixels, palette, indices and notes.
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"
#include "image/gif_reader.hpp"
#include "support/giflib_oracle.hpp"

using namespace paltex;

namespace {

struct Outcome {
    std::optional<PictureRead> read;
    std::string words;  // the refusal
    bool out_of_memory = false;
};

template <class Read>
Outcome outcome(Read read, const std::vector<std::uint8_t>& file, bool keep) {
    Outcome o;
    try {
        o.read = read(file, "fuzz.gif", keep);
    } catch (const Error& error) {
        o.words = error.what();
    } catch (const std::bad_alloc&) {
        o.out_of_memory = true;
    }
    return o;
}

bool same(const PictureRead& a, const PictureRead& b) {
    if (a.picture.width() != b.picture.width() || a.picture.height() != b.picture.height()) return false;
    if (a.picture.has_transparency() != b.picture.has_transparency() || a.notes != b.notes) return false;
    for (std::uint32_t y = 0; y < a.picture.height(); ++y) {
        for (std::uint32_t x = 0; x < a.picture.width(); ++x) {
            if (a.picture.pixel(x, y) != b.picture.pixel(x, y)) return false;
        }
    }
    if (a.indexed.has_value() != b.indexed.has_value()) return false;
    return !a.indexed || (a.indexed->palette == b.indexed->palette && a.indexed->indices == b.indexed->indices);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> file(data, data + size);
    for (const bool keep : {false, true}) {
        const Outcome giflib = outcome(test::read_gif_with_giflib, file, keep);
        const Outcome own = outcome(read_gif, file, keep);
        if (giflib.out_of_memory || own.out_of_memory) continue;  // a limit of the machine, not of the file
        if (giflib.read.has_value() != own.read.has_value() || giflib.words != own.words) std::abort();
        if (own.read && !same(*giflib.read, *own.read)) std::abort();
    }
    return 0;
}
