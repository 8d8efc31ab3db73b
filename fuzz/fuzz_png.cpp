// Fuzz target: paltex's own PNG decoder (image/png_decoder.hpp), the reader of every build.
// Any input must give a picture or an Error, the same with its rows unfiltered on a thread of
// their own as without, whatever the picture's size; where libpng's reader is linked too (the
// oracle, image/libpng_reader.hpp), both must read it to the same pixels and indices, or both
// refuse it in the same words.
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "error.hpp"
#include "image/png_decoder.hpp"
#ifndef PALTEX_NO_LIBPNG
#include "image/libpng_reader.hpp"
#endif

using namespace paltex;

namespace {

using Span = std::span<const std::uint8_t>;

// The picture's pixels, its transparency flag and its indices, or the message of the refusal.
template <typename Read>
std::string outcome_of(const Read& read, Span file) {
    try {
        const PictureRead got = read(file, "fuzz");
        const Picture& picture = got.picture;
        std::string outcome = std::to_string(picture.width()) + "x" + std::to_string(picture.height()) +
                              (picture.has_transparency() ? "t" : "o");
        for (std::uint32_t y = 0; y < picture.height(); ++y) {
            const auto* row = reinterpret_cast<const char*>(picture.row(y));
            outcome.append(row, 4 * std::size_t{picture.width()});
        }
        if (got.indexed) outcome.append(got.indexed->indices.begin(), got.indexed->indices.end());
        return outcome;
    } catch (const Error& error) {
        return std::string("refused: ") + error.what();
    } catch (const std::bad_alloc&) {
        return "refused";
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Span file(data, size);
    for (const bool keep : {false, true}) {
        const auto own = [keep](Span f, std::string_view name) {
            return keep ? decode_png_keeping_indices(f, name) : PictureRead{.picture = decode_png(f, name)};
        };
        const std::string own_outcome = outcome_of(own, file);
        const auto threaded = [keep](Span f, std::string_view name) {
            const PngDecoding how{.pipelined_from = 0};
            return keep ? decode_png_keeping_indices(f, name, how) : PictureRead{.picture = decode_png(f, name, how)};
        };
        if (own_outcome != outcome_of(threaded, file)) std::abort();
#ifndef PALTEX_NO_LIBPNG
        const auto libpng = [keep](Span f, std::string_view name) {
            return keep ? libpng_read_png_keeping_indices(f, name) : PictureRead{.picture = libpng_read_png(f, name)};
        };
        if (own_outcome != outcome_of(libpng, file)) std::abort();
#endif
    }
    return 0;
}
