// paltex: converts a picture into a palettised texture file.
#include <csignal>

#include "cli/paltex_cli.hpp"

int main(int argc, char** argv) {
    // A file-size limit then fails the write, which is reported and cleaned up, instead of
    // killing the process with its temporary file left behind.
    std::signal(SIGXFSZ, SIG_IGN);
    return paltex::paltex_main(argc, argv);
}
