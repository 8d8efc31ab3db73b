// The colour choice of a reduction timed inside the process, stage by stage: the histogram of
// the picture counted in parts, and the choice of colours from it (Wu's split, the Lloyd rounds
// and the polish), on as many parts as a reduction of the picture takes. Medians of --runs runs
// of each, in milliseconds, with the histogram's bins, the entries chosen and a digest of them
// (FNV-1a over their colour words), by which two builds' choices are compared. Each run is a
// process of its own, which decodes the picture into fresh memory as a conversion does: a
// process that had freed and reused its memory would meet it in another state.
//
//   reduction_stages [--runs N] [--colors N] [--parts N] [--dither] PICTURE...
//   reduction_stages --photo PATH [--noise LEVELS]   writes a photograph-like 4096 x 4096 TGA
//
// A picture of more colours of its own than the reduction's N is timed as a reduction would
// run on it; what the conversion does before and after (reading, the mapping, the writing) is
// left out; with --dither, the error diffusion of the picture to the chosen colours is timed
// too (the least of DIFFUSION_CALLS calls of each run, into memory already touched), with a
// digest of its indices.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "color/map_pixels.hpp"
#include "color/matcher.hpp"
#include "color/quantize.hpp"
#include "image/read_picture.hpp"
#include "threads/parts.hpp"

using namespace paltex;
using namespace paltex::bench;
namespace fs = std::filesystem;

namespace {

double milliseconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct StageTimes {
    double histogram_ms, choice_ms, diffusion_ms;
    std::uint64_t bins;
    std::uint32_t entries, digest, indices_digest;
};

constexpr int DIFFUSION_CALLS = 5;

void fnv1a(std::uint32_t& digest, unsigned byte) { digest = (digest ^ byte) * 16777619u; }

// One run of the stages, on a runner as a reduction of the picture starts.
StageTimes run_stages(const std::vector<std::uint8_t>& bytes, const std::string& name, int colors, unsigned parts,
                      bool dither) {
    const Picture picture = read_picture(bytes, name);
    const PixelRows rows{picture.width(), picture.height(), [&picture](std::uint32_t y) { return picture.row(y); }};
    PartRunner runner(resolve_parts(parts, picture.pixel_count(), FORCED_PIXELS_PER_PART, picture.height()));
    auto start = std::chrono::steady_clock::now();
    Histogram histogram;
    histogram.add_rows(rows, runner);
    const double histogram_ms = milliseconds_since(start);
    start = std::chrono::steady_clock::now();
    const std::vector<Color15> chosen = choose_colors(histogram, colors, runner);
    const double choice_ms = milliseconds_since(start);
    std::uint32_t digest = 2166136261u;
    for (const Color15 c : chosen) {
        for (const unsigned byte : {c & 0xFFu, static_cast<unsigned>(c) >> 8}) fnv1a(digest, byte);
    }
    double diffusion_ms = 0;
    std::uint32_t indices_digest = 2166136261u;
    if (dither) {
        const Matcher matcher(chosen);
        std::vector<std::uint8_t> indices(picture.pixel_count(), 0);
        for (int call = 0; call < DIFFUSION_CALLS; ++call) {
            start = std::chrono::steady_clock::now();
            map_pixels(rows, matcher, Dither::diffusion, 0, indices.data(), runner);
            const double ms = milliseconds_since(start);
            diffusion_ms = call == 0 ? ms : std::min(diffusion_ms, ms);
        }
        for (const std::uint8_t index : indices) fnv1a(indices_digest, index);
    }
    return {histogram_ms, choice_ms,      diffusion_ms, histogram.bins().size(), static_cast<std::uint32_t>(chosen.size()),
            digest,       indices_digest};
}

// run_stages in a child process, its figures handed back through a pipe.
StageTimes run_in_child(const std::vector<std::uint8_t>& bytes, const std::string& name, int colors, unsigned parts,
                        bool dither) {
    std::fflush(stdout);
    int ends[2];
    if (pipe(ends) != 0) std::exit(1);
    const pid_t pid = fork();
    if (pid == 0) {
        close(ends[0]);
        const StageTimes times = run_stages(bytes, name, colors, parts, dither);
        const bool written = write(ends[1], &times, sizeof times) == static_cast<ssize_t>(sizeof times);
        _exit(written ? 0 : 1);
    }
    close(ends[1]);
    StageTimes times{};
    const bool read_all = read(ends[0], &times, sizeof times) == static_cast<ssize_t>(sizeof times);
    close(ends[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!read_all || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the run on %s failed\n", name.c_str());
        std::exit(1);
    }
    return times;
}

void time_picture(const fs::path& path, int runs, int colors, unsigned parts, bool dither) {
    const std::vector<std::uint8_t> bytes = load(path);
    std::vector<double> histogram_ms, choice_ms, diffusion_ms;
    StageTimes last{};
    for (int run = 0; run < runs; ++run) {
        last = run_in_child(bytes, path.string(), colors, parts, dither);
        histogram_ms.push_back(last.histogram_ms);
        choice_ms.push_back(last.choice_ms);
        diffusion_ms.push_back(last.diffusion_ms);
    }
    std::printf("%-28s %8llu %8u %12.1f %10.1f %10.1f   %08x", path.filename().c_str(),
                static_cast<unsigned long long>(last.bins), last.entries, median(histogram_ms), median(choice_ms),
                median(histogram_ms) + median(choice_ms), last.digest);
    if (dither) std::printf(" %10.1f   %08x", median(diffusion_ms), last.indices_digest);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 7, colors = 256, noise = 8;
    unsigned parts = AUTOMATIC_PARTS;
    bool dither = false;
    std::string photo;
    std::vector<fs::path> pictures;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        const bool has_value = i + 1 < argc;
        if (flag == "--runs" && has_value) runs = std::atoi(argv[++i]);
        else if (flag == "--colors" && has_value) colors = std::atoi(argv[++i]);
        else if (flag == "--parts" && has_value) parts = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (flag == "--dither") dither = true;
        else if (flag == "--photo" && has_value) photo = argv[++i];
        else if (flag == "--noise" && has_value) noise = std::atoi(argv[++i]);
        else if (flag.rfind("--", 0) != 0) pictures.emplace_back(flag);
        else {
            std::fprintf(stderr, "usage: reduction_stages [--runs N] [--colors N] [--parts N] [--dither] PICTURE...\n"
                                 "       reduction_stages --photo PATH [--noise LEVELS]\n");
            return 2;
        }
    }
    if (!photo.empty()) {
        Random random{0x5EED};
        save(photo, photo_tga(4096, random, noise));
        return 0;
    }
    std::printf("--colors %d, medians of %d runs (ms)\n", colors, runs);
    std::printf("%-28s %8s %8s %12s %10s %10s   %8s", "picture", "bins", "entries", "histogram", "choice", "both",
                "digest");
    if (dither) std::printf(" %10s   %8s", "diffusion", "indices");
    std::printf("\n");
    for (const fs::path& path : pictures) time_picture(path, runs, colors, parts, dither);
    return 0;
}
