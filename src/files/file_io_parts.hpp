// Pieces both file layers (file_io.cpp on POSIX, file_io_windows.cpp) build on; only they
// include this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "error.hpp"

namespace paltex::file_io_parts {

// ".paltex-" and 8 letters drawn from `bits`: the same length whatever the target is called,
// so that any name the system accepts for a plain create also works for the output.
std::string hidden_name(std::uint64_t bits);

constexpr int NAME_ATTEMPTS = 100;

// Calls `release` when the scope it guards is left by an exception, so that a constructor that
// throws gives back the descriptors and names it took so far; left normally, it does nothing.
template <typename Release>
class ReleaseOnThrow {
public:
    explicit ReleaseOnThrow(Release release) : release_(std::move(release)), uncaught_(std::uncaught_exceptions()) {}
    ~ReleaseOnThrow() {
        if (std::uncaught_exceptions() > uncaught_) release_();
    }
    ReleaseOnThrow(const ReleaseOnThrow&) = delete;
    ReleaseOnThrow& operator=(const ReleaseOnThrow&) = delete;

private:
    Release release_;
    int uncaught_;
};

// Tries `make(name)` under fresh names from `fresh()` until one is free, going on while
// `taken()` says the last one was in use; false (the name cleared) when none was.
template <typename Fresh, typename Make, typename Taken>
bool with_fresh_name(std::string& name, const Fresh& fresh, const Make& make, const Taken& taken) {
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        name = fresh();
        if (make(name)) return true;
        if (!taken()) break;
    }
    name.clear();
    return false;
}

// The system's read at an offset, the file's position left alone: the bytes read, 0 at the end,
// -1 on failure; interruptions are gone on from.
long long read_at(int fd, std::uint8_t* into, std::size_t count, std::uint64_t offset);

struct ReadResult {
    std::size_t done = 0;
    bool failed = false;  // a read failed; else `done` short of the length means the file ended
};

// Reads `length` bytes from the file's start into `into`.
ReadResult read_from_start(int fd, std::uint8_t* into, std::size_t length);

// How much of a file of `file_size` bytes a read of at most `max_bytes` takes; throws
// std::bad_alloc where that is more than memory can hold.
std::size_t read_length(std::uint64_t file_size, std::uint64_t max_bytes);

// What a name leads to, as the outputs' directory.
enum class DirectoryKind {
    directory,
    missing,        // nothing there, or a part of the name on the way is no directory
    not_directory,  // a file of another kind
    unknown,        // the system cannot tell (no permission to look)
};
DirectoryKind directory_kind(const std::string& name);

// "Error : NAME is not a regular file (a pipe, a device or a socket)".
Error not_regular_error(const std::string& name);

}  // namespace paltex::file_io_parts
