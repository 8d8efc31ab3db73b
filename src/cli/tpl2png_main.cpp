// tpl2png: renders a texture file as a PNG picture, or describes it.
#include <csignal>

#include "cli/tpl2png_cli.hpp"
#include "files/standard_streams.hpp"

int main(int argc, char** argv) {
    std::signal(SIGXFSZ, SIG_IGN);  // a file-size limit fails the write instead of killing
    std::signal(SIGPIPE, SIG_IGN);  // so does a closed pipe on standard output
    paltex::occupy_closed_standard_streams();
    return paltex::tpl2png_main(argc, argv);
}
