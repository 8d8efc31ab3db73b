#include "cli/paltex_cli.hpp"

#include <new>
#include <optional>
#include <string_view>

#include "color/palette_lookup.hpp"
#include "convert/forced_palette.hpp"
#include "convert/write_texture.hpp"
#include "error.hpp"
#include "files/file_io.hpp"
#include "files/file_names.hpp"
#include "image/read_picture.hpp"

namespace paltex {

namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

Palette read_forced_palette(const std::string& palette_name) {
    const std::string missing = format("Error : Can not find palette file %s\n", palette_name.c_str());
    InputFile file(palette_name, missing);
    FileBytes bytes = file.read_all();
    return load_forced_palette(bytes.span(), palette_name);
}

void convert(const PaltexOptions& options, std::FILE* out) {
    const std::string& input_name = options.input_name;
    InputFile input(input_name, format("cannot open %s for reading\n", input_name.c_str()));

    const std::optional<std::string> output_name = texture_name_for(input_name);
    if (!output_name) throw Error("cannot find extension in input name\n");
    if (names_file(*output_name, input.id())) {
        throw Error(format("Error : the texture %s would replace the input file itself\n",
                           output_name->c_str()));
    }
    OutputFile output(*output_name);

    FileBytes tga = input.read_all();
    const Picture picture = read_picture(tga.span(), input_name);
    if (options.palette_name.empty()) {
        const BuiltTexture built = write_texture_with_built_palette(picture);
        std::fprintf(out, "Number of colors : %d\n", built.palette.count);
        output.commit(built.file);
    } else {
        PaletteLookup lookup(read_forced_palette(options.palette_name));
        std::fprintf(out, "Number of colors : %d\n", lookup.palette().count);
        output.commit(write_texture(picture, lookup));
    }
}

}  // namespace

PaltexOptions parse_paltex_command_line(int argc, const char* const* argv) {
    PaltexOptions options;
    if (argc < 2) return options;
    const std::string_view first = argv[1];
    if (first == "--help" || first == "-h") return options;
    if (first == "--version") {
        options.action = PaltexOptions::Action::show_version;
        return options;
    }
    // A lone switch or a lone second name is not accepted; a fifth argument and beyond
    // leave the switch unread.
    if (argc == 3) return options;
    if (argc == 4) {
        if (!equal_ignoring_case(argv[2], FORCE_PALETTE_SWITCH)) return options;
        options.palette_name = argv[3];
    }
    options.input_name = argv[1];
    options.action = PaltexOptions::Action::convert;
    return options;
}

void convert_picture(const PaltexOptions& options, std::FILE* out) {
    if (!options.palette_name.empty()) std::fputs("Force Palette mode activated\n", out);
    try {
        convert(options, out);
    } catch (const std::bad_alloc&) {
        throw Error(format("Error : not enough memory to convert %s\n", options.input_name.c_str()));
    }
}

int paltex_main(int argc, const char* const* argv) {
    const PaltexOptions options = parse_paltex_command_line(argc, argv);
    switch (options.action) {
        case PaltexOptions::Action::show_usage:
            std::fputs(USAGE_TEXT, stdout);
            return 0;
        case PaltexOptions::Action::show_version:
            std::puts("paltex " PALTEX_VERSION);
            return 0;
        case PaltexOptions::Action::convert:
            break;
    }
    try {
        convert_picture(options, stdout);
    } catch (const Error& error) {
        std::fputs(error.what(), stdout);
        return error.status();
    }
    return 0;
}

}  // namespace paltex
