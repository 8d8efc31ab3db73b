// The benchmarks' own harness: whole commands timed from fork to reaping, medians, and the
// random numbers their pictures are made from.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace paltex::bench {

struct Sample {
    double seconds;
    long peak_kib;  // the command's peak resident memory
};

// Runs a command with its output and notes discarded; exits the benchmark when it fails.
inline Sample run(const std::vector<std::string>& command) {
    std::fflush(stdout);  // or the child would print what is buffered again
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (std::freopen("/dev/null", "w", stdout) == nullptr || std::freopen("/dev/null", "w", stderr) == nullptr) {
            _exit(126);
        }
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
        std::fprintf(stderr, "command failed: %s %s\n", command[0].c_str(), command.back().c_str());
        std::exit(1);
    }
    return {seconds, usage.ru_maxrss};
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// splitmix64: the same pictures on every run.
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

// A 24-bit TGA, bottom row first, of a picture like a photograph: smooth waves of colour
// over the whole picture with noise of up to `noise` levels a channel on every pixel, so that
// its colours fill a good part of the histogram's bins (8: about 68 thousand of them).
inline std::vector<std::uint8_t> photo_tga(std::uint16_t side, Random& random, int noise = 8) {
    std::vector<std::uint8_t> file(18 + 3 * std::size_t{side} * side, 0);
    file[2] = 2;
    file[12] = static_cast<std::uint8_t>(side), file[13] = static_cast<std::uint8_t>(side >> 8);
    file[14] = static_cast<std::uint8_t>(side), file[15] = static_cast<std::uint8_t>(side >> 8);
    file[16] = 24;
    double phase[3][4];
    for (auto& channel : phase)
        for (double& p : channel) p = (random.next() % 6283) / 1000.0;
    std::size_t at = 18;
    for (std::uint32_t y = 0; y < side; ++y) {
        for (std::uint32_t x = 0; x < side; ++x) {
            const double u = x / double(side), v = y / double(side);
            for (int c = 2; c >= 0; --c) {  // blue, green, red
                const double wave = 128 + 50 * std::sin(6 * u + phase[c][0]) + 40 * std::sin(9 * v + phase[c][1]) +
                                    25 * std::sin(17 * (u + v) + phase[c][2]) + 15 * std::sin(31 * u * v + phase[c][3]);
                const int level = static_cast<int>(wave) + static_cast<int>(random.next() % static_cast<std::uint32_t>(2 * noise + 1)) - noise;
                file[at++] = static_cast<std::uint8_t>(std::clamp(level, 0, 255));
            }
        }
    }
    return file;
}

inline void save(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> load(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace paltex::bench
