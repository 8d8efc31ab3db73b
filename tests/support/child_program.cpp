// A small program for the process runner's own tests (process_test.cpp): what it was given and
// where it runs, written back, and the ways a child can end.
//   child echo STATUS ARGS...   each argument in brackets on a line of standard output, "err"
//                               on standard error, then exits with STATUS
//   child flood BYTES           BYTES to standard error, then BYTES to standard output
//   child where                 its working directory
//   child sleep                 sleeps a minute
//   child await FILE BYTES      waits until FILE exists, then floods BYTES as above; status 3
//                               when it gave up after 30 seconds
//   child stall-once MARKER     without the file MARKER: makes it and sleeps a minute, silent;
//                               with it: "again" on standard output
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace {

int run(const std::vector<std::string>& args) {
    if (args.size() < 2) return 100;
    const std::string& mode = args[1];
    if (mode == "echo" && args.size() >= 3) {
        for (std::size_t i = 3; i < args.size(); ++i) std::printf("[%s]\n", args[i].c_str());
        std::fputs("err", stderr);
        return std::atoi(args[2].c_str());
    }
    if (mode == "flood" && args.size() == 3) {
        const std::string bytes(std::stoul(args[2]), 'e');
        std::fwrite(bytes.data(), 1, bytes.size(), stderr);
        const std::string more(bytes.size(), 'o');
        std::fwrite(more.data(), 1, more.size(), stdout);
        return 0;
    }
    if (mode == "where") {
        std::fputs(std::filesystem::current_path().string().c_str(), stdout);
        return 0;
    }
    if (mode == "stall-once" && args.size() == 3) {
        if (std::filesystem::exists(args[2])) {
            std::fputs("again\n", stdout);
            return 0;
        }
        std::fclose(std::fopen(args[2].c_str(), "w"));
        std::this_thread::sleep_for(std::chrono::minutes(1));
        return 0;
    }
    if (mode == "await" && args.size() == 4) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!std::filesystem::exists(args[2])) {
            if (std::chrono::steady_clock::now() > give_up) return 3;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return run({args[0], "flood", args[3]});
    }
    if (mode == "sleep") {
        std::this_thread::sleep_for(std::chrono::minutes(1));
        return 0;
    }
    return 100;
}

}  // namespace

#ifdef _WIN32
// The arguments as the C runtime split the command line, in UTF-8; output unaltered by text mode.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
        WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), n, nullptr, nullptr);
        args.push_back(arg);
    }
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    return run(args);
}
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv, argv + argc)); }
#endif
