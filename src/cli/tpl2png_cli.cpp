#include "cli/tpl2png_cli.hpp"

#include <unistd.h>

#include <cstdio>
#include <new>
#include <optional>
#include <string_view>

#include "cli/decimal.hpp"
#include "cli/option_table.hpp"
#include "convert/render.hpp"
#include "error.hpp"
#include "files/file_io.hpp"
#include "files/file_place.hpp"
#include "files/file_names.hpp"
#include "texture/texture_file.hpp"

namespace paltex {

namespace {

[[noreturn]] void usage_error(const std::string& what) { command_line_error("tpl2png", what); }

std::uint32_t parse_scale(std::string_view text) {
    const std::optional<int> value = decimal_in(text, 1, static_cast<int>(MAX_SCALE));
    if (!value) usage_error("--scale takes a number from 1 to 64");
    return static_cast<std::uint32_t>(*value);
}

using Row = OptionRow<Tpl2pngOptions>;
constexpr OptionValue VALUE = OptionValue::required;

constexpr Row OPTION_TABLE[] = {
    {{.short_name = "-o", .value = VALUE}, [](Tpl2pngOptions& o, std::string_view v) { o.png_name = v; }},
    {{.long_name = "--scale", .value = VALUE},
     [](Tpl2pngOptions& o, std::string_view v) { o.scale = parse_scale(v); }},
    {{.long_name = "--palette", .value = VALUE},
     [](Tpl2pngOptions& o, std::string_view v) { o.palette_name = v; }},
    {{.long_name = "--info"},
     [](Tpl2pngOptions& o, std::string_view) { o.action = Tpl2pngOptions::Action::info; }},
    {{.long_name = "--json"}, [](Tpl2pngOptions& o, std::string_view) { o.json = true; }},
    {{.short_name = "-h", .long_name = "--help", .ends_line = true},
     [](Tpl2pngOptions& o, std::string_view) { o.action = Tpl2pngOptions::Action::help; }},
    {{.long_name = "--version", .ends_line = true},
     [](Tpl2pngOptions& o, std::string_view) { o.action = Tpl2pngOptions::Action::version; }},
};

void take_texture_name(Tpl2pngOptions& options, std::string_view name) {
    if (!options.texture_name.empty()) usage_error("only one texture file, please");
    options.texture_name = name;
}

void refuse_same_file(const std::string& output, const FileId& texture) {
    if (names_file(output, texture)) {
        throw Error(format("Error : %s would replace the texture itself\n", output.c_str()));
    }
}

}  // namespace

Tpl2pngOptions parse_tpl2png_command_line(int argc, const char* const* argv) {
    Tpl2pngOptions options;
    if (!read_arguments<Tpl2pngOptions>("tpl2png", OPTION_TABLE, argc, argv, options, take_texture_name)) {
        return options;
    }
    if (options.texture_name.empty()) usage_error("no texture file named");
    if (options.json && options.action != Tpl2pngOptions::Action::info) usage_error("--json goes with --info");
    if (options.png_name.empty()) options.png_name = png_name_for(options.texture_name);
    if (options.png_name == options.palette_name) {
        usage_error("the picture and the palette swatch need different names");
    }
    return options;
}

// An output named on the command line: standard output for "-".
OutputFile open_output(const std::string& name) {
    return name == STANDARD_OUTPUT_NAME ? OutputFile::standard_output() : OutputFile(name);
}

void run_tpl2png(const Tpl2pngOptions& options, std::FILE* out) {
    const std::string& name = options.texture_name;
    const bool convert = options.action == Tpl2pngOptions::Action::convert;
    const bool swatch_wanted = convert && !options.palette_name.empty();
    if (swatch_wanted && same_output(options.png_name, options.palette_name)) {
        usage_error(options.png_name + " and " + options.palette_name +
                    " are one file; the picture and the palette swatch need different names");
    }
    InputFile input(name, format("Error : cannot open %s for reading\n", name.c_str()),
                    TEXTURE_MAX_FILE_SIZE);
    const FileId texture_id = input.id();
    const FileBytes bytes =
        input.read_all(format("tpl2png: %s became shorter while it was read\n", name.c_str()), STDERR_FILENO);
    const TextureView texture = read_texture(bytes.span(), name);

    if (!convert) {
        const std::string text = options.json ? describe_texture_json(texture, bytes.file_size())
                                              : describe_texture(texture, bytes.file_size());
        std::fputs(text.c_str(), out);
        return;
    }

    const bool png_to_stdout = names_standard_output(options.png_name);
    if (!png_to_stdout) refuse_same_file(options.png_name, texture_id);
    if (swatch_wanted && options.palette_name != STANDARD_OUTPUT_NAME) {
        refuse_same_file(options.palette_name, texture_id);
    }
    // Both outputs are opened before anything is rendered, so that either fails early.
    OutputFile picture = open_output(options.png_name);
    if (swatch_wanted) {
        OutputFile swatch = open_output(options.palette_name);
        picture.write(texture_to_png(texture, options.scale, name));
        swatch.write(palette_to_png(texture));
        commit_together(picture, swatch);
    } else {
        picture.commit(texture_to_png(texture, options.scale, name));
    }
    // Only now that everything is in place; not on standard output when it carries the PNG.
    std::FILE* report =
        png_to_stdout || (swatch_wanted && names_standard_output(options.palette_name)) ? stderr : out;
    for (const std::string* written : {&options.png_name, &options.palette_name}) {
        if (written->empty() || *written == STANDARD_OUTPUT_NAME) continue;
        std::fprintf(report, "wrote %s\n", written->c_str());
    }
}

namespace {

// Every failure of tpl2png begins with its name, those found by the lower layers too.
std::string tpl2png_message(const std::string& message) {
    static constexpr std::string_view PREFIX = "tpl2png: ", LOWER_PREFIX = "Error : ";
    if (message.starts_with(PREFIX)) return message;
    if (message.starts_with(LOWER_PREFIX)) return std::string(PREFIX) + message.substr(LOWER_PREFIX.size());
    return std::string(PREFIX) + message;
}

// Standard output is this program's product: output lost there is a failure.
int finish_standard_output(int status) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("tpl2png: cannot write standard output\n", stderr);
        return status == 0 ? 1 : status;
    }
    return status;
}

int run_main(int argc, const char* const* argv) {
    try {
        const Tpl2pngOptions options = parse_tpl2png_command_line(argc, argv);
        switch (options.action) {
            case Tpl2pngOptions::Action::help:
                std::fputs(TPL2PNG_USAGE, stdout);
                return 0;
            case Tpl2pngOptions::Action::version:
                std::puts("tpl2png " PALTEX_VERSION);
                return 0;
            default:
                run_tpl2png(options, stdout);
                return 0;
        }
    } catch (const Error& error) {
        std::fflush(stdout);
        std::fputs(tpl2png_message(error.what()).c_str(), stderr);
        return error.status();
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        std::fputs("tpl2png: not enough memory\n", stderr);
        return 1;
    }
}

}  // namespace

int tpl2png_main(int argc, const char* const* argv) { return finish_standard_output(run_main(argc, argv)); }

}  // namespace paltex
