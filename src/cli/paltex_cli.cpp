#include "cli/paltex_cli.hpp"

#include <algorithm>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "cli/argument_files.hpp"
#include "cli/build_records.hpp"
#include "cli/decimal.hpp"
#include "cli/option_table.hpp"
#include "cli/progress.hpp"
#include "cli/run_names.hpp"
#include "cli/workers.hpp"
#include "convert/convert_file.hpp"
#include "convert/forced_palette.hpp"
#include "convert/pipeline.hpp"
#include "convert/shared_files.hpp"
#include "convert/texture_files.hpp"
#include "error.hpp"
#include "files/file_io.hpp"
#include "files/file_names.hpp"
#include "files/file_place.hpp"
#include "files/system_memory.hpp"
#include "threads/parts.hpp"

namespace paltex {

namespace {

[[noreturn]] void usage_error(const std::string& what) { command_line_error("paltex", what); }

// Throws the complaint as a usage error for an empty text, a stray character or a number out of
// range, so callers need no check of their own.
int parse_number(std::string_view text, int low, int high, const std::string& complaint) {
    const std::optional<int> value = decimal_in(text, low, high);
    if (!value) usage_error(complaint);
    return *value;
}

// Accepts exactly one character, so "08" is refused and the first digit is the whole value.
int parse_bits(std::string_view text) {
    if (text != "2" && text != "4" && text != "8") usage_error(BITS_MISTAKE);
    return text[0] - '0';
}

// A size in bytes: digits, then K, M, G or T for the binary multiples.
std::uint64_t parse_size(std::string_view text) {
    static const std::string complaint = "--max-memory takes a size such as 512M or 3G";
    int shift = 0;
    if (!text.empty()) {
        switch (text.back()) {
            case 'K': case 'k': shift = 10; break;
            case 'M': case 'm': shift = 20; break;
            case 'G': case 'g': shift = 30; break;
            case 'T': case 't': shift = 40; break;
            default: break;
        }
    }
    // A suffix alone, such as "K", leaves nothing here and is refused below with the empty text.
    if (shift != 0) text.remove_suffix(1);
    std::uint64_t value = 0;
    // At most twelve digits keep the value below 10^12, so the loop cannot overflow 64 bits and
    // needs no test of its own.
    if (text.empty() || text.size() > 12) usage_error(complaint);
    for (const char c : text) {
        if (c < '0' || c > '9') usage_error(complaint);
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // The bound keeps the shift from losing high bits: with T the largest number taken is 8388607.
    // "3G" passes with value 3 and shift 30 and returns 3221225472. Zero is refused because a
    // max_memory of 0 means that no size was given.
    if (value == 0 || value > (UINT64_MAX >> shift) / 2) usage_error(complaint);
    return value << shift;
}

Dither parse_dither(std::string_view text) {
    if (text.empty() || text == "diffusion") return Dither::diffusion;
    if (text == "ordered") return Dither::ordered;
    usage_error(DITHER_MISTAKE);
}

std::uint32_t parse_rgb(std::string_view text) {
    if (text.starts_with('#')) text.remove_prefix(1);
    std::uint32_t value = 0;
    for (const char c : text) {
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0 || text.size() != 6) usage_error(TRANSPARENT_MISTAKE);
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    if (text.size() != 6) usage_error(TRANSPARENT_MISTAKE);
    return value;
}

// An empty output name or directory means "not given" to the rest of the run, so an explicit empty
// -o or -d has to be refused here or it would be ignored without a word.
std::string non_empty(std::string_view option, std::string_view value) {
    if (value.empty()) usage_error(std::string(option) + " needs a non-empty name");
    return std::string(value);
}

using Row = OptionRow<PaltexOptions>;
constexpr OptionValue VALUE = OptionValue::required;

constexpr Row OPTION_TABLE[] = {
    {{.short_name = "-fp", .long_name = "--force-palette", .value = VALUE, .any_case = true, .once = true},
     [](PaltexOptions& o, std::string_view v) {
         o.palette_name = v;  // "" builds the palette
         o.conversion.forced = !v.empty();
         o.conversion.palette_given = o.conversion.palette_given || o.conversion.forced;
     }},
    {{.short_name = "-o", .long_name = "--output", .value = VALUE, .once = true},
     [](PaltexOptions& o, std::string_view v) { o.output_name = non_empty("-o", v); }},
    {{.short_name = "-d", .long_name = "--directory", .value = VALUE, .once = true},
     [](PaltexOptions& o, std::string_view v) { o.output_directory = non_empty("-d", v); }},
    {{.short_name = "-q", .long_name = "--quiet"}, [](PaltexOptions& o, std::string_view) { o.conversion.quiet = true; }},
    {{.short_name = "-j", .long_name = "--jobs", .value = VALUE, .once = true},
     [](PaltexOptions& o, std::string_view v) {
         o.jobs = static_cast<unsigned>(parse_number(v, 1, MAX_JOBS, "-j takes a number from 1 to 1024"));
     }},
    {{.short_name = "-h", .long_name = "--help", .ends_line = true},
     [](PaltexOptions& o, std::string_view) { o.action = PaltexOptions::Action::show_help; }},
    {{.long_name = "--version", .ends_line = true},
     [](PaltexOptions& o, std::string_view) { o.action = PaltexOptions::Action::show_version; }},
    {{.long_name = "--colors", .value = VALUE, .once = true},
     [](PaltexOptions& o, std::string_view v) {
         o.conversion.colors = parse_number(v, MIN_COLORS, MAX_COLORS, COLORS_RANGE_MISTAKE);
     }},
    {{.long_name = "--dither", .value = OptionValue::attached_only, .once = true},
     [](PaltexOptions& o, std::string_view v) { o.conversion.dither = parse_dither(v); }},
    {{.long_name = "--shared"}, [](PaltexOptions& o, std::string_view) { o.conversion.shared = true; }},
    {{.long_name = "--exact"}, [](PaltexOptions& o, std::string_view) { o.conversion.exact = true; }},
    {{.long_name = "--transparent", .value = VALUE, .once = true},
     [](PaltexOptions& o, std::string_view v) { o.conversion.key_color = parse_rgb(v); }},
    {{.long_name = "--max-memory", .value = VALUE, .once = true},
     [](PaltexOptions& o, std::string_view v) { o.max_memory = parse_size(v); }},
    {{.long_name = "--bits", .value = VALUE, .once = true},
     [](PaltexOptions& o, std::string_view v) { o.conversion.bits = parse_bits(v); }},
    {{.long_name = "--keep-palette"}, [](PaltexOptions& o, std::string_view) { o.conversion.keep_palette = true; }},
    {{.long_name = "--zero-transparent"}, [](PaltexOptions& o, std::string_view) { o.conversion.zero_transparent = true; }},
    {{.long_name = "--check"}, [](PaltexOptions& o, std::string_view) { o.check = true; }},
    {{.long_name = "--json"}, [](PaltexOptions& o, std::string_view) { o.json = true; }},
    {{.long_name = "--depfile", .value = VALUE, .once = true},
     [](PaltexOptions& o, std::string_view v) { o.depfile_name = non_empty("--depfile", v); }},
    {{.long_name = "--manifest", .value = VALUE, .once = true},
     [](PaltexOptions& o, std::string_view v) { o.manifest_name = non_empty("--manifest", v); }},
    {{.long_name = "--trim-palette"}, [](PaltexOptions& o, std::string_view) { o.conversion.trim_palette = true; }},
    {{.long_name = "--update-palette", .value = VALUE, .once = true},
     [](PaltexOptions& o, std::string_view v) {
         o.update_name = non_empty("--update-palette", v);
         o.conversion.update_palette = o.conversion.palette_given = true;
     }},
    {{.long_name = "--sort", .value = VALUE, .once = true},
     [](PaltexOptions& o, std::string_view v) {
         const std::optional<PaletteOrder> order = palette_order_named(v);
         if (!order) usage_error(SORT_MISTAKE);
         o.sort = std::string(v);
         o.conversion.sort = *order;
     }},
    {{.long_name = "--pin", .value = VALUE, .once = true},
     [](PaltexOptions& o, std::string_view v) {
         o.pin = non_empty("--pin", v);
         o.conversion.pin = true;
         // A list's colours are counted here; a file's are read with the run.
         if (const std::optional<std::vector<Color15>> list = pinned_colors_of_list(o.pin)) {
             o.conversion.pinned = distinct_pins(*list);
         }
     }},
    {{.long_name = "--alpha-threshold", .value = VALUE, .once = true},
     [](PaltexOptions& o, std::string_view v) {
         o.conversion.alpha_threshold = parse_number(v, 1, 255, ALPHA_THRESHOLD_MISTAKE);
     }},
    {{.long_name = "--frames"}, [](PaltexOptions& o, std::string_view) { o.conversion.frames = true; }},
    {{.long_name = "--dither-alpha"}, [](PaltexOptions& o, std::string_view) { o.conversion.dither_alpha = true; }},
};

// What is wrong with the options of where the textures go, in the command line's words;
// nothing when they can be run. Checked before the frames' rule of check_options.
std::optional<std::string> outputs_mistake(const PaltexOptions& o) {
    const bool to_standard_output = !o.output_name.empty() && names_standard_output(o.output_name);
    const bool declares = !o.depfile_name.empty() || !o.manifest_name.empty();
    if (o.check && to_standard_output) return "--check compares texture files; -o - writes none";
    if (o.check && declares) return "--check writes nothing; --depfile and --manifest go with a conversion";
    if (declares && to_standard_output) return "--depfile and --manifest name texture files; -o - writes none";
    if (o.json && to_standard_output) return "--json prints on standard output, where -o - writes the texture";
    if (o.conversion.frames && to_standard_output) return "--frames writes a texture a frame; -o - writes one";
    return std::nullopt;
}

// What is wrong with the options of the run's records and of --check, in the command line's
// words; nothing when they can be run. Checked after check_options.
std::optional<std::string> records_mistake(const PaltexOptions& o) {
    if (!o.depfile_name.empty() && o.depfile_name == o.manifest_name) {
        return "--depfile and --manifest need different names";
    }
    return std::nullopt;
}

// The options that keep their meaning when they are the only argument. Any other lone argument is
// taken as a picture's name, even "-q".
bool is_help_or_version(std::string_view arg) { return arg == "--help" || arg == "-h" || arg == "--version"; }

// --- The run -----------------------------------------------------------------------------

struct Job {
    std::string picture;
    std::optional<std::string> texture;  // nothing: the picture's name has no extension
    // --frames: the texture of each frame, behind the name `texture` would be; empty for a
    // picture that cannot be read, whose failure is said when its turn comes.
    std::vector<std::string> frame_textures;
};

// The textures of every frame of each job's picture (--frames), their frames counted from
// the pictures read; a picture that cannot be read or counted gets none.
void name_frames(std::vector<Job>& jobs) {
    for (Job& job : jobs) {
        if (!job.texture) continue;
        try {
            InputFile input(job.picture, Error::plain(Reason::cannot_read, ""), PICTURE_MAX_FILE_SIZE);
            const FileBytes file = input.read_all(Mapping::never);
            const std::size_t frames = count_picture_frames(file.span(), job.picture);
            for (std::size_t k = 0; k < frames; ++k) job.frame_textures.push_back(frame_output_name(*job.texture, k));
        } catch (const Error&) {
        } catch (const std::bad_alloc&) {
        }
    }
}

// The name of frame `number` of `picture` in its messages and notes.
std::string frame_name(const std::string& picture, std::size_t number) {
    return picture + "[" + std::to_string(number) + "]";
}

// With -o the name is used as it stands, even for a picture that has no extension, and the parser
// makes sure there is just one picture then. Otherwise a picture without an extension yields
// nothing, which convert_one reports when its turn comes.
std::optional<std::string> texture_for(const PaltexOptions& options, const std::string& picture) {
    if (!options.output_name.empty()) return options.output_name;
    std::optional<std::string> name = texture_name_for(picture);
    if (!name || options.output_directory.empty()) return name;
    return in_directory(*name, options.output_directory);
}

std::vector<Error> find_clashes(const std::vector<Job>& jobs) {
    std::vector<RunFile> files;
    for (const Job& job : jobs) {
        if (job.frame_textures.empty()) files.push_back({job.picture, job.texture});
        for (const std::string& texture : job.frame_textures) files.push_back({job.picture, texture});
    }
    return find_clashes(files, {.input = "picture", .output = "texture"});
}

// The distinct colours --pin gives: its list, or the palette file it names. Throws Error.
std::vector<Color15> read_pins(const std::string& pin) {
    if (const std::optional<std::vector<Color15>> list = pinned_colors_of_list(pin)) return distinct_pins(*list);
    InputFile file(pin, Error(Reason::cannot_read, format("Can not find palette file %s\n", pin.c_str())), TEXTURE_MAX_FILE_SIZE);
    FileBytes bytes = file.read_all();
    return distinct_pins(pinned_colors_of_file(bytes.span(), pin));
}

Palette read_forced_palette(const std::string& palette_name, bool zero_transparent) {
    const Error missing(Reason::cannot_read, format("Can not find palette file %s\n", palette_name.c_str()));
    InputFile file(palette_name, missing, TEXTURE_FILE_LIMIT);
    FileBytes bytes = file.read_all();
    return load_forced_palette(bytes.span(), palette_name, zero_transparent);
}

// The most files a worker holds open at once: its picture, the texture's directory, the
// texture's temporary and its lock, and at the commit over an old texture the lock on its
// second name, with one to spare.
constexpr std::uint64_t FILES_PER_WORKER = 6;

// Files a run may find open before its workers start (the standard streams, inherited ones)
// without counting them.
constexpr std::uint64_t FILES_AT_START = 64;

// As many of `workers` as the limit on open files leaves room for, at least one. What is open
// is counted (a call a descriptor) only where the limit could bind.
unsigned within_open_files(unsigned workers) {
    const std::optional<std::uint64_t> limit = open_files_limit();
    if (workers <= 1 || !limit || *limit >= FILES_PER_WORKER * workers + FILES_AT_START) return workers;
    const std::uint64_t open_now = open_files_now(*limit);
    const std::uint64_t left = *limit > open_now ? *limit - open_now : 0;
    return static_cast<unsigned>(std::clamp<std::uint64_t>(left / FILES_PER_WORKER, 1, workers));
}

// The conversion of one picture, in the order of checks a single run has always had: the
// picture opens, its texture has a name, is not the picture itself and can be created, then
// the picture is read, and only then the palette. With a budget, the picture waits before it is
// read until its memory fits.
// What a run keeps of each picture besides its lines: for --check, --json and --manifest.
struct Recording {
    bool check = false;            // compare with the texture there, write nothing
    bool picture_digests = false;  // the SHA-256 of each picture read
    bool texture_digests = false;  // the SHA-256 of each texture made
};

// A texture's output, opened where it is made.
struct OpenedOutput {
    OpenedOutput(const std::string& name, bool to_standard_output)
        : file(to_standard_output ? OutputFile::standard_output() : OutputFile(name)) {}
    OutputFile file;
};

WorkResult convert_one(const Job& job, const FileRequest& request, Mapping mapping, MemoryBudget* budget,
                       const Recording& recording, PictureRecord& record) {
    WorkResult result;
    try {
        const std::string& input_name = job.picture;
        InputFile input(input_name, Error::plain(Reason::cannot_read, format("cannot open %s for reading\n", input_name.c_str())),
                        PICTURE_MAX_FILE_SIZE);
        if (!job.texture) throw Error::plain(Reason::bad_options, "cannot find extension in input name\n");
        const std::string& output_name = *job.texture;
        const bool to_standard_output = output_name == STANDARD_OUTPUT_NAME;
        if (!to_standard_output && names_file(output_name, input.id())) {
            throw Error(Reason::output_clash, format("the texture %s would replace the input file itself\n",
                               output_name.c_str()));
        }
        std::optional<OpenedOutput> output;
        if (!recording.check) output.emplace(output_name, to_standard_output);

        std::optional<MemoryBudget::Share> share;
        if (budget) {
            share.emplace(*budget, conversion_memory(input.size(), input.head(PICTURE_HEAD_BYTES), request));
        }
        const FileBytes bytes = input.read_all(mapping);
        if (recording.picture_digests) record.picture_digest = sha256(bytes.span());
        FileOutcome outcome = convert_file(bytes.span(), input_name, request);
        result = {std::move(outcome.messages), std::move(outcome.notes), outcome.status};
        if (outcome.status == 0) {
            if (recording.check) {
                check_texture(output_name, outcome.texture, record);
                if (record.check != CheckResult::same) result.status = 1;
            } else {
                output->file.commit(outcome.texture);
            }
            record_texture(outcome, recording.texture_digests, record);
        }
    } catch (const Error& error) {
        result.text += error.what();
        result.status = error.status();
    } catch (const std::bad_alloc&) {
        result.text += not_enough_memory_message(job.picture);
        result.status = 1;
    }
    return result;
}

// The lines of a picture's frames (--frames) for --json: of each frame converted its lines
// (without its name prefixed, check line included) and notes, and the lines that are the
// picture's own (it cannot be read, it changed, a texture cannot be written).
struct FrameLines {
    struct Frame {
        std::string messages;
        std::string notes;
    };
    std::vector<Frame> frames;
    std::string picture;
};

// The JSON lines of a picture's frames (--frames): one a frame named as its lines are,
// `NAME[k]` with its texture, of status its conversion's and its comparison's with --check;
// without --check a frame converted has the picture's status, as its texture is written only
// when all are. A frame not converted (one before it failed) has the picture's status. Then,
// when the picture has lines of its own, one of the picture without a texture.
std::string frames_json_lines(const std::string& picture, const PictureRecord& record, const FrameLines& lines,
                              bool check) {
    std::string text;
    for (std::size_t k = 0; k < record.frames.size(); ++k) {
        PictureRecord frame = record.frames[k];
        const bool converted = k < lines.frames.size();
        if (frame.status == 0 && (!converted || !check)) frame.status = record.status;
        const FrameLines::Frame none;
        const FrameLines::Frame& said = k < lines.frames.size() ? lines.frames[k] : none;
        text += json_line(frame_name(picture, k), frame, said.messages, said.notes);
    }
    if (!lines.picture.empty() || record.frames.empty()) {
        PictureRecord own;
        own.status = record.status;
        text += json_line(picture, own, lines.picture, "");
    }
    return text;
}

// Every frame of a picture converted (--frames), each into its texture of the job, the messages
// of each frame behind its name; the textures are written once every frame is converted, none
// when one fails. With --check each frame's texture is compared with the file at its name and
// none is written. Each frame converted gets its record in `record.frames` (named before the
// run) and its lines, check line included, in `lines`.
WorkResult convert_frames_one(const Job& job, const FileRequest& request, MemoryBudget* budget,
                              const Recording& recording, PictureRecord& record, FrameLines& lines) {
    WorkResult result;
    try {
        const std::string& input_name = job.picture;
        InputFile input(input_name, Error::plain(Reason::cannot_read, format("cannot open %s for reading\n", input_name.c_str())), PICTURE_MAX_FILE_SIZE);
        if (!job.texture) throw Error::plain(Reason::bad_options, "cannot find extension in input name\n");
        for (const std::string& texture : job.frame_textures) {
            if (names_file(texture, input.id())) {
                throw Error(Reason::output_clash, format("the texture %s would replace the input file itself\n", texture.c_str()));
            }
        }
        const std::optional<PictureSides> sides = announced_sides(input.head(PICTURE_HEAD_BYTES));
        std::optional<MemoryBudget::Share> share;
        if (budget) {
            // Beside one frame's conversion, the textures of the frames before it, and the screen.
            const std::uint64_t pixels = sides ? std::uint64_t{sides->width} * sides->height : input.size();
            share.emplace(*budget, conversion_memory(input.size(), sides, request) +
                                       (job.frame_textures.size() + 4) * pixels);
        }
        const FileBytes bytes = input.read_all(Mapping::never);
        if (recording.picture_digests) record.picture_digest = sha256(bytes.span());
        std::vector<TextureBytes> textures;
        bool differs = false;
        const std::size_t frames = read_picture_frames(
            bytes.span(), input_name, request.plan.source == PaletteSource::kept,
            [&](std::size_t number, PictureRead& frame) {
                if (result.status != 0) return;
                const std::string name = frame_name(input_name, number);
                FileOutcome outcome = convert_picture_read(frame, name, request);
                std::string text = prefixed(name, outcome.messages);
                std::string own = outcome.messages;  // the frame's JSON messages, without its name
                result.notes += outcome.notes;
                result.status = outcome.status;
                // A frame beyond the ones counted before the run is said below, as a change.
                if (outcome.status == 0 && number < record.frames.size()) {
                    PictureRecord& frame_record = record.frames[number];
                    if (recording.check) {
                        check_texture(*frame_record.texture, outcome.texture, frame_record);
                        differs = differs || frame_record.check != CheckResult::same;
                        text += check_line(*frame_record.texture, frame_record);
                        own += check_line(*frame_record.texture, frame_record);
                    }
                    record_texture(outcome, recording.texture_digests, frame_record);
                }
                if (number < record.frames.size()) {
                    PictureRecord& frame_record = record.frames[number];
                    frame_record.status = outcome.status;
                    if (frame_record.check == CheckResult::differs || frame_record.check == CheckResult::missing) {
                        frame_record.status = 1;
                    }
                    lines.frames.push_back({own, outcome.notes});
                } else {
                    lines.picture += text;
                }
                result.text += text;
                textures.push_back(std::move(outcome.texture));
            });
        if (result.status == 0 && frames != job.frame_textures.size()) {
            throw Error(Reason::file_changed, format("%s changed while it was read\n", input_name.c_str()));
        }
        if (result.status == 0 && differs) result.status = 1;
        if (result.status == 0 && !recording.check) {
            for (std::size_t k = 0; k < frames; ++k) OutputFile(job.frame_textures[k]).commit(textures[k]);
        }
    } catch (const Error& error) {
        result.text += error.what();
        lines.picture += error.what();
        result.status = error.status();
    } catch (const std::bad_alloc&) {
        result.text += not_enough_memory_message(job.picture);
        lines.picture += not_enough_memory_message(job.picture);
        result.status = 1;
    }
    return result;
}

// The palette of a --shared run, from every picture that can be read, each read, merged into
// the palette's colours and let go before the next is read: the pass holds one picture at a
// time (shared_files.hpp). The pictures that cannot be read are reported when their turn comes.
// Nothing when the pictures have more than 256 colours together and no reduction was asked for,
// or when the options' pinned colours take every entry of the pictures' palette with a transparent one (`pins_beyond_room`).
std::optional<PlanPalette> make_shared_palette(const std::vector<Job>& jobs, const ConversionOptions& options,
                                               bool& pins_beyond_room) {
    SharedPass pass(options);
    for (const Job& job : jobs) {
        try {
            InputFile input(job.picture, Error::plain(Reason::cannot_read, ""), PICTURE_MAX_FILE_SIZE);
            const FileBytes file = input.read_all(Mapping::never);
            if (options.frames) {
                // Every frame of the picture, one at a time.
                bool fits = true;
                read_picture_frames(file.span(), job.picture, false, [&](std::size_t, PictureRead& frame) {
                    if (fits) fits = pass.add_picture(frame.picture);
                });
                if (!fits) break;
                continue;
            }
            if (!pass.add_file(file.span(), job.picture)) break;
        } catch (const Error&) {
        }
    }
    std::optional<PlanPalette> palette = pass.finish();
    pins_beyond_room = pass.pins_beyond_room();
    return palette;
}

}  // namespace

namespace {

// Whether the arguments ask for --json, with standard output free for its lines (no -o naming
// it), read as read_arguments reads them but without a complaint: an option's value and what
// follows "--" or a row that ends the line are not options; an argument that names no option
// is passed over.
bool asks_for_json(int argc, const char* const* argv) {
    bool json = false, output_on_stdout = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") break;
        if (!is_option_argument(arg)) continue;
        for (const Row& row : OPTION_TABLE) {
            const ArgumentMatch match = match_argument(row.name, arg);
            if (!match.matches) continue;
            if (row.name.ends_line) return false;
            json = json || row.name.long_name == "--json";
            std::optional<std::string_view> value = match.attached;
            if (row.name.value == OptionValue::required && !value && ++i < argc) value = argv[i];
            if (row.name.long_name == "--output" && value) {
                output_on_stdout = names_standard_output(std::string(*value));
            }
            break;
        }
    }
    return json && !output_on_stdout;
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
    const bool whole_line = read_arguments<PaltexOptions>(
        "paltex", OPTION_TABLE, argc, argv, options,
        [](PaltexOptions& o, std::string_view picture) { o.picture_names.emplace_back(picture); });
    if (!whole_line) {
        // --version --json: the version as JSON, whichever comes first.
        if (options.action == PaltexOptions::Action::show_version) {
            for (int i = 1; i < argc; ++i) options.json = options.json || std::string_view(argv[i]) == "--json";
        }
        return options;
    }
    if (options.picture_names.empty()) usage_error("no picture named");
    if (!options.output_name.empty() && !options.output_directory.empty()) {
        usage_error("-o and -d exclude each other");
    }
    if (!options.output_name.empty() && options.picture_names.size() != 1) {
        usage_error("-o names the texture of one picture; -d DIR takes several");
    }
    // The frames' rule of check_options comes behind the outputs' rules, the others before them.
    const std::optional<OptionMistake> mistake = check_options(options.conversion);
    if (mistake && mistake->code != OptionMistake::Code::frames_shape) usage_error(command_line_words(*mistake));
    if (const std::optional<std::string> outputs = outputs_mistake(options)) usage_error(*outputs);
    if (mistake) usage_error(command_line_words(*mistake));
    if (const std::optional<std::string> records = records_mistake(options)) usage_error(*records);
    return options;
}

int run_paltex(const PaltexOptions& options, std::FILE* out) {
    // --check says only what differs and what fails.
    ConversionOptions conversion = options.conversion;
    conversion.quiet = conversion.quiet || options.check;
    // Standard output carries the texture itself with -o - (or a name of it), or the JSON
    // lines with --json: the lines go to standard error then.
    std::FILE* const json_out = out;
    if (options.json || (!options.output_name.empty() && names_standard_output(options.output_name))) out = stderr;
    // A run refused before any picture: its message on `out` (and a note on standard error),
    // and with --json the refusal's line.
    const auto refuse = [&](std::FILE* to, const std::string& message, int status, const std::string& note = "") {
        std::fputs(message.c_str(), to);
        if (!note.empty()) std::fputs(note.c_str(), stderr);
        if (options.json) {
            std::fputs(refused_run_json_line(status, message, note).c_str(), json_out);
            std::fflush(json_out);
        }
        return status;
    };
    std::vector<Job> jobs;
    jobs.reserve(options.picture_names.size());
    for (const std::string& picture : options.picture_names) jobs.push_back({picture, texture_for(options, picture)});
    if (conversion.frames) name_frames(jobs);
    const bool several = jobs.size() > 1;

    // A directory that is not there fails every picture alike: said once, before any is read.
    if (!options.output_directory.empty()) {
        if (const std::optional<Error> problem = directory_problem(options.output_directory)) {
            return refuse(out, problem->what(), 1);
        }
    }
    // So is the directory -o names a texture in.
    if (!options.output_name.empty() && !names_standard_output(options.output_name)) {
        if (const std::optional<Error> problem = output_directory_problem(options.output_name)) {
            return refuse(out, problem->what(), 1);
        }
    }
    if (several || conversion.frames) {
        const std::vector<Error> clashes = find_clashes(jobs);
        std::string clash_lines;
        for (const Error& clash : clashes) clash_lines += clash.what();
        if (!clashes.empty()) return refuse(out, clash_lines, 1);
    }

    const bool forced = !options.palette_name.empty();
    // The palette file read: -fp's, or the one --update-palette updates.
    const std::string& palette_file = forced ? options.palette_name : options.update_name;
    const bool quiet = conversion.quiet;
    if (forced && !quiet) std::fputs("Force Palette mode activated\n", out);
    // One picture reads the palette after its picture, as it always has; several read it once
    // before any of them.
    std::optional<Palette> forced_palette;
    if (!palette_file.empty() && several) {
        try {
            forced_palette = read_forced_palette(palette_file, conversion.zero_transparent);
        } catch (const Error& error) {
            return refuse(out, error.what(), error.status());
        } catch (const std::bad_alloc&) {
            return refuse(out, format("Error : not enough memory to read %s\n", palette_file.c_str()), 1);
        }
    }

    // The pinned colours, read once before any picture (and before a shared palette, which holds them).
    if (!options.pin.empty()) {
        try {
            conversion.pinned = read_pins(options.pin);
        } catch (const Error& error) {
            return refuse(out, error.what(), error.status());
        } catch (const std::bad_alloc&) {
            return refuse(out, format("Error : not enough memory to read %s\n", options.pin.c_str()), 1);
        }
        if (const std::optional<OptionMistake> mistake = check_options(conversion)) {
            return refuse(stderr, format("paltex: %s\nTry 'paltex --help'.\n", command_line_words(*mistake).c_str()),
                          USAGE_ERROR_STATUS);
        }
    }
    FileRequest request = request_of(conversion);
    request.palette_name = palette_file;

    // The run's palette, for forced and shared plans: one picture reads its palette file once
    // the picture is read, several read it before any of them.
    std::optional<PlanPalette> run_palette;
    if (forced_palette) run_palette.emplace(*forced_palette);
    if (conversion.shared || (conversion.frames && !forced && !conversion.keep_palette)) {
        bool pins_beyond_room = false;
        std::optional<PlanPalette> made = make_shared_palette(jobs, conversion, pins_beyond_room);
        if (!made && pins_beyond_room) return refuse(out, shared_pins_beyond_room_message(conversion.colors), 1);
        if (!made) return refuse(out, too_many_colors_message(), 1, SHARED_TOO_MANY_COLORS_NOTE);
        run_palette = std::move(made);
    }

    const unsigned workers =
        within_open_files(options.jobs != 0 ? options.jobs : std::min(available_processors(), MAX_JOBS));
    const std::size_t worker_count = std::max<std::size_t>(1, std::min<std::size_t>(workers, jobs.size()));
    // Each worker keeps searches of the run's palette of its own: they fill their tables as
    // they go.
    std::vector<std::optional<PlanPalette>> palettes(worker_count, run_palette);
    std::vector<FileRequest> requests(worker_count, request);
    for (std::size_t k = 0; k < worker_count; ++k) {
        requests[k].palette = [&palettes, &conversion, &palette_file, k]() -> PlanPalette& {
            if (!palettes[k]) palettes[k].emplace(read_forced_palette(palette_file, conversion.zero_transparent));
            return *palettes[k];
        };
    }
    // Several pictures are read, never mapped: one cut short while read is then its own error.
    const Mapping mapping = several ? Mapping::never : Mapping::where_large;
    // Several at once take no more memory together than the budget.
    std::optional<MemoryBudget> budget;
    if (several && workers > 1) budget.emplace(options.max_memory != 0 ? options.max_memory : memory_for_run());
    const Recording recording{.check = options.check,
                              .picture_digests = !options.manifest_name.empty(),
                              .texture_digests = options.json || !options.manifest_name.empty()};
    std::vector<PictureRecord> records(jobs.size());
    // --frames: a record and the lines of each frame, named before the run.
    std::vector<FrameLines> frame_lines(jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        records[i].texture = jobs[i].texture;
        for (const std::string& texture : jobs[i].frame_textures) records[i].frames.push_back({.texture = texture});
    }
    ProgressLine progress(stderr, jobs.size(), several && !quiet && !options.json && is_terminal(stderr));
    const bool out_on_terminal = out == stderr || is_terminal(out);
    int status = 0;
    run_work(
        jobs.size(), workers,
        [&](std::size_t i, unsigned worker) {
            if (conversion.frames) {
                return convert_frames_one(jobs[i], requests[worker], budget ? &*budget : nullptr, recording, records[i],
                                          frame_lines[i]);
            }
            return convert_one(jobs[i], requests[worker], mapping, budget ? &*budget : nullptr, recording, records[i]);
        },
        [&](std::size_t i, const WorkResult& result) {
            PictureRecord& record = records[i];
            record.status = result.status;
            // --frames names each frame in its lines.
            const std::string& text = several && !conversion.frames ? prefixed(jobs[i].picture, result.text) : result.text;
            // --frames: each frame's check line is among its lines.
            const std::string checked = record.texture && !conversion.frames ? check_line(*record.texture, record) : "";
            // Lines for the terminal the progress line is on go above it.
            if (((!text.empty() || !checked.empty()) && out_on_terminal) || !result.notes.empty()) progress.clear();
            std::fputs(text.c_str(), out);
            std::fputs(checked.c_str(), out);
            std::fflush(out);
            std::fputs(result.notes.c_str(), stderr);
            if (options.json && conversion.frames) {
                std::fputs(frames_json_lines(jobs[i].picture, record, frame_lines[i], options.check).c_str(), json_out);
                std::fflush(json_out);
            } else if (options.json) {
                std::fputs(json_line(jobs[i].picture, record, result.text + checked, result.notes).c_str(), json_out);
                std::fflush(json_out);
            }
            if (result.status != 0) status = 1;
            progress.show(i + 1);
        });
    progress.clear();
    if (!options.depfile_name.empty() || !options.manifest_name.empty()) {
        std::vector<std::string> pictures;
        for (const Job& job : jobs) pictures.push_back(job.picture);
        if (!write_declarations(options, pictures, records, PALTEX_VERSION, out)) status = 1;
    }
    return status;
}

int paltex_main(int argc, const char* const* argv) {
    PaltexOptions options;
    std::optional<ArgumentVector> arguments;
    try {
        // @FILE stands for the arguments FILE holds.
        arguments.emplace(expand_argument_files("paltex", std::vector<std::string>(argv, argv + argc), read_argument_file));
        options = parse_paltex_command_line(arguments->count(), arguments->values());
    } catch (const Error& error) {
        std::fputs(error.what(), stderr);
        // A build tool reading --json's lines is told of the refusal on standard output too.
        if (arguments ? asks_for_json(arguments->count(), arguments->values()) : asks_for_json(argc, argv)) {
            std::fputs(refused_run_json_line(error.status(), error.what(), "").c_str(), stdout);
            std::fflush(stdout);
        }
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
            std::fputs(version_text(PALTEX_VERSION, options.json).c_str(), stdout);
            return 0;
        case PaltexOptions::Action::convert:
            break;
    }
    const int status = run_paltex(options, stdout);
    // Lines lost on standard output (a full disk, a closed pipe) are a failure.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("paltex: cannot write standard output\n", stderr);
        return status == 0 ? 1 : status;
    }
    return status;
}

}  // namespace paltex
