// The progress line of a run of several pictures: drawn on a terminal (a pseudo terminal
// here) and cleared at the end, never elsewhere, with -q or with --json.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/progress.hpp"
#include "support/build_promises.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tga_builder.hpp"

namespace paltex::test {
namespace {

namespace fs = std::filesystem;

TEST(ProgressLine, SaysDoneOfTotalTheRateAndTheTimeLeft) {
    const struct {
        std::size_t done, total;
        double seconds;
        const char* text;
    } cases[] = {
        {250, 1000, 2.0, "paltex: 250 of 1000 pictures, 125 a second, 6 s left"},
        {1, 3, 0.0, "paltex: 1 of 3 pictures"},
        {3, 3, 0.5, "paltex: 3 of 3 pictures, 6 a second, 0 s left"},
        {100, 10000, 10.0, "paltex: 100 of 10000 pictures, 10 a second, 16:30 left"},
        {10, 100000, 1.0, "paltex: 10 of 100000 pictures, 10 a second, 2:46:39 left"},
    };
    for (const auto& c : cases) EXPECT_EQ(progress_text(c.done, c.total, c.seconds), c.text);
}

#ifndef _WIN32
struct TerminalRun {
    std::string terminal;  // what paltex wrote on its standard error, a pseudo terminal
    int status = -1;
};

// paltex with its standard error on a pseudo terminal and its standard output on /dev/null.
TerminalRun run_on_terminal(const fs::path& directory, const std::vector<std::string>& args) {
    TerminalRun run;
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return run;
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(directory.c_str()) != 0) _exit(127);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(slave, STDERR_FILENO);
        close(master);
        std::vector<char*> argv = {const_cast<char*>(PALTEX_BINARY)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(PALTEX_BINARY, argv.data());
        _exit(127);
    }
    close(slave);
    char buffer[4096];
    while (true) {
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got > 0) {
            run.terminal.append(buffer, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO once the child has closed its side
        }
    }
    close(master);
    int status = 0;
    waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}
#endif

TEST(ProgressLine, IsDrawnOnATerminalAndClearedAtTheEnd) {
#ifdef _WIN32
    GTEST_SKIP() << "the test's pseudo terminal is POSIX's";
#else
    TempDir dir;
    fs::create_directory(dir / "out");
    const std::vector<std::string> pictures = {"a.tga", "b.tga", "c.tga"};
    for (const std::string& name : pictures) write_file(dir / name, make_tga(2, 1, {RED, BLUE}));
    std::vector<std::string> args = {"-d", "out"};
    args.insert(args.end(), pictures.begin(), pictures.end());
    const TerminalRun shown = run_on_terminal(dir.path(), args);
    ASSERT_EQ(shown.status, 0);
    // Drawn for the first picture and for the last, then taken off: the same length in spaces.
    const std::string first = "\rpaltex: 1 of 3 pictures";
    ASSERT_EQ(shown.terminal.substr(0, first.size()), first) << shown.terminal;
    EXPECT_NE(shown.terminal.find("\rpaltex: 3 of 3 pictures"), std::string::npos) << shown.terminal;
    const std::size_t last_draw = shown.terminal.rfind("\rpaltex: ");
    const std::size_t clear = shown.terminal.find('\r', last_draw + 1);
    ASSERT_NE(clear, std::string::npos) << shown.terminal;
    const std::string drawn = shown.terminal.substr(last_draw + 1, clear - last_draw - 1);
    std::string cleared(drawn.size() + 2, ' ');
    cleared.front() = cleared.back() = '\r';
    EXPECT_EQ(shown.terminal.substr(clear), cleared) << shown.terminal;
    EXPECT_EQ(shown.terminal.find('\n'), std::string::npos) << "nothing but the line";

    // Not with -q, --json, one picture, or --check's quiet run.
    const std::vector<std::vector<std::string>> silent = {
        {"-q", "-d", "out", "a.tga", "b.tga", "c.tga"},
        {"--json", "-d", "out", "a.tga", "b.tga", "c.tga"},
        {"--check", "-d", "out", "a.tga", "b.tga", "c.tga"},
        {"-o", "out/one.TPL", "a.tga"},
    };
    for (const std::vector<std::string>& line : silent) {
        const TerminalRun run = run_on_terminal(dir.path(), line);
        EXPECT_EQ(run.status, 0) << testing::PrintToString(line);
        EXPECT_EQ(run.terminal.find("paltex: "), std::string::npos) << testing::PrintToString(line) << run.terminal;
    }
#endif
}

}  // namespace
}  // namespace paltex::test
