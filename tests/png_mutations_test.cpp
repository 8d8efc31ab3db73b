// paltex's own PNG decoder against libpng's reader over damaged PNGs made from every PNG the
// tests and the fuzz corpora ship (support/png_mutations.hpp): the same acceptance, pixels,
// palette and indices (--keep-palette), and the same words for every refusal.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "error.hpp"
#include "image/png_decoder.hpp"
#include "image/png_reader.hpp"
#include "support/png_mutations.hpp"
#ifndef PALTEX_NO_LIBPNG
#include "image/libpng_reader.hpp"
#endif

namespace paltex::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Span = std::span<const std::uint8_t>;

Bytes contents_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

#ifndef PALTEX_NO_LIBPNG

std::string crc_of(const void* data, std::size_t size) {
    return std::to_string(crc32(0, static_cast<const Bytef*>(data), static_cast<uInt>(size)));
}

// A refusal's reason and words.
std::string refusal_words(const Error& error) {
    return std::string(reason_row(static_cast<int>(error.reason()))->name) + ": " + error.what();
}

// What one reading gives: "+" and the picture, or "-" and the reason and message of its refusal.
struct Outcome {
    bool accepted = false;
    std::string picture;  // sides, transparency and pixels; or the message
    std::string indexed;  // palette and indices of --keep-palette's reading
};

Outcome outcome_of(Picture (*read)(Span, std::string_view), Span file) {
    try {
        const Picture picture = read(file, "m.png");
        std::string pixels;
        for (std::uint32_t y = 0; y < picture.height(); ++y) {
            for (std::uint32_t x = 0; x < picture.width(); ++x) {
                const Pixel32 p = picture.pixel(x, y);
                pixels.append(reinterpret_cast<const char*>(&p), 4);
            }
        }
        return {true, std::to_string(picture.width()) + "x" + std::to_string(picture.height()) +
                          (picture.has_transparency() ? " transparent " : " opaque ") + crc_of(pixels.data(), pixels.size())};
    } catch (const Error& error) {
        return {false, refusal_words(error)};
    }
}

Outcome indexed_outcome_of(PictureRead (*read)(Span, std::string_view), Span file) {
    try {
        const PictureRead got = read(file, "m.png");
        if (!got.indexed) return {true, "", "no indices"};
        return {true, "", std::to_string(got.indexed->palette.size()) + " entries " +
                              crc_of(got.indexed->palette.data(), 4 * got.indexed->palette.size()) + " " +
                              crc_of(got.indexed->indices.data(), got.indexed->indices.size())};
    } catch (const Error& error) {
        return {false, "", refusal_words(error)};
    }
}

// The kind of a difference between two readings, or null where they agree.
const char* difference(const Outcome& own, const Outcome& libpng) {
    if (own.accepted != libpng.accepted) return "acceptance";
    if (own.picture != libpng.picture) return own.accepted ? "pixels" : "words";
    if (own.indexed != libpng.indexed) return own.accepted ? "palette" : "words";
    return nullptr;
}

std::vector<std::filesystem::path> shipped_pngs() {
    std::vector<std::filesystem::path> found;
    for (const char* folder : {PALTEX_TEST_DATA, PALTEX_CORPUS "/picture", PALTEX_CORPUS "/forced", PALTEX_CORPUS "/palette"}) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) found.push_back(entry.path());
    }
    return found;
}

TEST(PngMutations, ReadTheSameWithTheOwnDecoderAsWithLibpng) {
    std::map<std::string, int> made;         // by kind of mutation
    std::map<std::string, int> differences;  // by kind of difference
    std::map<std::string, int> accepted;     // by kind of mutation, by libpng
    int sources = 0, compared = 0, shown = 0;
    for (const std::filesystem::path& path : shipped_pngs()) {
        const std::vector<PngMutation> mutations = png_mutations(contents_of(path));
        if (mutations.empty()) continue;
        ++sources;
        for (const PngMutation& m : mutations) {
            ++made[m.kind];
            ++compared;
            const Outcome own = outcome_of(decode_png, m.file), libpng = outcome_of(libpng_read_png, m.file);
            const Outcome own_indexed = indexed_outcome_of(decode_png_keeping_indices, m.file);
            const Outcome libpng_indexed = indexed_outcome_of(libpng_read_png_keeping_indices, m.file);
            if (libpng.accepted) ++accepted[m.kind];
            const char* kind = difference(own, libpng);
            if (!kind) kind = difference(own_indexed, libpng_indexed);
            if (!kind) continue;
            ++differences[kind];
            if (++shown <= 20) {
                ADD_FAILURE() << path.filename().string() << ", " << m.kind << " " << m.what << ": " << kind << "\n  own:    "
                              << own.picture << own.indexed << " / " << own_indexed.indexed << "\n  libpng: " << libpng.picture
                              << libpng.indexed << " / " << libpng_indexed.indexed;
            }
        }
    }
    std::cout << "PNG mutations: " << compared << " files compared, made from " << sources << " PNGs\n";
    for (const auto& [kind, count] : made) {
        std::cout << "  " << kind << ": " << count << " (" << accepted[kind] << " read by libpng)\n";
    }
    std::cout << "differences: " << (differences.empty() ? "none" : "");
    for (const auto& [kind, count] : differences) std::cout << kind << " " << count << "  ";
    std::cout << "\n";
    EXPECT_GT(sources, 30);
    EXPECT_TRUE(differences.empty());
}

#endif

// The mutations themselves: each kind made, and every one a file other than the sound one.
TEST(PngMutations, MakeEveryKindOfDamage) {
    const Bytes png = contents_of(PALTEX_TEST_DATA "/art_p4.png");
    ASSERT_GT(png.size(), 40u);
    const std::vector<PngMutation> mutations = png_mutations(png);
    std::map<std::string, int> made;
    for (const PngMutation& m : mutations) {
        ++made[m.kind];
        EXPECT_NE(m.file, png) << m.kind << " " << m.what;
    }
    EXPECT_EQ(made["cut"], static_cast<int>(png.size()));
    for (const char* kind : {"dropped", "repeated", "moved", "crc", "inserted", "filter", "appended"}) EXPECT_GT(made[kind], 0) << kind;
    EXPECT_TRUE(png_mutations(Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0}).empty());
}

}  // namespace
}  // namespace paltex::test
