#include "cli/paltex_cli.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "cli/decimal.hpp"
#include "cli/workers.hpp"
#include "color/palette_lookup.hpp"
#include "convert/forced_palette.hpp"
#include "convert/parts.hpp"
#include "convert/reduce.hpp"
#include "convert/write_texture.hpp"
#include "error.hpp"
#include "files/file_io.hpp"
#include "files/file_names.hpp"
#include "files/file_place.hpp"
#include "image/read_picture.hpp"
#include "image/tga.hpp"
#include "texture/texture_file.hpp"

namespace paltex {

namespace {

[[noreturn]] void usage_error(const std::string& what) {
    throw Error("paltex: " + what + "\nTry 'paltex --help'.\n", USAGE_ERROR_STATUS);
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

int parse_number(std::string_view text, int low, int high, const std::string& complaint) {
    const std::optional<int> value = decimal_in(text, low, high);
    if (!value) usage_error(complaint);
    return *value;
}

int parse_bits(std::string_view text) {
    if (text != "2" && text != "4" && text != "8") usage_error("--bits takes 2, 4 or 8");
    return text[0] - '0';
}

Dither parse_dither(std::string_view text) {
    if (text.empty() || text == "diffusion") return Dither::diffusion;
    if (text == "ordered") return Dither::ordered;
    usage_error("--dither takes no value, or =ordered or =diffusion");
}

std::uint32_t parse_rgb(std::string_view text) {
    if (text.starts_with('#')) text.remove_prefix(1);
    std::uint32_t value = 0;
    for (const char c : text) {
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0 || text.size() != 6) usage_error("--transparent takes a colour as RRGGBB, e.g. FF00FF");
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    if (text.size() != 6) usage_error("--transparent takes a colour as RRGGBB, e.g. FF00FF");
    return value;
}

std::string non_empty(std::string_view option, std::string_view value) {
    if (value.empty()) usage_error(std::string(option) + " needs a non-empty name");
    return std::string(value);
}

// One row per option. `apply` gets the value of an option that takes one, "" otherwise.
struct OptionRow {
    std::string_view short_name;  // "" when there is none
    std::string_view long_name;   // "" when there is none
    bool takes_value;
    bool any_case;  // the short name may be written in any case (the classic -fp)
    bool once;      // given twice is a mistake
    void (*apply)(PaltexOptions& options, std::string_view value);
};

constexpr OptionRow OPTION_TABLE[] = {
    {"-fp", "--force-palette", true, true, true,
     [](PaltexOptions& o, std::string_view v) { o.palette_name = v; }},  // "" builds the palette
    {"-o", "--output", true, false, true,
     [](PaltexOptions& o, std::string_view v) { o.output_name = non_empty("-o", v); }},
    {"-d", "--directory", true, false, true,
     [](PaltexOptions& o, std::string_view v) { o.output_directory = non_empty("-d", v); }},
    {"-q", "--quiet", false, false, false, [](PaltexOptions& o, std::string_view) { o.quiet = true; }},
    {"-j", "--jobs", true, false, true,
     [](PaltexOptions& o, std::string_view v) {
         o.jobs = static_cast<unsigned>(parse_number(v, 1, MAX_JOBS, "-j takes a number from 1 to 1024"));
     }},
    {"-h", "--help", false, false, false,
     [](PaltexOptions& o, std::string_view) { o.action = PaltexOptions::Action::show_help; }},
    {"", "--version", false, false, false,
     [](PaltexOptions& o, std::string_view) { o.action = PaltexOptions::Action::show_version; }},
    {"", "--colors", true, false, true,
     [](PaltexOptions& o, std::string_view v) { o.colors = parse_number(v, MIN_COLORS, MAX_COLORS, "--colors takes a number from 2 to 256"); }},
    // Its value only written into it: --dither=ordered.
    {"", "--dither", false, false, true,
     [](PaltexOptions& o, std::string_view v) { o.dither = parse_dither(v); }},
    {"", "--shared", false, false, false, [](PaltexOptions& o, std::string_view) { o.shared = true; }},
    {"", "--exact", false, false, false, [](PaltexOptions& o, std::string_view) { o.exact = true; }},
    {"", "--transparent", true, false, true,
     [](PaltexOptions& o, std::string_view v) { o.transparent_color = parse_rgb(v); }},
    {"", "--bits", true, false, true, [](PaltexOptions& o, std::string_view v) { o.min_bits = parse_bits(v); }},
};

// The one option whose value is optional, and then written into it.
bool value_is_optional(const OptionRow& row) { return row.long_name == "--dither"; }

// The row an option argument names, and the value written into the argument itself
// ("--jobs=4", "-j4"), if any.
struct OptionMatch {
    const OptionRow* row = nullptr;
    std::optional<std::string_view> attached;
};

OptionMatch match_option(std::string_view arg) {
    const bool is_long = arg.starts_with("--");
    const std::size_t equals = is_long ? arg.find('=') : std::string_view::npos;
    const std::string_view name = arg.substr(0, equals);
    for (const OptionRow& row : OPTION_TABLE) {
        if (is_long) {
            if (!row.long_name.empty() && name == row.long_name) {
                if (equals == std::string_view::npos) return {&row, std::nullopt};
                return {&row, arg.substr(equals + 1)};
            }
        } else if (!row.short_name.empty()) {
            if (row.any_case ? equal_ignoring_case(arg, row.short_name) : arg == row.short_name) {
                return {&row, std::nullopt};
            }
            // A one-letter switch may carry its value: -j4, -oname.
            if (row.takes_value && row.short_name.size() == 2 && arg.size() > 2 &&
                arg.starts_with(row.short_name)) {
                return {&row, arg.substr(2)};
            }
        }
    }
    return {};
}

bool is_help_or_version(std::string_view arg) { return arg == "--help" || arg == "-h" || arg == "--version"; }

// --- The run -----------------------------------------------------------------------------

struct Job {
    std::string picture;
    std::optional<std::string> texture;  // nothing: the picture's name has no extension
};

std::optional<std::string> texture_for(const PaltexOptions& options, const std::string& picture) {
    if (!options.output_name.empty()) return options.output_name;
    std::optional<std::string> name = texture_name_for(picture);
    if (!name || options.output_directory.empty()) return name;
    // The picture's directory is left behind, by the same separators as the extension rule.
    const std::size_t separator = name->find_last_of("/\\");
    const std::string base = separator == std::string::npos ? *name : name->substr(separator + 1);
    const std::string& directory = options.output_directory;
    return directory.ends_with('/') ? directory + base : directory + "/" + base;
}

// Messages of pictures that would write one texture, or write over another picture of the
// run: which one got there first would depend on the order of the work.
std::vector<std::string> find_clashes(const std::vector<Job>& jobs) {
    std::map<FilePlace, std::size_t> pictures;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const FilePlace place = place_of(jobs[i].picture);
        if (place.kind == FilePlace::Kind::file) pictures.emplace(place, i);
    }
    std::vector<std::string> clashes;
    std::map<FilePlace, std::size_t> textures;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (!jobs[i].texture) continue;
        const std::string& texture = *jobs[i].texture;
        const FilePlace place = place_of(texture);
        const auto [first, inserted] = textures.emplace(place, i);
        if (!inserted) {
            clashes.push_back(format("Error : %s and %s would both write the texture %s\n",
                                     jobs[first->second].picture.c_str(), jobs[i].picture.c_str(),
                                     texture.c_str()));
        }
        const auto picture = pictures.find(place);
        // A picture named like its own texture gets its own message when it is converted.
        if (picture != pictures.end() && picture->second != i) {
            clashes.push_back(format("Error : the texture %s of %s would replace the picture %s\n",
                                     texture.c_str(), jobs[i].picture.c_str(),
                                     jobs[picture->second].picture.c_str()));
        }
    }
    return clashes;
}

Palette read_forced_palette(const std::string& palette_name) {
    const std::string missing = format("Error : Can not find palette file %s\n", palette_name.c_str());
    InputFile file(palette_name, missing, TEXTURE_MAX_FILE_SIZE);
    FileBytes bytes = file.read_all();
    return load_forced_palette(bytes.span(), palette_name);
}

// The forced palette as one worker uses it: read when first needed unless it was read for
// the whole run, with a lookup of its own (lookups fill their tables as they go).
class ForcedLookup {
public:
    ForcedLookup(const std::string& name, const std::optional<Palette>& shared) : name_(name), shared_(shared) {}

    PaletteLookup& get() {
        if (!lookup_) lookup_.emplace(shared_ ? *shared_ : read_forced_palette(name_));
        return *lookup_;
    }

private:
    const std::string& name_;
    const std::optional<Palette>& shared_;
    std::optional<PaletteLookup> lookup_;
};

// What every conversion of a run shares.
struct RunContext {
    const PaltexOptions& options;
    ForcedLookup* forced = nullptr;             // with -fp
    const SharedPalette* shared = nullptr;      // with --shared
    std::optional<PaletteLookup>* shared_lookup = nullptr;
    // The matcher of the run's one palette (shared and reduced, or forced and dithered), made
    // for its first picture.
    std::optional<Matcher>* matcher = nullptr;

    const Matcher& matcher_of_run(const Palette& palette) const {
        if (!*matcher) matcher->emplace(matcher_of(palette));
        return **matcher;
    }
};

bool several_pictures(const PaltexOptions& options) { return options.picture_names.size() > 1; }

// The picture a file holds, with the key colour made transparent when one is asked for.
Picture picture_of(std::span<const std::uint8_t> bytes, const std::string& name, const PaltexOptions& options) {
    Picture picture = read_picture(bytes, name);
    if (!options.transparent_color) return picture;
    return with_key_color(picture, *options.transparent_color);
}

std::string plural(std::uint64_t n, const char* one, const char* more) {
    return format("%llu %s", static_cast<unsigned long long>(n), n == 1 ? one : more);
}

// Notes on standard error of what a forced palette changed.
std::string forced_notes(const Job& job, const ForcedReport& report, const std::string& palette_name) {
    std::string notes;
    if (report.colors_not_in_palette > 0) {
        notes += format("paltex: %s: %s not in the palette %s and went to the nearest entry\n",
                        job.picture.c_str(),
                        plural(report.colors_not_in_palette, "colour is", "colours are").c_str(),
                        palette_name.c_str());
    }
    if (report.transparent_pixels_made_opaque > 0) {
        notes += format("paltex: %s: %s to an opaque entry: %s has no transparent entry\n",
                        job.picture.c_str(),
                        plural(report.transparent_pixels_made_opaque, "transparent pixel went",
                               "transparent pixels went")
                            .c_str(),
                        palette_name.c_str());
    }
    return notes;
}

TextureBytes convert_picture(const Job& job, const Picture& picture, const RunContext& run,
                                          std::string& messages, std::string& notes) {
    const PaltexOptions& options = run.options;
    const Dither dither = options.dither.value_or(Dither::none);
    TextureChoices choices{.min_bits = options.min_bits};
    auto count_line = [&](int count) {
        if (!options.quiet) messages += format("Number of colors : %d\n", count);
    };
    if (run.shared) {
        // Every texture keeps the palette's transparent entry, so any of them serves as -fp.
        choices.transparency_flag = run.shared->palette.transparent_slot;
        count_line(run.shared->palette.count);
        const Palette& palette = run.shared->palette;
        if (run.shared->reduced) return write_matched_texture(picture, palette, run.matcher_of_run(palette), dither, choices);
        if (!*run.shared_lookup) run.shared_lookup->emplace(run.shared->palette);
        return write_texture(picture, **run.shared_lookup, choices);
    }
    if (run.forced) {
        PaletteLookup& lookup = run.forced->get();
        count_line(lookup.palette().count);
        // The texture is laid out first; what the palette changed is told from its pass.
        TextureBytes file;
        ForcedReport report;
        if (options.dither) {
            file = write_matched_texture(picture, lookup.palette(), run.matcher_of_run(lookup.palette()), dither, choices);
            report = report_forced(picture, lookup);
        } else {
            std::vector<std::uint8_t> keys_seen;
            file = write_texture(picture, lookup, choices, AUTOMATIC_PARTS, &keys_seen);
            report = report_forced(picture, lookup, keys_seen);
        }
        if (options.exact && report.colors_not_in_palette > 0) {
            throw Error(format("Error : %s has %s not in the palette %s\n", job.picture.c_str(),
                               plural(report.colors_not_in_palette, "colour", "colours").c_str(),
                               options.palette_name.c_str()));
        }
        notes += forced_notes(job, report, options.palette_name);
        return file;
    }
    if (options.colors != 0) {
        ReducedTexture reduced = write_reduced_texture(picture, options.colors, dither, choices);
        count_line(reduced.palette.count);
        return std::move(reduced.file);
    }
    try {
        BuiltTexture built = write_texture_with_built_palette(picture, choices);
        count_line(built.palette.count);
        return std::move(built.file);
    } catch (const Error&) {
        notes += format("paltex: %s has more than 256 colours: --colors 256 reduces them\n", job.picture.c_str());
        throw;
    }
}

// The conversion of one picture, in the order of checks a single run has always had: the
// picture opens, its texture has a name, is not the picture itself and can be created, then
// the picture is read, and only then the palette.
void convert(const Job& job, const RunContext& run, std::string& messages, std::string& notes) {
    const std::string& input_name = job.picture;
    InputFile input(input_name, format("cannot open %s for reading\n", input_name.c_str()),
                    PICTURE_MAX_FILE_SIZE);
    if (!job.texture) throw Error("cannot find extension in input name\n");
    const std::string& output_name = *job.texture;
    if (names_file(output_name, input.id())) {
        throw Error(format("Error : the texture %s would replace the input file itself\n",
                           output_name.c_str()));
    }
    OutputFile output(output_name);

    FileBytes bytes = input.read_all(several_pictures(run.options) ? Mapping::never : Mapping::where_large);
    const Picture picture = picture_of(bytes.span(), input_name, run.options);
    output.commit(convert_picture(job, picture, run, messages, notes));
}

WorkResult convert_one(const Job& job, const RunContext& run) {
    WorkResult outcome;
    try {
        convert(job, run, outcome.text, outcome.notes);
    } catch (const Error& error) {
        outcome.text += error.what();
        outcome.status = error.status();
    } catch (const std::bad_alloc&) {
        outcome.text += format("Error : not enough memory to convert %s\n", job.picture.c_str());
        outcome.status = 1;
    }
    return outcome;
}

// The palette of a --shared run, from every picture that can be read; the pictures that
// cannot are reported when their turn comes.
SharedPalette make_shared_palette(const std::vector<Job>& jobs, const PaltexOptions& options) {
    std::vector<FileBytes> files;
    std::vector<Picture> pictures;
    files.reserve(jobs.size());
    pictures.reserve(jobs.size());
    for (const Job& job : jobs) {
        try {
            InputFile input(job.picture, "", PICTURE_MAX_FILE_SIZE);
            files.push_back(input.read_all(several_pictures(options) ? Mapping::never : Mapping::where_large));
            pictures.push_back(picture_of(files.back().span(), job.picture, options));
        } catch (const Error&) {
        }
    }
    std::vector<const Picture*> all;
    for (const Picture& picture : pictures) all.push_back(&picture);
    const int limit = options.colors != 0 ? options.colors : MAX_COLORS;
    return shared_palette(all, limit, options.colors != 0);
}

std::string prefixed(const std::string& name, const std::string& messages) {
    std::string result;
    std::size_t start = 0;
    while (start < messages.size()) {
        const std::size_t end = messages.find('\n', start);
        const std::size_t stop = end == std::string::npos ? messages.size() : end + 1;
        result += name;
        result += ": ";
        result.append(messages, start, stop - start);
        start = stop;
    }
    return result;
}

}  // namespace

PaltexOptions parse_paltex_command_line(int argc, const char* const* argv) {
    PaltexOptions options;
    if (argc < 2) return options;
    options.action = PaltexOptions::Action::convert;
    // A lone argument is a picture, whatever it starts with.
    if (argc == 2 && !is_help_or_version(argv[1])) {
        options.picture_names.emplace_back(argv[1]);
        return options;
    }
    bool given[std::size(OPTION_TABLE)] = {};
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (options_end || arg.size() < 2 || arg[0] != '-') {
            options.picture_names.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            options_end = true;
            continue;
        }
        const OptionMatch match = match_option(arg);
        if (match.row == nullptr) usage_error("unknown option " + std::string(arg));
        const OptionRow& row = *match.row;
        bool& seen = given[match.row - OPTION_TABLE];
        if (row.once && seen) usage_error(std::string(arg) + " given twice");
        seen = true;
        std::string_view value;
        if (row.takes_value) {
            if (match.attached) {
                value = *match.attached;
            } else {
                if (i + 1 >= argc) usage_error(std::string(arg) + " needs a value");
                value = argv[++i];
            }
        } else if (match.attached && !value_is_optional(row)) {
            usage_error(std::string(row.long_name) + " takes no value");
        } else if (match.attached) {
            value = *match.attached;
        }
        row.apply(options, value);
        if (options.action != PaltexOptions::Action::convert) return options;
    }
    if (options.picture_names.empty()) usage_error("no picture named");
    if (!options.output_name.empty() && !options.output_directory.empty()) {
        usage_error("-o and -d exclude each other");
    }
    if (!options.output_name.empty() && options.picture_names.size() != 1) {
        usage_error("-o names the texture of one picture; -d DIR takes several");
    }
    const bool forced = !options.palette_name.empty();
    if (forced && options.colors != 0) usage_error("-fp takes the colours of its palette; --colors chooses them");
    if (forced && options.shared) usage_error("-fp and --shared each give every picture one palette; use one");
    if (options.exact && !forced) usage_error("--exact needs -fp");
    if (options.dither && !forced && options.colors == 0) usage_error("--dither needs --colors or -fp");
    return options;
}

int run_paltex(const PaltexOptions& options, std::FILE* out) {
    std::vector<Job> jobs;
    jobs.reserve(options.picture_names.size());
    for (const std::string& picture : options.picture_names) jobs.push_back({picture, texture_for(options, picture)});
    const bool several = jobs.size() > 1;

    if (several) {
        const std::vector<std::string> clashes = find_clashes(jobs);
        for (const std::string& clash : clashes) std::fputs(clash.c_str(), out);
        if (!clashes.empty()) return 1;
    }

    const bool forced = !options.palette_name.empty();
    if (forced && !options.quiet) std::fputs("Force Palette mode activated\n", out);
    // One picture reads the palette after its picture, as it always has; several read it once
    // before any of them.
    std::optional<Palette> shared;
    if (forced && several) {
        try {
            shared = read_forced_palette(options.palette_name);
        } catch (const Error& error) {
            std::fputs(error.what(), out);
            return error.status();
        } catch (const std::bad_alloc&) {
            std::fprintf(out, "Error : not enough memory to read %s\n", options.palette_name.c_str());
            return 1;
        }
    }

    std::optional<SharedPalette> one_palette;
    if (options.shared) {
        try {
            one_palette = make_shared_palette(jobs, options);
        } catch (const Error& error) {
            std::fputs(error.what(), out);
            std::fputs("paltex: the pictures have more than 256 colours together: --colors 256 reduces them\n",
                       stderr);
            return error.status();
        }
    }

    const unsigned workers = options.jobs != 0 ? options.jobs : std::min(available_processors(), MAX_JOBS);
    // Each worker has caches of its own: lookups and matchers fill their tables as they go.
    struct WorkerCaches {
        WorkerCaches(const std::string& palette_name, const std::optional<Palette>& palette)
            : lookup(palette_name, palette) {}
        ForcedLookup lookup;
        std::optional<PaletteLookup> shared_lookup;
        std::optional<Matcher> matcher;
    };
    std::deque<WorkerCaches> caches;
    std::vector<RunContext> runs;
    for (std::size_t k = 0; k < std::min<std::size_t>(workers, jobs.size()); ++k) {
        WorkerCaches& own = caches.emplace_back(options.palette_name, shared);
        runs.push_back({options, forced ? &own.lookup : nullptr, one_palette ? &*one_palette : nullptr,
                        &own.shared_lookup, &own.matcher});
    }
    int status = 0;
    run_work(
        jobs.size(), workers, [&](std::size_t i, unsigned worker) { return convert_one(jobs[i], runs[worker]); },
        [&](std::size_t i, const WorkResult& result) {
            const std::string& text = several ? prefixed(jobs[i].picture, result.text) : result.text;
            std::fputs(text.c_str(), out);
            std::fflush(out);
            std::fputs(result.notes.c_str(), stderr);
            if (result.status != 0) status = 1;
        });
    return status;
}

int paltex_main(int argc, const char* const* argv) {
    PaltexOptions options;
    try {
        options = parse_paltex_command_line(argc, argv);
    } catch (const Error& error) {
        std::fputs(error.what(), stderr);
        return error.status();
    }
    switch (options.action) {
        case PaltexOptions::Action::show_usage:
            std::fputs(USAGE_TEXT, stdout);
            return 0;
        case PaltexOptions::Action::show_help:
            std::fputs(PALTEX_HELP, stdout);
            return 0;
        case PaltexOptions::Action::show_version:
            std::puts("paltex " PALTEX_VERSION);
            return 0;
        case PaltexOptions::Action::convert:
            break;
    }
    return run_paltex(options, stdout);
}

}  // namespace paltex
