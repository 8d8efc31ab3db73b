// What paltex gives a build engine: the version with the texture-bytes revision, --check,
// --json, --depfile and --manifest, and the records' own pieces.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/build_records.hpp"
#include "convert/texture_revision.hpp"
#include "digest/sha256.hpp"
#include "support/build_promises.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tga_builder.hpp"

namespace paltex::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The worked example, stored rows red red green green / blue blue red red.
Bytes example_tga() { return make_tga(4, 2, {RED, RED, GREEN, GREEN, BLUE, BLUE, RED, RED}); }
// One pixel of it other: the top row's last.
Bytes one_pixel_other_tga() { return make_tga(4, 2, {RED, RED, GREEN, GREEN, BLUE, BLUE, RED, GREEN}); }
// Its red white: the same indices, entry 0 another colour.
Bytes one_entry_other_tga() { return make_tga(4, 2, {WHITE, WHITE, GREEN, GREEN, BLUE, BLUE, WHITE, WHITE}); }
// Its bottom row alone.
Bytes narrower_tga() { return make_tga(4, 1, {RED, RED, GREEN, GREEN}); }

// The worked example's texture.
Bytes example_texture_bytes() {
    // Eight header bytes, then two index bytes, then the palette as little-endian words: 001F red,
    // 03E0 green, 7C00 blue. Indices take two bits with the leftmost pixel lowest, and the row
    // stored last comes first: blue blue red red is 2 2 0 0, giving 0x0A; red red green green is 0
    // 0 1 1, giving 0x50.
    Bytes expected = {0x04, 0x00, 0x00, 0x00, 0x04, 0x00, 0x02, 0x00, 0x0A, 0x50, 0x1F, 0x00, 0xE0, 0x03, 0x00, 0x7C};
    // The palette block is 16 words even where two-bit indices reach four of them: 8 + 2 + 32 = 42
    // bytes, the unused entries zero.
    expected.resize(42, 0x00);
    return expected;
}

// These two convert byte by byte with no change of encoding or line ends, so comparing texts
// compares the files exactly.
std::string text_of(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }
Bytes bytes_of(const std::string& text) { return {text.begin(), text.end()}; }
// Reads the file at the moment of the call. An expected text that contains the digest of an output
// must therefore be built after the run that writes it.
std::string digest_of(const fs::path& path) { return hex_of(sha256(read_file(path))); }

// GoogleTest builds a new fixture object for each test, so each starts with a directory of its
// own, and the relative names in arguments, messages and records refer to that directory.
class BuildFarm : public ::testing::Test {
protected:
    // Checks for a crash here once for all callers; the status is left to them, because many of
    // these runs are meant to fail.
    ProcessResult paltex(const std::vector<std::string>& args) {
        ProcessResult result = run_process(PALTEX_BINARY, args, {.directory = dir.path()});
        EXPECT_EQ(result.signal, 0) << "paltex was killed by a signal";
        return result;
    }
    // The texture paltex writes for `picture`, under `name`.
    void make_texture(const Bytes& picture, const std::string& name) {
        // The picture is there under a name of its own just for the conversion and is removed
        // again, so that a test which lists the directory finds the texture and not its source.
        write_file(dir / "maker.tga", picture);
        // A failed ASSERT leaves this function alone and not the calling test; it also needs the
        // function to return void. After such a failure maker.tga stays behind and the test goes
        // on without its texture.
        ASSERT_EQ(paltex({"-q", "-o", name, "maker.tga"}).status, 0);
        fs::remove(dir / "maker.tga");
    }

    TempDir dir;
};

// Takes the revision number from the text output and expects the same number in the JSON, so that
// raising the revision needs no change here while the two forms cannot drift apart.
TEST_F(BuildFarm, PrintsTheVersionWithTheTextureBytesRevision) {
    const ProcessResult text = paltex({"--version"});
    EXPECT_EQ(text.status, 0);
    const std::string first = "paltex " PALTEX_VERSION "\ntexture bytes revision ";
    ASSERT_EQ(text.out.substr(0, first.size()), first);
    // What follows the known beginning, less one character for the closing newline. That character
    // is cut unseen here and checked to be the newline further down.
    const std::string revision = text.out.substr(first.size(), text.out.size() - first.size() - 1);
    ASSERT_FALSE(revision.empty());
    EXPECT_EQ(revision.find_first_not_of("0123456789"), std::string::npos) << revision;
    EXPECT_EQ(text.out.back(), '\n');
    const std::string json = "{\"name\": \"paltex\", \"version\": \"" PALTEX_VERSION
                             "\", \"texture_bytes_revision\": " + revision + "}\n";
    // The order of the two options must not matter, and --version wins over a conversion: x.tga
    // does not exist, yet the status is 0 and nothing is said about it.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--version", "--json"},
                                                 std::vector<std::string>{"--json", "--version"},
                                                 std::vector<std::string>{"-q", "--version", "--json", "x.tga"}}) {
        const ProcessResult result = paltex(args);
        EXPECT_EQ(result.out, json) << testing::PrintToString(args);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
    }
}

// Compares the texture that pic.tga would give with the one at pic.TPL and expects status 0 and
// silence when they agree, else one line and status 1. The directory has to be the same afterwards
// in either event.
TEST_F(BuildFarm, CheckNamesEveryTextureThatDiffersAndWritesNothing) {
    write_file(dir / "pic.tga", example_tga());
    // At most one of the two optionals is set in a case; with neither, there is no pic.TPL and the
    // check has to report it missing.
    struct Case {
        const char* what;
        std::optional<Bytes> there_made_from;  // the texture at pic.TPL is made from this picture
        std::optional<std::string> there_bytes;  // or holds these bytes
        std::string out;
        int status;
    };
    // The picture has 4 x 2 = 8 pixels and, at two bits an index, 4 palette entries; these are the
    // full counts reported where the file there is no texture. The narrower picture has no blue,
    // so entry 2 is its one differing entry. Changing red to white changes entry 0 and no index,
    // hence 0 pixels and 1 entry.
    const Case cases[] = {
        {"the same texture", example_tga(), std::nullopt, "", 0},
        {"none", std::nullopt, std::nullopt, "pic.TPL is missing\n", 1},
        {"one pixel other", one_pixel_other_tga(), std::nullopt, "pic.TPL differs: 1 pixels, 0 palette entries\n", 1},
        {"one entry other", one_entry_other_tga(), std::nullopt, "pic.TPL differs: 0 pixels, 1 palette entries\n", 1},
        // Other sides: every pixel; the palettes are the same.
        {"another size", narrower_tga(), std::nullopt, "pic.TPL differs: 8 pixels, 1 palette entries\n", 1},
        {"no texture", std::nullopt, "not a texture", "pic.TPL differs: 8 pixels, 4 palette entries\n", 1},
    };
    for (const Case& c : cases) {
        // Clears the texture of the case before; removing a name that is not there is no error, so
        // the first case needs no exception.
        fs::remove(dir / "pic.TPL");
        if (c.there_made_from) make_texture(*c.there_made_from, "pic.TPL");
        if (c.there_bytes) write_file(dir / "pic.TPL", bytes_of(*c.there_bytes));
        // Empty when the case has no texture, so that the comparison of bytes at the end is
        // skipped and not tried on a missing file.
        const std::optional<Bytes> before = fs::exists(dir / "pic.TPL") ? std::optional(read_file(dir / "pic.TPL")) : std::nullopt;
        // Taken after the texture is set up, so a change in the list can come from --check alone:
        // a texture created where one was missing, or a working file left behind.
        const std::vector<std::string> names_before = dir.names();
        const ProcessResult result = paltex({"--check", "pic.tga"});
        EXPECT_EQ(result.out, c.out) << c.what;
        EXPECT_EQ(result.err, "") << c.what;
        EXPECT_EQ(result.status, c.status) << c.what;
        EXPECT_EQ(dir.names(), names_before) << c.what;
        if (before) {
            EXPECT_EQ(read_file(dir / "pic.TPL"), *before) << c.what;
        }
    }
}

// One run over an equal, a differing, a missing and an unreadable case: each problem gets its line
// and the run goes on to the next picture.
TEST_F(BuildFarm, CheckGoesOverEveryPictureOfARun) {
    // The directory given with -d has to exist beforehand; paltex refuses to run when it does not.
    fs::create_directory(dir / "out");
    write_file(dir / "a.tga", example_tga());
    write_file(dir / "b.tga", one_pixel_other_tga());
    write_file(dir / "c.tga", example_tga());
    ASSERT_EQ(paltex({"-q", "-d", "out", "a.tga", "b.tga"}).status, 0);
    // b's texture now holds a's; c's is not there; a's is the same.
    write_file(dir / "out/b.TPL", read_file(dir / "out/a.TPL"));
    // With two jobs the pictures may finish in any order, but the lines have to follow the order
    // of the arguments. a.tga agrees with its texture and gets no line; b.tga differs from a.tga
    // in one pixel, hence the count of 1 and no palette entry.
    const ProcessResult result = paltex({"--check", "-j", "2", "-d", "out", "a.tga", "b.tga", "c.tga", "gone.tga"});
    EXPECT_EQ(result.out,
              "out/b.TPL differs: 1 pixels, 0 palette entries\n"
              "out/c.TPL is missing\n"
              "gone.tga: cannot open gone.tga for reading\n");
    EXPECT_EQ(result.status, 1);
    // c.TPL was reported missing and must still be missing: the check does not make good what it
    // finds.
    EXPECT_EQ(names_in(dir / "out"), (std::vector<std::string>{"a.TPL", "b.TPL"}));
    // A forced palette's line is a success line: --check leaves it out, as -q does.
    const ProcessResult forced = paltex({"--check", "-d", "out", "-fp", "out/a.TPL", "a.tga"});
    EXPECT_EQ(forced.out, "");
    EXPECT_EQ(forced.status, 0);
}

// Combinations in which a record could not be written or would collide with something else. They
// count as wrong use, status 2, and are refused before the picture is converted, which is why
// pic.tga has to remain the one file in the directory.
TEST_F(BuildFarm, RefusesRecordsThatCannotBeKept) {
    write_file(dir / "pic.tga", example_tga());
    const struct {
        std::vector<std::string> args;
        std::string complaint;
    } cases[] = {
        {{"--check", "-o", "-", "pic.tga"}, "--check compares texture files; -o - writes none"},
        {{"--check", "--depfile", "d", "pic.tga"}, "--check writes nothing; --depfile and --manifest go with a conversion"},
        {{"--check", "--manifest", "m", "pic.tga"}, "--check writes nothing; --depfile and --manifest go with a conversion"},
        {{"--depfile", "d", "-o", "-", "pic.tga"}, "--depfile and --manifest name texture files; -o - writes none"},
        {{"--json", "-o", "-", "pic.tga"}, "--json prints on standard output, where -o - writes the texture"},
        {{"--depfile", "same", "--manifest", "same", "pic.tga"}, "--depfile and --manifest need different names"},
        {{"--depfile", "", "pic.tga"}, "--depfile needs a non-empty name"},
        {{"--manifest", "", "pic.tga"}, "--manifest needs a non-empty name"},
        {{"--depfile", "d", "--depfile", "e", "pic.tga"}, "--depfile given twice"},
    };
    for (const auto& c : cases) {
        const ProcessResult result = paltex(c.args);
        // The complaint and the hint go to standard error, unlike the errors about broken
        // pictures, which paltex prints on standard output.
        EXPECT_EQ(result.err, "paltex: " + c.complaint + "\nTry 'paltex --help'.\n") << testing::PrintToString(c.args);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(dir.names(), std::vector<std::string>{"pic.tga"});
    }
}

// With --json, standard output carries one object a picture in the order of the arguments,
// failures included, and the usual lines move to standard error. A value that a failed picture
// does not have is null rather than left out, so the keys are the same in each of these lines.
TEST_F(BuildFarm, JsonPrintsALineAPictureAndTheClassicLinesOnStandardError) {
    write_file(dir / "a.tga", example_tga());
    // 300 pixels of 300 colours: i % 32 goes into one channel and i / 32 into the next, both in
    // steps of 8, so they remain different when a channel is cut to five bits. Pixel 33, for
    // instance, has 8 in both. Counting stops at the first colour too many, which is why the
    // message says 257 and not 300.
    write_file(dir / "many.tga", make_tga(300, 1, [] {
                   std::vector<Pixel32> p;
                   for (std::uint32_t i = 0; i < 300; ++i) p.push_back(0xFF000000u | (i % 32 * 8) << 16 | (i / 32 * 8) << 8);
                   return p;
               }()));
    // Three colours would fit in two bits; --bits 4 makes it format 16 with four bits an index.
    // Without the option, the run with --check further down gives format 4 and two bits for the
    // same picture.
    const ProcessResult result = paltex({"--json", "--bits", "4", "a.tga", "missing.tga", "many.tga"});
    EXPECT_EQ(result.status, 1);
    // Taken from the file after the run, so the digest in the JSON is held against the bytes that
    // were really written.
    const std::string texture = digest_of(dir / "a.TPL");
    EXPECT_EQ(result.out,
              "{\"picture\": \"a.tga\", \"texture\": \"a.TPL\", \"status\": 0, \"messages\": [\"Number of colors : 3\"], "
              "\"notes\": [], \"colours\": 3, \"format\": 16, \"bits_per_index\": 4, \"sha256\": \"" + texture + "\"}\n"
              "{\"picture\": \"missing.tga\", \"texture\": \"missing.TPL\", \"status\": 1, \"messages\": "
              "[\"cannot open missing.tga for reading\"], \"notes\": [], \"colours\": null, \"format\": null, "
              "\"bits_per_index\": null, \"sha256\": null}\n"
              "{\"picture\": \"many.tga\", \"texture\": \"many.TPL\", \"status\": 1, \"messages\": "
              "[\"Warning More than 256 colors ... stop\", \"Number of colors : 257\", "
              "\"Texture can not be paletized. Please reduce color number and retry\"], "
              "\"notes\": [\"paltex: many.tga has more than 256 colours: --colors 256 reduces them\"], "
              "\"colours\": null, \"format\": null, \"bits_per_index\": null, \"sha256\": null}\n");
    // In a run of several pictures, each message carries the picture's name in front here but not
    // in the JSON, where a key of its own holds the name. The note brings its own beginning and is
    // printed unchanged.
    EXPECT_EQ(result.err,
              "a.tga: Number of colors : 3\n"
              "missing.tga: cannot open missing.tga for reading\n"
              "many.tga: Warning More than 256 colors ... stop\n"
              "many.tga: Number of colors : 257\n"
              "many.tga: Texture can not be paletized. Please reduce color number and retry\n"
              "paltex: many.tga has more than 256 colours: --colors 256 reduces them\n");
    // A picture whose name gives no texture's.
    write_file(dir / "noext", example_tga());
    // One picture alone, so the line on standard error has no name in front. The texture is null
    // because its name is made by replacing an extension, and this name has none.
    const ProcessResult nameless = paltex({"--json", "noext"});
    EXPECT_EQ(nameless.out,
              "{\"picture\": \"noext\", \"texture\": null, \"status\": 1, \"messages\": "
              "[\"cannot find extension in input name\"], \"notes\": [], \"colours\": null, \"format\": null, "
              "\"bits_per_index\": null, \"sha256\": null}\n");
    EXPECT_EQ(nameless.err, "cannot find extension in input name\n");
    EXPECT_EQ(nameless.status, 1);
    // With --check, the outcome of the comparison too.
    make_texture(one_pixel_other_tga(), "a.TPL");
    const ProcessResult checked = paltex({"--json", "--check", "a.tga"});
    // The digest, format and width are those of the texture a.tga would give now, not of the file
    // it is compared with: a.TPL was made from the other picture, yet the digest expected is the
    // worked example's.
    EXPECT_EQ(checked.out,
              "{\"picture\": \"a.tga\", \"texture\": \"a.TPL\", \"status\": 1, \"messages\": "
              "[\"a.TPL differs: 1 pixels, 0 palette entries\"], \"notes\": [], \"colours\": 3, \"format\": 4, "
              "\"bits_per_index\": 2, \"sha256\": \"" + hex_of(sha256(example_texture_bytes())) + "\", "
              "\"check\": \"differs\", \"pixels\": 1, \"palette_entries\": 0}\n");
    EXPECT_EQ(checked.err, "a.TPL differs: 1 pixels, 0 palette entries\n");
}

// A run refused before any picture is converted prints, with --json, one line on standard
// output: no picture, no texture, the run's status and its messages; standard error holds what
// the run without --json prints on its two streams, and the status is the same.
TEST_F(BuildFarm, JsonPrintsOneLineForARunRefusedBeforeAnyPicture) {
    write_file(dir / "a.tga", example_tga());
    write_file(dir / "b.tga", one_pixel_other_tga());
    // Too many colours again, 300 of them, now to make --shared fail: there the palette is sought
    // for the pictures together, so the run stops without a line for either picture.
    write_file(dir / "many.tga", make_tga(300, 1, [] {
                   std::vector<Pixel32> p;
                   for (std::uint32_t i = 0; i < 300; ++i) p.push_back(0xFF000000u | (i % 32 * 8) << 16 | (i / 32 * 8) << 8);
                   return p;
               }()));
    const std::string try_help = "Try 'paltex --help'.";
    // Status 2 stands for a wrong command line and status 1 for a correct one that cannot be
    // carried out. The hint to try --help is a message of its own and comes with status 2 alone.
    const struct {
        std::vector<std::string> args;  // --json goes first, and last
        int status;
        std::vector<std::string> messages;
        std::vector<std::string> notes;
    } cases[] = {
        {{"-q", "-j1"}, 2, {"paltex: no picture named", try_help}, {}},
        {{"--colors", "999", "a.tga"}, 2, {"paltex: --colors takes a number from 2 to 256", try_help}, {}},
        {{"--bogus", "a.tga"}, 2, {"paltex: unknown option --bogus", try_help}, {}},
        {{"-o", "x.TPL", "-d", "out", "a.tga"}, 2, {"paltex: -o and -d exclude each other", try_help}, {}},
        {{"-d", "nowhere", "a.tga"}, 1, {"Error : the directory nowhere does not exist"}, {}},
        {{"-fp", "gone.TPL", "a.tga", "b.tga"}, 1, {"Error : Can not find palette file gone.TPL"}, {}},
        {{"--shared", "a.tga", "many.tga"},
         1,
         {"Warning More than 256 colors ... stop", "Number of colors : 257",
          "Texture can not be paletized. Please reduce color number and retry"},
         {"paltex: the pictures have more than 256 colours together: --colors 256 reduces them"}},
    };
    // Writes a list as the JSON output does, with a comma and a space between strings. The text is
    // longer than "[" once a string has been added, which is how the first one is told apart; an
    // empty list gives [].
    const auto array = [](const std::vector<std::string>& lines) {
        std::string text = "[";
        for (const std::string& line : lines) text += (text.size() > 1 ? ", " : "") + json_string(line);
        return text + "]";
    };
    for (const auto& c : cases) {
        // The same command without --json supplies what standard error must hold, so those lines
        // are not written out a second time in the table.
        const ProcessResult plain = paltex(c.args);
        // With --json last, the mistake stands before it on the command line. The error must still
        // come out as JSON, so the option has to be noticed even where reading the arguments has
        // already failed.
        for (const bool json_first : {true, false}) {
            std::vector<std::string> args = c.args;
            args.insert(json_first ? args.begin() : args.end(), "--json");
            SCOPED_TRACE(testing::PrintToString(args));
            const ProcessResult result = paltex(args);
            EXPECT_EQ(result.status, c.status);
            EXPECT_EQ(plain.status, c.status);
            EXPECT_EQ(result.out, "{\"picture\": null, \"texture\": null, \"status\": " + std::to_string(c.status) +
                                      ", \"messages\": " + array(c.messages) + ", \"notes\": " + array(c.notes) + "}\n");
            // What the plain run has on standard output comes first and its standard error behind
            // it. The order shows in the --shared case, where the messages come from the one
            // stream and the note from the other.
            EXPECT_EQ(result.err, plain.out + plain.err);
        }
    }
    // A --json that is an option's value, or follows "--", asks for no JSON; nor does one where
    // standard output takes the texture.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-o", "--json", "--bogus", "a.tga"},
                                                 std::vector<std::string>{"--bogus", "--", "--json"},
                                                 std::vector<std::string>{"--json", "--bogus", "-o", "-", "a.tga"}}) {
        // --bogus makes each of these runs fail with status 2, so the one open question is whether
        // a JSON line appears. In the first, --json is the name given to -o; in the second it is a
        // picture's name; in the third, standard output belongs to the texture.
        const ProcessResult result = paltex(args);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "") << testing::PrintToString(args);
    }
}

TEST(BuildRecords, WritesJsonStringsWithTheirEscapes) {
    const struct {
        std::string text;
        std::string json;
    } cases[] = {
        {"plain.tga", "\"plain.tga\""},
        {"say \"hi\"\\now", "\"say \\\"hi\\\"\\\\now\""},
        {"tab\there\nline\r", "\"tab\\there\\nline\\r\""},
        {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
        {"h\xc3\xa9ros", "\"h\xc3\xa9ros\""},  // UTF-8 as it is
    };
    for (const auto& c : cases) EXPECT_EQ(json_string(c.text), c.json) << c.text;
}

// Each texture gets a rule of its own that lists the files it depends on. A forced palette is
// added to every texture's rule; with --shared, every picture stands in every rule, since a change
// to one can alter the common palette and so all textures.
TEST_F(BuildFarm, DepfileNamesEachTextureAndWhatItRead) {
    fs::create_directory(dir / "out");
    write_file(dir / "a.tga", example_tga());
    write_file(dir / "b c.tga", one_pixel_other_tga());
    make_texture(example_tga(), "pal$#.TPL");
    const struct {
        std::vector<std::string> args;
        std::string depfile;
    } cases[] = {
        {{"-d", "out", "a.tga", "b c.tga"}, "out/a.TPL: a.tga\nout/b\\ c.TPL: b\\ c.tga\n"},
        {{"-fp", "pal$#.TPL", "-d", "out", "a.tga", "b c.tga"},
         "out/a.TPL: a.tga pal$$\\#.TPL\nout/b\\ c.TPL: b\\ c.tga pal$$\\#.TPL\n"},
        {{"--shared", "-d", "out", "a.tga", "b c.tga"},
         "out/a.TPL: a.tga b\\ c.tga\nout/b\\ c.TPL: a.tga b\\ c.tga\n"},
        {{"-o", "out/one.TPL", "a.tga"}, "out/one.TPL: a.tga\n"},
        // A palette file of colours to pin is read; a list of them is none.
        {{"--colors", "8", "--pin", "pal$#.TPL", "-o", "out/one.TPL", "a.tga"}, "out/one.TPL: a.tga pal$$\\#.TPL\n"},
        {{"--colors", "8", "--pin", "#000000", "-o", "out/one.TPL", "a.tga"}, "out/one.TPL: a.tga\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        // The depfile goes to the same name in each round. Comparing the whole text thus also
        // shows that it is written anew and not appended to.
        args.insert(args.begin(), {"-q", "--depfile", "out/deps.d"});
        const ProcessResult result = paltex(args);
        EXPECT_EQ(result.status, 0) << result.out;
        EXPECT_EQ(text_of(read_file(dir / "out/deps.d")), c.depfile) << testing::PrintToString(c.args);
    }
}

// Names with what make and Ninja take for separators, escaped in a depfile's rule.
TEST(BuildRecords, DepfileEscapesWhatMakeAndNinjaTakeForSeparators) {
    // Space, tab, # and : get a backslash in front and $ is doubled. A backslash is doubled just
    // where it stands before one of the characters escaped with a backslash, or at the end of the
    // name. So two backslashes before # become four, and a fifth belongs to the #; the one in \art
    // stays single.
    const struct {
        std::string name;
        std::string escaped;
    } cases[] = {
        {"plain.tga", "plain.tga"},
        {"a b.tga", "a\\ b.tga"},
        {"a\tb.tga", "a\\\tb.tga"},
        {"a#b.tga", "a\\#b.tga"},
        {"a$b.tga", "a$$b.tga"},
        {"a:b.tga", "a\\:b.tga"},
        {"C:\\art\\a b.tga", "C\\:\\art\\a\\ b.tga"},  // a backslash before other letters stays one
        {"a\\ b.tga", "a\\\\\\ b.tga"},                 // one before a space: doubled, the space escaped
        {"a\\\\#b:c.tga", "a\\\\\\\\\\#b\\:c.tga"},
        {"a\\:b.tga", "a\\\\\\:b.tga"},
        {"a\\", "a\\\\"},                                  // one that ends the name, doubled
        {"$ #:", "$$\\ \\#\\:"},
    };
    for (const auto& c : cases) {
        // The name stands first as the target and then as an input with another name behind it.
        // The second place matters for a\, because an undoubled backslash would escape the space
        // that follows and join the name to next.tga.
        EXPECT_EQ(depfile_text({c.name}, {{"in.tga"}}), c.escaped + ": in.tga\n") << c.name;
        EXPECT_EQ(depfile_text({"out.TPL"}, {{c.name, "next.tga"}}), "out.TPL: " + c.escaped + " next.tga\n") << c.name;
    }
}

// The depfile of pictures whose names hold those characters, read back by GNU make (the
// texture is remade once its picture is newer, and only then) and by Ninja (its record of the
// texture's inputs names the picture).
TEST_F(BuildFarm, MakeAndNinjaReadTheDepfileNamesBack) {
    if (!POSIX_SYSTEM) GTEST_SKIP() << "names holding ':' and '\\' are file names on POSIX systems alone";
    const std::string make = MAKE_PROGRAM, ninja = NINJA_PROGRAM;
    // Skips the test when neither program is there; with one of them, its half still runs. An
    // empty path stands for a program that was not found.
    if (make.empty() && ninja.empty()) GTEST_SKIP() << "neither GNU make nor Ninja is installed";
    const struct {
        std::string picture;
        bool ninja_reads;  // Ninja keeps both backslashes of one escaped before '#' or ':'
    } cases[] = {{"a b.tga", true},     {"a#b.tga", true},    {"a$b.tga", true},  {"a:b.tga", true},
                 {"x\\y z.tga", true}, {"x\\ y.tga", true}, {"x\\#y.tga", false}, {"m$ #:n.tga", true}};
    for (const auto& c : cases) {
        const std::string& picture = c.picture;
        SCOPED_TRACE(picture);
        // A directory for each name, so that Makefile, deps.d and Ninja's own records of one round
        // cannot influence the next.
        TempDir work;
        write_file(work / picture, example_tga());
        // The -- ends the options, so the name behind it is taken as a picture whatever characters
        // it holds.
        const ProcessResult run = run_process(PALTEX_BINARY, {"-q", "--depfile", "deps.d", "--", picture},
                                              {.directory = work.path()});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        // Drops the four characters of .tga, the ending that all names in the table have: "a
        // b.tga" gives "a b.TPL".
        const std::string texture = picture.substr(0, picture.size() - 4) + ".TPL";
        ASSERT_TRUE(fs::exists(work / texture));
        if (!make.empty()) {
            // The depfile's rule is the first, the goal; the pattern rule gives it a recipe.
            write_file(work / "Makefile", bytes_of("include deps.d\n%.TPL:\n\t@echo remade\n"));
            const auto texture_time = fs::last_write_time(work / texture);
            // Sets the picture an hour older than its texture and below an hour newer. The wide
            // gap keeps the result clear of the file system's time resolution and of the moment at
            // which the files were written.
            fs::last_write_time(work / picture, texture_time - std::chrono::hours(1));
            const ProcessResult current = run_process(make, {"-f", "Makefile"}, {.directory = work.path()});
            EXPECT_EQ(current.status, 0) << current.err;
            // Silence here shows that make found the picture under the name it read back: a
            // misread name would be an input that neither exists nor has a rule, and make would
            // stop with an error.
            EXPECT_EQ(current.out.find("remade"), std::string::npos) << current.out;
            fs::last_write_time(work / picture, texture_time + std::chrono::hours(1));
            const ProcessResult stale = run_process(make, {"-f", "Makefile"}, {.directory = work.path()});
            EXPECT_EQ(stale.status, 0) << stale.err;
            // The @ keeps make from printing the command itself, so the output is the one word. It
            // proves that the rule ties this texture to this picture, as nothing but the picture's
            // time has changed.
            EXPECT_EQ(stale.out, "remade\n") << stale.err;
        }
        if (!ninja.empty() && c.ninja_reads) {
            // A build whose step writes the texture and hands Ninja paltex's depfile.
            std::string target;
            // Ninja's own build file escapes differently from a depfile: $, space and colon get a
            // $ in front, and a backslash stands for itself. "m$ #:n.TPL" becomes "m$$$ #$:n.TPL".
            for (const char letter : texture) {
                if (letter == '$' || letter == ' ' || letter == ':') target += '$';
                target += letter;
            }
            // The step works on a copy, step.d, because with deps = gcc Ninja takes the depfile
            // into its own log and then deletes it; deps.d itself remains. The build line names no
            // inputs, so whatever Ninja lists later can have come from the depfile alone.
            write_file(work / "build.ninja",
                       bytes_of("rule step\n  command = cp deps.d step.d && touch $out\n  depfile = step.d\n"
                                "  deps = gcc\nbuild " + target + ": step\n"));
            // With its output gone the step has to run, and it is after running the step that
            // Ninja reads the depfile.
            fs::remove(work / texture);
            const ProcessResult built = run_process(ninja, {}, {.directory = work.path()});
            ASSERT_EQ(built.status, 0) << built.out << built.err;
            const ProcessResult deps = run_process(ninja, {"-t", "deps"}, {.directory = work.path()});
            std::vector<std::string> inputs;
            // The first line names the target and the number of inputs; the inputs follow one to a
            // line, indented. Starting at the first newline leaves that heading out.
            std::size_t at = deps.out.find('\n');
            while (at != std::string::npos && at + 1 < deps.out.size()) {
                // For a last line without a newline, find returns npos: substr then takes the rest
                // of the text, and `at` becomes npos, which ends the loop.
                const std::size_t end = deps.out.find('\n', at + 1);
                std::string line = deps.out.substr(at + 1, end - at - 1);
                // An empty line has no character that is not a space, so the search gives npos and
                // the erase clears the whole line; the check below then drops it.
                line.erase(0, line.find_first_not_of(' '));
                if (!line.empty()) inputs.push_back(line);
                at = end;
            }
            // Exactly one input with the picture's exact name: a space read as a separator would
            // show up as two, a wrong escape as a different name.
            EXPECT_EQ(inputs, std::vector<std::string>{picture}) << deps.out;
        }
    }
}

// Two commands that mean the same, written with other spellings and in another order, must give
// the same manifest byte for byte, so that a build engine can compare manifests as plain files.
TEST_F(BuildFarm, ManifestHoldsTheDigestsAndTheOptionsInOneOrder) {
    write_file(dir / "a.tga", example_tga());
    write_file(dir / "b.tga", one_pixel_other_tga());
    make_texture(example_tga(), "pal.TPL");
    const ProcessResult first = paltex({"-j4", "-q", "--colors", "16", "--dither", "--bits", "8", "--manifest",
                                        "one.json", "a.tga", "b.tga"});
    // The usual cut of alpha, named, is the cut not named.
    const ProcessResult second = paltex({"--bits=8", "--dither=diffusion", "--manifest=two.json", "--jobs=2",
                                         "--alpha-threshold=128", "--colors=16", "a.tga", "b.tga"});
    ASSERT_EQ(first.status, 0);
    ASSERT_EQ(second.status, 0);
    const std::string manifest = text_of(read_file(dir / "one.json"));
    // Also shows what the manifest leaves out: -q and the number of jobs differ between the runs,
    // and neither is recorded, nor is the manifest's own name.
    EXPECT_EQ(text_of(read_file(dir / "two.json")), manifest);
    // Options appear in their long form with the value behind an equals sign, in an order of the
    // manifest's own. --dither without a value is recorded as the method it stands for, diffusion.
    EXPECT_EQ(manifest,
              "{\n  \"paltex\": \"" PALTEX_VERSION "\",\n  \"texture_bytes_revision\": " +
                  std::to_string(TEXTURE_BYTES_REVISION) + ",\n"
              "  \"options\": [\"--colors=16\", \"--dither=diffusion\", \"--bits=8\"],\n"
              "  \"pictures\": [\n"
              "    {\"name\": \"a.tga\", \"sha256\": \"" + digest_of(dir / "a.tga") + "\"},\n"
              "    {\"name\": \"b.tga\", \"sha256\": \"" + digest_of(dir / "b.tga") + "\"}\n"
              "  ],\n"
              "  \"palette\": null,\n"
              "  \"textures\": [\n"
              "    {\"name\": \"a.TPL\", \"sha256\": \"" + digest_of(dir / "a.TPL") + "\"},\n"
              "    {\"name\": \"b.TPL\", \"sha256\": \"" + digest_of(dir / "b.TPL") + "\"}\n"
              "  ]\n}\n");
    // A forced palette is an input; a picture that fails has no texture, one not read no digest.
    const ProcessResult forced = paltex({"-q", "--alpha-threshold", "200", "-fp", "pal.TPL", "--transparent", "#ff00ff",
                                         "--manifest", "f.json", "a.tga", "gone.tga"});
    // gone.tga makes the run fail, yet the manifest is written and covers the picture that was
    // converted.
    EXPECT_EQ(forced.status, 1);
    // The short -fp is recorded as --force-palette, and the colour #ff00ff in upper case without
    // its #. The cut of 200 is named because it is not the usual 128. gone.tga stays among the
    // pictures with a null digest but has no entry among the textures.
    EXPECT_EQ(text_of(read_file(dir / "f.json")),
              "{\n  \"paltex\": \"" PALTEX_VERSION "\",\n  \"texture_bytes_revision\": " +
                  std::to_string(TEXTURE_BYTES_REVISION) + ",\n"
              "  \"options\": [\"--force-palette=pal.TPL\", \"--transparent=FF00FF\", \"--alpha-threshold=200\"],\n"
              "  \"pictures\": [\n"
              "    {\"name\": \"a.tga\", \"sha256\": \"" + digest_of(dir / "a.tga") + "\"},\n"
              "    {\"name\": \"gone.tga\", \"sha256\": null}\n"
              "  ],\n"
              "  \"palette\": {\"name\": \"pal.TPL\", \"sha256\": \"" + digest_of(dir / "pal.TPL") + "\"},\n"
              "  \"textures\": [\n"
              "    {\"name\": \"a.TPL\", \"sha256\": \"" + digest_of(dir / "a.TPL") + "\"}\n"
              "  ]\n}\n");
    // A kept palette's width and trim change its bytes: --bits 2 is named there, though it is
    // the narrowest width anyway.
    paltex({"-q", "--keep-palette", "--trim-palette", "--bits", "2", "--manifest", "k.json", "a.tga"});
    // Looks for the options line alone and not the whole text: a.tga is a true-colour picture
    // without a palette to keep, so no texture comes of this run, and the options must be recorded
    // all the same.
    EXPECT_NE(text_of(read_file(dir / "k.json")).find("\"options\": [\"--bits=2\", \"--keep-palette\", \"--trim-palette\"]"),
              std::string::npos)
        << text_of(read_file(dir / "k.json"));
}

}  // namespace
}  // namespace paltex::test
