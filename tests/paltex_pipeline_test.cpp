// End-to-end runs of paltex as build pipelines use it: several pictures a run, outputs where
// asked, quiet runs, parallel runs, and command lines that cannot be read.
#include <gtest/gtest.h>

#include <algorithm>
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

// Gives the names of the jobs test, picture and texture alike: numbered(3, ".tga") is p3.tga and
// numbered(3, ".TPL") its texture p3.TPL.
std::string numbered(int i, const char* extension) {
    std::string name = "p";
    name += std::to_string(i);
    name += extension;
    return name;
}

// Eight opaque pixels in three colours and no transparent one, so the tests that convert it expect
// the count 3.
Bytes three_colour_tga() { return make_tga(4, 2, {RED, RED, GREEN, GREEN, BLUE, BLUE, RED, RED}); }

// A picture of `colours` colours (1 to 256), different for every seed.
Bytes picture_of(int colours, int seed) {
    // The 64 pixels hold six transparent ones, at i = 5, 16, 27, 38, 49 and 60. They take an entry
    // of their own in the count paltex prints: picture_of(3, 1) is reported as 4 colours and
    // picture_of(20, 2) as 21.
    std::vector<Pixel32> pixels;
    for (int i = 0; i < 64; ++i) {
        const int c = (i * 7 + seed) % colours;
        // c % 32 and c / 32 together keep different values of c apart. The last component depends
        // on the seed alone, so pictures whose seeds differ modulo 32 share no opaque colour; the
        // forced palette test counts on this for its numbers of missing colours.
        pixels.push_back(i % 11 == 5 ? CLEAR : opaque(c % 32, (c / 32 + seed) % 32, seed % 32));
    }
    return make_tga(8, 8, pixels);
}

class PaltexPipeline : public ::testing::Test {
protected:
    // Must be set before the first paltex() call that may print notes, and it stays set for the
    // rest of the test. single_run_texture() does not look at it.
    bool notes_expected = false;  // a test that checks standard error itself

    // A run that is not a usage error: its messages on standard output only.
    ProcessResult paltex(const Args& args) {
        // The process runs inside `dir`, so tests pass short relative names and find the same
        // names back in the messages. The exit status is left to the caller, as both 0 and 1 are
        // expected results here.
        const ProcessResult result = run_process(PALTEX_BINARY, args, {.directory = dir.path()});
        EXPECT_EQ(result.signal, 0) << "killed by a signal: " << testing::PrintToString(args);
        if (!notes_expected) {
            EXPECT_EQ(result.err, "") << testing::PrintToString(args);
        }
        return result;
    }

    // The texture bytes a classic single run gives for `picture`, made in a directory apart.
    Bytes single_run_texture(const Bytes& picture, const Args& extra = {}) {
        // With a directory of its own, the run leaves no p.tga or p.TPL in `dir`, where the tests
        // compare full listings. The picture is called p.tga whatever its name in the test, so
        // comparing the results also requires that a texture's bytes do not depend on names.
        TempDir apart;
        write_file(apart / "p.tga", picture);
        // A file listed here must already exist in `dir`, since copy_file throws when its source
        // is missing. It keeps its relative name, so `extra` can name it just as the run under
        // test does.
        for (const fs::path& file : shared_files) fs::copy_file(dir.path() / file, apart.path() / file);
        // Goes to run_process directly, because a run with a forced palette may print notes on
        // standard error, which paltex() would count as a failure.
        const ProcessResult result = run_process(PALTEX_BINARY, Args{"p.tga"} + extra, {.directory = apart.path()});
        EXPECT_EQ(result.status, 0) << result.out;
        return read_file(apart / "p.TPL");
    }

    // GoogleTest builds a new fixture object for each test, so no file of one test is seen by
    // another.
    TempDir dir;
    std::vector<fs::path> shared_files;  // copied next to the single runs (a palette file)
};

// These runs bypass paltex(), which expects an empty standard error. Both pictures exist and are
// valid, so a refusal can come from the command line alone.
TEST_F(PaltexPipeline, RefusesACommandLineItCannotReadOnStandardError) {
    write_file(dir / "a.tga", three_colour_tga());
    write_file(dir / "b.tga", three_colour_tga());
    struct Case {
        Args args;
        // The first line of the message; the hint that follows it is the same for each case and is
        // added in the loop.
        std::string err;
    };
    // Some cases mark a limit. 0 and 1025 lie just outside the range of -j, and the twenty nines
    // exceed 64 bits, so a number that overflows must be refused like any other out of range. -fp
    // and -FP are one option, and the message quotes the second spelling. --jobs is reported under
    // its short name -j. --colour is two edits from --colors and still gets a suggestion, while
    // the shorter --exit, as far from --exact, gets none.
    const Case cases[] = {
        {{"a.tga", "-fp"}, "paltex: -fp needs a value\n"},
        {{"a.tga", "-pf", "x.tpl"}, "paltex: unknown option -pf\n"},
        {{"a.tga", "--frobnicate"}, "paltex: unknown option --frobnicate\n"},
        // A long option misspelt: the one it most likely meant, by edits, letter case aside,
        // or by its beginning; none where two are as near.
        {{"a.tga", "--colour", "16"}, "paltex: unknown option --colour; did you mean --colors?\n"},
        {{"a.tga", "--colour=16"}, "paltex: unknown option --colour=16; did you mean --colors?\n"},
        {{"a.tga", "--Dithr"}, "paltex: unknown option --Dithr; did you mean --dither?\n"},
        {{"a.tga", "--jbos", "2"}, "paltex: unknown option --jbos; did you mean --jobs?\n"},
        {{"a.tga", "--max-mem", "1G"}, "paltex: unknown option --max-mem; did you mean --max-memory?\n"},
        {{"a.tga", "--keep-pallete"}, "paltex: unknown option --keep-pallete; did you mean --keep-palette?\n"},
        {{"a.tga", "--bit", "8"}, "paltex: unknown option --bit; did you mean --bits?\n"},
        {{"a.tga", "--bots", "8"}, "paltex: unknown option --bots; did you mean --bits?\n"},
        {{"a.tga", "--exit"}, "paltex: unknown option --exit\n"},  // two edits from --exact, four letters
        {{"a.tga", "--biter"}, "paltex: unknown option --biter\n"},  // --bits and --dither two edits each
        {{"a.tga", "--colors16"}, "paltex: unknown option --colors16; did you mean --colors?\n"},
        {{"a.tga", "-colors", "16"}, "paltex: unknown option -colors\n"},  // short options are left alone
        {{"a.tga", "-o"}, "paltex: -o needs a value\n"},
        {{"a.tga", "-o", ""}, "paltex: -o needs a non-empty name\n"},
        {{"a.tga", "-d", ""}, "paltex: -d needs a non-empty name\n"},
        {{"a.tga", "b.tga", "-o", "c.TPL"}, "paltex: -o names the texture of one picture; -d DIR takes several\n"},
        {{"a.tga", "-o", "c.TPL", "-d", "."}, "paltex: -o and -d exclude each other\n"},
        {{"a.tga", "-o", "c.TPL", "-o", "d.TPL"}, "paltex: -o given twice\n"},
        {{"a.tga", "-fp", "x.tpl", "-FP", "y.tpl"}, "paltex: -FP given twice\n"},
        {{"a.tga", "-j", "0"}, "paltex: -j takes a number from 1 to 1024\n"},
        {{"a.tga", "-j", "1025"}, "paltex: -j takes a number from 1 to 1024\n"},
        {{"a.tga", "-j", "2x"}, "paltex: -j takes a number from 1 to 1024\n"},
        {{"a.tga", "--jobs=99999999999999999999"}, "paltex: -j takes a number from 1 to 1024\n"},
        {{"a.tga", "--quiet=yes"}, "paltex: --quiet takes no value\n"},
        {{"-q", "-j", "2"}, "paltex: no picture named\n"},
    };
    for (const Case& c : cases) {
        const ProcessResult result = run_process(PALTEX_BINARY, c.args, {.directory = dir.path()});
        EXPECT_EQ(result.err, c.err + "Try 'paltex --help'.\n") << testing::PrintToString(c.args);
        EXPECT_EQ(result.out, "") << testing::PrintToString(c.args);
        // Status 2 sets an unreadable command line apart from status 1, which the other tests
        // expect when the command was understood but something in it failed.
        EXPECT_EQ(result.status, 2) << testing::PrintToString(c.args);
        EXPECT_EQ(result.signal, 0) << testing::PrintToString(c.args);
    }
    // One look after the loop covers all the cases: none of them is followed by a cleanup, so a
    // texture written by any of them, c.TPL and d.TPL included, would still be listed.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.tga", "b.tga"})) << "nothing converted";
}

TEST_F(PaltexPipeline, PrintsItsHelpUnderItsOwnName) {
    write_file(dir / "a.tga", three_colour_tga());
    // In the last of these the help wins over a picture that could be converted; the listing at
    // the end of the test shows that a.tga got no texture.
    for (const Args& args : {Args{"--help"}, Args{"-h"}, Args{"a.tga", "--help"}}) {
        const ProcessResult result = paltex(args);
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(result.out.starts_with("Usage: paltex [options] picture.tga...\n")) << result.out;
        for (const char* option : {"-fp, --force-palette FILE", "-o, --output FILE", "-d, --directory DIR",
                                   "-q, --quiet", "-j, --jobs N", "--version", "Examples:"}) {
            // Looks for each option's text anywhere in the help, so the descriptions and their
            // order may change without breaking the test.
            EXPECT_NE(result.out.find(option), std::string::npos) << option;
        }
    }
    EXPECT_EQ(dir.names(), std::vector<std::string>{"a.tga"});
}

// The rule for a lone argument has its exceptions: --help and -h on their own print the help, as
// the test before this one expects.
TEST_F(PaltexPipeline, TakesALoneArgumentAsAPictureWhateverItStartsWith) {
    write_file(dir / "-x.tga", three_colour_tga());
    write_file(dir / "-q.tga", three_colour_tga());
    const ProcessResult lone = paltex({"-x.tga"});
    // With a single picture the line has no name in front; with several, each line starts with the
    // picture's name as it was given.
    EXPECT_EQ(lone.out, "Number of colors : 3\n");
    EXPECT_EQ(lone.status, 0);
    EXPECT_TRUE(fs::exists(dir / "-x.TPL"));

    const ProcessResult ended = paltex({"-q", "--", "-q.tga"});  // -- ends the options
    // The empty output shows that the first -q was read as the option, and the texture checked
    // below that -q.tga was read as a picture.
    EXPECT_EQ(ended.out, "");
    EXPECT_EQ(ended.status, 0);
    EXPECT_TRUE(fs::exists(dir / "-q.TPL"));
}

TEST_F(PaltexPipeline, ConvertsEveryPictureAndReportsEachFailureByName) {
    fs::create_directories(dir / "art");
    write_file(dir / "art/a.tga", picture_of(3, 1));
    // An image type of 32 makes the header one paltex refuses, and the message repeats the number.
    write_file(dir / "art/odd.tga", make_tga(1, 1, {RED}, {.image_type = 32}));
    write_file(dir / "art/c.tga", picture_of(20, 2));
    // The contents are a valid picture, so the failure comes from the name: without an extension
    // there is nothing to replace by .TPL.
    write_file(dir / "noext", picture_of(3, 3));
    // Pictures that convert stand first and last, with the failures between them, so a run that
    // stopped at a failure would lose c.TPL. The messages must follow the order of the command
    // line.
    const ProcessResult result = paltex({"art/a.tga", "missing.tga", "art/odd.tga", "noext", "art/c.tga"});
    EXPECT_EQ(result.out,
              "art/a.tga: Number of colors : 4\n"
              "missing.tga: cannot open missing.tga for reading\n"
              "art/odd.tga: Error : TGA is not RGB mode (TGA mode = 32)\n"
              "noext: cannot find extension in input name\n"
              "art/c.tga: Number of colors : 21\n");
    // One failed picture is enough for status 1, even though others were converted.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(dir / "art/a.TPL"), single_run_texture(picture_of(3, 1)));
    EXPECT_EQ(read_file(dir / "art/c.TPL"), single_run_texture(picture_of(20, 2)));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"art", "noext"}));
    EXPECT_EQ(names_in(dir / "art"), (std::vector<std::string>{"a.TPL", "a.tga", "c.TPL", "c.tga", "odd.tga"}));

    // Every picture converted: status 0. Two names once ignored are pictures now.
    write_file(dir / "b.tga", picture_of(5, 4));
    const ProcessResult two = paltex({"art/a.tga", "b.tga"});
    EXPECT_EQ(two.out, "art/a.tga: Number of colors : 4\nb.tga: Number of colors : 6\n");
    EXPECT_EQ(two.status, 0);
    EXPECT_EQ(read_file(dir / "b.TPL"), single_run_texture(picture_of(5, 4)));
}

TEST_F(PaltexPipeline, ReadsEveryNameOfTheCommandLinesThatUsedToShowTheUsage) {
    write_file(dir / "enemy.tga", three_colour_tga());
    // The picture's own name gives the texture's name by replacing the extension, so master.TPL
    // taken as a picture would be its own output. That is refused for this picture alone, and
    // enemy.tga is still converted.
    write_file(dir / "master.TPL", single_run_texture(three_colour_tga()));
    struct Case {
        Args args;
        std::string out;
    };
    const Case cases[] = {
        {{"enemy.tga", "x.tpl"}, "enemy.tga: Number of colors : 3\nx.tpl: cannot open x.tpl for reading\n"},
        {{"enemy.tga", "fp", "x.tpl"},
         "enemy.tga: Number of colors : 3\nfp: cannot open fp for reading\nx.tpl: cannot open x.tpl for reading\n"},
        // A make rule that forgot the switch: the palette file is taken for a picture, and refused.
        {{"enemy.tga", "master.TPL"},
         "enemy.tga: Number of colors : 3\n"
         "master.TPL: Error : the texture master.TPL would replace the input file itself\n"},
    };
    for (const Case& c : cases) {
        // Without this, the texture left by the case before would satisfy the comparison below
        // even if this run wrote nothing. On the first pass there is no file yet, which fs::remove
        // accepts.
        fs::remove(dir / "enemy.TPL");
        const ProcessResult result = paltex(c.args);
        EXPECT_EQ(result.out, c.out) << testing::PrintToString(c.args);
        EXPECT_EQ(result.status, 1) << testing::PrintToString(c.args);
        EXPECT_EQ(read_file(dir / "enemy.TPL"), single_run_texture(three_colour_tga()));
    }
    // The refused file must keep its contents, since in a real build it is the palette other
    // pictures depend on.
    EXPECT_EQ(read_file(dir / "master.TPL"), single_run_texture(three_colour_tga()));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"enemy.TPL", "enemy.tga", "master.TPL"}));
}

TEST_F(PaltexPipeline, ReadsTheForcedPaletteOnceForAllPictures) {
    // Made with seed 9, while the pictures use seeds 1 and 2, so none of their opaque colours is
    // in this palette: all 30 of a.tga and both of b.tga are reported as missing.
    write_file(dir / "pal.tpl", single_run_texture(picture_of(12, 9)));
    // Set after the palette has been written: the call above also goes through
    // single_run_texture(), which would fail to copy a pal.tpl that is not there yet.
    shared_files = {"pal.tpl"};
    write_file(dir / "a.tga", picture_of(30, 1));
    write_file(dir / "b.tga", picture_of(2, 2));
    notes_expected = true;
    const ProcessResult result = paltex({"a.tga", "b.tga", "-fp", "pal.tpl"});
    // The activation line appears once for the run, not once for each picture. Both counts are 16,
    // the size of the palette, though one picture has 30 opaque colours and the other 2.
    EXPECT_EQ(result.out, "Force Palette mode activated\na.tga: Number of colors : 16\nb.tga: Number of colors : 16\n");
    EXPECT_EQ(result.err,
              "paltex: a.tga: 30 colours are not in the palette pal.tpl and went to the nearest entry\n"
              "paltex: b.tga: 2 colours are not in the palette pal.tpl and went to the nearest entry\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(dir / "a.TPL"), single_run_texture(picture_of(30, 1), {"-fp", "pal.tpl"}));
    EXPECT_EQ(read_file(dir / "b.TPL"), single_run_texture(picture_of(2, 2), {"-fp", "pal.tpl"}));

    // A palette that cannot be read is reported once, before any picture is touched; a
    // fifth argument once left the switch unread.
    fs::remove(dir / "a.TPL");
    // Both textures go before the failing runs, so the listing after each run shows whether a
    // picture was converted.
    fs::remove(dir / "b.TPL");
    // The switch stands once between the pictures and once after them; its place must make no
    // difference.
    for (const Args& args : {Args{"a.tga", "-fp", "missing.tpl", "b.tga"}, Args{"a.tga", "b.tga", "-fp", "missing.tpl"}}) {
        const ProcessResult missing = paltex(args);
        EXPECT_EQ(missing.out, "Force Palette mode activated\nError : Can not find palette file missing.tpl\n");
        EXPECT_EQ(missing.status, 1);
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.tga", "b.tga", "pal.tpl"}));
    }
}

TEST_F(PaltexPipeline, GivesTheSameFilesAndMessagesWhateverTheNumberOfJobs) {
    std::vector<Pixel32> colours_300;
    // Pairs of c % 32 and c / 32 make 300 different colours, more than the 256 a palette can hold.
    for (int c = 0; c < 300; ++c) colours_300.push_back(opaque(c % 32, c / 32, 1));
    Args pictures;
    for (int i = 0; i < 40; ++i) {
        // Every seventh picture is broken, every eleventh has too many colours.
        const Bytes picture = i % 7 == 3 ? Bytes{1, 2, 3} : i % 11 == 5 ? make_tga(300, 1, colours_300) : picture_of(1 + i * 6, i);
        // The test for broken pictures comes first, so number 38, which meets both conditions, is
        // a broken one. That leaves six broken pictures (3, 10, 17, 24, 31, 38) and three with too
        // many colours (5, 16, 27).
        write_file(dir / numbered(i, ".tga"), picture);
        pictures.push_back(numbered(i, ".tga"));
    }
    write_file(dir / "pal.tpl", single_run_texture(picture_of(200, 3)));
    notes_expected = true;  // compared between the runs below
    const auto run = [&](const Args& extra) {
        // Textures of the run before are removed, or a picture that failed this time would seem to
        // have succeeded.
        for (int i = 0; i < 40; ++i) fs::remove(dir / numbered(i, ".TPL"));
        const ProcessResult result = paltex(pictures + extra);
        std::vector<Bytes> textures;
        for (int i = 0; i < 40; ++i) {
            const fs::path texture = dir / numbered(i, ".TPL");
            // An empty vector stands for a missing texture and keeps the positions aligned with
            // the picture numbers; the count of failures below relies on it.
            textures.push_back(fs::exists(texture) ? read_file(texture) : Bytes{});
        }
        return std::make_pair(result, textures);
    };
    for (const Args& palette : {Args{}, Args{"-fp", "pal.tpl"}}) {
        // The run with one job is the reference for the others with the same palette option.
        const auto [one, one_textures] = run(palette + Args{"-j", "1"});
        EXPECT_EQ(one.status, 1);
        // Nine pictures fail without a palette, six broken and three with too many colours. A
        // forced palette takes those three as well, by sending their colours to the nearest entry,
        // which leaves the six.
        EXPECT_EQ(std::count(one_textures.begin(), one_textures.end(), Bytes{}), palette.empty() ? 9 : 6);
        // 64 is more than the 40 pictures, so there are more jobs allowed than work to share out.
        for (const char* jobs : {"2", "7", "64"}) {
            const auto [many, many_textures] = run(palette + Args{"-j", jobs});
            EXPECT_EQ(many.out, one.out) << "-j " << jobs;
            EXPECT_EQ(many.err, one.err) << "-j " << jobs;
            EXPECT_EQ(many.status, 1);
            // Compared inside EXPECT_TRUE so that a failure does not print the contents of the
            // textures.
            EXPECT_TRUE(many_textures == one_textures) << "-j " << jobs;
        }
        const auto [default_jobs, default_textures] = run(palette);
        EXPECT_EQ(default_jobs.out, one.out);
        EXPECT_TRUE(default_textures == one_textures);
    }
}

TEST_F(PaltexPipeline, WritesTheTextureWhereAsked) {
    fs::create_directories(dir / "art/sub");
    fs::create_directories(dir / "out");
    // On such a system the picture written below is slash.x.tga inside the directory back, which
    // has to exist first. On POSIX the backslash is part of one file name.
    if (!POSIX_SYSTEM) fs::create_directories(dir / "art/sub/back");  // where a backslash separates
    write_file(dir / "art/hero.tga", picture_of(7, 1));
    write_file(dir / "art/sub/back\\slash.x.tga", picture_of(9, 2));
    write_file(dir / "art/noext", picture_of(3, 3));

    struct Case {
        Args args;
        std::string written;
    };
    // A name given with -o is used as it stands, even as .bin. With -d the name comes from the
    // picture: its directories are dropped, a backslash counting as a separator on every system,
    // and only the last extension is replaced, so back\slash.x.tga becomes slash.x.TPL.
    const Case cases[] = {
        {{"art/hero.tga", "-o", "out/named.bin"}, "out/named.bin"},
        {{"-oout/attached.TPL", "art/hero.tga"}, "out/attached.TPL"},
        {{"art/noext", "--output", "out/noext.TPL"}, "out/noext.TPL"},  // -o needs no extension
        {{"-d", "out", "art/hero.tga"}, "out/hero.TPL"},
        {{"--directory=out/", "art/sub/back\\slash.x.tga"}, "out/slash.x.TPL"},
    };
    for (const Case& c : cases) {
        const ProcessResult result = paltex(c.args);
        EXPECT_EQ(result.status, 0) << testing::PrintToString(c.args) << result.out;
        // Each case writes a different name, so the file found here cannot be left over from an
        // earlier case.
        EXPECT_TRUE(fs::exists(dir / c.written)) << testing::PrintToString(c.args);
    }
    EXPECT_EQ(read_file(dir / "out/hero.TPL"), single_run_texture(picture_of(7, 1)));
    EXPECT_EQ(read_file(dir / "out/named.bin"), single_run_texture(picture_of(7, 1)));
    EXPECT_FALSE(fs::exists(dir / "art/hero.TPL")) << "nothing beside the picture";
    EXPECT_FALSE(fs::exists(dir / "art/sub/back\\slash.x.TPL"));

    // Several pictures into one directory.
    fs::create_directories(dir / "many");
    const ProcessResult several = paltex({"-q", "-d", "many", "art/hero.tga", "art/sub/back\\slash.x.tga"});
    EXPECT_EQ(several.out, "");
    EXPECT_EQ(several.status, 0);
    EXPECT_EQ(names_in(dir / "many"), (std::vector<std::string>{"hero.TPL", "slash.x.TPL"}));
}

TEST_F(PaltexPipeline, KeepsTheSafetyOfEveryOutput) {
    fs::create_directories(dir / "out");
    write_file(dir / "pic.tga", three_colour_tga());
    // A directory with something in it occupies the texture's place, so it can be neither opened
    // for writing nor replaced by a file. Its contents are checked again at the end.
    fs::create_directories(dir / "out/pic.TPL/inside");
    // The cases also fix the order of the checks. ./pic.tga is recognised as the input although it
    // is spelt differently. A missing output directory is reported before a missing picture, and
    // before the palette: with -fp pal.TPL, which does not exist either, not even the activation
    // line is printed.
    const struct {
        Args args;
        std::string out;
    } cases[] = {
        {{"pic.tga", "-o", "pic.tga"}, "Error : the texture pic.tga would replace the input file itself\n"},
        {{"pic.tga", "-o", "./pic.tga"}, "Error : the texture ./pic.tga would replace the input file itself\n"},
        // A directory that is not there: said once, whatever the pictures (one is missing too).
        {{"-d", "missing", "pic.tga"}, "Error : the directory missing does not exist\n"},
        {{"-d", "missing", "pic.tga", "gone.tga", "pic.tga"}, "Error : the directory missing does not exist\n"},
        {{"-d", "pic.tga/sub", "pic.tga"}, "Error : the directory pic.tga/sub does not exist\n"},
        {{"-d", "pic.tga", "pic.tga", "gone.tga"}, "Error : pic.tga is not a directory\n"},
        {{"-d", "out", "pic.tga"}, "cannot open out/pic.TPL for writing\n"},  // a directory there
        // So is the directory of -o's name, before the picture is opened.
        {{"-o", "missing/pic.TPL", "pic.tga"}, "Error : the directory missing does not exist\n"},
        {{"-o", "missing/pic.TPL", "gone.tga"}, "Error : the directory missing does not exist\n"},
        {{"-o", "out/missing/pic.TPL", "pic.tga"}, "Error : the directory out/missing does not exist\n"},
        {{"-o", "pic.tga/pic.TPL", "pic.tga"}, "Error : pic.tga is not a directory\n"},
        {{"-fp", "pal.TPL", "-o", "missing/pic.TPL", "pic.tga"}, "Error : the directory missing does not exist\n"},
        {{"-o", "out/pic.TPL", "pic.tga"}, "cannot open out/pic.TPL for writing\n"},  // a directory there
    };
    for (const auto& c : cases) {
        const ProcessResult result = paltex(c.args);
        EXPECT_EQ(result.out, c.out) << testing::PrintToString(c.args);
        EXPECT_EQ(result.status, 1) << testing::PrintToString(c.args);
    }
    EXPECT_EQ(read_file(dir / "pic.tga"), three_colour_tga());
    EXPECT_EQ(names_in(dir / "out"), std::vector<std::string>{"pic.TPL"});
    EXPECT_EQ(names_in(dir / "out/pic.TPL"), std::vector<std::string>{"inside"});
    // A full listing, so that a stray temporary file or a directory made along the way would be
    // noticed too.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"out", "pic.tga"}));
}

// Here the whole command is refused, unlike a texture that would replace its own picture in a run
// of several. In the case with q.tga named twice, a/p.tga is not at fault but is not to be
// converted either.
TEST_F(PaltexPipeline, RefusesPicturesThatWouldWriteOneTextureBeforeConvertingAny) {
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    fs::create_directories(dir / "out");
    write_file(dir / "a/p.tga", three_colour_tga());
    write_file(dir / "b/p.tga", three_colour_tga());
    write_file(dir / "q.tga", three_colour_tga());
    write_file(dir / "r.tga", three_colour_tga());
    if (POSIX_SYSTEM) fs::create_symlink("out", dir / "alias");  // Windows: NO_SYMLINKS, its case left out
    // One byte that no conversion would write, so the final comparison can tell whether q.TPL was
    // touched; the listing cannot, as the name is there from the start.
    write_file(dir / "q.TPL", {1});
    // s.tga is a link to the file where t.tga's texture goes.
    write_file(dir / "t.tga", three_colour_tga());
    // Holds the bytes of a picture, so s.tga, which leads here, is a readable input that writing
    // t.tga's texture would destroy.
    write_file(dir / "t.TPL", three_colour_tga());
    link_name("t.TPL", dir / "s.tga");
    // Taken once all files and links are in place, because each case is compared with it.
    const std::vector<std::string> before = dir.names();
    struct Case {
        Args args;
        std::string out;
    };
    const Case cases[] = {
        {{"-d", "out", "a/p.tga", "b/p.tga"}, "Error : a/p.tga and b/p.tga would both write the texture out/p.TPL\n"},
        {{"a/p.tga", "a/../a/p.tga"}, "Error : a/p.tga and a/../a/p.tga would both write the texture a/../a/p.TPL\n"},
        {{"q.tga", "a/p.tga", "q.tga"}, "Error : q.tga and q.tga would both write the texture q.TPL\n"},
        {{"-d", "alias", "b/p.tga", "a/p.tga"}, "Error : b/p.tga and a/p.tga would both write the texture alias/p.TPL\n"},
        {{"s.tga", "t.tga"}, "Error : the texture t.TPL of t.tga would replace the picture s.tga\n"},
    };
    for (const Case& c : cases) {
        // Each case has at least two arguments, so index 1 exists; in the case left out it is the
        // value of -d.
        if (!POSIX_SYSTEM && c.args[1] == "alias") continue;
        const ProcessResult result = paltex(c.args);
        EXPECT_EQ(result.out, c.out) << testing::PrintToString(c.args);
        EXPECT_EQ(result.status, 1) << testing::PrintToString(c.args);
        EXPECT_EQ(dir.names(), before) << testing::PrintToString(c.args);
    }
    EXPECT_EQ(fs::is_empty(dir / "out"), true);
    EXPECT_EQ(read_file(dir / "q.TPL"), Bytes{1});
}

TEST_F(PaltexPipeline, WritesTexturesWhoseNamesAreLinksOfOneFileEachUnderItsOwnName) {
    // r.tga's texture is already there as a hard link of q.tga's, u.tga's as a symbolic link
    // to it: each name is replaced on its own, so the order of the work cannot matter.
    write_file(dir / "q.tga", three_colour_tga());
    write_file(dir / "r.tga", three_colour_tga());
    write_file(dir / "u.tga", three_colour_tga());
    write_file(dir / "q.TPL", {1});
    // From here q.TPL and r.TPL are one file under two names. Writing in place through either
    // would change both, while replacing a name leaves the other alone.
    fs::create_hard_link(dir / "q.TPL", dir / "r.TPL");
    link_name("q.TPL", dir / "u.TPL");
    const ProcessResult result = paltex({"q.tga", "r.tga", "u.tga"});
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(result.out, "q.tga: Number of colors : 3\nr.tga: Number of colors : 3\nu.tga: Number of colors : 3\n");
    const Bytes texture = single_run_texture(three_colour_tga());
    for (const char* name : {"q.TPL", "r.TPL", "u.TPL"}) EXPECT_EQ(read_file(dir / name), texture) << name;
    // The three textures have equal bytes, so the contents alone would not show how they were
    // written. Writing through the link would have left u.TPL a link; replacing the name makes it
    // a file of its own.
    EXPECT_FALSE(fs::is_symlink(dir / "u.TPL"));
}

TEST_F(PaltexPipeline, LeavesOutTheSuccessLinesWhenQuiet) {
    write_file(dir / "a.tga", three_colour_tga());
    // Made from the same three colours as a.tga, so no colour is missing from it and no note
    // reaches standard error, which paltex() expects to be empty.
    write_file(dir / "pal.tpl", single_run_texture(three_colour_tga()));
    write_file(dir / "odd.tga", make_tga(1, 1, {RED}, {.image_type = 32}));
    struct Case {
        Args args;
        std::string out;
        int status;
    };
    // Quiet drops the colour counts and the palette activation line but keeps the errors and the
    // status. An error still carries the picture's name when several are given and goes without it
    // for one.
    const Case cases[] = {
        {{"-q", "a.tga"}, "", 0},
        {{"a.tga", "--quiet", "-fp", "pal.tpl"}, "", 0},
        {{"-q", "a.tga", "odd.tga"}, "odd.tga: Error : TGA is not RGB mode (TGA mode = 32)\n", 1},
        {{"-q", "odd.tga", "-fp", "pal.tpl"}, "Error : TGA is not RGB mode (TGA mode = 32)\n", 1},
        {{"-q", "a.tga", "-fp", "missing.tpl"}, "Error : Can not find palette file missing.tpl\n", 1},
    };
    for (const Case& c : cases) {
        const ProcessResult result = paltex(c.args);
        EXPECT_EQ(result.out, c.out) << testing::PrintToString(c.args);
        EXPECT_EQ(result.status, c.status) << testing::PrintToString(c.args);
    }
    // With nothing printed, the file itself is the evidence that the quiet runs did convert the
    // picture.
    EXPECT_TRUE(fs::exists(dir / "a.TPL"));
    EXPECT_FALSE(fs::exists(dir / "rle.TPL"));
}

}  // namespace
}  // namespace paltex::test
