// The one failure type of paltex and tpl2png.
//
// A failure carries the exact text the user sees (a whole line, newline included) and the
// process exit status. It is raised where the fault is found; only the programs' `main`
// prints it and turns it into the exit status.
#pragma once

#include <stdexcept>
#include <string>

namespace paltex {

// Exit status of a command line that cannot be run.
inline constexpr int USAGE_ERROR_STATUS = 2;

class Error : public std::runtime_error {
public:
    explicit Error(std::string message, int status = 1)
        : std::runtime_error(std::move(message)), status_(status) {}

    int status() const noexcept { return status_; }

private:
    int status_;
};

// printf-style formatting of a message into a std::string. On Windows the C99 printf of
// MinGW-w64 (__USE_MINGW_ANSI_STDIO), so that %zu and %llu mean what they mean elsewhere.
#ifdef _WIN32
[[gnu::format(gnu_printf, 1, 2)]] std::string format(const char* fmt, ...);
#else
[[gnu::format(printf, 1, 2)]] std::string format(const char* fmt, ...);
#endif

}  // namespace paltex
