// tpl2png: renders a texture file as a PNG picture, or describes it.
#include <csignal>

#include "cli/tpl2png_cli.hpp"
#include "cli/utf8_arguments.hpp"
#include "files/standard_streams.hpp"

int main(int argc, char** argv) {
#ifndef _WIN32
    std::signal(SIGXFSZ, SIG_IGN);  // a file-size limit fails the write instead of killing
    std::signal(SIGPIPE, SIG_IGN);  // so does a closed pipe on standard output
#endif
    paltex::prepare_standard_streams();
    const paltex::Utf8Arguments arguments(argc, argv);
    return paltex::tpl2png_main(arguments.count(), arguments.values());
}
