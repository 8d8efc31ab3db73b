#include "cli/tpl2png_cli.hpp"

#include <cstdio>
#include <new>
#include <optional>
#include <string_view>

#include "convert/render.hpp"
#include "error.hpp"
#include "files/file_io.hpp"
#include "files/file_names.hpp"
#include "texture/texture_file.hpp"

namespace paltex {

namespace {

[[noreturn]] void usage_error(const std::string& what) {
    throw Error("tpl2png: " + what + "\nTry 'tpl2png --help'.\n", USAGE_ERROR_STATUS);
}

std::uint32_t parse_scale(std::string_view text) {
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9' || value > MAX_SCALE) usage_error("--scale takes a number from 1 to 64");
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (text.empty() || value < 1 || value > MAX_SCALE) usage_error("--scale takes a number from 1 to 64");
    return value;
}

void refuse_same_file(const std::string& output, const FileId& texture) {
    if (names_file(output, texture)) {
        throw Error(format("Error : %s would replace the texture itself\n", output.c_str()));
    }
}

}  // namespace

Tpl2pngOptions parse_tpl2png_command_line(int argc, const char* const* argv) {
    Tpl2pngOptions options;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage_error(std::string(arg) + " needs a value");
            return argv[++i];
        };
        if (options_end || arg.empty() || arg[0] != '-' || arg == "-") {
            if (!options.texture_name.empty()) usage_error("only one texture file, please");
            options.texture_name = arg;
        } else if (arg == "--") {
            options_end = true;
        } else if (arg == "-o") {
            options.png_name = value();
        } else if (arg == "--scale") {
            options.scale = parse_scale(value());
        } else if (arg == "--palette") {
            options.palette_name = value();
        } else if (arg == "--info") {
            options.action = Tpl2pngOptions::Action::info;
        } else if (arg == "-h" || arg == "--help") {
            options.action = Tpl2pngOptions::Action::help;
            return options;
        } else if (arg == "--version") {
            options.action = Tpl2pngOptions::Action::version;
            return options;
        } else {
            usage_error("unknown option " + std::string(arg));
        }
    }
    if (options.texture_name.empty()) usage_error("no texture file named");
    if (options.png_name.empty()) options.png_name = png_name_for(options.texture_name);
    if (options.png_name == options.palette_name) {
        usage_error("the picture and the palette swatch need different names");
    }
    return options;
}

void run_tpl2png(const Tpl2pngOptions& options, std::FILE* out) {
    const std::string& name = options.texture_name;
    InputFile input(name, format("Error : cannot open %s for reading\n", name.c_str()));
    const FileId texture_id = input.id();
    FileBytes bytes = input.read_all();
    const TextureView texture = read_texture(bytes.span(), name);

    if (options.action == Tpl2pngOptions::Action::info) {
        std::fputs(describe_texture(texture, bytes.size).c_str(), out);
        return;
    }

    refuse_same_file(options.png_name, texture_id);
    OutputFile picture(options.png_name);
    std::optional<OutputFile> swatch;
    if (!options.palette_name.empty()) {
        refuse_same_file(options.palette_name, texture_id);
        swatch.emplace(options.palette_name);
    }
    picture.write(texture_to_png(texture, options.scale, name));
    if (swatch) swatch->write(palette_to_png(texture));
    picture.commit();
    std::fprintf(out, "wrote %s\n", options.png_name.c_str());
    if (swatch) {
        swatch->commit();
        std::fprintf(out, "wrote %s\n", options.palette_name.c_str());
    }
}

int tpl2png_main(int argc, const char* const* argv) {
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
        std::fputs(error.what(), stderr);
        return error.status();
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        std::fputs("Error : not enough memory\n", stderr);
        return 1;
    }
}

}  // namespace paltex
