// The file layer under stress: processes ended in the middle of a write, inputs that shrink
// while they are mapped or read, capped reads, and names that are one output. Whatever ends a process
// runs in a child made with fork; the parent looks at how it ended and at what is left. The
// promises every system's layer makes run everywhere, the Windows build under Wine included.
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "error.hpp"
#include "files/existing_file.hpp"
#include "files/file_io.hpp"
#include "cli/run_names.hpp"
#include "files/file_place.hpp"
#include "support/build_promises.hpp"
#include "support/temp_dir.hpp"

namespace paltex::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The lines the clashes print.
std::vector<std::string> lines_of(const std::vector<Error>& clashes) {
    std::vector<std::string> lines;
    for (const Error& clash : clashes) lines.push_back(clash.what());
    return lines;
}

struct Refusal {
    std::string name;
    std::string message;
};

// Each name is refused as an input, with its message and status 1.
void expect_inputs_refused(const std::vector<Refusal>& cases) {
    for (const Refusal& c : cases) {
        try {
            InputFile input(c.name, Error::plain(Reason::cannot_read, "cannot open\n"));
            ADD_FAILURE() << c.name << " was opened";
        } catch (const Error& error) {
            EXPECT_EQ(error.what(), c.message);
            EXPECT_EQ(error.status(), 1);
        }
    }
}

#ifndef _WIN32

struct Ending {
    int status = -1;  // exit status, -1 when a signal ended it
    int signal = 0;
};

// Runs `body` in a child process; an exception there ends it with status 99.
Ending in_child(const std::function<void()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        try {
            body();
        } catch (...) {
            _exit(99);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Ending ending;
    if (WIFEXITED(status)) ending.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) ending.signal = WTERMSIG(status);
    return ending;
}

bool has_hidden_temporary(const TempDir& dir) {
    for (const std::string& name : dir.names()) {
        if (name.starts_with(".paltex-")) return true;
    }
    return false;
}

// Ends a process in the middle of a write with `signal`, over an existing target and a new
// name: nothing is left but what was there.
void expect_an_ending_leaves_nothing(Temporary temporary, int signal) {
    // Without unnamed files the unnamed kind falls back to the named one.
    const bool named = temporary == Temporary::named || !UNNAMED_TEMPORARIES;
    for (const bool target_exists : {false, true}) {
        TempDir dir;
        const Bytes old_bytes = {1, 2, 3};
        if (target_exists) write_file(dir / "pic.TPL", old_bytes);
        const std::vector<std::string> before = dir.names();
        const Ending ending = in_child([&] {
            OutputFile output((dir / "pic.TPL").string(), temporary);
            output.write(Bytes(100000, 0x55));
            // The named fallback does have a file to clean up; the unnamed one has none.
            if (has_hidden_temporary(dir) != named) _exit(3);
            raise(signal);
        });
        const std::string what = std::string(strsignal(signal)) +
                                 (temporary == Temporary::named ? ", named" : ", unnamed") +
                                 (target_exists ? ", over a file" : ", new");
        EXPECT_EQ(ending.signal, signal) << what << ": exit status " << ending.status;
        EXPECT_EQ(dir.names(), before) << what;
        if (target_exists) {
            EXPECT_EQ(read_file(dir / "pic.TPL"), old_bytes) << what;
        }
    }
}

TEST(OutputFile, AProcessEndedInTheMiddleOfAWriteLeavesNothingBehind) {
    const struct {
        Temporary temporary;
        int signal;
    } cases[] = {
        {Temporary::unnamed_where_possible, SIGTERM},
        {Temporary::named, SIGINT}, {Temporary::named, SIGTERM}, {Temporary::named, SIGHUP},
    };
    for (const auto& c : cases) expect_an_ending_leaves_nothing(c.temporary, c.signal);
}

TEST(OutputFile, AProcessKilledInTheMiddleOfAWriteLeavesNothingBehind) {
    if (!UNNAMED_TEMPORARIES) GTEST_SKIP() << NO_UNNAMED_TEMPORARIES;
    expect_an_ending_leaves_nothing(Temporary::unnamed_where_possible, SIGKILL);
}

std::vector<std::string> hidden_temporaries(const TempDir& dir) {
    std::vector<std::string> hidden;
    for (const std::string& name : dir.names()) {
        if (name.starts_with(".paltex-")) hidden.push_back(name);
    }
    return hidden;
}

TEST(OutputFile, AWriteRemovesWhatKilledRunsLeftOfItsOutputAndNothingALiveRunHolds) {
    if (!LOCKED_TEMPORARIES) GTEST_SKIP() << NO_LOCKED_TEMPORARIES;
    TempDir dir;
    write_file(dir / "pic.TPL", {1});
    // Runs killed with their temporaries named (only SIGKILL can leave one): three of pic.TPL,
    // each of which removes what the one before left, and one of another output.
    for (const char* output : {"pic.TPL", "pic.TPL", "pic.TPL", "other.TPL"}) {
        const Ending ending = in_child([&] {
            OutputFile file((dir / output).string(), Temporary::named);
            file.write(Bytes(1000, 7));
            raise(SIGKILL);
        });
        ASSERT_EQ(ending.signal, SIGKILL);
    }
    ASSERT_EQ(hidden_temporaries(dir).size(), 2u);

    // A live run writing pic.TPL, waiting to commit until told.
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t live = fork();
    if (live == 0) {
        OutputFile file((dir / "pic.TPL").string(), Temporary::named);
        file.write(Bytes{4, 4});
        char c = 0;
        if (write(ready[1], "r", 1) != 1 || read(go[0], &c, 1) != 1) _exit(2);
        file.commit();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    // The live run took the last stray of pic.TPL away; its own stays while it lives.
    ASSERT_EQ(hidden_temporaries(dir).size(), 2u);

    OutputFile output((dir / "pic.TPL").string());
    output.commit(Bytes{3});
    EXPECT_EQ(read_file(dir / "pic.TPL"), Bytes{3});
    // The live run's temporary and the other output's stray are still there.
    EXPECT_EQ(hidden_temporaries(dir).size(), 2u);

    ASSERT_EQ(write(go[1], "g", 1), 1);
    int status = 0;
    waitpid(live, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(dir / "pic.TPL"), (Bytes{4, 4}));
    EXPECT_EQ(hidden_temporaries(dir).size(), 1u) << "the other output's stray stays until it is written";
    OutputFile other((dir / "other.TPL").string());
    other.commit(Bytes{5});
    EXPECT_EQ(hidden_temporaries(dir), std::vector<std::string>{});
    for (const int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
}

TEST(OutputFile, CommitsWithEitherTemporaryAndLeavesOnlyTheTarget) {
    const mode_t saved_mask = umask(027);
    for (const Temporary temporary : {Temporary::unnamed_where_possible, Temporary::named}) {
        for (const bool target_exists : {false, true}) {
            TempDir dir;
            if (target_exists) write_file(dir / "pic.TPL", {9});
            OutputFile output((dir / "pic.TPL").string(), temporary);
            output.write(Bytes{1, 2});
            output.commit(Bytes{3});
            EXPECT_EQ(read_file(dir / "pic.TPL"), (Bytes{1, 2, 3}));
            EXPECT_EQ(dir.names(), std::vector<std::string>{"pic.TPL"});
            struct stat info {};
            ASSERT_EQ(stat((dir / "pic.TPL").c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0640u) << "the permissions of a plain create";
        }
    }
    umask(saved_mask);
}

TEST(OutputFile, PutsTwoOutputsInPlaceTogether) {
    for (const Temporary temporary : {Temporary::unnamed_where_possible, Temporary::named}) {
        TempDir dir;
        write_file(dir / "b.png", {7});
        OutputFile a((dir / "a.png").string(), temporary), b((dir / "b.png").string(), temporary);
        a.write(Bytes{1});
        b.write(Bytes{2});
        commit_together(a, b);
        EXPECT_EQ(read_file(dir / "a.png"), Bytes{1});
        EXPECT_EQ(read_file(dir / "b.png"), Bytes{2});
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.png", "b.png"}));
    }
}

// Inputs from this size on are mapped, smaller ones read.
constexpr std::size_t MAPPED = std::size_t{1} << 20;

TEST(InputFile, AFileThatShrinksWhileMappedEndsTheRunWithItsMessageAndCleansUp) {
    if (!MAPPED_INPUTS) GTEST_SKIP() << NO_MAPPED_INPUTS;
    TempDir dir;
    Bytes content(MAPPED + 3 * 65536);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7);
    write_file(dir / "in.tga", content);
    int message_pipe[2];
    ASSERT_EQ(pipe(message_pipe), 0);
    const Ending ending = in_child([&] {
        close(message_pipe[0]);
        OutputFile output((dir / "out.TPL").string(), Temporary::named);
        output.write(Bytes(10, 1));
        InputFile input((dir / "in.tga").string(), Error::plain(Reason::cannot_read, "cannot open\n"));
        const FileBytes bytes = input.read_all(Error::plain(Reason::file_changed, "in.tga shrank\n"), message_pipe[1]);
        if (bytes.size() != content.size() || bytes.data()[1000] != content[1000]) _exit(3);
        if (truncate((dir / "in.tga").c_str(), 4096) != 0) _exit(4);
        volatile std::uint8_t touched = bytes.data()[MAPPED];
        (void)touched;
        _exit(5);  // not reached: the page past the new end cannot be read
    });
    close(message_pipe[1]);
    char message[64] = {};
    const ssize_t got = read(message_pipe[0], message, sizeof message - 1);
    close(message_pipe[0]);
    EXPECT_EQ(ending.signal, 0);
    EXPECT_EQ(ending.status, 1);
    EXPECT_EQ(std::string(message, got > 0 ? static_cast<std::size_t>(got) : 0), "in.tga shrank\n");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"in.tga"}) << "the output's temporary is removed";
}

// The parts of a pass on several threads meet the input that shrank at once: it is told once.
TEST(InputFile, AFileThatShrinksUnderSeveralThreadsAtOnceIsToldOnce) {
    if (!MAPPED_INPUTS) GTEST_SKIP() << NO_MAPPED_INPUTS;
    TempDir dir;
    write_file(dir / "in.tga", Bytes(MAPPED + 16 * 4096, 5));
    int message_pipe[2];
    ASSERT_EQ(pipe(message_pipe), 0);
    constexpr int THREADS = 8;
    const Ending ending = in_child([&] {
        close(message_pipe[0]);
        InputFile input((dir / "in.tga").string(), Error::plain(Reason::cannot_read, "cannot open\n"));
        const FileBytes bytes = input.read_all(Error::plain(Reason::file_changed, "in.tga shrank\n"), message_pipe[1]);
        if (truncate((dir / "in.tga").c_str(), 4096) != 0) _exit(4);
        std::atomic<int> ready{0};
        std::vector<std::thread> parts;
        for (int t = 0; t < THREADS; ++t) {
            parts.emplace_back([&, t] {
                ++ready;
                while (ready < THREADS) {
                }
                volatile std::uint8_t touched = bytes.data()[MAPPED + 4096 * static_cast<std::size_t>(t)];
                (void)touched;
            });
        }
        for (std::thread& part : parts) part.join();
        _exit(5);  // not reached
    });
    close(message_pipe[1]);
    std::string told;
    char buffer[256];
    for (ssize_t got; (got = read(message_pipe[0], buffer, sizeof buffer)) > 0;) told.append(buffer, static_cast<std::size_t>(got));
    close(message_pipe[0]);
    EXPECT_EQ(ending.signal, 0);
    EXPECT_EQ(ending.status, 1);
    EXPECT_EQ(told, "in.tga shrank\n");
}

TEST(InputFile, ABusErrorOutsideTheInputsStaysFatal) {
    TempDir dir;
    write_file(dir / "in.tga", Bytes(MAPPED, 1));
    const Ending ending = in_child([&] {
        InputFile input((dir / "in.tga").string(), Error::plain(Reason::cannot_read, "cannot open\n"));
        const FileBytes bytes = input.read_all();
        raise(SIGBUS);
        _exit(bytes.size() == MAPPED ? 6 : 7);
    });
    EXPECT_EQ(ending.signal, SIGBUS) << "exit status " << ending.status;
}

// A run of several pictures reads even large ones, so that one cut short is an error of its own.
TEST(InputFile, AReadFileThatShrankOnceOpenedIsShorterWhileItWasRead) {
    const struct {
        std::size_t size, cut_to;
        Mapping mapping;
    } cases[] = {{1, 0, Mapping::where_large},          {10000, 0, Mapping::where_large},
                 {10000, 9999, Mapping::where_large},   {MAPPED - 1, MAPPED / 2, Mapping::where_large},
                 {MAPPED + 4096, MAPPED, Mapping::never}, {2 * MAPPED, 0, Mapping::never}};
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir / "in.tga", Bytes(c.size, 7));
        InputFile input((dir / "in.tga").string(), Error::plain(Reason::cannot_read, "cannot open\n"));
        ASSERT_EQ(truncate((dir / "in.tga").c_str(), static_cast<off_t>(c.cut_to)), 0);
        for (const bool own_message : {false, true}) {
            try {
                const Error shrank = Error::plain(Reason::file_changed, "in.tga shrank\n");
                const FileBytes bytes =
                    own_message ? input.read_all(shrank, STDERR_FILENO, c.mapping) : input.read_all(c.mapping);
                ADD_FAILURE() << c.size << " cut to " << c.cut_to << ": read " << bytes.size() << " bytes";
            } catch (const Error& error) {
                const std::string expected = own_message ? "in.tga shrank\n"
                                             : "Error : " + (dir / "in.tga").string() + " became shorter while it was read\n";
                EXPECT_EQ(error.what(), expected) << c.size << " cut to " << c.cut_to;
                EXPECT_EQ(error.status(), 1);
            }
        }
    }
}

TEST(InputFile, ReadsNoFurtherThanItsCapAndKnowsTheWholeLength) {
    TempDir dir;
    const std::size_t large = MAPPED + 5000;
    Bytes content(large);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i % 251);
    write_file(dir / "big", Bytes(content.begin(), content.begin() + 10000));
    write_file(dir / "large", content);
    write_file(dir / "empty", {});
    const struct {
        const char* name;
        std::uint64_t cap;
        std::size_t size;
        std::uint64_t file_size;
    } cases[] = {
        {"big", 4096, 4096, 10000}, {"big", 10000, 10000, 10000}, {"big", NO_SIZE_LIMIT, 10000, 10000},
        {"big", 0, 0, 10000},       {"empty", 100, 0, 0},
        {"large", NO_SIZE_LIMIT, large, large}, {"large", MAPPED, MAPPED, large}, {"large", MAPPED - 1, MAPPED - 1, large},
    };
    for (const auto& c : cases) {
        InputFile input((dir / c.name).string(), Error::plain(Reason::cannot_read, "cannot open\n"), c.cap);
        const FileBytes bytes = input.read_all();
        ASSERT_EQ(bytes.size(), c.size) << c.name << " capped at " << c.cap;
        EXPECT_EQ(bytes.file_size(), c.file_size) << c.name;
        EXPECT_TRUE(std::equal(bytes.span().begin(), bytes.span().end(), content.begin())) << c.name << " capped at " << c.cap;
    }
}

TEST(InputFile, RefusesWhatIsNotARegularFileWithoutWaiting) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    expect_inputs_refused({
        {(dir / "fifo").string(), "Error : " + (dir / "fifo").string() + " is not a regular file (a pipe, a device or a socket)\n"},
        {"/dev/zero", "Error : /dev/zero is not a regular file (a pipe, a device or a socket)\n"},
        {(dir / "folder").string(), "cannot open\n"},
        {(dir / "missing").string(), "cannot open\n"},
    });
}

TEST(SameOutput, ComparesWhereTheFilesLandNotHowTheyAreSpelt) {
    TempDir dir;
    const std::string d = dir.path().string();
    fs::create_directory(dir / "sub");
    write_file(dir / "p.png", {1});
    fs::create_directory_symlink(".", dir / "here");
    fs::create_symlink("p.png", dir / "link.png");
    fs::create_hard_link(dir / "p.png", dir / "hard.png");
    fs::create_symlink("/dev/null", dir / "null");
    // Written, a name lands on its own entry; read, it gives the file it leads to.
    const struct {
        std::string a, b;
        bool same_written, same_read;
    } cases[] = {
        {d + "/p.png", d + "/./p.png", true, true},
        {d + "/p.png", d + "/sub/../p.png", true, true},
        {d + "/p.png", d + "/here/p.png", true, true},
        {d + "/new.png", d + "/here/new.png", true, false},  // not there yet
        {d + "/null", "/dev/null", true, true},
        {"-", "-", true, false},
        {d + "/p.png", d + "/q.png", false, false},
        {d + "/link.png", d + "/p.png", false, true},  // the link itself is replaced
        {d + "/hard.png", d + "/p.png", false, true},  // two names, each replaced on its own
        {d + "/p.png", "-", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(same_output(c.a, c.b), c.same_written) << c.a << " and " << c.b;
        EXPECT_EQ(same_output(c.b, c.a), c.same_written) << c.b << " and " << c.a;
        EXPECT_EQ(same_spot(place_of(c.a), place_of(c.b), Use::read), c.same_read) << c.a << " and " << c.b;
        EXPECT_EQ(same_spot(place_of(c.b), place_of(c.a), Use::read), c.same_read) << c.b << " and " << c.a;
    }
    // An input is kept from every name that leads to it.
    InputFile input(d + "/p.png", Error::plain(Reason::cannot_read, "cannot open\n"));
    for (const char* name : {"/p.png", "/link.png", "/hard.png", "/here/p.png"}) {
        EXPECT_TRUE(names_file(d + name, input.id())) << name;
    }
    EXPECT_FALSE(names_file(d + "/new.png", input.id()));
    EXPECT_FALSE(names_file(d + "/null", input.id()));
}

#endif  // the POSIX layer's own promises

}  // namespace
}  // namespace paltex::test

namespace paltex::test {
namespace {

// Outputs whose names differ only in letter case: one output where the directory folds case,
// two where it does not. The rule is asked once a directory.
TEST(RunOutputs, NamesThatDifferOnlyInCaseClashWhereTheDirectoryFoldsCase) {
    TempDir dir;
    fs::create_directory(dir / "sub");
    const std::string d = dir.path().string();
    const std::vector<RunFile> files = {
        {"a.png", d + "/Hero.TPL"}, {"b.png", d + "/hero.tpl"}, {"c.png", d + "/other.TPL"},
        {"d.png", d + "/sub/hero.tpl"}, {"e.png", std::nullopt},
    };
    for (const bool folding : {true, false}) {
        std::vector<std::string> asked;
        const auto folds = [&](const std::string& directory) {
            asked.push_back(directory);
            return folding;
        };
        const std::vector<std::string> clashes =
            lines_of(find_clashes(files, {.input = "picture", .output = "texture"}, folds));
        const std::vector<std::string> expected =
            folding ? std::vector<std::string>{"Error : a.png and b.png would both write the texture " + d + "/hero.tpl\n"}
                    : std::vector<std::string>{};
        EXPECT_EQ(clashes, expected) << (folding ? "folding" : "case-sensitive");
        EXPECT_EQ(asked, (std::vector<std::string>{d, d + "/sub"}));
    }
}

#ifndef _WIN32
TEST(FoldsCase, ADirectoryIsCaseSensitiveWhenASwappedNameIsMissingOrAFileOfItsOwn) {
    TempDir dir;
    const std::string d = dir.path().string();
    EXPECT_FALSE(folds_case(d)) << "an empty directory, no flag";
    write_file(dir / "Hello.tga", {1});
    // This machine's temporary directory does not fold case (the test looks first).
    if (fs::exists(dir / "hELLO.TGA")) GTEST_SKIP() << "the temporary directory folds case";
    EXPECT_FALSE(folds_case(d));
    write_file(dir / "hELLO.TGA", {2});
    EXPECT_FALSE(folds_case(d));
    EXPECT_FALSE(folds_case(d + "/missing"));
}
#endif

}  // namespace
}  // namespace paltex::test

// The promises of every system's file layer, the Windows one under Wine included.
namespace paltex::test {
namespace {

#ifdef _WIN32
constexpr bool WINDOWS = true;
#else
constexpr bool WINDOWS = false;
#endif

// A name inside `dir` in UTF-8, as the command line hands it over.
std::string utf8_in(const TempDir& dir, const std::string& name) { return utf8_of(dir.path()) + "/" + name; }

// Letters beyond ASCII in two and three bytes of UTF-8, and a space: the system sees them as
// UTF-16 on Windows whatever the code page.
const std::string FOREIGN_NAME = "h\xc3\xa9ros \xe6\x97\xa5\xe6\x9c\xac \xc3\x91";  // "héros 日本 Ñ"

// What tpl2png does with the picture of a derived name: looked at first, replaced at the end
// only while its name still holds that file, or still nothing; what was put there meanwhile,
// or written into the file, stays.
TEST(OutputFile, ReplacesOnlyTheFileItWasToldOfAndNothingPutThereMeanwhile) {
    enum class Before { nothing, old_file };
    enum class Then { written, refused };
    const struct {
        const char* what;
        Before before;
        std::function<void(const fs::path&)> meanwhile;
        Then then;
    } cases[] = {
        {"nothing there, and still nothing", Before::nothing, [](const fs::path&) {}, Then::written},
        {"nothing there, then the artist's file", Before::nothing,
         [](const fs::path& pic) { write_file(pic, {'a', 'r', 't'}); }, Then::refused},
        {"the file, unchanged", Before::old_file, [](const fs::path&) {}, Then::written},
        {"the file, removed", Before::old_file, [](const fs::path& pic) { fs::remove(pic); }, Then::written},
        {"the file, then another moved onto its name", Before::old_file,
         [](const fs::path& pic) {
             write_file(pic.parent_path() / "art.png", {'a', 'r', 't'});
             fs::rename(pic.parent_path() / "art.png", pic);
         },
         Then::refused},
        {"the file, written longer in place", Before::old_file,
         [](const fs::path& pic) { write_file(pic, {'o', 'l', 'd', '!'}); }, Then::refused},
        {"the file, its bytes changed in place at a later time", Before::old_file,
         [](const fs::path& pic) {
             const fs::file_time_type written = fs::last_write_time(pic);
             write_file(pic, {'n', 'e', 'w'});
             fs::last_write_time(pic, written + std::chrono::seconds(2));
         },
         Then::refused},
    };
    for (const Temporary temporary : {Temporary::unnamed_where_possible, Temporary::named}) {
        for (const bool together : {false, true}) {
            for (const auto& c : cases) {
                const std::string label = std::string(c.what) + (together ? ", with a second output" : "") +
                                          (temporary == Temporary::named ? ", named" : ", unnamed");
                TempDir dir;
                const fs::path pic = dir / "pic.png";
                if (c.before == Before::old_file) write_file(pic, {'o', 'l', 'd'});
                const FileState checked = existing_file(pic.string(), Error::plain(Reason::file_changed, "")).state;
                EXPECT_EQ(checked.exists, c.before == Before::old_file) << label;
                Bytes there;
                try {
                    OutputFile output(pic.string(), temporary);
                    output.replace_only(checked, Error::plain(Reason::output_clash, "refused\n"));
                    output.write(Bytes{'p', 'n', 'g'});
                    OutputFile second((dir / "swatch.png").string(), temporary);
                    second.write(Bytes{'s'});
                    c.meanwhile(pic);
                    if (fs::exists(pic)) there = read_file(pic);
                    if (together) {
                        commit_together(output, second);
                    } else {
                        output.commit();
                    }
                    EXPECT_EQ(c.then, Then::written) << label;
                    EXPECT_EQ(read_file(pic), (Bytes{'p', 'n', 'g'})) << label;
                } catch (const Error& e) {
                    EXPECT_EQ(c.then, Then::refused) << label << ": " << e.what();
                    EXPECT_STREQ(e.what(), "refused\n") << label;
                    EXPECT_EQ(read_file(pic), there) << label;
                }
                // Once the outputs are gone, nothing else is left: no temporary, and no swatch
                // of a refused picture.
                std::vector<std::string> left = {"pic.png"};
                if (together && c.then == Then::written) left.push_back("swatch.png");
                EXPECT_EQ(dir.names(), left) << label;
            }
        }
    }
}

TEST(OutputFile, AUtf8NameRoundTripsThroughWriteAndRead) {
    TempDir dir;
    const std::string name = utf8_in(dir, FOREIGN_NAME + ".TPL");
    OutputFile(name).commit(Bytes{1, 2, 3});
    EXPECT_EQ(dir.names(), std::vector<std::string>{FOREIGN_NAME + ".TPL"}) << "the letters, not their bytes";
    const std::u8string u8(FOREIGN_NAME.begin(), FOREIGN_NAME.end());
    EXPECT_EQ(read_file(dir.path() / (u8 + u8".TPL")), (Bytes{1, 2, 3}));
    InputFile input(name, Error::plain(Reason::cannot_read, "cannot open\n"));
    EXPECT_EQ(input.read_all().size(), 3u);
    EXPECT_TRUE(is_regular_file(name));
    EXPECT_TRUE(names_file(name, input.id()));
    EXPECT_FALSE(directory_problem(utf8_of(dir.path())));
}

// Over an existing file and a new name, through a commit or without one: the name holds the old
// file or the whole new one, and nothing else is left.
TEST(OutputFile, ReplacesAFileWholeOrLeavesItAsItWas) {
    const Bytes old_bytes(5000, 9), new_bytes = {1, 2};
    for (const bool target_exists : {false, true}) {
        for (const bool committed : {false, true}) {
            TempDir dir;
            if (target_exists) write_file(dir / "pic.TPL", old_bytes);
            {
                OutputFile output(utf8_in(dir, "pic.TPL"));
                output.write(new_bytes);
                if (committed) output.commit();
            }
            const std::string what = std::string(target_exists ? "over a file" : "new") + (committed ? ", committed" : ", dropped");
            const std::vector<std::string> expected =
                target_exists || committed ? std::vector<std::string>{"pic.TPL"} : std::vector<std::string>{};
            EXPECT_EQ(dir.names(), expected) << what;
            if (committed) {
                EXPECT_EQ(read_file(dir / "pic.TPL"), new_bytes) << what;
            } else if (target_exists) {
                EXPECT_EQ(read_file(dir / "pic.TPL"), old_bytes) << what;
            }
        }
    }
}

TEST(OutputFile, AnotherNameOfTheOldFileKeepsItsBytes) {
    TempDir dir;
    write_file(dir / "pic.TPL", {7, 7});
    fs::create_hard_link(dir / "pic.TPL", dir / "other.TPL");
    OutputFile(utf8_in(dir, "pic.TPL")).commit(Bytes{1});
    EXPECT_EQ(read_file(dir / "pic.TPL"), Bytes{1});
    EXPECT_EQ(read_file(dir / "other.TPL"), (Bytes{7, 7}));
}

// Runs writing one name at once, or names of one file (threads here, processes alike), all
// succeed, and each name holds one run's bytes whole.
TEST(OutputFile, OutputsPutInPlaceAtOnceOntoOneNameAllSucceed) {
    const std::vector<std::vector<std::string>> cases = {{"p.TPL"}, {"q.TPL", "r.TPL"}};
    for (const std::vector<std::string>& names : cases) {
        TempDir dir;
        write_file(dir / names[0], {1});
        for (std::size_t i = 1; i < names.size(); ++i) fs::create_hard_link(dir / names[0], dir / names[i]);
        std::atomic<int> failures{0};
        std::vector<std::thread> runs;
        for (int run = 0; run < 8; ++run) {
            runs.emplace_back([&, run] {
                for (int round = 0; round < 10; ++round) {
                    try {
                        OutputFile(utf8_in(dir, names[(run + round) % names.size()]))
                            .commit(Bytes(1000, static_cast<std::uint8_t>(run)));
                    } catch (const Error&) {
                        ++failures;
                    }
                }
            });
        }
        for (std::thread& run : runs) run.join();
        EXPECT_EQ(failures.load(), 0) << names[0];
        for (const std::string& name : names) {
            const Bytes bytes = read_file(dir / name);
            ASSERT_EQ(bytes.size(), 1000u) << name;
            EXPECT_EQ(std::count(bytes.begin(), bytes.end(), bytes[0]), 1000) << name << ": one run's bytes";
        }
        EXPECT_EQ(dir.names(), names);
    }
}

TEST(Directories, SayWhyOutputsCannotGoThere) {
    TempDir dir;
    write_file(dir / "file", {1});
    const std::string d = utf8_of(dir.path());
    EXPECT_EQ(directory_problem(d + "/missing").value().what(), "Error : the directory " + d + "/missing does not exist\n");
    EXPECT_EQ(directory_problem(d + "/file").value().what(), "Error : " + d + "/file is not a directory\n");
    EXPECT_FALSE(directory_problem(d).has_value());
    EXPECT_FALSE(is_regular_file(d));
    EXPECT_FALSE(is_regular_file(d + "/missing"));
    EXPECT_TRUE(is_regular_file(d + "/file"));
}

// The naming rule: the directories of a name end at '/' everywhere, and on Windows at '\' and
// a drive too; the extension rule takes both separators everywhere.
// Each expectation of a row for POSIX, then for Windows.
struct NameCase {
    const char* name;
    const char* directory[2];  // directory_part
    const char* texture;       // texture_name_for, the same on both: nullptr for none
    const char* moved[2];      // in_directory(name, "out")
    const char* stem[2];
};

TEST(FileNames, SeparatorsAndDrivesFollowTheSystem) {
    const NameCase cases[] = {
        {"x.png", {".", "."}, "x.TPL", {"out/x.png", "out/x.png"}, {"x", "x"}},
        {"/x.png", {"/", "/"}, "/x.TPL", {"out/x.png", "out/x.png"}, {"x", "x"}},
        {"art/x.png", {"art", "art"}, "art/x.TPL", {"out/x.png", "out/x.png"}, {"x", "x"}},
        {"a.b/x", {"a.b", "a.b"}, nullptr, {"out/x", "out/x"}, {"x", "x"}},
        {"C:x.png", {".", "C:"}, "C:x.TPL", {"out/C:x.png", "out/x.png"}, {"C:x", "x"}},
        {"C:\\art\\x.png", {".", "C:\\art"}, "C:\\art\\x.TPL", {"out/x.png", "out/x.png"}, {"x", "x"}},
        {"a.b\\x", {".", "a.b"}, nullptr, {"out/x", "out/x"}, {"x", "x"}},
        {"C:\\x.png", {".", "C:\\"}, "C:\\x.TPL", {"out/x.png", "out/x.png"}, {"x", "x"}},
        {"\\x.png", {".", "\\"}, "\\x.TPL", {"out/x.png", "out/x.png"}, {"x", "x"}},
        {"C:.png", {".", "C:"}, "C:.TPL", {"out/C:.png", "out/.png"}, {"C:", ""}},
        {"art\\sub/x.png", {"art\\sub", "art\\sub"}, "art\\sub/x.TPL", {"out/x.png", "out/x.png"}, {"x", "x"}},
    };
    const int system = WINDOWS ? 1 : 0;
    for (const NameCase& c : cases) {
        EXPECT_EQ(directory_part(c.name), c.directory[system]) << c.name;
        EXPECT_EQ(texture_name_for(c.name).value_or("(none)"), c.texture ? c.texture : "(none)") << c.name;
        EXPECT_EQ(in_directory(c.name, "out"), c.moved[system]) << c.name;
        EXPECT_EQ(stem_of(c.name), c.stem[system]) << c.name;
    }
    // A directory that ends in a separator, or a drive alone, takes no '/' more.
    EXPECT_EQ(in_directory("x.png", "out/"), "out/x.png");
    EXPECT_EQ(in_directory("x.png", "out\\"), WINDOWS ? "out\\x.png" : "out\\/x.png");
    EXPECT_EQ(in_directory("x.png", "D:"), WINDOWS ? "D:x.png" : "D:/x.png");
}

TEST(FileNames, WindowsDevicesAreKnownByTheirNamesInAnyCase) {
    const struct {
        const char* name;
        bool device;
    } cases[] = {
        {"NUL", true},       {"nul", true},      {"Con", true},        {"NUL:", true},   {".\\nul", true},
        {"C:\\art\\CON", true}, {"dir/aux", true}, {"COM1", true},     {"lpt9", true},   {"CONOUT$", true},
        {"\\\\.\\pipe\\p", true}, {"NULL", false}, {"nul.TPL", false}, {"COM0", false}, {"COM10", false},
        {"con/x.png", false}, {"", false},        {"a.tga", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_windows_device_name(c.name), c.device) << c.name;
}

}  // namespace
}  // namespace paltex::test

#ifdef _WIN32
#include <windows.h>

// What only the Windows layer promises: its devices, its file identity, its separators.
namespace paltex::test {
namespace {

TEST(WindowsFiles, NulAndConAreWrittenDirectlyWithoutATemporary) {
    TempDir dir;
    for (const std::string& name : {std::string("NUL"), std::string("nul"), utf8_in(dir, "NUL"), std::string("NUL:")}) {
        OutputFile output(name);
        output.write(Bytes(100000, 1));
        EXPECT_EQ(dir.names(), std::vector<std::string>{}) << name << ": no temporary";
        output.commit();
        EXPECT_EQ(dir.names(), std::vector<std::string>{}) << name;
    }
}

// An output a plain create could not write is refused before anything is written, as on Linux.
TEST(WindowsFiles, LeavesAReadOnlyFileAndADirectoryAlone) {
    TempDir dir;
    write_file(dir / "locked.TPL", {5});
    fs::permissions(dir / "locked.TPL", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    fs::create_directory(dir / "folder.TPL");
    for (const char* name : {"locked.TPL", "folder.TPL"}) {
        try {
            OutputFile output(utf8_in(dir, name));
            ADD_FAILURE() << name << " was opened for writing";
        } catch (const Error& error) {
            EXPECT_EQ(error.what(), "cannot open " + utf8_in(dir, name) + " for writing\n");
        }
    }
    fs::permissions(dir / "locked.TPL", fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(read_file(dir / "locked.TPL"), Bytes{5});
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"folder.TPL", "locked.TPL"}));
}

TEST(WindowsFiles, RefusesDevicesAndDirectoriesAsInputs) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    const std::string d = utf8_of(dir.path());
    expect_inputs_refused({
        {"NUL", "Error : NUL is not a regular file (a pipe, a device or a socket)\n"},
        {"con", "Error : con is not a regular file (a pipe, a device or a socket)\n"},
        {d + "/folder", "cannot open\n"},
        {d + "/missing", "cannot open\n"},
    });
}

// Two outputs over old files are put in place together, or neither is: the second one's old
// file is held open by a program that lets no one delete it, as a viewer may hold a texture,
// and then the first one's old file is back. One alone that fails leaves its old file too.
TEST(WindowsFiles, OutputsArePutInPlaceTogetherOrLeaveTheOldFilesAndNoStray) {
    const struct {
        bool together, held;
    } cases[] = {{true, false}, {true, true}, {false, true}};
    for (const auto& c : cases) {
        const std::string what = std::string(c.together ? "together" : "alone") + (c.held ? ", held open" : "");
        TempDir dir;
        write_file(dir / "a.png", {1});
        write_file(dir / "b.png", {2});
        {
            OutputFile a(utf8_in(dir, "a.png")), b(utf8_in(dir, "b.png"));
            a.write(Bytes{3});
            b.write(Bytes{4});
            const HANDLE held = c.held ? CreateFileW((dir / "b.png").wstring().c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
                                       : INVALID_HANDLE_VALUE;
            ASSERT_EQ(c.held, held != INVALID_HANDLE_VALUE) << what;
            try {
                if (c.together) {
                    commit_together(a, b);
                } else {
                    b.commit();
                }
                EXPECT_FALSE(c.held) << what << ": a file held open was replaced";
            } catch (const Error& error) {
                EXPECT_TRUE(c.held) << what;
                EXPECT_EQ(error.what(), "cannot write " + utf8_in(dir, "b.png") + "\n") << what;
            }
            if (c.held) CloseHandle(held);
        }
        EXPECT_EQ(read_file(dir / "a.png"), c.held ? Bytes{1} : Bytes{3}) << what;
        EXPECT_EQ(read_file(dir / "b.png"), c.held ? Bytes{2} : Bytes{4}) << what;
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.png", "b.png"})) << what;
    }
}

// The identity of a file is its volume's serial number and its file index: every spelling of
// its name, in either case, with either separator, through another hard link, is the file.
TEST(WindowsFiles, NamesOfOneFileAreFoundTheSame) {
    TempDir dir;
    fs::create_directory(dir / "sub");
    write_file(dir / "a.tga", {1});
    write_file(dir / "b.tga", {1});
    fs::create_hard_link(dir / "a.tga", dir / "hard.tga");
    const std::string d = utf8_of(dir.path());
    InputFile input(d + "/a.tga", Error::plain(Reason::cannot_read, "cannot open\n"));
    for (const std::string& name : {d + "/a.tga", d + "\\a.tga", d + "/./a.tga", d + "\\sub\\..\\A.TGA",
                                    d + "/A.tga", d + "/hard.tga"}) {
        EXPECT_TRUE(names_file(name, input.id())) << name;
    }
    for (const std::string& name : {d + "/b.tga", d + "/new.tga", std::string("NUL")}) {
        EXPECT_FALSE(names_file(name, input.id())) << name;
    }
    // Relative to the working directory, as the command line gives them.
    const fs::path saved = fs::current_path();
    fs::current_path(dir.path());
    EXPECT_TRUE(names_file("a.tga", input.id()));
    EXPECT_TRUE(names_file(".\\a.tga", input.id()));
    EXPECT_TRUE(same_output("a.tga", ".\\a.tga"));
    EXPECT_TRUE(same_output("sub/x.TPL", "sub\\x.TPL"));
    EXPECT_TRUE(same_output("NUL", ".\\nul:"));
    EXPECT_FALSE(same_output("a.tga", "b.tga"));
    EXPECT_FALSE(same_output("NUL", "CON"));
    fs::current_path(saved);
}

TEST(WindowsFiles, ADirectoryFoldsCaseUnlessMarkedCaseSensitive) {
    TempDir dir;
    const std::string d = utf8_of(dir.path());
    EXPECT_TRUE(folds_case(d));
    EXPECT_FALSE(folds_case(d + "/missing"));
    // In a folding directory two names of one output clash however their letters are cased.
    const std::vector<RunFile> files = {{"a.png", d + "\\Hero.TPL"}, {"b.png", d + "/hero.tpl"}};
    EXPECT_EQ(lines_of(find_clashes(files, {.input = "picture", .output = "texture"})),
              std::vector<std::string>{"Error : a.png and b.png would both write the texture " + d + "/hero.tpl\n"});
}

}  // namespace
}  // namespace paltex::test
#endif
