// Names on the command lines, run through the built programs: UTF-8 names taken and printed as
// they are, the system's separators, its null device, an old texture replaced or kept. The same
// on every system; the Windows build runs them under Wine, where the arguments reach the
// programs as UTF-16.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/tga_builder.hpp"

namespace paltex::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

#ifdef _WIN32
constexpr bool WINDOWS = true;
const std::string NULL_DEVICE = "NUL";
#else
constexpr bool WINDOWS = false;
const std::string NULL_DEVICE = "/dev/null";
#endif

// Letters beyond ASCII in two and three bytes of UTF-8, and spaces: "héros 日本 Ñ".
const std::string FOREIGN = "h\xc3\xa9ros \xe6\x97\xa5\xe6\x9c\xac \xc3\x91";

fs::path path_in(const TempDir& dir, const std::string& utf8) {
    return dir.path() / fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// The worked example: rows red red green green / blue blue red red.
Bytes picture() { return make_tga(4, 2, {RED, RED, GREEN, GREEN, BLUE, BLUE, RED, RED}); }

TEST(CommandLineNames, AUtf8NameGoesThroughBothProgramsAndTheirMessages) {
    TempDir dir;
    write_file(path_in(dir, FOREIGN + ".tga"), picture());
    const ProcessResult converted = run_process(PALTEX_BINARY, {FOREIGN + ".tga"}, {.directory = dir.path()});
    EXPECT_EQ(converted.out, "Number of colors : 3\n");
    EXPECT_EQ(converted.status, 0);
    const ProcessResult rendered = run_process(TPL2PNG_BINARY, {FOREIGN + ".TPL"}, {.directory = dir.path()});
    EXPECT_EQ(rendered.status, 0) << rendered.err;
    EXPECT_EQ(dir.names(), (std::vector<std::string>{FOREIGN + ".TPL", FOREIGN + ".png", FOREIGN + ".tga"}));

    const ProcessResult missing = run_process(PALTEX_BINARY, {"\xc3\xb1o.tga"}, {.directory = dir.path()});
    EXPECT_EQ(missing.out, "cannot open \xc3\xb1o.tga for reading\n") << "the name printed in UTF-8";
    EXPECT_EQ(missing.status, 1);
}

// Where a texture lands, by the system's separators; the null device takes it directly.
TEST(CommandLineNames, OutputsLandWhereTheSystemsSeparatorsSay) {
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> in_sub;  // the entries of sub/ afterwards
        std::vector<std::string> beside;  // and of the directory itself
    } cases[] = {
        {{"-o", "sub/p.TPL", "p.tga"}, {"p.TPL"}, {"p.tga", "sub"}},
        {{"-o", "sub\\p.TPL", "p.tga"},
         WINDOWS ? std::vector<std::string>{"p.TPL"} : std::vector<std::string>{},
         WINDOWS ? std::vector<std::string>{"p.tga", "sub"} : std::vector<std::string>{"p.tga", "sub", "sub\\p.TPL"}},
        {{"-d", "sub", "p.tga"}, {"p.TPL"}, {"p.tga", "sub"}},
        {{"-o", NULL_DEVICE, "p.tga"}, {}, {"p.tga", "sub"}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        fs::create_directory(dir / "sub");
        write_file(dir / "p.tga", picture());
        const ProcessResult result = run_process(PALTEX_BINARY, c.args, {.directory = dir.path()});
        const std::string what = c.args[0] + " " + c.args[1];
        EXPECT_EQ(result.out, "Number of colors : 3\n") << what;
        EXPECT_EQ(result.status, 0) << what;
        EXPECT_EQ(names_in(dir / "sub"), c.in_sub) << what;
        EXPECT_EQ(dir.names(), c.beside) << what;
    }
}

// An old texture is replaced whole by a run that succeeds and kept as it was by one that fails,
// and nothing is left beside it either way.
TEST(CommandLineNames, AnOldTextureIsReplacedOrKept) {
    const Bytes old_texture(300, 7);
    const struct {
        Bytes picture;
        std::string out;
        int status;
    } cases[] = {
        {picture(), "Number of colors : 3\n", 0},
        {Bytes(10, 0), "Error : TGA is too short for its header (10 bytes, the header has 18)\n", 1},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir / "p.tga", c.picture);
        write_file(dir / "p.TPL", old_texture);
        const ProcessResult result = run_process(PALTEX_BINARY, {"p.tga"}, {.directory = dir.path()});
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"p.TPL", "p.tga"})) << c.out;
        const Bytes texture = read_file(dir / "p.TPL");
        if (c.status == 0) {
            EXPECT_EQ(texture.size(), 42u) << "the new texture, whole";
        } else {
            EXPECT_EQ(texture, old_texture);
        }
    }
}

}  // namespace
}  // namespace paltex::test
