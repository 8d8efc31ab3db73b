#include "files/standard_streams.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <initializer_list>

namespace paltex {

void occupy_closed_standard_streams() {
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
}

}  // namespace paltex
