// Whole-process benchmark of paltex against the linear-search baseline and a plain `cp` of the
// input. Makes its own worst-case inputs, runs each command several times, interleaved, and
// prints the medians, their ratios and the peak memory of paltex.
//
//   paltex_bench [--runs N] [--keep DIR]
#include <sys/resource.h>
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

#include "color/palette_lookup.hpp"
#include "convert/build_palette.hpp"
#include "convert/write_texture.hpp"
#include "image/tga.hpp"

namespace fs = std::filesystem;
using namespace paltex;
using Bytes = std::vector<std::uint8_t>;

namespace {

struct Sample {
    double seconds;
    long peak_kib;
};

// Runs a command with its output discarded; the time from fork to reaping, and its peak RSS.
Sample run(const std::vector<std::string>& command) {
    std::fflush(stdout);  // or the child would print what is buffered again
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::vector<char*> argv;
        for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "command failed: %s\n", command[0].c_str());
        std::exit(1);
    }
    return {seconds, usage.ru_maxrss};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Random {
    std::uint64_t state;
    std::uint32_t next() {
        state += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<std::uint32_t>(z ^ (z >> 31));
    }
};

Bytes tga_of(std::uint16_t w, std::uint16_t h, const std::vector<Pixel32>& pixels) {
    Bytes file(18 + 4 * pixels.size(), 0);
    file[2] = 2;
    file[12] = static_cast<std::uint8_t>(w), file[13] = static_cast<std::uint8_t>(w >> 8);
    file[14] = static_cast<std::uint8_t>(h), file[15] = static_cast<std::uint8_t>(h >> 8);
    file[16] = 32;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        for (int b = 0; b < 4; ++b) file[18 + 4 * i + b] = static_cast<std::uint8_t>(pixels[i] >> (8 * b));
    }
    return file;
}

void save(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

Bytes load(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// 256 opaque colours of distinct Color15 words, spread over the colour cube.
std::vector<Pixel32> spread_colors(Random& random) {
    std::vector<Pixel32> colors;
    std::vector<bool> used(COLOR15_VALUES);
    while (colors.size() < 256) {
        const Pixel32 p = 0xFF000000u | (random.next() & 0xFFFFFF);
        if (used[to_color15(p)]) continue;
        used[to_color15(p)] = true;
        colors.push_back(p);
    }
    return colors;
}

std::vector<Pixel32> random_over(const std::vector<Pixel32>& colors, std::size_t n, Random& random) {
    std::vector<Pixel32> pixels(n);
    for (Pixel32& p : pixels) p = colors[random.next() % colors.size()];
    return pixels;
}

struct Case {
    std::string name;
    fs::path input;
    std::string palette;  // empty: built palette
};

struct Figures {
    double paltex, linear, cp;
    long peak_kib;
    std::uintmax_t in_bytes, out_bytes;
};

Figures measure(const Case& c, const fs::path& dir, int runs) {
    const fs::path texture = fs::path(c.input).replace_extension(".TPL");
    const fs::path linear_out = dir / "linear.TPL";
    std::vector<std::string> paltex = {PALTEX_BINARY, c.input.string()};
    std::vector<std::string> linear = {LINEAR_BINARY, c.input.string(), linear_out.string()};
    if (!c.palette.empty()) {
        paltex.insert(paltex.end(), {"-fp", c.palette});
        linear.push_back(c.palette);
    }
    const std::vector<std::string> cp = {"cp", c.input.string(), (dir / "copy.tga").string()};

    run(paltex), run(linear), run(cp);  // warm-up, and the outputs to compare
    if (load(texture) != load(linear_out)) {
        std::fprintf(stderr, "%s: paltex and the baseline disagree\n", c.name.c_str());
        std::exit(1);
    }
    std::vector<double> a, b, k;
    long peak = 0;
    for (int r = 0; r < runs; ++r) {
        const Sample s = run(paltex);
        a.push_back(s.seconds);
        peak = std::max(peak, s.peak_kib);
        b.push_back(run(linear).seconds);
        k.push_back(run(cp).seconds);
    }
    return {median(a), median(b), median(k), peak, fs::file_size(c.input), fs::file_size(texture)};
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 7;
    std::string keep;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
        if (std::string(argv[i]) == "--keep") keep = argv[i + 1];
    }
    std::string pattern = (fs::temp_directory_path() / "paltex-bench-XXXXXX").string();
    const fs::path dir = keep.empty() ? fs::path(mkdtemp(pattern.data())) : fs::path(keep);
    fs::create_directories(dir);

    Random random{20261220};
    const std::vector<Pixel32> colors = spread_colors(random);
    save(dir / "built1k.tga", tga_of(1024, 1024, random_over(colors, 1024 * 1024, random)));
    save(dir / "built4k.tga", tga_of(4096, 4096, random_over(colors, 4096 * 4096, random)));
    std::vector<Pixel32> full(1024 * 1024);
    for (Pixel32& p : full) p = 0xFF000000u | (random.next() & 0xFFFFFF);
    save(dir / "forced1k.tga", tga_of(1024, 1024, full));
    {  // The 256-entry palette file: the texture of a 16 x 16 picture of the 256 colours.
        Bytes tga = tga_of(16, 16, colors);
        const Picture picture = read_tga(tga);
        PaletteLookup lookup(build_palette(picture));
        save(dir / "palette256.TPL", write_texture(picture, lookup).to_vector());
    }

    const Case cases[] = {
        {"built palette, 1024 x 1024, 256 colours", dir / "built1k.tga", ""},
        {"forced palette, 1024 x 1024, full colour", dir / "forced1k.tga", (dir / "palette256.TPL").string()},
        {"built palette, 4096 x 4096, 256 colours", dir / "built4k.tga", ""},
    };
    std::printf("medians of %d runs each, whole process, interleaved; outputs of paltex and the "
                "linear baseline compared byte for byte\n\n", runs);
    std::printf("%-42s %10s %10s %8s %9s %9s %9s %10s\n", "case", "paltex ms", "linear ms", "cp ms",
                "linear/p", "paltex/cp", "peak MiB", "limit MiB");
    std::vector<Figures> all;
    for (const Case& c : cases) {
        const Figures f = measure(c, dir, runs);
        all.push_back(f);
        const double mib = 1024.0 * 1024.0;
        const double limit = 1.25 * static_cast<double>(f.in_bytes + f.out_bytes) / mib + 8;
        std::printf("%-42s %10.2f %10.1f %8.2f %8.1fx %8.2fx %9.1f %10.1f\n", c.name.c_str(),
                    1e3 * f.paltex, 1e3 * f.linear, 1e3 * f.cp, f.linear / f.paltex, f.paltex / f.cp,
                    static_cast<double>(f.peak_kib) / 1024.0, limit);
        std::fflush(stdout);
    }
    std::printf("\n4096 x 4096 against 1024 x 1024 (16 times the pixels): %.1fx the time\n",
                all[2].paltex / all[0].paltex);
    std::printf("targets: built >= 15x linear and <= 2.5x cp; forced >= 30x linear and <= 4x cp; "
                "4096 x 4096 <= about 20x; peak <= limit\n");
    if (keep.empty()) fs::remove_all(dir);
    return 0;
}
