// Runs side by side, runs cut short and runs held to a limit: what is on disk afterwards is
// whole, nothing is written once a run has ended, and a limit that suffices keeps sufficing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/build_promises.hpp"
#include "support/gif_builder.hpp"
#include "support/png_builder.hpp"
#include "support/process.hpp"
#include "support/tga_builder.hpp"

namespace paltex::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::vector<std::string> hidden_names(const fs::path& dir) {
    std::vector<std::string> hidden;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".paltex-")) hidden.push_back(name);
    }
    return hidden;
}

// `count` copies of `bytes` in `dir`, named 0, 1, ... with `extension`; their names.
Args copies(const TempDir& dir, const Bytes& bytes, int count, const char* extension) {
    Args names;
    for (int k = 0; k < count; ++k) {
        std::string name = std::to_string(k);
        name += extension;
        write_file(dir / name, bytes);
        names.push_back(name);
    }
    return names;
}

TEST(ConcurrentRuns, Tpl2pngRunsOntoTheSameNamesAllSucceedWithWholeFiles) {
    TempDir dir;
    write_file(dir / "pic.tga", make_tga(3, 2, {opaque(31, 0, 0), 0, opaque(0, 31, 0), opaque(0, 0, 31), 0, 0}));
    ASSERT_EQ(run_process(PALTEX_BINARY, {"-q", "pic.tga"}, {.directory = dir.path()}).status, 0);
    ASSERT_EQ(run_process(TPL2PNG_BINARY, {"-o", "alone.png", "--palette", "alone_swatch.png", "pic.TPL"},
                          {.directory = dir.path()})
                  .status,
              0);
    for (int round = 0; round < 3; ++round) {
        std::vector<ProcessResult> results(15);
        std::vector<std::thread> runs;
        for (ProcessResult& result : results) {
            runs.emplace_back([&] {
                result = run_process(TPL2PNG_BINARY, {"-o", "p.png", "--palette", "s.png", "pic.TPL"},
                                     {.directory = dir.path(), .timeout_seconds = 30});
            });
        }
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
#ifdef _WIN32
    GTEST_SKIP() << NO_SIGNALS;
#else
    TempDir dir;
    fs::create_directories(dir / "out");
    // Enough dithered work that the run is still busy when it is ended.
    std::vector<Pixel32> pixels;
    for (std::uint32_t i = 0; i < 1024 * 1024; ++i) pixels.push_back(opaque(i % 32, (i * 7 / 1024) % 32, (i / 4096) % 32));
    const Bytes picture = make_tga(1024, 1024, pixels);
    const Args args = Args{"-q", "-j", "2", "-d", "out", "--colors", "256", "--dither"} + copies(dir, picture, 24, ".tga");
    for (const int signal : {SIGTERM, SIGKILL}) {
        for (const auto& entry : fs::directory_iterator(dir / "out")) fs::remove(entry.path());
        const ProcessResult run =
            run_process(PALTEX_BINARY, args, {.directory = dir.path(), .end_after_ms = 300, .end_signal = signal});
        ASSERT_EQ(run.signal, signal) << "the run ended before it was cut short: make it longer";
        std::vector<fs::path> at_end;
        for (const auto& entry : fs::directory_iterator(dir / "out")) at_end.push_back(entry.path());
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        std::vector<fs::path> later;
        for (const auto& entry : fs::directory_iterator(dir / "out")) later.push_back(entry.path());
        EXPECT_EQ(later.size(), at_end.size()) << strsignal(signal);
        EXPECT_LT(at_end.size(), 24u) << strsignal(signal);
    }
#endif
}

// A picture another program keeps cutting short and restoring while the runs read it: whatever
// the run meets (the whole file, a short one, one cut while it is read), that picture alone
// fails, under its own name, once; the others are converted; nothing dies of a signal.
TEST(ConcurrentRuns, APictureCutShortWhileARunReadsItFailsAloneUnderItsName) {
    TempDir dir;
    fs::create_directories(dir / "out");
    std::vector<Pixel32> pixels(512 * 512);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = opaque(static_cast<int>(i % 32), 3, 9);
    const Bytes whole = make_tga(512, 512, pixels);
    Args names = copies(dir, whole, 12, ".tga");
    names.insert(names.begin() + 5, "shrink.tga");
    write_file(dir / "shrink.tga", whole);
    std::atomic<bool> done{false};
    std::thread cutter([&] {
        for (std::uintmax_t k = 0; !done; ++k) {
            fs::resize_file(dir / "shrink.tga", k % 2 ? whole.size() : 100 + k % 5000);
        }
    });
    for (const Args& mode : {Args{"-j", "1"}, Args{"-j", "4"}, Args{"-j", "4", "--shared"}}) {
        for (int round = 0; round < 4; ++round) {
            fs::remove_all(dir / "out");
            fs::create_directories(dir / "out");
            const ProcessResult run = run_process(PALTEX_BINARY, Args{"-q", "-d", "out"} + mode + names,
                                                  {.directory = dir.path(), .timeout_seconds = 60});
            const std::string what = testing::PrintToString(mode);
            ASSERT_EQ(run.signal, 0) << what;
            EXPECT_TRUE(run.status == 0 || run.status == 1) << what;
            if (run.out.empty()) continue;  // the whole file each time it was read
            if (mode.back() == "--shared" && run.out.find("shrink.tga") == std::string::npos) continue;
            // One line, the picture's own, and every other picture converted.
            EXPECT_EQ(run.out.rfind("shrink.tga: ", 0), 0u) << what << run.out;
            EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << what << run.out;
            for (const std::string& name : names) {
                if (name == "shrink.tga") continue;
                EXPECT_TRUE(fs::exists(dir / "out" / (name.substr(0, name.size() - 4) + ".TPL"))) << what << name;
            }
        }
    }
    done = true;
    cutter.join();
}

// Pictures that take little room as files and much once decoded: 1-bit grey PNGs.
Bytes sparse_png(std::uint32_t side) {
    PngParts parts{.width = side, .height = side, .color_type = 0, .bit_depth = 1};
    for (std::uint32_t y = 0; y < side; ++y) parts.rows.emplace_back(side / 8, y % 2 ? 0xF0 : 0x0F);
    return encode_png_of(parts);
}

TEST(MemoryBudget, ARunHoldsNoMorePicturesAtOnceThanItsBudget) {
    if (!BUFFERS_RETURNED) GTEST_SKIP() << NO_BUFFERS_RETURNED;
    TempDir dir;
    fs::create_directories(dir / "out");
    const Bytes png = sparse_png(4096);  // 64 MiB decoded, 16 MiB of texture
    const Args names = copies(dir, png, 6, ".png");
    const ProcessResult alone = run_process(PALTEX_BINARY, {"-q", "-d", "out", "0.png"}, {.directory = dir.path()});
    ASSERT_EQ(alone.status, 0) << alone.out;
    const ProcessResult unbounded = run_process(PALTEX_BINARY, Args{"-q", "-j", "6", "-d", "out"} + names,
                                                {.directory = dir.path()});
    ASSERT_EQ(unbounded.status, 0) << unbounded.out;
    const ProcessResult bounded = run_process(
        PALTEX_BINARY, Args{"-q", "-j", "6", "--max-memory", "100M", "-d", "out"} + names, {.directory = dir.path()});
    ASSERT_EQ(bounded.status, 0) << bounded.out;
    // One picture at a time, as a run of one takes, where six at once take several times that.
    const std::string peaks = "alone " + std::to_string(alone.peak_kib) + " KiB, bounded " +
                              std::to_string(bounded.peak_kib) + ", unbounded " + std::to_string(unbounded.peak_kib);
    EXPECT_LT(bounded.peak_kib, alone.peak_kib * 3 / 2) << peaks;
    EXPECT_GT(unbounded.peak_kib, 2 * bounded.peak_kib) << peaks;
    // A picture larger than the whole budget runs alone, and is converted.
    const ProcessResult tiny = run_process(
        PALTEX_BINARY, Args{"-q", "-j", "6", "--max-memory", "10M", "-d", "out"} + names, {.directory = dir.path()});
    EXPECT_EQ(tiny.status, 0) << tiny.out;
    EXPECT_LT(tiny.peak_kib, alone.peak_kib * 3 / 2) << peaks;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;  // the sanitizers' runtimes reserve terabytes of address space
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

// What a run may take beyond --max-memory, as the README states: the program, its threads'
// stacks and what the allocator keeps of what was freed.
constexpr long FIXED_OVERHEAD_KIB = 16 * 1024;

// A 24-bit TGA of random colours: nearly every bin of the reduction's histogram is used.
Bytes noise_tga(std::uint16_t side) {
    Bytes file(18 + 3 * std::size_t{side} * side);
    file[2] = 2;
    file[12] = static_cast<std::uint8_t>(side), file[13] = static_cast<std::uint8_t>(side >> 8);
    file[14] = static_cast<std::uint8_t>(side), file[15] = static_cast<std::uint8_t>(side >> 8);
    file[16] = 24;
    std::uint64_t state = 20270103;
    for (std::size_t k = 18; k < file.size(); ++k) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        file[k] = static_cast<std::uint8_t>(state >> 56);
    }
    return file;
}

// A GIF whose logical screen is 1 x 1 but whose first frame is `side` x `side`: one red pixel
// on the screen, the rest of the frame blue.
Bytes frame_beyond_screen_gif(std::uint16_t side) {
    GifFrame frame{.width = side, .height = side, .indices = std::vector<std::uint8_t>(std::size_t{side} * side, 1)};
    frame.indices[0] = 0;
    return encode_gif_of({.width = 1, .height = 1, .global_table = {{255, 0, 0}, {0, 0, 255}}, .frames = {frame},
                          .packed = true});
}

// The peak of a run of several workers stays within its budget and the fixed overhead, for
// every kind of conversion and for the pass that makes a shared palette: what each picture
// takes is counted before it is read.
TEST(MemoryBudget, ThePeakOfARunStaysWithinItsBudgetAndTheFixedOverhead) {
    if (!BUFFERS_RETURNED) GTEST_SKIP() << NO_BUFFERS_RETURNED;
    if (SANITIZED) GTEST_SKIP() << "a sanitized paltex keeps freed memory and shadows what it holds";
    TempDir dir;
    fs::create_directories(dir / "out");
    const Bytes noise = noise_tga(1024);  // 3 MiB, and a reduction's arrays of about 40 MiB
    const Args noisy = copies(dir, noise, 6, ".tga");
    // Twenty-four names of one 12 MiB picture, each larger than the budget and so converted in turn:
    // what the allocator keeps of each conversion must not pile up.
    Args in_turn = {"large.tga"};
    write_file(dir / "large.tga", noise_tga(2048));
    for (int k = 1; k < 24; ++k) {
        in_turn.push_back("large" + std::to_string(k) + ".tga");
        fs::create_hard_link(dir / "large.tga", dir / in_turn.back());
    }
    const Args sparse = copies(dir, sparse_png(2048), 6, ".png");  // 16 MiB decoded, 4 MiB of texture
    // 64 MiB of frame were held for the one pixel of the screen.
    const Args frames = copies(dir, frame_beyond_screen_gif(8192), 6, ".gif");
    struct Case {
        const char* what;
        Args options;
        const Args& pictures;
        long budget_mib;
    };
    const Case cases[] = {
        {"plain", {}, sparse, 48},
        {"reduced", {"--colors", "256"}, noisy, 64},
        {"dithered", {"--colors", "256", "--dither"}, noisy, 64},
        {"ordered", {"--colors", "256", "--dither=ordered"}, noisy, 64},
        {"reduced, in turn", {"--colors", "256"}, in_turn, 64},
        {"a GIF's frame beyond its screen", {}, frames, 16},
        // The shared palette's pass holds one picture at a time, then the pictures are mapped.
        {"shared", {"--shared"}, sparse, 48},
        {"shared and reduced", {"--shared", "--colors", "16"}, sparse, 48},
    };
    for (const Case& c : cases) {
        if (c.pictures.empty()) continue;  // no GIFs in this build
        const ProcessResult run = run_process(
            PALTEX_BINARY,
            Args{"-q", "-j", "6", "--max-memory", std::to_string(c.budget_mib) + "M", "-d", "out"} + c.options + c.pictures,
            {.directory = dir.path()});
        ASSERT_EQ(run.status, 0) << c.what << ": " << run.out;
        EXPECT_LE(run.peak_kib, c.budget_mib * 1024 + FIXED_OVERHEAD_KIB)
            << c.what << ": a peak of " << run.peak_kib << " KiB under --max-memory " << c.budget_mib << "M";
    }
}

TEST(Limits, AnAddressSpaceThatHoldsAConversionHoldsItWhenRaised) {
    if (SANITIZED) GTEST_SKIP() << "a sanitized paltex cannot run under a limit on its address space";
    if (!POSIX_SYSTEM) GTEST_SKIP() << NO_ADDRESS_SPACE_LIMIT;
    TempDir dir;
    std::vector<Pixel32> pixels;
    for (std::uint32_t i = 0; i < 4096 * 4096; ++i) pixels.push_back(opaque(i % 16, (i / 16) % 16, 3));
    write_file(dir / "big.tga", make_tga(4096, 4096, pixels));
    // From below what the picture needs to well above it, in steps finer than a thread's
    // default stack; a reduction's part threads each take a heap of the allocator's, whose
    // reserved space the limit counts too.
    const struct {
        Args options;
        std::uint64_t least, most, step;  // MiB
    } cases[] = {
        {{}, 40, 400, 4},
        {{"--colors", "8"}, 60, 600, 10},
    };
    for (const auto& c : cases) {
        bool held = false;
        for (std::uint64_t mib = c.least; mib <= c.most; mib += c.step) {
            const ProcessResult run = run_process(PALTEX_BINARY, Args{"-q"} + c.options + Args{"big.tga"},
                                                  {.directory = dir.path(), .address_space_limit = mib << 20});
            if (held) {
                EXPECT_EQ(run.status, 0) << c.options.size() << " options, " << mib << " MiB fails where less held: "
                                         << run.out;
            }
            held = held || run.status == 0;
        }
        EXPECT_TRUE(held) << c.options.size() << " options";
    }
}

// Memory that runs out in a part of a conversion, on whichever thread, is the picture's failure
// in its own words. A reduction of a 2048 x 2048 picture of random colours under limits from
// below what it needs to well above: as the limit grows, memory runs out in ever other places,
// the parts on helper threads among them; each run converts the picture or says it needs more
// memory, and none dies.
TEST(Limits, MemoryRunningOutInAPartIsThePicturesFailure) {
    if (SANITIZED) GTEST_SKIP() << "a sanitized paltex cannot run under a limit on its address space";
    if (!POSIX_SYSTEM) GTEST_SKIP() << NO_ADDRESS_SPACE_LIMIT;
    TempDir dir;
    constexpr std::uint16_t SIDE = 2048;
    TgaParts noise{.depth = 24, .width = SIDE, .height = SIDE};
    noise.data.resize(3 * std::size_t{SIDE} * SIDE);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (std::uint8_t& b : noise.data) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        b = static_cast<std::uint8_t>(state >> 56);
    }
    write_file(dir / "noise.tga", make_tga_of_parts(noise));
    int converted = 0, refused = 0;
    for (std::uint64_t mib = 40; mib <= 340; mib += 6) {
        fs::remove(dir / "noise.TPL");
        const ProcessResult run = run_process(PALTEX_BINARY, {"-q", "--colors", "256", "noise.tga"},
                                              {.directory = dir.path(), .address_space_limit = mib << 20});
        ASSERT_EQ(run.signal, 0) << mib << " MiB: " << run.err;
        if (run.status == 0) {
            ++converted;
            continue;
        }
        ++refused;
        EXPECT_EQ(run.status, 1) << mib << " MiB: " << run.err;
        EXPECT_EQ(run.out, "Error : not enough memory to convert noise.tga\n") << mib << " MiB";
        EXPECT_EQ(run.err, "") << mib << " MiB";
        EXPECT_FALSE(fs::exists(dir / "noise.TPL")) << mib << " MiB";
    }
    EXPECT_GT(converted, 0);
    EXPECT_GT(refused, 0) << "no limit was too low: start lower";
}

// `ulimit -s 192`: the main thread's stack, and a thread's default, held to 192 KiB. Every
// palette source, reduction and dithering, on PNG, GIF and TGA pictures, alone and several in
// a run, writes what it writes without the limit.
TEST(Limits, ConvertsWithEveryOptionUnderAStackOf192KiB) {
    if (SANITIZED) GTEST_SKIP() << "the sanitizers' frames are larger than paltex's own";
    if (!POSIX_SYSTEM) GTEST_SKIP() << NO_POSIX_PROCESSES;
    TempDir dir;
    std::vector<Pixel32> photo;  // a colour of its own nearly every pixel: the whole reduction
    for (std::uint32_t i = 0; i < 512 * 512; ++i) photo.push_back(opaque(i % 32, (i / 32) % 32, (i / 1024) % 32) | (i % 7) << 3);
    write_file(dir / "photo.tga", make_tga(512, 512, photo));
    for (const char* name : {"art_p.gif", "im_interlaced.png", "pil_p.png", "im_rgba_rle.tga"}) {
        fs::copy_file(fs::path(PALTEX_TEST_DATA) / name, dir / name);
    }
    ASSERT_EQ(run_process(PALTEX_BINARY, {"-q", "-o", "pal.TPL", "art_p.gif"}, {.directory = dir.path()}).status, 0);
    write_file(dir / "pal.gpl", Bytes{'G', 'I', 'M', 'P', ' ', 'P', 'a', 'l', 'e', 't', 't', 'e', '\n',
                                      '2', '5', '5', ' ', '0', ' ', '9', '\n', '1', '6', ' ', '8', ' ', '0', '\n'});
    const Args pictures = {"photo.tga", "art_p.gif", "im_interlaced.png", "pil_p.png", "im_rgba_rle.tga"};
    const Args option_sets[] = {
        {},
        {"--colors", "16"},
        {"--colors", "256", "--dither"},
        {"--colors", "64", "--dither=ordered"},
        {"-fp", "pal.TPL", "--dither"},
        {"-fp", "pal.gpl", "--dither=ordered"},
        {"--keep-palette"},
        {"--shared", "--colors", "32"},
        {"--transparent", "FF0000", "--colors", "8"},
    };
    for (const Args& options : option_sets) {
        for (const bool alone : {true, false}) {
            const Args names = alone ? Args{"photo.tga"} : pictures;
            std::vector<Bytes> textures[2];
            int statuses[2] = {};
            for (const bool limited : {false, true}) {
                fs::create_directory(dir / "out");
                const ProcessResult run = run_process(
                    PALTEX_BINARY, Args{"-q", "-d", "out"} + options + names,
                    {.directory = dir.path(), .stack_limit = limited ? std::optional<std::uint64_t>(192 * 1024) : std::nullopt});
                EXPECT_EQ(run.signal, 0) << options.size() << (limited ? " limited" : "");
                statuses[limited] = run.status;
                for (const std::string& name : names) {
                    const fs::path texture = dir / "out" / (fs::path(name).stem().string() + ".TPL");
                    textures[limited].push_back(fs::exists(texture) ? read_file(texture) : Bytes{});
                }
                fs::remove_all(dir / "out");
            }
            std::string what;
            for (const std::string& option : options) what += option + " ";
            EXPECT_EQ(statuses[1], statuses[0]) << what << names.size();
            EXPECT_EQ(textures[1], textures[0]) << what << names.size();
        }
    }
}

// `ulimit -n 40` with 15 workers: as many workers run as the limit leaves files for, and
// every picture is converted.
TEST(Limits, ConvertsEveryPictureWithTheWorkersTheLimitOnOpenFilesAllows) {
    if (!POSIX_SYSTEM) GTEST_SKIP() << NO_POSIX_PROCESSES;
    // As below: a sanitized paltex needs descriptors the count of a worker's leaves out.
    if (SANITIZED) GTEST_SKIP() << "a sanitized paltex cannot run at the limit of its open files";
    TempDir dir;
    const Args names = copies(dir, make_tga(3, 2, {opaque(1, 2, 3), opaque(4, 5, 6), 0, opaque(7, 8, 9), 0, 0}), 400, ".tga");
    const ProcessResult run = run_process(PALTEX_BINARY, Args{"-q", "-j", "15"} + names,
                                          {.directory = dir.path(), .open_files_limit = 40});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    int written = 0;
    for (const std::string& name : names) written += fs::exists(dir / (fs::path(name).stem().string() + ".TPL"));
    EXPECT_EQ(written, 400);
}

// Where the limit on open files is what stops an open, the message says so; a texture name
// longer than the file system takes is refused before the picture is read, whatever the
// picture holds.
TEST(Limits, SaysWhenTheLimitOnOpenFilesOrTheLengthOfANameIsTheCause) {
    if (!POSIX_SYSTEM) GTEST_SKIP() << NO_POSIX_PROCESSES;
    TempDir dir;
    const Bytes picture = make_tga(2, 1, {opaque(1, 2, 3), opaque(4, 5, 6)});
    write_file(dir / "p.tga", picture);
    // 252 letters and ".b" make a picture's name of 254 bytes; its texture's is 256.
    const std::string stem(252, 'a');
    struct Long {
        const char* what;
        Bytes bytes;
    };
    const Long pictures[] = {{"a picture", picture}, {"a broken picture", Bytes{0, 0, 2}}};
    for (const Long& c : pictures) {
        write_file(dir / (stem + ".b"), c.bytes);
        const ProcessResult run = run_process(PALTEX_BINARY, {stem + ".b"}, {.directory = dir.path()});
        EXPECT_EQ(run.out, "cannot open " + stem + ".TPL for writing\n") << c.what;
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_TRUE(hidden_names(dir.path()).empty()) << c.what;
    }

    // The sanitizers' runtimes need descriptors of their own (UndefinedBehaviorSanitizer's
    // type check opens a pipe, and takes its failure for a bad object).
    if (SANITIZED) GTEST_SKIP() << "a sanitized paltex cannot run at the limit of its open files";
    write_file(dir / "pal.gpl", Bytes{'G', 'I', 'M', 'P', ' ', 'P', 'a', 'l', 'e', 't', 't', 'e', '\n', '1', ' ', '2', ' ', '3', '\n'});
    // From a limit that leaves no room for the picture up to one that converts it (whatever
    // descriptors a child inherits): every failure names its cause, in the order of the
    // opens: the picture, then the texture (the palette file of one picture is opened once
    // the picture is closed).
    for (const Args& extra : {Args{}, Args{"-fp", "pal.gpl"}}) {
        const std::string head = extra.empty() ? "" : "Force Palette mode activated\n";
        std::vector<std::string> failures = {"cannot open p.tga for reading", "cannot open p.TPL for writing"};
        std::vector<bool> seen(failures.size());
        std::size_t last = 0;
        bool converted = false;
        for (std::uint64_t limit = 3; limit < 20 && !converted; ++limit) {
            const ProcessResult run = run_process(PALTEX_BINARY, Args{"p.tga"} + extra,
                                                  {.directory = dir.path(), .open_files_limit = limit});
            converted = run.status == 0;
            if (converted) break;
            EXPECT_EQ(run.status, 1) << limit;
            const std::string cause = ": the limit of " + std::to_string(limit) + " open files is reached (ulimit -n)\n";
            const auto found = std::find_if(failures.begin(), failures.end(),
                                            [&](const std::string& failure) { return run.out == head + failure + cause; });
            ASSERT_NE(found, failures.end()) << run.out;
            const auto k = static_cast<std::size_t>(found - failures.begin());
            EXPECT_GE(k, last) << run.out;
            last = k;
            seen[k] = true;
        }
        EXPECT_TRUE(converted) << head;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), true), static_cast<long>(failures.size())) << head;
    }
}

TEST(Limits, Tpl2pngReadsOnlyWhatATextureHeaderAnnouncesAndStreamsItsPng) {
    TempDir dir;
    // 512 x 512 of 256 scattered colours: a PNG that compresses poorly.
    std::vector<Pixel32> pixels;
    std::uint64_t state = 88172645463325252ull;
    for (std::uint32_t i = 0; i < 512 * 512; ++i) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        const auto c = static_cast<int>(state >> 56);
        pixels.push_back(opaque(c % 32, (c / 8) % 32, (c * 5) % 32));
    }
    write_file(dir / "p.tga", make_tga(512, 512, pixels));
    ASSERT_EQ(run_process(PALTEX_BINARY, {"-q", "p.tga"}, {.directory = dir.path()}).status, 0);
    // The PNG goes to its file as it is made: enlarged, it takes no more memory. Each part that
    // deflates holds a chunk of rows, a few rows and zlib's state, so the runs are held to one
    // processor, one part; where they cannot be (Windows, a build that does not look at its
    // processors' affinity), the scales are large enough that every processor has a part at
    // both (147 and 586 chunks).
#if defined(__linux__) && !defined(PALTEX_NO_AFFINITY)
    constexpr bool ONE_PART = true;
#else
    constexpr bool ONE_PART = false;
#endif
    const std::uint32_t scales[2] = {ONE_PART ? 1u : 6u, ONE_PART ? 6u : 12u};
    long peak[2] = {};
    for (int k = 0; k < 2; ++k) {
        ProcessOptions options{.directory = dir.path()};
        if (ONE_PART) options.processors = 1;
        const ProcessResult run =
            run_process(TPL2PNG_BINARY, {"--rgba", "--scale", std::to_string(scales[k]), "p.TPL"}, options);
        ASSERT_EQ(run.status, 0) << run.err;
        peak[k] = run.peak_kib;
    }
    const auto png_kib = static_cast<long>(fs::file_size(dir / "p.png") / 1024);
    EXPECT_LT(peak[1] - peak[0], png_kib / 2) << "peaks " << peak[0] << " and " << peak[1] << " KiB, the PNG "
                                              << png_kib << " KiB";

    if (SANITIZED) GTEST_SKIP() << "a sanitized tpl2png cannot run under a limit on its address space";
    if (!POSIX_SYSTEM) GTEST_SKIP() << NO_ADDRESS_SPACE_LIMIT;
    // The texture padded to 3 GiB: --info reads its header's length only.
    fs::resize_file(dir / "p.TPL", 3ull << 30);
    const ProcessResult info = run_process(TPL2PNG_BINARY, {"--info", "p.TPL"},
                                           {.directory = dir.path(), .address_space_limit = 200ull << 20});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("file length   3221225472 bytes"), std::string::npos) << info.out;
}

}  // namespace
}  // namespace paltex::test
