#include "cli/tpl2png_cli.hpp"

#include <unistd.h>

#include <cstdio>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "cli/decimal.hpp"
#include "cli/json_text.hpp"
#include "cli/option_table.hpp"
#include "cli/run_names.hpp"
#include "convert/palette_writers.hpp"
#include "convert/render.hpp"
#include "convert/texture_files.hpp"
#include "error.hpp"
#include "files/existing_file.hpp"
#include "files/file_io.hpp"
#include "files/file_place.hpp"
#include "files/file_names.hpp"

namespace paltex {

namespace {

[[noreturn]] void usage_error(const std::string& what) { command_line_error("tpl2png", what); }

// The message spells out the upper bound, so it has to change together with MAX_SCALE.
std::uint32_t parse_scale(std::string_view text) {
    const std::optional<int> value = decimal_in(text, 1, static_cast<int>(MAX_SCALE));
    if (!value) usage_error("--scale takes a number from 1 to 64");
    return static_cast<std::uint32_t>(*value);
}

using Row = OptionRow<Tpl2pngOptions>;
constexpr OptionValue VALUE = OptionValue::required;

// An empty directory in the options stands for "no -d given", so an empty value has to be refused
// here; png_name_of would otherwise quietly write beside the texture.
std::string non_empty(std::string_view option, std::string_view value) {
    if (value.empty()) usage_error(std::string(option) + " needs a non-empty name");
    return std::string(value);
}

// Each row pairs an option's description with the function that stores its value. A row sees only
// its own option, so rules about combinations wait in parse_tpl2png_command_line until all are
// read, whatever their order on the line. --info, --help and --version share the one field
// `action`, where the last one stored counts.
constexpr Row OPTION_TABLE[] = {
    {{.short_name = "-o", .value = VALUE}, [](Tpl2pngOptions& o, std::string_view v) { o.png_name = v; }},
    {{.short_name = "-d", .long_name = "--directory", .value = VALUE, .once = true},
     [](Tpl2pngOptions& o, std::string_view v) { o.directory = non_empty("-d", v); }},
    {{.long_name = "--rgba"}, [](Tpl2pngOptions& o, std::string_view) { o.rgba = true; }},
    {{.long_name = "--scale", .value = VALUE},
     [](Tpl2pngOptions& o, std::string_view v) { o.scale = parse_scale(v); }},
    {{.long_name = "--palette", .value = VALUE},
     [](Tpl2pngOptions& o, std::string_view v) { o.palette_name = v; }},
    {{.long_name = "--force"}, [](Tpl2pngOptions& o, std::string_view) { o.force = true; }},
    {{.long_name = "--info"},
     [](Tpl2pngOptions& o, std::string_view) { o.action = Tpl2pngOptions::Action::info; }},
    {{.long_name = "--json"}, [](Tpl2pngOptions& o, std::string_view) { o.json = true; }},
    {{.short_name = "-h", .long_name = "--help", .ends_line = true},
     [](Tpl2pngOptions& o, std::string_view) { o.action = Tpl2pngOptions::Action::help; }},
    {{.long_name = "--version", .ends_line = true},
     [](Tpl2pngOptions& o, std::string_view) { o.action = Tpl2pngOptions::Action::version; }},
};

// The palette file's writer, by its name; standard output takes the swatch.
const PaletteWriter& palette_writer(const std::string& name) {
    const std::optional<std::size_t> dot = extension_start(name);
    // The extension is looked up with its dot, as in ".gpl"; a name without one is looked up as
    // the empty string.
    const PaletteWriter* writer =
        name == STANDARD_OUTPUT_NAME ? palette_writer_for(".png")
                                     : palette_writer_for(dot ? std::string_view(name).substr(*dot) : "");
    if (writer) return *writer;
    // The list in the message is built from the writers' own table, joined as ".a, .b", so a new
    // format shows up here by itself.
    std::string known;
    for (const PaletteWriter& row : palette_writers()) known += (known.empty() ? "" : ", ") + std::string(row.extension);
    usage_error("--palette writes the format its name's extension says (" + known + "), not " + name);
}

void take_texture_name(Tpl2pngOptions& options, std::string_view name) { options.texture_names.emplace_back(name); }

void refuse_same_file(const std::string& output, const FileId& texture) {
    if (names_file(output, texture)) {
        throw Error(Reason::output_clash, format("%s would replace the texture itself\n", output.c_str()));
    }
}

Error foreign_picture(const std::string& png_name) {
    return Error(Reason::output_clash, format("%s exists and tpl2png did not write it; -o NAME writes the picture "
                                              "elsewhere, --force replaces it\n",
                                              png_name.c_str()));
}

// A picture under a name tpl2png chose is replaced only when tpl2png wrote it: it may be the
// artist's own picture the texture was made from. Gives what the name holds, for the commit to
// replace only that.
FileState refuse_foreign_picture(const std::string& png_name) {
    const ExistingFile existing =
        existing_file(png_name, Error::of_program(Reason::file_changed, "tpl2png",
                                                  format("%s became shorter while it was read\n", png_name.c_str())));
    if (existing.bytes && !carries_png_mark(existing.bytes->span())) throw foreign_picture(png_name);
    return existing.state;
}

// The PNG name of a texture: -o's, or the texture's own with .png, in -d's directory.
std::string png_name_of(const Tpl2pngOptions& options, const std::string& texture) {
    // The parser's check, the clash search and the rendering all take the name from here, so what
    // was checked is what gets written. An explicit -o wins; without it a texture's derived name
    // is moved into -d's directory if there is one.
    if (!options.png_name.empty()) return options.png_name;
    const std::string name = png_name_for(texture);
    return options.directory.empty() ? name : in_directory(name, options.directory);
}

}  // namespace

Tpl2pngOptions parse_tpl2png_command_line(int argc, const char* const* argv) {
    Tpl2pngOptions options;
    // A false return hands the options back as they stand, past the checks below, which would
    // refuse a line that names no texture.
    if (!read_arguments<Tpl2pngOptions>("tpl2png", OPTION_TABLE, argc, argv, options, take_texture_name)) {
        return options;
    }
    if (options.texture_names.empty()) usage_error("no texture file named");
    if (options.json && options.action != Tpl2pngOptions::Action::info) usage_error("--json goes with --info");
    if (!options.png_name.empty() && !options.directory.empty()) usage_error("-o and -d exclude each other");
    // One -o name cannot serve several textures, since each would replace the picture before it;
    // -d derives a name for each.
    const bool several = options.texture_names.size() > 1;
    if (several && !options.png_name.empty()) usage_error("-o names the PNG of one texture; -d DIR takes several");
    // The remaining rules concern the palette file alone.
    if (options.palette_name.empty()) return options;
    if (several) usage_error("--palette names the palette file of one texture");
    (void)palette_writer(options.palette_name);
    // Compares only the spelling, which needs no file access, and also catches "-" given for both.
    // Two spellings of one file are left to run_tpl2png, which asks same_output.
    if (png_name_of(options, options.texture_names[0]) == options.palette_name) {
        usage_error("the picture and the palette swatch need different names");
    }
    return options;
}

// An output named on the command line: standard output for "-".
OutputFile open_output(const std::string& name) {
    return name == STANDARD_OUTPUT_NAME ? OutputFile::standard_output() : OutputFile(name);
}

namespace {

// One texture's work: its description, or its PNG files put in place, and the lines to print:
// the description, or the names written (on standard error when `to_standard_error` comes
// back true). Throws Error.
std::string render_one(const Tpl2pngOptions& options, const std::string& name, bool& to_standard_error) {
    const bool convert = options.action == Tpl2pngOptions::Action::convert;
    InputFile input(name, Error(Reason::cannot_read, format("cannot open %s for reading\n", name.c_str())),
                    TEXTURE_FILE_LIMIT);
    const FileId texture_id = input.id();
    const std::vector<std::uint8_t> head = input.head(FILE_HEAD_BYTES);
    if (const std::optional<std::string_view> picture = picture_instead_of_texture(head)) {
        throw Error(Reason::not_a_texture, format("%s is %.*s, not a texture file\n", name.c_str(),
                                                  static_cast<int>(picture->size()), picture->data()));
    }
    // Only what its header announces: a texture padded to gigabytes costs its own size.
    input.limit(texture_file_bytes_needed(head));
    const FileBytes bytes =
        input.read_all(Error::of_program(Reason::file_changed, "tpl2png",
                                         format("%s became shorter while it was read\n", name.c_str())),
                       STDERR_FILENO);
    const TextureView texture = texture_of_file(bytes.span(), name);

    if (!convert) {
        return options.json ? describe_texture_json(texture, bytes.file_size())
                            : describe_texture(texture, bytes.file_size());
    }

    const std::string png_name = png_name_of(options, name);
    const std::string& palette_name = options.palette_name;
    const bool palette_wanted = !palette_name.empty();
    const bool png_to_stdout = names_standard_output(png_name);
    if (!png_to_stdout) refuse_same_file(png_name, texture_id);
    if (palette_wanted && palette_name != STANDARD_OUTPUT_NAME) refuse_same_file(palette_name, texture_id);
    const bool derived = options.png_name.empty() && !options.force;
    const std::optional<FileState> checked = derived ? std::optional(refuse_foreign_picture(png_name)) : std::nullopt;
    const PngPixels pixels = options.rgba ? PngPixels::rgba : PngPixels::indexed;
    // Both outputs are opened before anything is rendered, so that either fails early.
    OutputFile picture = open_output(png_name);
    // What is replaced at the end is the file checked now, or none: not one put there meanwhile.
    if (checked) picture.replace_only(*checked, foreign_picture(png_name));
    // The picture goes to its file as it is made, a row at a time.
    const auto to_picture = [&](std::span<const std::uint8_t> piece) { picture.write(piece); };
    if (palette_wanted) {
        OutputFile palette = open_output(palette_name);
        write_texture_png(texture, options.scale, name, pixels, to_picture);
        palette.write(palette_writer(palette_name).write(texture, stem_of(palette_name)));
        commit_together(picture, palette);
    } else {
        write_texture_png(texture, options.scale, name, pixels, to_picture);
        picture.commit();
    }
    // Only now that everything is in place; not on standard output when it carries a file.
    to_standard_error = png_to_stdout || (palette_wanted && names_standard_output(palette_name));
    std::string lines;
    for (const std::string* written : {&png_name, &palette_name}) {
        if (written->empty() || *written == STANDARD_OUTPUT_NAME) continue;
        lines += format("wrote %s\n", written->c_str());
    }
    return lines;
}

// Every failure of tpl2png begins with its name, those found by the lower layers too: the
// failure's body after it, whatever lead paltex would give it.
std::string tpl2png_message(const Error& error) { return "tpl2png: " + error.body(); }

// A failure's message, with the texture's name behind the program's when the run has several.
std::string failure_message(const Error& error, const std::string* texture) {
    if (!texture) return tpl2png_message(error);
    return "tpl2png: " + prefixed(*texture, error.body());
}

// A texture's description as a JSON line of a run of several: its name and status first.
std::string named_json(const std::string& name, const std::string& description) {
    return "{\"texture\": " + json_string(name) + ", \"status\": 0, " + description.substr(1);
}

// The JSON line of a texture that could not be described, with its message.
std::string failed_json(const std::string& name, const std::string& message) {
    const std::string line = message.ends_with('\n') ? message.substr(0, message.size() - 1) : message;
    return "{\"texture\": " + json_string(name) + ", \"status\": 1, \"messages\": [" + json_string(line) + "]}\n";
}

}  // namespace

int run_tpl2png(const Tpl2pngOptions& options, std::FILE* out) {
    const std::vector<std::string>& names = options.texture_names;
    const bool several = names.size() > 1;
    const bool convert = options.action == Tpl2pngOptions::Action::convert;
    if (convert && !options.palette_name.empty()) {
        const std::string png_name = png_name_of(options, names[0]);
        if (same_output(png_name, options.palette_name)) {
            usage_error(png_name + " and " + options.palette_name +
                        " are one file; the picture and the palette swatch need different names");
        }
    }
    // A directory that is not there fails every texture alike: said once, before any is read.
    if (convert && !options.directory.empty()) {
        if (const std::optional<Error> problem = directory_problem(options.directory)) {
            std::fputs(tpl2png_message(*problem).c_str(), stderr);
            return 1;
        }
    }
    if (convert && several) {
        std::vector<RunFile> files;
        for (const std::string& name : names) files.push_back({name, png_name_of(options, name)});
        const std::vector<Error> clashes = find_clashes(files, {.input = "texture", .output = "picture"});
        for (const Error& clash : clashes) std::fputs(tpl2png_message(clash).c_str(), stderr);
        if (!clashes.empty()) return 1;
    }
    // Several descriptions as JSON: one object a texture on a line of its own (JSON Lines),
    // named by its "texture" key rather than by a prefix.
    const bool json_lines = several && options.json;
    int status = 0;
    for (const std::string& name : names) {
        const std::string* prefix = several ? &name : nullptr;
        std::string failure;
        try {
            bool to_standard_error = false;
            const std::string lines = render_one(options, name, to_standard_error);
            const std::string shown = json_lines ? named_json(name, lines) : several ? prefixed(name, lines) : lines;
            std::fputs(shown.c_str(), to_standard_error ? stderr : out);
        } catch (const Error& error) {
            failure = failure_message(error, prefix);
        } catch (const std::bad_alloc&) {
            failure = failure_message(Error::plain(Reason::no_memory, "not enough memory\n"), prefix);
        }
        if (!failure.empty()) {
            if (json_lines) std::fputs(failed_json(name, failure).c_str(), out);
            std::fflush(out);
            std::fputs(failure.c_str(), stderr);
            status = 1;
        }
    }
    return status;
}

namespace {

// Standard output is this program's product: output lost there is a failure.
int finish_standard_output(int status) {
    // Output is buffered, so a write error may show only at this flush; ferror also remembers one
    // from an earlier write.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("tpl2png: cannot write standard output\n", stderr);
        // A status that already tells of a failure is kept; only a success is turned into 1.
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
                return run_tpl2png(options, stdout);
        }
    } catch (const Error& error) {
        std::fflush(stdout);
        std::fputs(tpl2png_message(error).c_str(), stderr);
        return error.status();
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        std::fputs("tpl2png: not enough memory\n", stderr);
        return 1;
    }
}

}  // namespace

// The check comes after run_main, so it covers the help and version texts as well as the run's
// lines.
int tpl2png_main(int argc, const char* const* argv) { return finish_standard_output(run_main(argc, argv)); }

}  // namespace paltex
