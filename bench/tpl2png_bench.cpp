// tpl2png's PNG of a 4096 x 4096 texture, made by paltex from a photograph-like picture:
// indexed (the default) and --rgba, on one processor (taskset -c 0) and on every processor,
// and, given --base, the same with another tpl2png (an earlier build) side by side. Prints the
// median wall time of whole runs and the PNG's size; the bytes of one processor and of all
// must be the same, or the benchmark says so and fails. The peak is the most resident memory
// of the runs.
//
//   tpl2png_bench [--runs N] [--base PATH-TO-TPL2PNG]
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.hpp"

namespace fs = std::filesystem;
using namespace paltex::bench;

namespace {

struct Timed {
    double seconds;
    long peak_kib;
    std::uintmax_t bytes;
    std::uint64_t digest;  // of the PNG's bytes; the bytes are not kept, or every child forked would hold them
};

std::uint64_t digest_of(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t digest = 0xCBF29CE484222325ull;
    for (const std::uint8_t b : bytes) digest = (digest ^ b) * 0x100000001B3ull;
    return digest;
}

Timed time_runs(const std::vector<std::string>& command, const fs::path& png, int runs) {
    std::vector<double> seconds;
    long peak = 0;
    for (int r = 0; r < runs; ++r) {
        fs::remove(png);
        const Sample s = run(command);
        seconds.push_back(s.seconds);
        peak = std::max(peak, s.peak_kib);
    }
    return {median(seconds), peak, fs::file_size(png), digest_of(load(png))};
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    std::string base;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--base") == 0 && i + 1 < argc) {
            base = argv[++i];
        } else {
            std::fprintf(stderr, "usage: tpl2png_bench [--runs N] [--base PATH-TO-TPL2PNG]\n");
            return 2;
        }
    }
    const fs::path dir = fs::temp_directory_path() / ("tpl2png_bench." + std::to_string(getpid()));
    fs::create_directories(dir);
    Random random{2027};
    save(dir / "photo.tga", photo_tga(4096, random));
    run({PALTEX_BINARY, "-q", "--colors", "256", (dir / "photo.tga").string()});
    const fs::path texture = dir / "photo.TPL", png = dir / "photo.png";
    std::printf("tpl2png of a 4096 x 4096 texture (photograph-like, 256 colours), median of %d runs\n", runs);
    std::printf("%-8s %-22s %10s %12s %10s\n", "pixels", "program", "seconds", "PNG bytes", "peak KiB");
    bool same = true;
    for (const bool rgba : {false, true}) {
        std::vector<std::string> args = {texture.string(), "-o", png.string()};
        if (rgba) args.insert(args.begin(), "--rgba");
        const auto command = [&](const std::string& program, bool one_processor) {
            std::vector<std::string> c = one_processor ? std::vector<std::string>{"taskset", "-c", "0", program}
                                                       : std::vector<std::string>{program};
            c.insert(c.end(), args.begin(), args.end());
            return c;
        };
        const char* kind = rgba ? "RGBA" : "indexed";
        const auto print = [&](const char* program, const Timed& t) {
            std::printf("%-8s %-22s %10.3f %12ju %10ld\n", kind, program, t.seconds, t.bytes, t.peak_kib);
        };
        Timed base_all{};
        if (!base.empty()) {
            print("base, one processor", time_runs(command(base, true), png, runs));
            base_all = time_runs(command(base, false), png, runs);
            print("base, every processor", base_all);
        }
        const Timed one = time_runs(command(TPL2PNG_BINARY, true), png, runs);
        print("one processor", one);
        const Timed all = time_runs(command(TPL2PNG_BINARY, false), png, runs);
        print("every processor", all);
        if (one.digest != all.digest) {
            std::printf("%-8s the PNGs of one processor and of all differ\n", kind);
            same = false;
        }
        if (!base.empty()) {
            std::printf("%-8s every processor against the base's: %.2fx the time, %+.2f%% the size\n", kind,
                        all.seconds / base_all.seconds,
                        100.0 * (static_cast<double>(all.bytes) / static_cast<double>(base_all.bytes) - 1));
        }
    }
    fs::remove_all(dir);
    return same ? 0 : 1;
}
