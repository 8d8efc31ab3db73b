// tpl2png: renders a texture file as a PNG picture, or describes it.
#include <csignal>
#include <cstdio>
#include <new>

#include "app/tpl2png.hpp"
#include "error.hpp"

int main(int argc, char** argv) {
    std::signal(SIGXFSZ, SIG_IGN);  // a file-size limit fails the write instead of killing
    try {
        const paltex::Tpl2pngOptions options = paltex::parse_tpl2png_command_line(argc, argv);
        switch (options.action) {
            case paltex::Tpl2pngOptions::Action::help:
                std::fputs(paltex::TPL2PNG_USAGE, stdout);
                return 0;
            case paltex::Tpl2pngOptions::Action::version:
                std::puts("tpl2png " PALTEX_VERSION);
                return 0;
            default:
                paltex::run_tpl2png(options, stdout);
                return 0;
        }
    } catch (const paltex::Error& error) {
        std::fflush(stdout);
        std::fputs(error.what(), stderr);
        return error.status();
    } catch (const std::bad_alloc&) {
        std::fputs("Error : not enough memory\n", stderr);
        return 1;
    }
}
