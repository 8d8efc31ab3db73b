// Runs side by side and runs cut short: what is on disk afterwards is whole, and nothing is
// written once a run has ended.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/process.hpp"
#include "support/tga_builder.hpp"

namespace paltex::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Directory iteration has no fixed order, so the result suits a comparison with an empty list or a
// count, not with a list of several names.
std::vector<std::string> hidden_names(const fs::path& dir) {
    std::vector<std::string> hidden;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".paltex-")) hidden.push_back(name);
    }
    return hidden;
}

// One run alone makes the reference files. Fifteen runs at a time then write one pair of names,
// and the outcome must match the reference byte for byte whichever run came last.
TEST(ConcurrentRuns, Tpl2pngRunsOntoTheSameNamesAllSucceedWithWholeFiles) {
    TempDir dir;
    write_file(dir / "pic.tga", make_tga(3, 2, {opaque(31, 0, 0), 0, opaque(0, 31, 0), opaque(0, 0, 31), 0, 0}));
    ASSERT_EQ(run_process(PALTEX_BINARY, {"-q", "pic.tga"}, {.directory = dir.path()}).status, 0);
    ASSERT_EQ(run_process(TPL2PNG_BINARY, {"-o", "alone.png", "--palette", "alone_swatch.png", "pic.TPL"},
                          {.directory = dir.path()})
                  .status,
              0);
    // The first round creates p.png and s.png; the later two replace the files left by the round
    // before.
    for (int round = 0; round < 3; ++round) {
        // Sized before the threads start and never resized, so the reference each thread holds to
        // its own element stays valid.
        std::vector<ProcessResult> results(15);
        std::vector<std::thread> runs;
        for (ProcessResult& result : results) {
            runs.emplace_back([&] {
                result = run_process(TPL2PNG_BINARY, {"-o", "p.png", "--palette", "s.png", "pic.TPL"},
                                     {.directory = dir.path(), .timeout_seconds = 30});
            });
        }
        // Every thread has to be joined before the results are read, and before the vector goes,
        // since destroying a joinable thread ends the program.
        for (std::thread& run : runs) run.join();
        for (const ProcessResult& result : results) {
            EXPECT_EQ(result.status, 0) << "round " << round << ": " << result.err;
        }
        EXPECT_EQ(read_file(dir / "p.png"), read_file(dir / "alone.png")) << "round " << round;
        EXPECT_EQ(read_file(dir / "s.png"), read_file(dir / "alone_swatch.png")) << "round " << round;
        EXPECT_EQ(hidden_names(dir.path()), std::vector<std::string>{}) << "round " << round;
    }
}

TEST(ConcurrentRuns, NothingIsWrittenOnceARunHasEnded) {
    TempDir dir;
    fs::create_directories(dir / "out");
    // Enough dithered work that the run is still busy when it is ended.
    std::vector<Pixel32> pixels;
    // Red changes at each pixel, green about seven times a row and blue every four rows: i = 5000
    // gives 8, 34 % 32 = 2 and 1.
    for (std::uint32_t i = 0; i < 1024 * 1024; ++i) pixels.push_back(opaque(i % 32, (i * 7 / 1024) % 32, (i / 4096) % 32));
    const Bytes picture = make_tga(1024, 1024, pixels);
    Args args{"-q", "-j", "2", "-d", "out", "--colors", "256", "--dither"};
    for (int k = 0; k < 24; ++k) {
        std::string name = std::to_string(k);
        name += ".tga";
        write_file(dir / name, picture);
        args.push_back(name);
    }
    // A process can catch SIGTERM and tidy up, but not SIGKILL, so both ways of ending are tried.
    for (const int signal : {SIGTERM, SIGKILL}) {
        // Emptied for each signal, or the second pass would count the first one's files.
        for (const auto& entry : fs::directory_iterator(dir / "out")) fs::remove(entry.path());
        const ProcessResult run =
            run_process(PALTEX_BINARY, args, {.directory = dir.path(), .end_after_ms = 300, .end_signal = signal});
        ASSERT_EQ(run.signal, signal) << "the run ended before it was cut short: make it longer";
        std::vector<fs::path> at_end;
        for (const auto& entry : fs::directory_iterator(dir / "out")) at_end.push_back(entry.path());
        // Time for anything still working after the end to show itself as a new or vanished entry.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        std::vector<fs::path> later;
        for (const auto& entry : fs::directory_iterator(dir / "out")) later.push_back(entry.path());
        EXPECT_EQ(later.size(), at_end.size()) << strsignal(signal);
        // One output is due for each of the 24 pictures, so fewer entries show that work was still
        // pending; keep this number equal to the loop's above.
        EXPECT_LT(at_end.size(), 24u) << strsignal(signal);
    }
}

}  // namespace
}  // namespace paltex::test
