// paltex: converts a picture into a palettised texture file.
#include <csignal>

#include "cli/paltex_cli.hpp"
#include "cli/utf8_arguments.hpp"
#include "files/standard_streams.hpp"
#include "files/system_memory.hpp"

int main(int argc, char** argv) {
#ifndef _WIN32
    // A file-size limit then fails the write, which is reported and cleaned up, instead of
    // killing the process with its temporary file left behind.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);  // so does a closed pipe on standard output
#endif
    paltex::prepare_standard_streams();
    // The peak of a run stays near the memory its conversions hold (--max-memory).
    paltex::return_freed_memory();
    const paltex::Utf8Arguments arguments(argc, argv);
    return paltex::paltex_main(arguments.count(), arguments.values());
}
