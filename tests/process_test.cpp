// The runner of the built programs (support/process.hpp), on a small child program: arguments
// of every kind arrive as they were given, standard output and error both read however much
// the child writes to each, the exit status, the working directory, standard output sent to a
// file, the timeout, a silently stalled child started again (Windows), and runs started from
// several threads at once.
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/build_promises.hpp"

namespace paltex::test {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
static_assert(ENDED_FOR_TIMEOUT == SIGKILL);
#endif

ProcessResult child(const Args& args, const ProcessOptions& options = {}) { return run_process(CHILD_PROGRAM, args, options); }

TEST(RunProcess, HandsOverEveryArgumentAsItWas) {
    const Args args = {"plain",
                       "two words",
                       "",
                       "tab\there",
                       "quote\"inside",
                       "\"",
                       "trailing backslash\\",
                       "trailing\\\\",
                       "back\\slash",
                       "backslashes\\\\\"then a quote",
                       "\\\\server\\share\\",
                       "-o",
                       "ends in a space ",
                       "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xA8"};
    const ProcessResult result = child(Args{"echo", "0"} + args);
    std::string expected;
    for (const std::string& arg : args) expected += "[" + arg + "]\n";
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "err");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.signal, 0);
}

TEST(RunProcess, GivesTheExitStatus) {
    for (const int status : {0, 1, 2, 42}) {
        const ProcessResult result = child({"echo", std::to_string(status)});
        EXPECT_EQ(result.status, status);
        EXPECT_EQ(result.signal, 0);
    }
}

// More than any pipe holds on each stream, standard error first: a runner that read one stream
// to its end before the other would wait for ever.
TEST(RunProcess, ReadsBothStreamsWhateverTheChildWrites) {
    constexpr std::size_t BYTES = 1 << 20;
    const ProcessResult result = child({"flood", std::to_string(BYTES)}, {.timeout_seconds = 60});
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.err, std::string(BYTES, 'e'));
    EXPECT_EQ(result.out, std::string(BYTES, 'o'));
}

TEST(RunProcess, RunsInTheDirectoryAndWritesToTheFileItIsGiven) {
    TempDir dir;
    const ProcessResult where = child({"where"}, {.directory = dir.path()});
    EXPECT_TRUE(fs::equivalent(fs::path(where.out), dir.path())) << where.out;
    write_file(dir / "out.txt", {});
    const ProcessResult sent = child({"echo", "0", "to the file"}, {.directory = dir.path(), .stdout_path = dir / "out.txt"});
    EXPECT_EQ(sent.out, "");
    EXPECT_EQ(sent.err, "err");
    const std::vector<std::uint8_t> bytes = read_file(dir / "out.txt");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "[to the file]\n");
}

TEST(RunProcess, EndsAChildThatOutlivesItsTimeout) {
    const ProcessResult result = child({"sleep"}, {.timeout_seconds = 1});
    EXPECT_EQ(result.signal, ENDED_FOR_TIMEOUT);
    EXPECT_EQ(result.status, -1);
}

// Windows: a child that stalls silently (as Wine now and then leaves one before its own code
// runs) is started again once; the second run is the one reported.
TEST(RunProcess, StartsASilentlyStalledChildAgainOnWindows) {
    if (POSIX_SYSTEM) GTEST_SKIP() << "only the Windows runner starts a stalled child again";
    TempDir dir;
    const ProcessResult result = child({"stall-once", (dir / "started").string()}, {.silent_restart_ms = 1000});
    EXPECT_EQ(result.out, "again\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.signal, 0);
}

// Each run's pipes reach its own child alone: a pipe inherited by another thread's child would
// keep a run waiting until that child ended. The runs start at once from several threads, each
// child waiting for a file of its own before it writes and ends; the files are made one at a
// time, each only once the run before came back. A run whose pipe a later child held would
// wait for that child, which waits for the run: the child gives up waiting (status 3), and only
// then does the run come back. Nothing here waits for a time to pass.
TEST(RunProcess, RunsFromSeveralThreadsAtOnce) {
    TempDir dir;
    constexpr int RUNS = 6;
    std::vector<ProcessResult> results(RUNS);
    std::vector<std::thread> threads;
    const auto go = [&](int i) { return dir / ("go" + std::to_string(i)); };
    for (int i = 0; i < RUNS; ++i) {
        threads.emplace_back([&, i] {
            results[i] = child({"await", go(i).string(), std::to_string(100000 * i)}, {.timeout_seconds = 120});
        });
    }
    for (int i = 0; i < RUNS; ++i) {
        write_file(go(i), {});
        threads[i].join();
    }
    for (int i = 0; i < RUNS; ++i) {
        EXPECT_EQ(results[i].signal, 0) << i;
        EXPECT_EQ(results[i].status, 0) << i << (results[i].status == 3 ? ": its child gave up waiting for a run" : "");
        EXPECT_EQ(results[i].out, std::string(std::size_t(100000) * i, 'o')) << i;
        EXPECT_EQ(results[i].err, std::string(std::size_t(100000) * i, 'e')) << i;
    }
}

TEST(RunProcess, RefusesWhatTheSystemCannotDo) {
    if (POSIX_SYSTEM) GTEST_SKIP() << "every option is honoured on POSIX systems";
    EXPECT_THROW(child({"echo", "0"}, {.umask = 022}), std::runtime_error);
    EXPECT_THROW(child({"echo", "0"}, {.end_after_ms = 10}), std::runtime_error);
}

}  // namespace
}  // namespace paltex::test
