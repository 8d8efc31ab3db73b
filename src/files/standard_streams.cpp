#include "files/standard_streams.hpp"

#include <fcntl.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#endif

#include <cstdio>
#include <initializer_list>

namespace paltex {

void prepare_standard_streams() {
#ifdef _WIN32
    // Bytes as they are: a texture on standard output, and lines ended by "\n" alone, as on
    // every other system. (A stream Windows gave the process closed is left so: writes to it
    // fail, and the programs report that.)
    for (std::FILE* stream : {stdin, stdout, stderr}) {
        if (const int fd = _fileno(stream); fd >= 0) _setmode(fd, _O_BINARY);
    }
#else
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) >= 0) continue;
        // The lowest free descriptor is `fd` itself, the ones below it being open by now.
        int opened = fd == STDOUT_FILENO ? open("/dev/full", O_WRONLY | O_NOCTTY) : -1;
        if (opened < 0) opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY | O_NOCTTY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
#endif
}

}  // namespace paltex
