// paltex's own GIF decoder held to giflib, the oracle: for every GIF of the tests and the fuzz
// corpus, whole, cut at every length and with bytes changed, and for a table of damaged GIFs
// made here (bad code sizes, codes past the table, data blocks of length 0, frames outside the
// screen, screens of no pixels, stray records), both readers must accept the same files, give
// the same pixels, palette and indices, notes and words. A difference shows both outcomes side
// by side. Where giflib is not installed the comparisons skip, saying why.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "error.hpp"
#include "image/gif_reader.hpp"
#include "support/gif_builder.hpp"
#include "support/giflib_oracle.hpp"

namespace paltex {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Reader = std::function<PictureRead(std::span<const std::uint8_t>, std::string_view, bool)>;

// What a reader makes of `file`: its words, or the picture, palette, indices and notes.
std::string outcome(const Reader& reader, const Bytes& file, bool keep) {
    // Results become text so that two readers can be compared with one string equality and both
    // sides printed on a mismatch. Anything thrown other than Error or bad_alloc is not turned
    // into text and leaves this function, so it ends the test.
    try {
        // Both readers get the same made-up name, so a message that quotes it cannot differ
        // between them.
        const PictureRead read = reader(file, "g.gif", keep);
        std::string out = std::to_string(read.picture.width()) + " x " + std::to_string(read.picture.height()) +
                          (read.picture.has_transparency() ? " transparent" : " opaque") + ", pixels";
        // The longest text written here is a space and eight hex digits, 10 bytes with the
        // terminating null; an index needs at most 5.
        char word[16];
        for (std::uint32_t y = 0; y < read.picture.height(); ++y) {
            for (std::uint32_t x = 0; x < read.picture.width(); ++x) {
                std::snprintf(word, sizeof word, " %08X", static_cast<unsigned>(read.picture.pixel(x, y)));
                out += word;
            }
        }
        // Without this part the text goes straight from pixels to notes, so a reader that returns
        // indices when the other does not already counts as different. The labels before each list
        // keep palette entries and indices from running together, so lists of unequal length
        // differ too.
        if (read.indexed) {
            out += "; palette";
            for (const Pixel32 p : read.indexed->palette) {
                std::snprintf(word, sizeof word, " %08X", static_cast<unsigned>(p));
                out += word;
            }
            out += "; indices";
            for (const std::uint8_t i : read.indexed->indices) {
                std::snprintf(word, sizeof word, " %u", static_cast<unsigned>(i));
                out += word;
            }
        }
        return out + "; notes " + read.notes;
    } catch (const Error& error) {
        // Refusals match only if status, reason name and message are all the same; agreeing that a
        // file is bad is not enough.
        return std::string("refused ") + std::to_string(error.status()) + " " +
               reason_row(static_cast<int>(error.reason()))->name + ": " + error.what();
    } catch (const std::bad_alloc&) {
        // Running out of memory is an outcome like the others: equal if both readers do it, a
        // difference if only one does.
        return "out of memory";
    }
}

// Both readers on `file`, with and without the indices; the count of differences, each shown.
int differences(const Bytes& file, const std::string& what) {
    // The result is 0, 1 or 2, since each setting of keep is judged by itself. ADD_FAILURE does
    // not stop the test, so callers go on to their next file and one run shows every difference.
    int differing = 0;
    for (const bool keep : {false, true}) {
        const std::string giflib = outcome(test::read_gif_with_giflib, file, keep);
        const std::string own = outcome(read_gif, file, keep);
        if (giflib != own) {
            ++differing;
            ADD_FAILURE() << what << (keep ? ", indices kept" : "") << "\n  giflib: " << giflib << "\n  own:    " << own;
        }
    }
    return differing;
}

// A file that cannot be opened yields an empty vector rather than an error; gif_files then drops
// it by its size check.
Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Files are picked by their first three bytes, not by extension, so a GIF with odd version bytes
// is kept. Subdirectories are not searched, the order is whatever the directory gives, and a
// missing directory throws.
std::vector<std::pair<std::string, Bytes>> gif_files() {
    std::vector<std::pair<std::string, Bytes>> files;
    for (const fs::path& dir : {fs::path(PALTEX_TEST_DATA), fs::path(PALTEX_CORPUS) / "gif"}) {
        for (const auto& entry : fs::directory_iterator(dir)) {
            const Bytes bytes = read_file(entry.path());
            if (bytes.size() >= 6 && bytes[0] == 'G' && bytes[1] == 'I' && bytes[2] == 'F') {
                files.emplace_back(entry.path().filename().string(), bytes);
            }
        }
    }
    return files;
}

class GifDifferential : public ::testing::Test {
protected:
    // A skip in SetUp keeps the test body from running, so the bodies need no check of their own
    // for giflib.
    void SetUp() override {
        if (!test::GIFLIB_ORACLE) GTEST_SKIP() << test::NO_GIFLIB_ORACLE;
    }
};

TEST_F(GifDifferential, EveryGifOfTheTestsAndTheCorpusWholeAndCutAtEveryLength) {
    const auto files = gif_files();
    // With few or no files the loops below would pass having compared next to nothing, so a wrong
    // or emptied data directory fails here.
    ASSERT_GE(files.size(), 20u);
    int compared = 0, differing = 0;
    for (const auto& [name, bytes] : files) {
        // Both ends are included: length 0 is the empty file and the last one is the whole file,
        // so a GIF of n bytes gives n + 1 comparisons.
        for (std::size_t length = 0; length <= bytes.size(); ++length) {
            differing += differences(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length)),
                                     name + " cut to " + std::to_string(length) + " bytes");
            ++compared;
        }
    }
    std::printf("%d GIFs and their cuts compared with giflib, %d differences\n", compared, differing);
}

// Every byte of each small GIF changed in turn to values that move the decoder's branches: a
// code size, a table flag, a block length, a code's bits.
TEST_F(GifDifferential, EveryByteOfTheSmallGifsChanged) {
    int compared = 0, differing = 0;
    for (const auto& [name, bytes] : gif_files()) {
        // The work grows with size: a file of 2000 bytes makes up to 1994 x 7 = 13958 changed
        // copies, each decoded four times.
        if (bytes.size() > 2000) continue;
        // The first six bytes are the signature and version; the table of damaged GIFs changes
        // those instead.
        for (std::size_t at = 6; at < bytes.size(); ++at) {
            for (const int value : {0x00, 0x01, 0x09, 0x0C, 0x3B, 0x80, 0xFF}) {
                Bytes changed = bytes;
                // A byte that already has the value would only repeat the unchanged file.
                if (changed[at] == value) continue;
                changed[at] = static_cast<std::uint8_t>(value);
                differing += differences(changed, name + " with byte " + std::to_string(at) + " = " +
                                                      std::to_string(value));
                ++compared;
            }
        }
    }
    std::printf("%d changed GIFs compared with giflib, %d differences\n", compared, differing);
    EXPECT_GT(compared, 1000);
}

// A GIF of one frame whose LZW data is `codes`, each `bits` wide (bits 0: as the decoder
// widens them, from code_size + 1), after a code size byte of `code_size`.
Bytes gif_of_codes(std::uint8_t code_size, const std::vector<unsigned>& codes, std::uint16_t width,
                   std::uint16_t height, int fixed_bits = 0) {
    // The screen stays 4 x 2 whatever the frame's size, and 0xF1 announces the global table of 4
    // colours that follows.
    Bytes out = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 2, 0, 0xF1, 0, 0};  // 4 x 2, a table of 4
    out.insert(out.end(), {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9});
    // Only the low byte of width and height is written, so both must stay below 256.
    out.insert(out.end(), {0x2C, 0, 0, 0, 0, static_cast<std::uint8_t>(width), 0, static_cast<std::uint8_t>(height),
                           0, 0, code_size});
    Bytes data;
    std::uint32_t acc = 0;
    int count = 0, bits = code_size + 1;
    // The two codes after the literals are clear and end, so for a code_size of 2 these are 4 and
    // 5, and the first free code is 6.
    unsigned next = (1u << code_size) + 2;
    for (const unsigned code : codes) {
        const int w = fixed_bits > 0 ? fixed_bits : bits;
        // Codes are packed from the lowest bit up. At most 7 bits are left over before a code and
        // a code has at most 12, so 32 bits suffice. Nothing masks the code: it must fit in w
        // bits, or it would spill into the codes after it.
        acc |= code << count;
        count += w;
        while (count >= 8) {
            data.push_back(static_cast<std::uint8_t>(acc));
            acc >>= 8;
            count -= 8;
        }
        // The clear code itself goes out at the old width; the reset applies from the code after
        // it.
        if (code == (1u << code_size)) {
            bits = code_size + 1;
            next = (1u << code_size) + 2;
        } else if (next < 4096 && ++next > (1u << bits) && bits < 12) {
            ++bits;
        }
    }
    if (count > 0) data.push_back(static_cast<std::uint8_t>(acc));
    // A block's length is one byte, so data is split at 255. No block here has length 0, which
    // would end the data early; the 0 added after the loop does that.
    for (std::size_t at = 0; at < data.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, data.size() - at);
        out.push_back(static_cast<std::uint8_t>(n));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    out.insert(out.end(), {0, 0x3B});
    return out;
}

TEST_F(GifDifferential, ATableOfDamagedGifs) {
    const std::vector<test::GifRgb> rgb = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {1, 2, 3}};
    const Bytes plain = test::encode_gif_of(
        {.width = 3, .height = 2, .global_table = rgb, .frames = {{.width = 3, .height = 2, .indices = {0, 1, 2, 3, 2, 1}}}});
    // The bytes are taken by value, so plain stays intact for the other cases, and calls can be
    // nested to change several bytes.
    auto with = [](Bytes bytes, std::size_t at, std::uint8_t value) {
        bytes.at(at) = value;
        return bytes;
    };
    auto frame = [&](test::GifFrame f, std::uint16_t w = 3, std::uint16_t h = 2) {
        return test::encode_gif_of({.width = w, .height = h, .global_table = rgb, .frames = {f}});
    };
    const std::size_t code_size_at = 13 + 12 + 10;  // header and screen, table of 4, descriptor
    // The offset holds only if the builder puts nothing between table and frame; otherwise the
    // cases below would damage some other byte than their names say. The byte after it is the
    // first block's length.
    ASSERT_EQ(plain[code_size_at], 8);
    struct Case {
        const char* what;
        Bytes file;
    };
    // In the hand-made codes of code size 2, 4 clears, 5 ends and 6 is the first entry to be
    // defined. So 4, 1, 6 uses 6 while it is being defined, 4, 1, 7 skips past it, and 4, 6 has no
    // earlier code to build on. The 5000 literals fill a 64 x 64 frame of 4096 pixels; the count
    // in gif_of_codes reaches 4096 after 4090 of them, so the last pixels are coded with the table
    // full.
    std::vector<Case> cases = {
        {"a plain GIF", plain},
        {"code size 0", with(plain, code_size_at, 0)},
        {"code size 1", with(plain, code_size_at, 1)},
        {"code size 2", with(plain, code_size_at, 2)},
        {"code size 9", with(plain, code_size_at, 9)},
        {"code size 12", with(plain, code_size_at, 12)},
        {"code size 255", with(plain, code_size_at, 255)},
        {"a data block of length 0 first", with(plain, code_size_at + 1, 0)},
        {"a data block longer than the file", with(plain, code_size_at + 1, 254)},
        {"a stray record", with(plain, plain.size() - 1, 0x00)},
        {"no trailer", Bytes(plain.begin(), plain.end() - 1)},
        {"a signature of GIF90z", with(with(with(plain, 3, '9'), 4, '0'), 5, 'z')},
        {"not a GIF", with(plain, 0, 'J')},
        {"literals of a code size of 2", gif_of_codes(2, {4, 0, 1, 2, 3, 1, 0, 2, 3, 5}, 4, 2)},
        {"the code being defined, used", gif_of_codes(2, {4, 1, 6, 6, 2, 3, 5}, 4, 2)},
        {"a code past the table", gif_of_codes(2, {4, 1, 7, 2, 3, 5}, 4, 2)},
        {"a code past the table first", gif_of_codes(2, {4, 6, 1, 2, 3, 5}, 4, 2)},
        {"the end code before the last pixel", gif_of_codes(2, {4, 1, 2, 5}, 4, 2)},
        {"no end code, data after the pixels", gif_of_codes(2, {4, 0, 1, 2, 3, 0, 1, 2, 3, 1, 1, 1}, 4, 2)},
        {"a clear code between every pixel", gif_of_codes(2, {4, 0, 4, 1, 4, 2, 4, 3, 4, 0, 4, 1, 4, 2, 4, 3, 5}, 4, 2)},
        {"codes of 12 bits from the start", gif_of_codes(8, {256, 4095, 4094, 7, 1, 257}, 4, 2, 12)},
        {"a code size of 0", gif_of_codes(0, {1, 0, 0, 0, 0, 0, 0, 0, 0, 2}, 4, 2)},
        {"a table past 4096 codes", gif_of_codes(2, std::vector<unsigned>(5000, 1), 64, 64)},
        {"a frame wider than its screen", frame({.left = 1, .width = 4, .height = 2, .indices = {0, 1, 2, 3, 3, 2, 1, 0}})},
        {"a frame right of its screen", frame({.left = 7, .width = 2, .height = 1, .indices = {0, 1}})},
        {"a frame below its screen", frame({.top = 9, .width = 2, .height = 1, .indices = {0, 1}, .transparent = 2})},
        {"a frame of no pixels", frame({.left = 1, .width = 0, .height = 4})},
        {"a screen of 0 x 0", frame({.left = 1, .top = 1, .width = 2, .height = 1, .indices = {3, 1}}, 0, 0)},
        {"a screen of 0 x 0 and a frame of no pixels", frame({.width = 5, .height = 0}, 0, 0)},
        {"a screen of 0 x 3", frame({.width = 2, .height = 2, .indices = {3, 1, 0, 2}, .interlaced = true}, 0, 3)},
        {"an index beyond the table", frame({.width = 2, .height = 1, .indices = {0, 200}})},
        {"a transparent index beyond the table", frame({.width = 3, .height = 2, .indices = {0, 1, 2, 3, 2, 1}, .transparent = 9})},
        {"a local table of 2", frame({.width = 3, .height = 1, .indices = {0, 1, 0}, .local_table = {{7, 7, 7}, {8, 8, 8}}})},
        {"a screen too large for its file", frame({.width = 1, .height = 1, .indices = {0}}, 65535, 65535)},
    };
    // Graphic control blocks: of another length, two before a frame, one without transparency.
    Bytes controls = plain;
    const std::size_t image_at = 13 + 12;
    // Inserted just before the image descriptor. The controls disagree on purpose: the first names
    // index 2 as transparent, the second, of length 5, names index 1, so the outcome shows which
    // one a reader obeys.
    controls.insert(controls.begin() + static_cast<std::ptrdiff_t>(image_at),
                    {0x21, 0xF9, 4, 1, 0, 0, 2, 0, 0x21, 0xF9, 5, 1, 0, 0, 1, 7, 0, 0x21, 0xFE, 2, 'h', 'i', 0});
    cases.push_back({"two graphic controls and a comment", controls});
    Bytes unset = controls;
    // This goes in front of the other two, so three controls now precede the frame, the first with
    // its transparency flag clear.
    unset.insert(unset.begin() + static_cast<std::ptrdiff_t>(image_at), {0x21, 0xF9, 4, 0, 0, 0, 1, 0});
    cases.push_back({"a graphic control without transparency before another", unset});
    Bytes no_table = plain;
    // The table flag is cleared and the 12 table bytes are removed together; left in place, they
    // would be read as records.
    no_table[10] = 0x70;
    no_table.erase(no_table.begin() + 13, no_table.begin() + 25);
    cases.push_back({"no table at all", no_table});
    Bytes second = test::encode_gif_of({.width = 3, .height = 2, .global_table = rgb,
                                        .frames = {{.width = 3, .height = 2, .indices = {0, 1, 2, 3, 2, 1}},
                                                   {.width = 1, .height = 1, .indices = {3}}}});
    cases.push_back({"a second frame", second});
    // The offset counts on the last frame ending in code size, block length, four data bytes, the
    // closing 0 and the trailer, 8 bytes in all. Four data bytes fit a clear code, one index and
    // an end code of 9 bits each, 27 bits.
    cases.push_back({"a second frame of code size 9", with(second, second.size() - 8, 9)});
    cases.push_back({"a second frame cut short", Bytes(second.begin(), second.end() - 3)});

    int differing = 0;
    for (const Case& c : cases) {
        // The whole file is compared here, so the loop of cuts stops one byte short of it.
        differing += differences(c.file, c.what);
        // Cut at every length, each case a truncated GIF too.
        for (std::size_t length = 0; length < c.file.size(); ++length) {
            differing += differences(Bytes(c.file.begin(), c.file.begin() + static_cast<std::ptrdiff_t>(length)),
                                     std::string(c.what) + ", cut to " + std::to_string(length) + " bytes");
        }
    }
    std::printf("%zu damaged GIFs compared with giflib, and each cut at every length: %d differences\n", cases.size(),
                differing);
}

}  // namespace
}  // namespace paltex
