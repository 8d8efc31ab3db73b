// Argument files (@FILE) on paltex's command line, and the wildcards the programs expand
// themselves on Windows.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/argument_files.hpp"
#include "cli/globs.hpp"
#include "error.hpp"
#include "files/directory_entries.hpp"
#include "support/build_promises.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tga_builder.hpp"

namespace paltex::test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

TEST(ArgumentFiles, SplitsTheTextAsCompilersDo) {
    const struct {
        std::string text;
        std::optional<Strings> arguments;
    } cases[] = {
        {"", Strings{}},
        {"a.tga\nb.tga\r\nc.tga\n", Strings{"a.tga", "b.tga", "c.tga"}},
        {"  -q\t-d out   a.tga  ", Strings{"-q", "-d", "out", "a.tga"}},
        {"\"my art/hero.tga\" 'it''s.tga' x\"y z\"w", Strings{"my art/hero.tga", "its.tga", "xy zw"}},
        {"'say \"hi\".tga' \"it's.tga\"", Strings{"say \"hi\".tga", "it's.tga"}},
        {"my\\ art.tga \\\"q\\\".tga", Strings{"my art.tga", "\"q\".tga"}},
        {"C:\\art\\hero.png \\\\server\\share\\p.tga", Strings{"C:\\art\\hero.png", "\\\\server\\share\\p.tga"}},
        {"\"\" ''", Strings{"", ""}},
        {"\xEF\xBB\xBF" "bom.tga", Strings{"bom.tga"}},
        {"h\xC3\xA9ros.tga", Strings{"h\xC3\xA9ros.tga"}},
        {"\"open.tga", std::nullopt},
        {"'open.tga\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(split_argument_file(c.text), c.arguments) << c.text;
}

TEST(ArgumentFiles, ReplacesEachFileByItsArgumentsNestedOnes) {
    const std::map<std::string, std::string> files = {
        {"list", "a.tga @more b.tga"}, {"more", "-q\n@deeper"}, {"deeper", "c.tga"},
        {"dashes", "x.tga -- @list"},  {"self", "@self"},      {"open", "\"a"},
    };
    const ArgumentFileReader read = [&](const std::string& name) -> std::optional<std::string> {
        const auto found = files.find(name);
        if (found == files.end()) return std::nullopt;
        return found->second;
    };
    const struct {
        Strings arguments;
        Strings expanded;
    } cases[] = {
        {{"paltex", "@list"}, {"paltex", "a.tga", "-q", "c.tga", "b.tga"}},
        {{"@list", "-d", "out"}, {"@list", "-d", "out"}},  // the program's own name is not read
        {{"paltex", "-j2", "@deeper", "@deeper"}, {"paltex", "-j2", "c.tga", "c.tga"}},
        {{"paltex", "--", "@list"}, {"paltex", "--", "@list"}},
        {{"paltex", "@dashes", "@deeper"}, {"paltex", "x.tga", "--", "@list", "@deeper"}},
        {{"paltex", "@", "p.tga"}, {"paltex", "@", "p.tga"}},
    };
    for (const auto& c : cases) EXPECT_EQ(expand_argument_files("paltex", c.arguments, read), c.expanded);
    const struct {
        Strings arguments;
        std::string message;
    } refused[] = {
        {{"paltex", "@gone"}, "paltex: cannot read the argument file gone\n"},
        {{"paltex", "@self"}, "paltex: argument files nest deeper than 16 at self\n"},
        {{"paltex", "@open"}, "paltex: the argument file open ends inside a quotation\n"},
    };
    for (const auto& c : refused) {
        try {
            expand_argument_files("paltex", c.arguments, read);
            ADD_FAILURE() << c.arguments[1] << " was read";
        } catch (const Error& error) {
            EXPECT_EQ(error.what(), c.message + "Try 'paltex --help'.\n");
            EXPECT_EQ(error.status(), USAGE_ERROR_STATUS);
        }
    }
}

TEST(ArgumentFiles, GiveTheRunThePicturesTheyName) {
    TempDir dir;
    fs::create_directories(dir / "my art");
    fs::create_directories(dir / "out");
    const Bytes picture = make_tga(2, 1, {RED, BLUE});
    for (const char* name : {"my art/hero.tga", "b.tga", "c.tga"}) write_file(dir / name, picture);
    write_file(dir / "list.txt", bytes_of("\"my art/hero.tga\"\nb.tga\n@more.txt\n"));
    write_file(dir / "more.txt", bytes_of("-d out c.tga"));
    const ProcessResult result = run_process(PALTEX_BINARY, {"-q", "@list.txt"}, {.directory = dir.path()});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(names_in(dir / "out"), (Strings{"b.TPL", "c.TPL", "hero.TPL"}));

    const ProcessResult missing = run_process(PALTEX_BINARY, {"b.tga", "@gone.txt"}, {.directory = dir.path()});
    EXPECT_EQ(missing.err, "paltex: cannot read the argument file gone.txt\nTry 'paltex --help'.\n");
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.status, 2);
    // Behind "--", a name that begins with @ is a picture's.
    write_file(dir / "@odd.tga", picture);
    const ProcessResult odd = run_process(PALTEX_BINARY, {"-q", "--", "@odd.tga"}, {.directory = dir.path()});
    EXPECT_EQ(odd.status, 0) << odd.out;
    EXPECT_TRUE(fs::exists(dir / "@odd.TPL"));
}

TEST(Wildcards, MatchNamesAsAShellDoes) {
    const struct {
        const char* pattern;
        const char* name;
        bool matches;
        bool matches_folding_case;
    } cases[] = {
        {"*.tga", "hero.tga", true, true},       {"*.tga", "hero.TGA", false, true},
        {"*.tga", "hero.tga.bak", false, false}, {"h?ro.*", "hero.png", true, true},
        {"h?ro.*", "hro.png", false, false},     {"*", "", true, true},
        {"a*b*c", "aXbYbZc", true, true},        {"a*b*c", "aXbYc_", false, false},
        {"**x", "x", true, true},                {"?", "", false, false},
        {"walk?.PNG", "walk1.png", false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(matches_wildcards(c.pattern, c.name, false), c.matches) << c.pattern << " " << c.name;
        EXPECT_EQ(matches_wildcards(c.pattern, c.name, true), c.matches_folding_case) << c.pattern << " " << c.name;
    }
    EXPECT_FALSE(has_wildcards("plain.tga"));
    EXPECT_TRUE(has_wildcards("a?.tga"));
}

TEST(Wildcards, ExpandEveryComponentAndKeepAPatternThatMatchesNothing) {
    // A tree: "" the current directory.
    const std::map<std::string, Strings> tree = {
        {"", {"b.tga", "a.tga", ".hidden.tga", "art", "notes.txt", "A.TGA"}},
        {"art/", {"x", "y", "z.tga"}},
        {"art\\", {"x", "y", "z.tga"}},
        {"art/x/", {"p.png"}},
        {"art/y/", {"q.png"}},
        {"/abs/", {"k.tga"}},
    };
    const DirectoryLister list = [&](const std::string& directory) -> std::optional<Strings> {
        const auto found = tree.find(directory);
        if (found == tree.end()) return std::nullopt;
        return found->second;
    };
    const struct {
        std::string pattern;
        bool fold_case;
        Strings paths;
    } cases[] = {
        {"*.tga", false, {"a.tga", "b.tga"}},
        {"*.tga", true, {"A.TGA", "a.tga", "b.tga"}},
        {".*.tga", false, {".hidden.tga"}},
        {"art/*/*.png", false, {"art/x/p.png", "art/y/q.png"}},
        {"art/*/p.png", false, {"art/x/p.png"}},
        {"art\\z.*", false, {"art\\z.tga"}},
        {"/abs/*", false, {"/abs/k.tga"}},
        {"*.gif", false, {"*.gif"}},
        {"gone/*.tga", false, {"gone/*.tga"}},
        {"plain.tga", false, {"plain.tga"}},
        {"a*/", false, {"art/"}},
    };
    for (const auto& c : cases) EXPECT_EQ(expand_wildcards(c.pattern, list, c.fold_case), c.paths) << c.pattern;
    EXPECT_EQ(expand_arguments_wildcards({"p*", "-q", "*.tga", "-fp", "n*"}, list, false),
              (Strings{"p*", "-q", "a.tga", "b.tga", "-fp", "notes.txt"}));
}

TEST(Wildcards, ListTheDirectoriesOfTheSystem) {
    TempDir dir;
    fs::create_directories(dir / "sub");
    write_file(dir / "one.tga", {});
    write_file(dir / "sub/two.tga", {});
    std::optional<Strings> names = directory_entries(utf8_of(dir.path()));
    ASSERT_TRUE(names);
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (Strings{"one.tga", "sub"}));
    EXPECT_EQ(expand_wildcards(utf8_of(dir.path()) + "/*/*.tga", directory_entries, false),
              Strings{utf8_of(dir.path()) + "/sub/two.tga"});
    EXPECT_EQ(directory_entries(utf8_of(dir / "one.tga")), std::nullopt);
}

TEST(Wildcards, AreExpandedByBothProgramsOnWindows) {
    if (POSIX_SYSTEM) GTEST_SKIP() << "on POSIX systems the shell expands wildcards before the programs run";
    TempDir dir;
    fs::create_directories(dir / "out");
    const Bytes picture = make_tga(2, 1, {RED, BLUE});
    for (const char* name : {"a.tga", "b.TGA", "c.png.txt"}) write_file(dir / name, picture);
    const ProcessResult paltex = run_process(PALTEX_BINARY, {"-q", "-d", "out", "*.tga"}, {.directory = dir.path()});
    EXPECT_EQ(paltex.status, 0) << paltex.out;
    EXPECT_EQ(names_in(dir / "out"), (Strings{"a.TPL", "b.TPL"}));
    const ProcessResult none = run_process(PALTEX_BINARY, {"-q", "*.gif"}, {.directory = dir.path()});
    EXPECT_EQ(none.out, "cannot open *.gif for reading\n");
    EXPECT_EQ(none.status, 1);
    const ProcessResult tpl2png = run_process(TPL2PNG_BINARY, {"--info", "--json", "out/*.TPL"}, {.directory = dir.path()});
    EXPECT_EQ(tpl2png.status, 0) << tpl2png.err;
    EXPECT_EQ(tpl2png.out.substr(0, 29), "{\"texture\": \"out/a.TPL\", \"sta");
}

}  // namespace
}  // namespace paltex::test
