/*
 * Turns an argument vector into a request and carries out one conversion from a TGA file to a
 * texture beside it. The input is opened and the output name checked before the output is opened,
 * and the texture is committed only after the picture has been read and its palette built or
 * loaded. Failures reach the caller as Error, and running out of memory is turned into one on the
 * way.
 */
#include "app/run.hpp"

#include <new>

#include "app/file_io.hpp"
#include "color/palette.hpp"
#include "error.hpp"
#include "image/texture_file.hpp"
#include "image/tga.hpp"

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

// The message for a missing file is made first, because InputFile takes it when it opens the file.
Palette forced_palette(const std::string& palette_name) {
    const std::string missing = format("Error : Can not find palette file %s\n", palette_name.c_str());
    InputFile file(palette_name, missing);
    FileBytes bytes = file.read_all();
    return load_forced_palette(bytes.span(), palette_name);
}

void convert(const RunOptions& options, std::FILE* log) {
    const std::string& input_name = options.input_name;
    InputFile input(input_name, format("cannot open %s for reading\n", input_name.c_str()));

    const std::optional<std::string> output_name = make_output_name(input_name);
    if (!output_name) throw Error("cannot find extension in input name\n");
    FileId output_id;
    // Ids are compared, not names. An input named pic.TPL yields pic.TPL again and is stopped
    // here, before the output is opened.
    if (find_file_id(*output_name, output_id) && output_id == input.id()) {
        throw Error(format("Error : the texture %s would replace the input file itself\n",
                           output_name->c_str()));
    }
    OutputFile output(*output_name);

    FileBytes tga = input.read_all();
    const SourceImage image = read_tga(tga.span());
    if (options.palette_name.empty()) {
        const BuiltTexture built = write_texture_with_built_palette(image);
        std::fprintf(log, "Number of colors : %d\n", built.palette.count);
        output.commit(built.file);
    } else {
        // The palette is loaded after the picture, so a bad picture is reported first when both
        // are at fault.
        Palette palette = forced_palette(options.palette_name);
        std::fprintf(log, "Number of colors : %d\n", palette.count);
        output.commit(write_texture(image, palette));
    }
}

}  // namespace

void print_usage(std::FILE* out) { std::fputs(USAGE_TEXT, out); }

CommandLine parse_command_line(int argc, const char* const* argv) {
    CommandLine line;
    if (argc < 2) return line;
    const std::string_view first = argv[1];
    // Help needs no action of its own: a fresh CommandLine already asks for the usage text.
    if (first == "--help" || first == "-h") return line;
    if (first == "--version") {
        line.action = Action::show_version;
        return line;
    }
    // A lone switch or a lone second name is not accepted; a fifth argument and beyond
    // leave the switch unread.
    if (argc == 3) return line;
    if (argc == 4) {
        if (!equal_ignoring_case(argv[2], FORCE_PALETTE_SWITCH)) return line;
        line.options.palette_name = argv[3];
    }
    line.options.input_name = argv[1];
    line.action = Action::convert;
    return line;
}

std::optional<std::size_t> extension_start(std::string_view name) {
    const std::size_t separator = name.find_last_of("/\\");
    const std::size_t component = separator == std::string_view::npos ? 0 : separator + 1;
    const std::size_t dot = name.rfind('.');
    // In "dir.d/pic" the last dot is at 3 but the last component starts at 6, so there is no
    // extension. A leading dot does count: ".tga" gives 0 and the output becomes ".TPL".
    if (dot == std::string_view::npos || dot < component) return std::nullopt;
    return dot;
}

std::optional<std::string> make_output_name(std::string_view input_name) {
    const std::optional<std::size_t> dot = extension_start(input_name);
    if (!dot) return std::nullopt;
    return std::string(input_name.substr(0, *dot)) + ".TPL";
}

void convert_texture(const RunOptions& options, std::FILE* log) {
    try {
        convert(options, log);
    } catch (const std::bad_alloc&) {
        // Lets a caller that catches Error alone handle this failure too.
        throw Error(format("Error : not enough memory to convert %s\n", options.input_name.c_str()));
    }
}

}  // namespace paltex
