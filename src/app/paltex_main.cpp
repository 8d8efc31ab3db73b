// paltex: converts a 32-bit TGA picture into a palettised texture file beside it.
#include <csignal>
#include <cstdio>

#include "app/run.hpp"
#include "error.hpp"

int main(int argc, char** argv) {
    // A file-size limit then fails the write, which is reported and cleaned up, instead of
    // killing the process with its temporary file left behind.
    std::signal(SIGXFSZ, SIG_IGN);

    const paltex::CommandLine line = paltex::parse_command_line(argc, argv);
    switch (line.action) {
        case paltex::Action::show_usage:
            paltex::print_usage(stdout);
            return 0;
        case paltex::Action::show_version:
            std::puts("paltex " PALTEX_VERSION);
            return 0;
        case paltex::Action::convert:
            break;
    }
    if (!line.options.palette_name.empty()) std::fputs("Force Palette mode activated\n", stdout);
    try {
        paltex::convert_texture(line.options, stdout);
    } catch (const paltex::Error& error) {
        std::fputs(error.what(), stdout);
        return error.status();
    }
    return 0;
}
