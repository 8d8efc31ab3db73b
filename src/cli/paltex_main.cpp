// paltex: converts a picture into a palettised texture file.
#include <csignal>

#include "cli/paltex_cli.hpp"
#include "files/standard_streams.hpp"

int main(int argc, char** argv) {
    // A file-size limit then fails the write, which is reported and cleaned up, instead of
    // killing the process with its temporary file left behind.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);  // so does a closed pipe on standard output
    paltex::occupy_closed_standard_streams();
    return paltex::paltex_main(argc, argv);
}
