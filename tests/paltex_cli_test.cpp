// End-to-end runs of the built paltex program in a temporary directory.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/build_promises.hpp"
#include "support/links.hpp"
#include "support/process.hpp"
#include "support/tga_builder.hpp"

namespace paltex::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The classic lines, and where the options are told.
const std::string USAGE = " Usage : exe Texture.tga [-fp palette.tpl]\n  fp : force palette\n"
                          "  paltex --help : every option, with examples\n";

// The worked example: stored rows red red green green / blue blue red red.
Bytes worked_example_tga() { return make_tga(4, 2, {RED, RED, GREEN, GREEN, BLUE, BLUE, RED, RED}); }

// Code 4 means two-bit indices, and width 4 and height 2 are stored low byte first. The first
// pixel sits in the lowest bits: 0x0A reads 2 2 0 0, which is blue blue red red, and 0x50 reads 0
// 0 1 1, which is red red green green. The second stored row therefore becomes the top row of the
// texture. The palette words are red 0x001F, green 0x03E0 and blue 0x7C00.
Bytes worked_example_texture() {
    Bytes expected = {0x04, 0x00, 0x00, 0x00, 0x04, 0x00, 0x02, 0x00, 0x0A, 0x50,
                      0x1F, 0x00, 0xE0, 0x03, 0x00, 0x7C};
    // The palette block has a fixed 32 bytes, room for 16 two-byte entries, though only three are
    // used: 8 header bytes + 2 index bytes + 32 = 42. The resize fills the 13 spare entries with
    // zeros.
    expected.resize(42, 0x00);
    return expected;
}

// GoogleTest builds a new fixture object for each test, so a test starts with its own directory
// and with the standard error check switched on. The checks inside paltex() apply to every run
// made through it, on top of what the test itself expects.
class PaltexRun : public ::testing::Test {
protected:
    ProcessResult paltex(const std::vector<std::string>& args, ProcessOptions options = {}) {
        // Runs start in the temporary directory unless the caller names another, which is why
        // tests can pass bare names such as "pic.tga" and still find the result under dir. Options
        // that set only a umask or a limit get the directory filled in here.
        if (options.directory.empty()) options.directory = dir.path();
        ProcessResult result = run_process(PALTEX_BINARY, args, options);
        EXPECT_EQ(result.signal, 0) << "paltex was killed by a signal";
        // Silence on standard error is the default rule. A test that expects notes must set the
        // flag before the run concerned, and then has to compare result.err itself, or stray
        // output goes unnoticed.
        if (!notes_expected) {
            EXPECT_EQ(result.err, "") << "paltex notes nothing on standard error";
        }
        return result;
    }

    TempDir dir;
    bool notes_expected = false;  // a test that checks standard error itself
};

TEST_F(PaltexRun, ShowsTheClassicUsageWhenRunBare) {
    const ProcessResult result = paltex({});
    EXPECT_EQ(result.out, USAGE);
    EXPECT_EQ(result.status, 0);
    // A bare run is a successful request for help, with status 0, and must leave no file behind.
    EXPECT_EQ(dir.names(), std::vector<std::string>{});
}

TEST_F(PaltexRun, PrintsItsVersion) {
    const ProcessResult result = paltex({"--version"});
    // The name and the version come first, on a line of their own; the texture-bytes
    // revision follows (build_farm_test.cpp).
    EXPECT_EQ(result.out.substr(0, result.out.find('\n') + 1), "paltex " PALTEX_VERSION "\n");
    EXPECT_EQ(result.status, 0);
}

TEST_F(PaltexRun, ConvertsTheWorkedExampleByteForByte) {
    write_file(dir / "example.tga", worked_example_tga());
    const ProcessResult result = paltex({"example.tga"});
    EXPECT_EQ(result.out, "Number of colors : 3\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(dir / "example.TPL"), worked_example_texture());
    // The listing is compared in order, and upper case sorts before lower case, so .TPL comes
    // ahead of .tga. Comparing the full listing also catches any extra file the run leaves behind.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"example.TPL", "example.tga"}));
}

TEST_F(PaltexRun, ReadsTheSwitchAsTheCommandLineSays) {
    write_file(dir / "pic.tga", worked_example_tga());
    write_file(dir / "pal.tpl", worked_example_texture());
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // A forced palette counts 4 colours where a built one counts 3: pal.tpl uses two-bit indices,
    // so four entries are read from it, the three colours and a zero one. That difference in the
    // count shows which palette a run took. The switch is accepted in mixed case, in its long
    // form, and before or after the picture.
    const Case cases[] = {
        {{"pic.tga", "-FP", "pal.tpl"}, "Force Palette mode activated\nNumber of colors : 4\n"},
        {{"pic.tga", "-Fp", "pal.tpl"}, "Force Palette mode activated\nNumber of colors : 4\n"},
        {{"pic.tga", "-fp", ""}, "Number of colors : 3\n"},  // empty name: built palette
        {{"pic.tga"}, "Number of colors : 3\n"},
        {{"-fp", "pal.tpl", "pic.tga"}, "Force Palette mode activated\nNumber of colors : 4\n"},
        {{"pic.tga", "--force-palette", "pal.tpl"}, "Force Palette mode activated\nNumber of colors : 4\n"},
        {{"--force-palette=pal.tpl", "pic.tga"}, "Force Palette mode activated\nNumber of colors : 4\n"},
    };
    for (const Case& c : cases) {
        const ProcessResult result = paltex(c.args);
        EXPECT_EQ(result.out, c.out) << testing::PrintToString(c.args);
        EXPECT_EQ(result.status, 0) << testing::PrintToString(c.args);
        // Three and four entries both fit two-bit indices, so either kind of run gives 8 + 2 + 32
        // = 42 bytes.
        EXPECT_EQ(read_file(dir / "pic.TPL").size(), 42u);
    }
}

TEST_F(PaltexRun, NamesTheTextureAfterTheInput) {
    fs::create_directories(dir / "maps.old");
    // The last case below has a backslash in its name. On a POSIX system it is an ordinary
    // character of the file name, so no directory is needed there; elsewhere "back" must exist
    // before the picture can be written.
    if (!POSIX_SYSTEM) fs::create_directories(dir / "maps.old/back");  // where a backslash separates
    fs::create_directories(dir / "sub");
    struct Case {
        std::string input;
        std::string output;
    };
    // Only what follows the last dot is replaced: "a.b.tga" keeps "a.b", and "name." has an empty
    // extension that still counts as one. An earlier ".tpl" inside the name is left alone.
    const Case cases[] = {
        {"texture.tga", "texture.TPL"},
        {"a.b.tga", "a.b.TPL"},
        {"name.", "name.TPL"},
        {"lower.tpl.tga", "lower.tpl.TPL"},
        {"sub/pic.tga", "sub/pic.TPL"},
        {"maps.old/pic.tga", "maps.old/pic.TPL"},
        {"maps.old/back\\slash.x.tga", "maps.old/back\\slash.x.TPL"},
    };
    for (const Case& c : cases) {
        write_file(dir / c.input, worked_example_tga());
        const ProcessResult result = paltex({c.input});
        EXPECT_EQ(result.status, 0) << c.input << ": " << result.out;
        EXPECT_TRUE(fs::exists(dir / c.output)) << c.input;
    }
}

TEST_F(PaltexRun, RefusesAFailedRunWithItsMessageAndCreatesNothing) {
    fs::create_directories(dir / "maps.old");
    write_file(dir / "noext", worked_example_tga());
    write_file(dir / "maps.old/noext", worked_example_tga());
    // On a POSIX system this is a single file whose name contains a backslash. The expected
    // refusal shows that the backslash ends the search for an extension there too, so the dot in
    // "maps.old" does not count.
    write_file(dir / "maps.old\\noext", worked_example_tga());
    write_file(dir / "huffman.tga", make_tga(1, 1, {RED}, {.image_type = 32}));
    Bytes cut = worked_example_tga();
    // The full file is 18 header bytes plus 8 pixels of 4 bytes, 50 in all, which is the length
    // the error message must quote against the 30 left here.
    cut.resize(30);
    write_file(dir / "cut.tga", cut);
    std::vector<Pixel32> many;
    // Red runs through 0 to 31 and green steps up after each 32 pixels, so the 300 colours all
    // differ. The expected output reports 257, because counting stops at the first colour over the
    // limit.
    for (int i = 0; i < 300; ++i) many.push_back(opaque(i % 32, i / 32, 0));
    write_file(dir / "many.tga", make_tga(300, 1, many));

    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // The cases with two faults fix the order of the checks: a bad or missing picture is reported
    // ahead of the missing palette file. The line about the forced palette comes out before either
    // file is complained about.
    const Case cases[] = {
        {{"missing.tga"}, "cannot open missing.tga for reading\n"},
        {{"maps.old"}, "cannot open maps.old for reading\n"},  // a directory
        {{"noext"}, "cannot find extension in input name\n"},
        {{"maps.old/noext"}, "cannot find extension in input name\n"},
        {{"maps.old\\noext"}, "cannot find extension in input name\n"},
        {{"many.tga"},
         "Warning More than 256 colors ... stop\nNumber of colors : 257\n"
         "Texture can not be paletized. Please reduce color number and retry\n"},
        {{"huffman.tga", "-fp", "missing.tpl"},
         "Force Palette mode activated\nError : TGA is not RGB mode (TGA mode = 32)\n"},
        {{"cut.tga", "-fp", "missing.tpl"},
         "Force Palette mode activated\nError : TGA is truncated (expected 50 bytes, found 30)\n"},
        {{"missing.tga", "-fp", "missing.tpl"},
         "Force Palette mode activated\ncannot open missing.tga for reading\n"},
    };
    // The listing is taken once the inputs are in place, so the comparison after each run shows a
    // texture or temporary file left by that run.
    const std::vector<std::string> before = dir.names();
    notes_expected = true;
    for (const Case& c : cases) {
        const ProcessResult result = paltex(c.args);
        EXPECT_EQ(result.out, c.out) << testing::PrintToString(c.args);
        // Only the picture of too many colours gets a hint, on standard error.
        EXPECT_EQ(result.err, c.args[0] == "many.tga"
                                  ? "paltex: many.tga has more than 256 colours: --colors 256 reduces them\n"
                                  : "")
            << testing::PrintToString(c.args);
        EXPECT_EQ(result.status, 1) << testing::PrintToString(c.args);
        EXPECT_EQ(dir.names(), before) << testing::PrintToString(c.args);
    }
}

TEST_F(PaltexRun, KeepsAnExistingTextureWhenTheRunFails) {
    const Bytes old_texture = {1, 2, 3, 4, 5};
    write_file(dir / "pic.TPL", old_texture);
    // The pixels are those of a valid picture; changing the image type to 10 is enough to make the
    // run fail.
    write_file(dir / "pic.tga", make_tga(1, 1, {RED}, {.image_type = 10}));
    EXPECT_EQ(paltex({"pic.tga"}).status, 1);
    EXPECT_EQ(read_file(dir / "pic.TPL"), old_texture);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"pic.TPL", "pic.tga"}));

    // The picture is now good and only the palette is missing, so this run fails at a later point
    // than the first. The old texture has to survive both.
    write_file(dir / "pic.tga", worked_example_tga());
    EXPECT_EQ(paltex({"pic.tga", "-fp", "missing.tpl"}).status, 1);
    EXPECT_EQ(read_file(dir / "pic.TPL"), old_texture);

    // A plain run then does replace the texture, which shows that the earlier failures, and not
    // something in the directory, kept the old bytes in place.
    EXPECT_EQ(paltex({"pic.tga"}).status, 0);
    EXPECT_EQ(read_file(dir / "pic.TPL"), worked_example_texture());
}

TEST_F(PaltexRun, NeverWritesOverItsInput) {
    // A TGA named like its texture, and TGAs whose texture names are links to them.
    write_file(dir / "picture.TPL", worked_example_tga());
    write_file(dir / "linked.tga", worked_example_tga());
    // Both names now lead to one file. Comparing the two names as text would miss this, so the
    // program has to recognise the file itself.
    fs::create_hard_link(dir / "linked.tga", dir / "linked.TPL");
    write_file(dir / "symbolic.tga", worked_example_tga());
    link_name("symbolic.tga", dir / "symbolic.TPL");
    const struct {
        std::string input;
        std::string out;
    } cases[] = {
        {"picture.TPL", "Error : the texture picture.TPL would replace the input file itself\n"},
        {"linked.tga", "Error : the texture linked.TPL would replace the input file itself\n"},
        {"symbolic.tga", "Error : the texture symbolic.TPL would replace the input file itself\n"},
    };
    for (const auto& c : cases) {
        const ProcessResult result = paltex({c.input});
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.status, 1);
        // The bytes are read back as well, since a refusal printed after the file had been opened
        // for truncation would come too late.
        EXPECT_EQ(read_file(dir / c.input), worked_example_tga());
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"linked.TPL", "linked.tga", "picture.TPL",
                                                      "symbolic.TPL", "symbolic.tga"}));
}

TEST_F(PaltexRun, GivesTheNewTextureThePermissionsOfAPlainCreate) {
#ifdef _WIN32
    GTEST_SKIP() << NO_MODE_BITS;
#else
    write_file(dir / "pic.tga", worked_example_tga());
    // The expected modes are 0644, 0640 and 0666. The texture of one round is still there in the
    // next, so the last two rounds also show that a replaced file takes its mode from the current
    // umask and not from the file it replaces.
    for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{0}}) {
        ASSERT_EQ(paltex({"pic.tga"}, {.umask = mask}).status, 0);
        // The word "struct" is needed here, because the function stat hides the type of the same
        // name.
        struct stat info {};
        ASSERT_EQ(stat((dir / "pic.TPL").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask) << "umask " << std::oct << mask;
    }
#endif
}

TEST_F(PaltexRun, ReportsAnOutputThatCannotBeCreatedBeforeLookingAtTheTga) {
    // The input is not even a TGA: the output is checked first.
    write_file(dir / "pic.tga", {0x00});
    fs::create_directories(dir / "pic.TPL");  // a directory where the texture would go
    ProcessResult result = paltex({"pic.tga"});
    EXPECT_EQ(result.out, "cannot open pic.TPL for writing\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"pic.TPL", "pic.tga"}));
}

TEST_F(PaltexRun, ReportsAnUnwritableDirectory) {
#ifdef _WIN32
    GTEST_SKIP() << NO_MODE_BITS;
#else
    if (geteuid() == 0) GTEST_SKIP() << "root may write into any directory";
    fs::create_directories(dir / "locked");
    write_file(dir / "locked/pic.tga", worked_example_tga());
    // Read and search permission remain, so the picture can still be opened. Without write
    // permission no new entry can be made in the directory, whether for the texture or for a
    // temporary file.
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    const ProcessResult result = paltex({"locked/pic.tga"});
    EXPECT_EQ(result.out, "cannot open locked/pic.TPL for writing\n");
    EXPECT_EQ(result.status, 1);
#endif
}

TEST_F(PaltexRun, ReportsAFailedWriteAndKeepsTheOldTexture) {
#ifdef _WIN32
    GTEST_SKIP() << NO_FILE_SIZE_LIMIT;
#else
    // A 64 x 64 picture of 20 colours makes a texture of 4616 bytes, over the limit.
    std::vector<Pixel32> pixels(64 * 64);
    // Twenty colours need one byte per index, so the length is 8 + 4096 + 512 = 4616.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = opaque(static_cast<int>(i % 20), 1, 2);
    write_file(dir / "big.tga", make_tga(64, 64, pixels));
    const Bytes old_texture = {9, 9, 9};
    write_file(dir / "big.TPL", old_texture);
    // The failed write has to come back as an error that the program reports itself: the fixture
    // also fails any run that ends by a signal. The colour count is printed first because the
    // palette is built before anything is written.
    const ProcessResult result = paltex({"big.tga"}, {.file_size_limit = 1000});
    EXPECT_EQ(result.out, "Number of colors : 20\ncannot write big.TPL\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(dir / "big.TPL"), old_texture);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"big.TPL", "big.tga"})) << "no temporary left";
#endif
}

TEST_F(PaltexRun, TakesTheLongestNamesThatAPlainCreateTakes) {
    // The texture's name is as long as the picture's, up to the longest a directory entry
    // holds; each length runs a few times, so that no temporary name may happen to fit.
    for (std::size_t length = 240; length <= 255; ++length) {
        const std::string stem(length - 4, 'x');
        write_file(dir / (stem + ".tga"), worked_example_tga());
        // The first run creates the texture and the next two replace it, so both paths are tried
        // at each length.
        for (int repeat = 0; repeat < 3; ++repeat) {
            const ProcessResult result = paltex({stem + ".tga"});
            EXPECT_EQ(result.out, "Number of colors : 3\n") << length;
            EXPECT_EQ(result.status, 0) << length;
        }
        EXPECT_EQ(read_file(dir / (stem + ".TPL")), worked_example_texture()) << length;
        EXPECT_EQ(dir.names(), (std::vector<std::string>{stem + ".TPL", stem + ".tga"})) << length;
        // Both files go before the next length, because the listing above expects exactly two
        // names.
        fs::remove(dir / (stem + ".tga"));
        fs::remove(dir / (stem + ".TPL"));
    }
}

TEST_F(PaltexRun, RefusesPipesAndDevicesAsInputsWithoutWaiting) {
#ifdef _WIN32
    GTEST_SKIP() << NO_FIFOS_OR_DEVICES;
#else
    write_file(dir / "pic.tga", worked_example_tga());
    // Opening a pipe for reading normally blocks until a writer appears, and none does here.
    // /dev/zero has the opposite trouble: it can be read without end. Both must be recognised
    // before any attempt to read them through.
    ASSERT_EQ(mkfifo((dir / "fifo.tga").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "fifo.tpl").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero.tga");
    fs::create_symlink("/dev/zero", dir / "zero.tpl");
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"fifo.tga"}, "Error : fifo.tga is not a regular file (a pipe, a device or a socket)\n"},
        {{"zero.tga"}, "Error : zero.tga is not a regular file (a pipe, a device or a socket)\n"},
        {{"pic.tga", "-fp", "fifo.tpl"},
         "Force Palette mode activated\nError : fifo.tpl is not a regular file (a pipe, a device or a socket)\n"},
        {{"pic.tga", "-fp", "zero.tpl"},
         "Force Palette mode activated\nError : zero.tpl is not a regular file (a pipe, a device or a socket)\n"},
    };
    const std::vector<std::string> before = dir.names();
    for (const auto& c : cases) {
        // The time limit is there so that a program that waits fails the test instead of hanging
        // it.
        const ProcessResult result = paltex(c.args, {.timeout_seconds = 20});
        EXPECT_EQ(result.out, c.out) << testing::PrintToString(c.args);
        EXPECT_EQ(result.status, 1) << testing::PrintToString(c.args);
        EXPECT_EQ(dir.names(), before) << "no temporary left behind";
    }
#endif
}

TEST_F(PaltexRun, ReplacesALinkedTextureNameAndLeavesWhatItLinksTo) {
    // A symbolic link in the texture's place becomes the texture; its target stays. A hard
    // link's other name keeps the old contents. A device in its place is written directly
    // (on POSIX systems: Windows has no link to a device, NO_FIFOS_OR_DEVICES).
    const Bytes old_texture = {1, 2, 3};
    write_file(dir / "other.TPL", old_texture);
    write_file(dir / "soft.tga", worked_example_tga());
    link_name("other.TPL", dir / "soft.TPL");
    write_file(dir / "hard.tga", worked_example_tga());
    write_file(dir / "hard.TPL", old_texture);
    // kept.TPL is a second name for the file hard.TPL. Writing into that file in place would
    // change both names; putting a new file under the name hard.TPL leaves kept.TPL with the old
    // bytes.
    fs::create_hard_link(dir / "hard.TPL", dir / "kept.TPL");
    write_file(dir / "device.tga", worked_example_tga());
    std::vector<std::string> inputs = {"soft.tga", "hard.tga"};
    if (POSIX_SYSTEM) {
        fs::create_symlink("/dev/null", dir / "device.TPL");
        inputs.push_back("device.tga");
    }
    for (const std::string& input : inputs) {
        const ProcessResult result = paltex({input});
        EXPECT_EQ(result.out, "Number of colors : 3\n") << input;
        EXPECT_EQ(result.status, 0) << input;
    }
    EXPECT_FALSE(fs::is_symlink(dir / "soft.TPL"));
    EXPECT_EQ(read_file(dir / "soft.TPL"), worked_example_texture());
    EXPECT_EQ(read_file(dir / "other.TPL"), old_texture);
    EXPECT_EQ(read_file(dir / "hard.TPL"), worked_example_texture());
    EXPECT_EQ(read_file(dir / "kept.TPL"), old_texture);
    std::vector<std::string> names = {"device.tga", "hard.TPL", "hard.tga", "kept.TPL", "other.TPL", "soft.TPL", "soft.tga"};
    if (POSIX_SYSTEM) {
        // Putting a new file in place of the link would turn the name into a regular file, so a
        // link that is still there shows the device was written through.
        EXPECT_TRUE(fs::is_symlink(dir / "device.TPL"));
        // device.tga is written on every system and is already in the list. Only the link depends
        // on the platform, and it sorts to the front.
        names.insert(names.begin(), "device.TPL");
    }
    EXPECT_EQ(dir.names(), names);
}

TEST_F(PaltexRun, ForcesThePaletteOfAnotherTexture) {
    write_file(dir / "a.tga", worked_example_tga());
    ASSERT_EQ(paltex({"a.tga"}).status, 0);
    // Blue-ish, white and transparent: mapped to the palette red, green, blue (+ 0 entry).
    write_file(dir / "b.tga", make_tga(2, 2, {opaque(2, 3, 28), CLEAR, WHITE, RED}));
    notes_expected = true;
    const ProcessResult result = paltex({"b.tga", "-fp", "a.TPL"});
    EXPECT_EQ(result.out, "Force Palette mode activated\nNumber of colors : 4\n");
    EXPECT_EQ(result.status, 0);
    const Bytes texture = read_file(dir / "b.TPL");
    ASSERT_EQ(texture.size(), 41u);
    EXPECT_EQ(texture[1], 0) << "the palette has no transparent entry: the clear pixel went to an opaque one";
    EXPECT_EQ(result.err,
              "paltex: b.tga: 2 colours are not in the palette a.TPL and went to the nearest entry\n"
              "paltex: b.tga: 1 transparent pixel went to an opaque entry: a.TPL has no transparent entry\n"
              "paltex: b.tga: --zero-transparent makes entry 0 of a.TPL the transparent entry\n");
    // Top row first: white, red / blue-ish, clear. Entries red 0, green 1, blue 2, 0x0000 3.
    // White is 62 from each of red, green and blue: index 0. Clear goes to black, entry 3.
    EXPECT_EQ(texture[8], 0 | 0 << 2 | 2 << 4 | 3 << 6);
    const Bytes palette_texture = worked_example_texture();
    const Bytes palette_block(palette_texture.begin() + 10, palette_texture.end());
    EXPECT_EQ(Bytes(texture.begin() + 9, texture.end()), palette_block);
}

TEST_F(PaltexRun, RefusesAMissingOrBrokenPaletteFile) {
    write_file(dir / "pic.tga", worked_example_tga());
    write_file(dir / "empty.tpl", {});
    // The length is that of a valid texture, so the unknown code in the first byte is what gets it
    // refused.
    write_file(dir / "code.tpl", Bytes(42, 0x07));
    Bytes cut = worked_example_texture();
    // The reader asks for 18 bytes and not 42: header 8, indices 2, and the four entries that
    // two-bit indices can reach, 8 bytes more. The zero filling after them may be absent.
    cut.resize(12);
    write_file(dir / "cut.tpl", cut);
    const struct {
        std::string palette;
        std::string message;
    } cases[] = {
        {"missing.tpl", "Error : Can not find palette file missing.tpl\n"},
        {"empty.tpl", "Error : empty.tpl is too short for a texture file (0 bytes, the header has 8)\n"},
        {"code.tpl", "Error : code.tpl has an unknown texture format code 7 (expected 4, 16 or 255)\n"},
        {"cut.tpl", "Error : cut.tpl is truncated (expected 18 bytes, found 12)\n"},
    };
    for (const auto& c : cases) {
        const ProcessResult result = paltex({"pic.tga", "-fp", c.palette});
        EXPECT_EQ(result.out, "Force Palette mode activated\n" + c.message) << c.palette;
        EXPECT_EQ(result.status, 1) << c.palette;
        EXPECT_FALSE(fs::exists(dir / "pic.TPL")) << c.palette;
    }
}

TEST_F(PaltexRun, MayTakeThePaletteFromTheTextureItReplaces) {
    write_file(dir / "a.tga", worked_example_tga());
    ASSERT_EQ(paltex({"a.tga"}).status, 0);
    // The copy keeps the original palette, because the next run with a.tga replaces a.TPL.
    fs::copy_file(dir / "a.TPL", dir / "copy.tpl");
    write_file(dir / "a.tga", make_tga(2, 1, {BLUE, opaque(20, 0, 0)}));
    notes_expected = true;  // red 20 is not in the palette
    ASSERT_EQ(paltex({"a.tga", "-fp", "copy.tpl"}).status, 0);
    const Bytes with_copy = read_file(dir / "a.TPL");

    // The first palette goes back into a.TPL, so this run reads its palette from the very name it
    // writes to. The result must equal the one made from the separate copy, which requires the
    // palette to be read before the texture is replaced.
    write_file(dir / "a.TPL", read_file(dir / "copy.tpl"));
    const ProcessResult result = paltex({"a.tga", "-fp", "a.TPL"});
    EXPECT_EQ(result.out, "Force Palette mode activated\nNumber of colors : 4\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(dir / "a.TPL"), with_copy);
    // Red 20 is 11 away from full red and 20 away from the zero entry, so it takes index 0.
    EXPECT_EQ(with_copy[8], 2 | 0 << 2) << "blue, then red nearest to red 20";
}

}  // namespace
}  // namespace paltex::test
