// Batch benchmark: 1000 sprites of 64 x 64 converted by one paltex run (its worker threads),
// by one run with one worker, by as many one-worker runs side by side as there are processors
// (xargs -P: what worker processes would give), by a shell loop of single runs, optionally by
// an earlier paltex, and copied with `cp -r`, interleaved; prints the medians and their
// ratios. The textures of the one run and of the loop are compared byte for byte. The one run is
// also timed with --check (over the textures it wrote), with --json and with --manifest, beside
// the same run without, for the aims of a build farm's runs.
//
// Then batches of 2048 x 2048 pictures under --max-memory (plain, reduced, dithered both ways,
// shared): each batch's peak resident memory against its budget and the fixed overhead the
// README states, with the peak and the time of the same batch without a budget beside them.
//
//   batch_bench [--runs N] [--pictures N] [--keep DIR] [--before PALTEX] [--budget MIB] [--no-budget]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_support.hpp"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
namespace bench = paltex::bench;

using bench::load;
using bench::median;
using bench::save;
using bench::Random;

namespace {

constexpr int SIDE = 64;

double run(const std::vector<std::string>& command) { return bench::run(command).seconds; }

// A sprite: a transparent border around random pixels over 2 to 200 colours of its own.
Bytes sprite(Random& random) {
    const std::uint32_t colours = 2 + random.next() % 199;
    std::vector<std::uint32_t> palette(colours);
    for (std::uint32_t& c : palette) c = 0xFF000000u | (random.next() & 0xFFFFFF);
    Bytes file(18 + 4 * SIDE * SIDE, 0);
    file[2] = 2;
    file[12] = SIDE, file[14] = SIDE, file[16] = 32;
    for (int y = 0; y < SIDE; ++y) {
        for (int x = 0; x < SIDE; ++x) {
            const bool border = x < 4 || y < 4 || x >= SIDE - 4 || y >= SIDE - 4;
            const std::uint32_t p = border ? 0 : palette[random.next() % colours];
            for (int b = 0; b < 4; ++b) file[18 + 4 * (y * SIDE + x) + b] = static_cast<std::uint8_t>(p >> (8 * b));
        }
    }
    return file;
}

std::string numbered(int i, const char* extension) {
    char name[32];
    std::snprintf(name, sizeof name, "s%04d%s", i, extension);
    return name;
}

void remove_textures(const fs::path& dir, int pictures) {
    for (int i = 0; i < pictures; ++i) fs::remove(dir / numbered(i, ".TPL"));
}

// What a run may take beyond its budget, as the README states.
constexpr long FIXED_OVERHEAD_MIB = 16;
constexpr int BUDGET_SIDE = 2048;
constexpr int BUDGET_PICTURES = 12;

// A 24-bit TGA of 16 x 16 blocks in 240 colours: a picture of its own palette.
Bytes blocks_tga(int side, Random& random) {
    std::vector<std::uint32_t> palette(240);
    for (std::uint32_t& c : palette) c = random.next() & 0xFFFFFF;
    Bytes file(18 + 3 * std::size_t(side) * side, 0);
    file[2] = 2;
    file[12] = static_cast<std::uint8_t>(side), file[13] = static_cast<std::uint8_t>(side >> 8);
    file[14] = static_cast<std::uint8_t>(side), file[15] = static_cast<std::uint8_t>(side >> 8);
    file[16] = 24;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const std::uint32_t c = palette[((y / 16) * 7 + x / 16) % palette.size()];
            for (int b = 0; b < 3; ++b) file[18 + 3 * (std::size_t(y) * side + x) + b] = static_cast<std::uint8_t>(c >> (8 * b));
        }
    }
    return file;
}

// Each batch's peak under `budget_mib` against the budget and the overhead, and without one.
void budget_batches(const fs::path& dir, int runs, long budget_mib) {
    const fs::path in = dir / "budget", out = dir / "budget-out";
    fs::create_directories(in), fs::create_directories(out);
    Random random{20270103};
    std::vector<std::string> plain, photos;
    for (int i = 0; i < BUDGET_PICTURES; ++i) {
        save(in / numbered(i, ".tga"), bench::photo_tga(BUDGET_SIDE, random));
        photos.push_back((in / numbered(i, ".tga")).string());
        save(in / numbered(i, "b.tga"), blocks_tga(BUDGET_SIDE, random));
        plain.push_back((in / numbered(i, "b.tga")).string());
    }
    struct Batch {
        const char* what;
        std::vector<std::string> options;
        const std::vector<std::string>& pictures;
    };
    const Batch batches[] = {
        {"plain (240 colours)", {}, plain},
        {"reduced: --colors 256", {"--colors", "256"}, photos},
        {"dithered: --colors 256 --dither", {"--colors", "256", "--dither"}, photos},
        {"ordered: --colors 256 --dither=ordered", {"--colors", "256", "--dither=ordered"}, photos},
        {"shared: --shared --colors 256", {"--shared", "--colors", "256"}, photos},
    };
    std::printf("\n%d pictures of %d x %d a batch, medians of %d runs; budget %ld MiB, fixed overhead %ld MiB\n\n",
                BUDGET_PICTURES, BUDGET_SIDE, BUDGET_SIDE, runs, budget_mib, FIXED_OVERHEAD_MIB);
    std::printf("%-40s %10s %12s %10s %12s %10s\n", "batch", "peak MiB", "/ (budget +", "seconds", "unbounded", "unbounded");
    std::printf("%-40s %10s %12s %10s %12s %10s\n", "", "", "overhead)", "", "peak MiB", "seconds");
    for (const Batch& batch : batches) {
        std::vector<std::string> bounded = {PALTEX_BINARY, "-q", "--max-memory", std::to_string(budget_mib) + "M", "-d",
                                            out.string()};
        std::vector<std::string> unbounded = {PALTEX_BINARY, "-q", "-d", out.string()};
        for (std::vector<std::string>* command : {&bounded, &unbounded}) {
            command->insert(command->end(), batch.options.begin(), batch.options.end());
            command->insert(command->end(), batch.pictures.begin(), batch.pictures.end());
        }
        std::vector<double> peaks, seconds, unbounded_peaks, unbounded_seconds;
        for (int r = 0; r < runs; ++r) {
            const bench::Sample sample = bench::run(bounded);
            peaks.push_back(static_cast<double>(sample.peak_kib) / 1024.0);
            seconds.push_back(sample.seconds);
            const bench::Sample free_run = bench::run(unbounded);
            unbounded_peaks.push_back(static_cast<double>(free_run.peak_kib) / 1024.0);
            unbounded_seconds.push_back(free_run.seconds);
        }
        const double peak = median(peaks);
        std::printf("%-40s %10.1f %11.2fx %10.2f %12.1f %10.2f\n", batch.what, peak,
                    peak / static_cast<double>(budget_mib + FIXED_OVERHEAD_MIB), median(seconds), median(unbounded_peaks),
                    median(unbounded_seconds));
    }
    std::printf("\n(aim: every peak at most budget + overhead, 1.00x)\n");
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 7;
    int pictures = 1000;
    std::string keep, before_binary;
    long budget_mib = 128;
    bool budget = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--no-budget") {
            budget = false;
            continue;
        }
        if (i + 1 >= argc) break;
        const char* value = argv[++i];
        if (arg == "--runs") runs = std::max(1, std::atoi(value));
        if (arg == "--pictures") pictures = std::max(1, std::atoi(value));
        if (arg == "--keep") keep = value;
        if (arg == "--before") before_binary = value;
        if (arg == "--budget") budget_mib = std::max(1L, std::atol(value));
    }
    std::string pattern = (fs::temp_directory_path() / "paltex-batch-XXXXXX").string();
    const fs::path dir = keep.empty() ? fs::path(mkdtemp(pattern.data())) : fs::path(keep);
    const fs::path in = dir / "in", out = dir / "out", loop = dir / "loop", copy = dir / "copy";
    for (const fs::path& d : {in, out, loop}) fs::create_directories(d);

    Random random{20261221};
    std::vector<std::string> one_run = {PALTEX_BINARY, "-q", "-d", out.string()};
    std::vector<std::string> one_job = {PALTEX_BINARY, "-q", "-j", "1", "-d", out.string()};
    std::vector<std::string> before = {before_binary, "-q", "-d", out.string()};
    std::vector<std::string> checked = {PALTEX_BINARY, "-q", "--check", "-d", out.string()};
    std::vector<std::string> json = {PALTEX_BINARY, "-q", "--json", "-d", out.string()};
    std::vector<std::string> manifest = {PALTEX_BINARY, "-q", "--manifest", (dir / "manifest.json").string(), "-d",
                                         out.string()};
    std::string names;
    for (int i = 0; i < pictures; ++i) {
        const Bytes picture = sprite(random);
        save(in / numbered(i, ".tga"), picture);
        save(loop / numbered(i, ".tga"), picture);
        for (std::vector<std::string>* command : {&one_run, &one_job, &before, &checked, &json, &manifest}) {
            command->push_back((in / numbered(i, ".tga")).string());
        }
        names += (in / numbered(i, ".tga")).string() + "\n";
    }
    const long processors = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    save(dir / "names", Bytes(names.begin(), names.end()));
    const std::vector<std::string> processes = {
        "xargs", "-a", (dir / "names").string(), "-P", std::to_string(processors), "-n",
        std::to_string((pictures + processors - 1) / processors), PALTEX_BINARY, "-q", "-j", "1", "-d", out.string()};
    // The loop a build script would write: one classic run a picture, each beside its picture.
    const std::vector<std::string> shell_loop = {
        "/bin/sh", "-c", "for f in \"$1\"/*.tga; do \"$0\" \"$f\" >/dev/null || exit 1; done",
        PALTEX_BINARY, loop.string()};
    const std::vector<std::string> cp = {"cp", "-r", in.string(), copy.string()};

    run(processes), run(one_run), run(shell_loop), run(cp);  // warm-up, and the textures to compare
    for (int i = 0; i < pictures; ++i) {
        if (load(out / numbered(i, ".TPL")) != load(loop / numbered(i, ".TPL"))) {
            std::fprintf(stderr, "%s: the one run and the loop disagree\n", numbered(i, ".tga").c_str());
            return 1;
        }
    }
    std::vector<double> one, serial, side_by_side, earlier, looped, copied, checks, jsons, manifests;
    for (int r = 0; r < runs; ++r) {
        remove_textures(out, pictures);
        one.push_back(run(one_run));
        checks.push_back(run(checked));  // over the textures the run just wrote: all the same
        remove_textures(out, pictures);
        jsons.push_back(run(json));
        remove_textures(out, pictures);
        manifests.push_back(run(manifest));
        remove_textures(out, pictures);
        serial.push_back(run(one_job));
        remove_textures(out, pictures);
        side_by_side.push_back(run(processes));
        if (!before_binary.empty()) {
            remove_textures(out, pictures);
            earlier.push_back(run(before));
        }
        remove_textures(loop, pictures);
        looped.push_back(run(shell_loop));
        fs::remove_all(copy);
        copied.push_back(run(cp));
    }
    const double a = median(one), s = median(serial), p = median(side_by_side), l = median(looped), c = median(copied);
    std::printf("%d pictures of %d x %d, medians of %d runs each, interleaved; textures of the one run "
                "and the loop compared byte for byte\n\n", pictures, SIDE, SIDE, runs);
    std::printf("%-44s %10s\n", "command", "ms");
    std::printf("%-44s %10.1f\n", "paltex -q -d out in/*.tga (one run)", 1e3 * a);
    std::printf("%-44s %10.1f\n", "paltex -q -j 1 -d out in/*.tga (one worker)", 1e3 * s);
    std::printf("%-44s %10.1f\n", ("xargs -P " + std::to_string(processors) + " paltex -q -j 1 (processes)").c_str(), 1e3 * p);
    std::printf("%-44s %10.1f\n", "paltex -q --check -d out in/*.tga", 1e3 * median(checks));
    std::printf("%-44s %10.1f\n", "paltex -q --json -d out in/*.tga", 1e3 * median(jsons));
    std::printf("%-44s %10.1f\n", "paltex -q --manifest M -d out in/*.tga", 1e3 * median(manifests));
    if (!earlier.empty()) std::printf("%-44s %10.1f\n", "earlier paltex -q -d out in/*.tga (--before)", 1e3 * median(earlier));
    std::printf("%-44s %10.1f\n", "shell loop of single runs", 1e3 * l);
    std::printf("%-44s %10.1f\n", "cp -r in copy", 1e3 * c);
    std::printf("\none run / cp -r: %.2fx (aim: at most 1.5x)\n", a / c);
    std::printf("shell loop / one run: %.1fx (aim: at least 8x)\n", l / a);
    std::printf("one run / processes side by side: %.2fx\n", a / p);
    std::printf("--check / one run: %.2fx (aim: at most 1.2x)\n", median(checks) / a);
    std::printf("--json / one run: %.2fx (aim: at most 1.05x)\n", median(jsons) / a);
    std::printf("--manifest / one run: %.2fx (aim: at most 1.05x)\n", median(manifests) / a);
    if (!earlier.empty()) std::printf("one run / earlier paltex: %.2fx\n", a / median(earlier));
    if (budget) budget_batches(dir, runs, budget_mib);
    if (keep.empty()) fs::remove_all(dir);
    return 0;
}
