// The C API over the conversion (convert/convert_file.hpp), the picture readers under it
// (image/read_picture.hpp) and the rendering (convert/render.hpp): C types in and out, every C++ failure turned into a code here.
#include "api/paltex.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "convert/convert_file.hpp"
#include "convert/forced_palette.hpp"
#include "convert/palette_writers.hpp"
#include "convert/render.hpp"
#include "convert/shared_files.hpp"
#include "image/read_picture.hpp"
#include "error.hpp"
#include "texture/texture_file.hpp"

namespace {

using namespace paltex;

// A copy in malloc'ed memory, NUL-terminated, which the caller frees.
char* c_string(const std::string& text) {
    // The extra byte holds the terminator, and it also keeps the request above zero for an empty
    // text. Null therefore means that memory ran out, which callers test for.
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    // c_str() ends in a NUL, so copying size() + 1 bytes brings the terminator along. A NUL inside
    // the text is copied too, and a C reader would stop there.
    if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Copies bytes into malloc'ed memory that the caller of the API frees. An empty span still gets a
// block of one byte, because malloc(0) may return null and the callers take null for a lack of
// memory. The length is not stored here, so each caller sets its own size field beside the
// pointer.
std::uint8_t* c_bytes(std::span<const std::uint8_t> bytes) {
    auto* copy = static_cast<std::uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
    // An empty span may have a null data(), which memcpy must not be given even for zero bytes.
    if (copy != nullptr && !bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
    return copy;
}

// Replaces a null name and nothing else: an empty string is kept as the name. The result is one of
// the two pointers passed in, so it lives as long as they do and is not to be freed.
const char* or_default(const char* name, const char* fallback) { return name != nullptr ? name : fallback; }

// The reasons are the core's, number for number.
constexpr bool same_reasons() {
    constexpr std::pair<Reason, paltex_reason> pairs[] = {
        {Reason::none, PALTEX_REASON_NONE},
        {Reason::too_many_colors, PALTEX_REASON_TOO_MANY_COLORS},
        {Reason::not_in_palette, PALTEX_REASON_NOT_IN_PALETTE},
        {Reason::no_palette_of_its_own, PALTEX_REASON_NO_PALETTE_OF_ITS_OWN},
        {Reason::transparent_entry, PALTEX_REASON_TRANSPARENT_ENTRY},
        {Reason::damaged, PALTEX_REASON_DAMAGED},
        {Reason::truncated, PALTEX_REASON_TRUNCATED},
        {Reason::unknown_kind, PALTEX_REASON_UNKNOWN_KIND},
        {Reason::too_large, PALTEX_REASON_TOO_LARGE},
        {Reason::no_memory, PALTEX_REASON_NO_MEMORY},
        {Reason::bad_options, PALTEX_REASON_BAD_OPTIONS},
        {Reason::no_pixels, PALTEX_REASON_NO_PIXELS},
        {Reason::cannot_read, PALTEX_REASON_CANNOT_READ},
        {Reason::cannot_write, PALTEX_REASON_CANNOT_WRITE},
        {Reason::file_changed, PALTEX_REASON_FILE_CHANGED},
        {Reason::output_clash, PALTEX_REASON_OUTPUT_CLASH},
        {Reason::not_a_palette, PALTEX_REASON_NOT_A_PALETTE},
        {Reason::frames_differ, PALTEX_REASON_FRAMES_DIFFER},
        {Reason::pins_beyond_colors, PALTEX_REASON_PINS_BEYOND_COLORS},
        {Reason::not_a_texture, PALTEX_REASON_NOT_A_TEXTURE},
        {Reason::too_many_entries, PALTEX_REASON_TOO_MANY_ENTRIES},
    };
    // The pairs have to stand in numeric order without a gap, since each row is compared with its
    // own position. The third row, for example, passes when both of its sides equal 2.
    int number = 0;
    for (const auto& [core, c] : pairs) {
        if (static_cast<int>(core) != number || static_cast<int>(c) != number) return false;
        ++number;
    }
    // The number of pairs must also equal the number of rows in REASONS, so a reason added there
    // without a pair here stops the build instead of reaching C callers under a number they have
    // no name for.
    return number == static_cast<int>(sizeof REASONS / sizeof REASONS[0]);
}
// This is what allows reason_of to be a plain cast: a renumbering on either side fails to compile.
static_assert(same_reasons());

int reason_of(Reason reason) { return static_cast<int>(reason); }

// The number an enum field of the options holds, read as the int it is stored in: a caller in C
// may store any int there, which C++ may not read as the enum itself.
template <typename Enum>
int stored_number(const Enum& field) {
    // The copy below reads exactly sizeof(int) bytes, so an enum stored in another width would
    // give a wrong number or read past the field.
    static_assert(sizeof(Enum) == sizeof(int));
    int number = 0;
    std::memcpy(&number, &field, sizeof number);
    return number;
}

// The result's three texts and texture, or PALTEX_ERROR_NO_MEMORY with nothing held.
paltex_error fill(paltex_result* result, std::span<const std::uint8_t> texture, const std::string& messages,
                  const std::string& notes, int status, Reason reason) {
    // The pointers are overwritten without being freed, so the result must come in cleared. Its
    // users see to that: they empty it, or take it from calloc, before anything is converted.
    result->messages = c_string(messages);
    result->notes = c_string(notes);
    result->status = status;
    result->reason = reason_of(reason);
    // A texture is handed over for status 0 alone. For any other status the pointer and the size
    // keep the null and 0 of the cleared result, even if the caller passed bytes.
    if (status == 0) {
        result->texture = c_bytes(texture);
        result->texture_size = texture.size();
    }
    // The three copies are tested together after they have been tried. Whichever failed, freeing
    // the result releases the others, as free() ignores null. The reason is written after that,
    // because paltex_result_free clears the whole struct.
    if (result->messages == nullptr || result->notes == nullptr || (status == 0 && result->texture == nullptr)) {
        paltex_result_free(result);
        result->reason = PALTEX_REASON_NO_MEMORY;
        return PALTEX_ERROR_NO_MEMORY;
    }
    // Status 0 is success and USAGE_ERROR_STATUS means options or a layout that cannot be run. Any
    // other status is a refusal, explained by the texts and the reason.
    return status == 0 ? PALTEX_OK : status == USAGE_ERROR_STATUS ? PALTEX_ERROR_BAD_OPTIONS : PALTEX_ERROR_REFUSED;
}

// The options value of `o` (convert_file.hpp), read as the command line reads its own:
// `shared` for the pictures of a shared palette, `frames` for every frame of a picture. The
// numbers of the enum fields are taken as stored, for check_options to judge.
ConversionOptions options_of(const paltex_options& o, bool shared, bool frames) {
    // With update_palette set, a given palette is not a forced one: `forced` turns false while
    // `palette_given` stays true, so check_options can still tell that a palette came with the
    // call.
    const bool updated = o.update_palette != 0;
    ConversionOptions options{.forced = o.palette != nullptr && !updated,
                              .palette_given = o.palette != nullptr,
                              .shared = shared,
                              .frames = frames,
                              .colors = o.colors,
                              .dither = static_cast<Dither>(stored_number(o.dither)),
                              .exact = o.exact != 0,
                              .bits = o.bits,
                              .keep_palette = o.keep_palette != 0,
                              .zero_transparent = o.zero_transparent != 0,
                              .trim_palette = o.trim_palette != 0,
                              .alpha_threshold = o.alpha_threshold,
                              .key_color = o.has_transparent != 0 ? std::optional<std::uint32_t>(o.transparent_rgb)
                                                                  : std::nullopt,
                              .dither_alpha = o.dither_alpha != 0,
                              .pin = o.pinned != nullptr,
                              .pinned = {},
                              .pin_too_wide = false,
                              .sort = static_cast<PaletteOrder>(stored_number(o.sort)),
                              .update_palette = updated,
                              .quiet = o.quiet != 0};
    // The casts of dither and sort above carry the C number straight into the core's enum, so the
    // two numberings must agree. An unknown number from the caller passes through the cast and is
    // left to check_options.
    static_assert(static_cast<int>(Dither::none) == PALTEX_DITHER_NONE &&
                  static_cast<int>(Dither::diffusion) == PALTEX_DITHER_DIFFUSION &&
                  static_cast<int>(Dither::ordered) == PALTEX_DITHER_ORDERED);
    static_assert(static_cast<int>(PaletteOrder::as_made) == PALTEX_SORT_AS_MADE &&
                  static_cast<int>(PaletteOrder::appearance) == PALTEX_SORT_APPEARANCE &&
                  static_cast<int>(PaletteOrder::luma) == PALTEX_SORT_LUMA &&
                  static_cast<int>(PaletteOrder::hue) == PALTEX_SORT_HUE &&
                  static_cast<int>(PaletteOrder::word) == PALTEX_SORT_WORD);
    // A null `pinned` means no pins whatever pinned_count says. A pointer with a count of 0 still
    // sets `pin`, with an empty list.
    if (o.pinned != nullptr) {
        // A colour of more than 24 bits is no RRGGBB: refused, the others counted.
        std::vector<Color15> colors;
        for (std::size_t k = 0; k < o.pinned_count; ++k) {
            // The top byte is set to FF so that the pinned colour counts as opaque: 0x102030 is
            // converted as 0xFF102030.
            if (o.pinned[k] <= 0xFFFFFFu) colors.push_back(to_color15(0xFF000000u | o.pinned[k]));
        }
        options.pinned = distinct_pins(colors);
        // The count is taken from `colors`, before duplicates are dropped, so a repeated pin does
        // not look like a refused one. With pins FF0000, FF0000 and 1000000 (hex), two of three
        // are kept and pin_too_wide is true; without the last, two of two are kept and it is
        // false.
        options.pin_too_wide = colors.size() != o.pinned_count;
    }
    return options;
}

// What is wrong with the options, as the command line's note says it; nothing when they can
// be run.
std::optional<std::string> options_note(const ConversionOptions& options) {
    const std::optional<OptionMistake> mistake = check_options(options);
    if (!mistake) return std::nullopt;
    return "paltex: " + command_line_words(*mistake) + "\nTry 'paltex --help'.\n";
}

// The request of the options, its palette named `palette_name` in the messages.
FileRequest request_of(const ConversionOptions& options, const std::string& palette_name) {
    // The qualified name picks the core's function, which shares its name with this one. The
    // palette callback is not filled in here: the conversions set it themselves once they know
    // where the palette comes from.
    FileRequest request = paltex::request_of(options);
    request.palette_name = palette_name;
    return request;
}

// The conversion `run` makes (a file's, or pixels' in memory) with the options `o`, checked first
// as the command line checks its own, into `result`.
template <typename Run>
paltex_error convert(const paltex_options& o, paltex_result* result, Run run) {
    const ConversionOptions options = options_of(o, false, false);
    // Options that cannot be run end the call before the picture or the palette is looked at. The
    // text goes into the notes, and the messages stay empty.
    if (const std::optional<std::string> note = options_note(options)) {
        return fill(result, {}, "", *note, USAGE_ERROR_STATUS, Reason::bad_options);
    }
    const std::string name = or_default(o.name, "picture");
    const std::string palette_name = or_default(o.palette_name, "palette.TPL");
    FileRequest request = request_of(options, palette_name);
    std::optional<PlanPalette> palette;
    // The forced palette is loaded when the conversion first asks for it and kept for later
    // requests, so a picture refused earlier costs no palette reading. The callback refers to
    // `palette`, `palette_name` and `o` in this call, so the request must not outlive it.
    request.palette = [&]() -> PlanPalette& {
        if (!palette) palette.emplace(load_forced_palette({o.palette, o.palette_size}, palette_name, o.zero_transparent != 0));
        return *palette;
    };
    const FileOutcome outcome = run(name, request);
    // A layout that describes no picture is refused before anything is said of the palette.
    const bool read = outcome.status != USAGE_ERROR_STATUS;
    // The line is put in front of the conversion's own messages. An updated palette does not bring
    // it, since options_of does not count that as forced.
    const std::string activated =
        options.forced && !options.quiet && read ? "Force Palette mode activated\n" : "";
    return fill(result, outcome.texture.span(), activated + outcome.messages, outcome.notes, outcome.status,
                outcome.reason);
}

// The call's checks of its pointers, and its conversion with every failure a code.
template <typename Run>
paltex_error guarded_convert(bool pointers_given, const paltex_options* options, paltex_result* result, Run run) {
    // Without a result there is nowhere to report anything but the return code. Next the result is
    // emptied before the other pointers are judged, so after a PALTEX_ERROR_NULL for those it can
    // still be passed to paltex_result_free. Emptying frees nothing: a result kept from an earlier
    // call must be freed by the caller before it is used again.
    if (result == nullptr) return PALTEX_ERROR_NULL;
    *result = paltex_result{};
    if (options == nullptr || !pointers_given) return PALTEX_ERROR_NULL;
    try {
        return run(*options);
    } catch (const std::bad_alloc&) {
        // The free comes first because it resets the struct, and a reason written before it would
        // be lost.
        paltex_result_free(result);
        result->reason = PALTEX_REASON_NO_MEMORY;
        return PALTEX_ERROR_NO_MEMORY;
    }
}

// A result of a call that ran out of memory: its reason, nothing held.
template <typename Result>
paltex_error no_memory(Result* result) {
    // Nothing is released here, so whatever the struct holds must be freed before this is called.
    result->reason = PALTEX_REASON_NO_MEMORY;
    return PALTEX_ERROR_NO_MEMORY;
}

// The file `make` gives of the texture held in `texture`, into `file`: its bytes, or the
// message of the Error it throws.
template <typename Make>
paltex_error texture_file(const uint8_t* texture, size_t size, const char* name, paltex_file* file, Make make) {
    if (file == nullptr) return PALTEX_ERROR_NULL;
    *file = paltex_file{};
    // Null with a size of 0 is let through as an empty file, and read_texture judges it like any
    // other input.
    if (texture == nullptr && size != 0) return PALTEX_ERROR_NULL;
    try {
        const std::string texture_name = or_default(name, "texture.TPL");
        const TextureView view = read_texture({texture, size}, texture_name);
        // `make` runs inside the same try as the reader, so an Error from writing the output ends
        // as a refusal just like one from a damaged texture.
        const std::vector<std::uint8_t> bytes = make(view, texture_name);
        file->bytes = c_bytes(bytes);
        if (file->bytes == nullptr) return no_memory(file);
        // The size is set once the copy exists, so a failed copy leaves a null pointer with a size
        // of 0.
        file->size = bytes.size();
        return PALTEX_OK;
    } catch (const Error& error) {
        file->message = c_string(error.what());
        if (file->message == nullptr) return no_memory(file);
        file->reason = reason_of(error.reason());
        return PALTEX_ERROR_REFUSED;
    } catch (const std::bad_alloc&) {
        return no_memory(file);
    }
}

// A call's arguments that cannot be run: the reason `say` gives in the file's message, nothing read.
template <typename Say>
paltex_error bad_argument(paltex_file* file, Say say) {
    // `say` builds a string and can itself run out of memory. The empty handler then leaves the
    // message null, and the test below treats that the same as a failed copy. This relies on the
    // caller having cleared `file` first; an old message pointer would otherwise pass for the new
    // one.
    try {
        file->message = c_string(say());
    } catch (const std::bad_alloc&) {
    }
    if (file->message == nullptr) return no_memory(file);
    file->reason = PALTEX_REASON_BAD_OPTIONS;
    return PALTEX_ERROR_BAD_OPTIONS;
}

// Every palette file's extension, as a message lists them.
std::string palette_kinds() {
    std::string known;
    for (const PaletteWriter& row : palette_writers()) {
        if (!known.empty()) known += ", ";
        known += row.extension;
    }
    return known;
}

// The writer of a kind named as an extension, with or without its dot; nullptr for another.
const PaletteWriter* palette_writer_of_kind(std::string_view kind) {
    // A kind that already starts with a dot is looked up as it stands, whatever its length.
    if (kind.starts_with('.')) return palette_writer_for(kind);
    // The dotted name is built in a fixed buffer and not in a string, so this step allocates
    // nothing: paltex_palette_file calls it outside any try block.
    std::array<char, 16> dotted{'.'};
    // The dot takes one of the 16 places, so an undotted kind may have up to 15 characters. One of
    // 16 would need 17 places and is answered as unknown before anything is copied.
    if (kind.size() + 1 > dotted.size()) return nullptr;
    std::copy(kind.begin(), kind.end(), dotted.begin() + 1);
    // The view carries its own length, so the buffer needs no terminator: "abc" becomes ".abc"
    // with length 4.
    return palette_writer_for({dotted.data(), kind.size() + 1});
}

}  // namespace

extern "C" {

// Takes an int and not the enum, so a caller may pass any number. The texts are literals and must
// not be freed.
const char* paltex_error_message(int error) {
    switch (error) {
        case PALTEX_OK:
            return "converted";
        case PALTEX_ERROR_REFUSED:
            return "refused: the messages say why";
        case PALTEX_ERROR_BAD_OPTIONS:
            return "options that cannot be run: the notes say which";
        case PALTEX_ERROR_NO_MEMORY:
            return "not enough memory";
        case PALTEX_ERROR_NULL:
            return "a pointer the call needs is NULL";
    }
    return "unknown error code";
}

const char* paltex_reason_message(int reason) { return reason_message(reason); }

const char* paltex_version(void) { return PALTEX_VERSION_STRING; }

// Emptying the struct first matters as much as the defaults: null pointers for the palette, the
// pins and the names are what later mean "not given". A caller who skips this call has to set
// these fields too.
void paltex_options_init(paltex_options* options) {
    if (options == nullptr) return;
    *options = paltex_options{};
    options->dither = PALTEX_DITHER_NONE;
    options->bits = 0;
    // Zeroing would leave a threshold of 0, so this default has to be written out. options_of
    // passes the field on as it finds it and puts no default in place of a 0.
    options->alpha_threshold = 128;
    options->sort = PALTEX_SORT_AS_MADE;
}

paltex_error paltex_convert(const uint8_t* picture, size_t size, const paltex_options* options,
                            paltex_result* result) {
    // A null picture is accepted when its size is 0 and reaches convert_file as empty input. The
    // outer call turns a lack of memory into a code, and the inner one checks the options before
    // convert_file runs.
    return guarded_convert(picture != nullptr || size == 0, options, result, [&](const paltex_options& o) {
        return convert(o, result, [&](const std::string& name, const FileRequest& request) {
            return convert_file({picture, size}, name, request);
        });
    });
}

paltex_error paltex_convert_rgba(const uint8_t* rgba, uint32_t width, uint32_t height, size_t stride,
                                 const paltex_options* options, paltex_result* result) {
    // The pixels must be given even for a width or height of 0. The width, height and stride are
    // not judged here but handed to convert_rgba, whose outcome carries any refusal.
    return guarded_convert(rgba != nullptr, options, result, [&](const paltex_options& o) {
        return convert(o, result, [&](const std::string& name, const FileRequest& request) {
            return convert_rgba(rgba, {width, height, stride}, name, request);
        });
    });
}

paltex_error paltex_convert_indexed(const uint8_t* indices, uint32_t width, uint32_t height, size_t stride,
                                    const uint8_t* palette, size_t entries, const paltex_options* options,
                                    paltex_result* result) {
    return guarded_convert(indices != nullptr && palette != nullptr, options, result, [&](const paltex_options& given) {
        // The caller's options are const, so the change is made in a copy. The copy is shallow:
        // its palette, pins and names still point to the caller's memory, which has to stay valid
        // during the call.
        paltex_options o = given;
        // Indexed pixels bring their own palette, so keeping it is switched on whatever the caller
        // stored. This happens before the options are checked, so check_options judges the other
        // options as if the caller had asked for it.
        o.keep_palette = 1;
        return convert(o, result, [&](const std::string& name, const FileRequest& request) {
            return convert_indexed(indices, {width, height, stride}, palette, entries, name, request);
        });
    });
}

paltex_error paltex_convert_shared(const uint8_t* const* pictures, const size_t* sizes, const char* const* names,
                                   size_t count, const paltex_options* options, paltex_result* results) {
    // With a count of 0 the results may be null, as there is nothing to write.
    if (results == nullptr && count != 0) return PALTEX_ERROR_NULL;
    // The results are emptied before any further check, so after every later return the caller can
    // free all of them without knowing how far the call came. Only a null `results` is refused
    // before this.
    for (size_t i = 0; i < count; ++i) results[i] = paltex_result{};
    if (options == nullptr || (count != 0 && (pictures == nullptr || sizes == nullptr))) return PALTEX_ERROR_NULL;
    for (size_t i = 0; i < count; ++i) {
        if (pictures[i] == nullptr && sizes[i] != 0) return PALTEX_ERROR_NULL;
    }
    const paltex_options& o = *options;
    // Out of memory: nothing held, and every result says so.
    const auto free_all = [&] {
        for (size_t i = 0; i < count; ++i) {
            // Freeing resets the struct, so the reason is written after it.
            paltex_result_free(&results[i]);
            results[i].reason = PALTEX_REASON_NO_MEMORY;
        }
    };
    // Every picture gets the same result: the options' note, or the colours that do not fit.
    const auto fill_all = [&](const std::string& messages, const std::string& notes, int status, Reason reason) {
        // The status given here is never 0, so a fill that has its memory returns a refusal or a
        // usage error, and only the lack of memory needs a test. It can strike after some results
        // were filled, which is why they are all released together.
        for (size_t i = 0; i < count; ++i) {
            if (fill(&results[i], {}, messages, notes, status, reason) == PALTEX_ERROR_NO_MEMORY) {
                free_all();
                return PALTEX_ERROR_NO_MEMORY;
            }
        }
        return status == USAGE_ERROR_STATUS ? PALTEX_ERROR_BAD_OPTIONS : PALTEX_ERROR_REFUSED;
    };
    const auto name_of = [&](size_t i) {
        // The picture's own name comes first, then the one name in the options, then "picture".
        return std::string(names != nullptr && names[i] != nullptr ? names[i] : or_default(o.name, "picture"));
    };
    try {
        const ConversionOptions checked = options_of(o, true, false);
        if (const std::optional<std::string> note = options_note(checked)) return fill_all("", *note, USAGE_ERROR_STATUS, Reason::bad_options);
        FileRequest request = request_of(checked, "");
        // The pictures are gone through twice: this pass gathers from them to make one palette,
        // and the loop further down converts each with it. Both read the caller's bytes, which
        // must not change in between.
        SharedPass pass(checked);
        for (size_t i = 0; i < count; ++i) {
            // A false answer ends the gathering early; finish() is still called and tells whether
            // there is a palette.
            if (!pass.add_file({pictures[i], sizes[i]}, name_of(i))) break;
        }
        std::optional<PlanPalette> palette = pass.finish();
        // Both failures leave `palette` empty, so the pins are asked about first. Otherwise pins
        // that do not fit would be reported as too many colours in the pictures.
        if (!palette && pass.pins_beyond_room()) {
            return fill_all(shared_pins_beyond_room_message(o.colors), "", 1, Reason::pins_beyond_colors);
        }
        if (!palette) return fill_all(too_many_colors_message(), SHARED_TOO_MANY_COLORS_NOTE, 1, Reason::too_many_colors);
        // Every conversion gets a reference to the same palette object, which lives until this
        // call returns.
        request.palette = [&palette]() -> PlanPalette& { return *palette; };
        // Holds the code of the last picture that did not convert. A refused picture does not stop
        // the rest: outcomes of converted, refused, converted give PALTEX_ERROR_REFUSED, with two
        // textures in the results.
        paltex_error worst = PALTEX_OK;
        for (size_t i = 0; i < count; ++i) {
            const FileOutcome outcome = convert_file({pictures[i], sizes[i]}, name_of(i), request);
            const paltex_error error = fill(&results[i], outcome.texture.span(), outcome.messages, outcome.notes,
                                            outcome.status, outcome.reason);
            if (error == PALTEX_ERROR_NO_MEMORY) {
                // The results already filled are dropped as well, so a caller never has to deal
                // with half a set after a lack of memory.
                free_all();
                return error;
            }
            if (error != PALTEX_OK) worst = error;
        }
        return worst;
    } catch (const std::bad_alloc&) {
        free_all();
        return PALTEX_ERROR_NO_MEMORY;
    }
}

paltex_error paltex_convert_frames(const uint8_t* picture, size_t size, const paltex_options* options,
                                   paltex_result** results, size_t* count) {
    // Both outputs are needed, since the array cannot be read or freed without its count. They are
    // set to null and 0 before the other checks, so every later failure starts from an empty
    // array.
    if (results == nullptr || count == nullptr) return PALTEX_ERROR_NULL;
    *results = nullptr;
    *count = 0;
    if (options == nullptr || (picture == nullptr && size != 0)) return PALTEX_ERROR_NULL;
    const paltex_options& o = *options;
    // calloc gives results that are already empty, so the array can be freed after any number of
    // them were filled. At least one element is asked for, so that null means a lack of memory
    // even for zero frames. The count is set after success and stays 0 otherwise.
    const auto allocate = [&](std::size_t n) {
        *results = static_cast<paltex_result*>(std::calloc(std::max<std::size_t>(n, 1), sizeof(paltex_result)));
        if (*results != nullptr) *count = n;
        return *results != nullptr;
    };
    const auto give_up = [&] {
        // This also works when the array was never allocated, because paltex_results_free accepts
        // null.
        paltex_results_free(*results, *count);
        *results = nullptr;
        *count = 0;
        return PALTEX_ERROR_NO_MEMORY;
    };
    // The run refused before any frame: one result of its lines.
    const auto refuse_run = [&](const std::string& messages, const std::string& notes, int status, Reason reason) {
        // The allocation stands first, so fill is not reached without an element to write to. When
        // fill fails it has released its own texts, and give_up then frees the array.
        if (!allocate(1) || fill(&(*results)[0], {}, messages, notes, status, reason) == PALTEX_ERROR_NO_MEMORY) {
            return give_up();
        }
        return status == USAGE_ERROR_STATUS ? PALTEX_ERROR_BAD_OPTIONS : PALTEX_ERROR_REFUSED;
    };
    try {
        const ConversionOptions checked = options_of(o, false, true);
        if (const std::optional<std::string> note = options_note(checked)) {
            return refuse_run("", *note, USAGE_ERROR_STATUS, Reason::bad_options);
        }
        const std::string name = or_default(o.name, "picture");
        const std::string palette_name = or_default(o.palette_name, "palette.TPL");
        const bool forced = o.palette != nullptr;
        FileRequest request = request_of(checked, palette_name);
        std::optional<PlanPalette> palette;
        // The palette comes from one of three places: the caller's, loaded on first use; one built
        // over the frames; or, with keep_palette, the picture's own, for which no callback is set
        // here.
        if (forced) {
            request.palette = [&]() -> PlanPalette& {
                if (!palette) palette.emplace(load_forced_palette({o.palette, o.palette_size}, palette_name, o.zero_transparent != 0));
                return *palette;
            };
        } else if (o.keep_palette == 0) {
            // The frames are read once to build the common palette and again by
            // convert_file_frames, so all of them are converted with the same entries.
            SharedPass pass(checked);
            pass.add_frames({picture, size}, name);
            palette = pass.finish();
            if (!palette && pass.pins_beyond_room()) {
                return refuse_run(shared_pins_beyond_room_message(o.colors), "", 1, Reason::pins_beyond_colors);
            }
            if (!palette) return refuse_run(too_many_colors_message(), SHARED_TOO_MANY_COLORS_NOTE, 1, Reason::too_many_colors);
            request.palette = [&palette]() -> PlanPalette& { return *palette; };
        }
        const std::vector<FileOutcome> frames = convert_file_frames({picture, size}, name, request);
        // The number of frames is known only now, so the C array is made after the conversion.
        // Until the copies below are done, both sets of textures are in memory.
        if (!allocate(frames.size())) return give_up();
        paltex_error worst = PALTEX_OK;
        for (std::size_t k = 0; k < frames.size(); ++k) {
            const FileOutcome& outcome = frames[k];
            // The line speaks of the whole run, so the first frame alone carries it.
            const std::string activated = forced && k == 0 && o.quiet == 0 ? "Force Palette mode activated\n" : "";
            const paltex_error error =
                fill(&(*results)[k], outcome.texture.span(), activated + outcome.messages, outcome.notes, outcome.status,
                     outcome.reason);
            if (error == PALTEX_ERROR_NO_MEMORY) return give_up();
            // As with shared pictures, the last frame that did not convert decides the code, and
            // the frames after a refused one are still copied out.
            if (error != PALTEX_OK) worst = error;
        }
        return worst;
    } catch (const std::bad_alloc&) {
        return give_up();
    }
}

// Releases what paltex_convert_frames gave, array included, and needs the count from that same
// call. It is not for the array of paltex_convert_shared, which belongs to the caller: there each
// element goes to paltex_result_free.
void paltex_results_free(paltex_result* results, size_t count) {
    if (results == nullptr) return;
    for (size_t k = 0; k < count; ++k) paltex_result_free(&results[k]);
    std::free(results);
}

// Frees what the result holds but not the struct itself. The reset that follows turns the pointers
// to null, so a second call does no harm; it also wipes the status and the reason, which must be
// read before.
void paltex_result_free(paltex_result* result) {
    if (result == nullptr) return;
    std::free(result->texture);
    std::free(result->messages);
    std::free(result->notes);
    *result = paltex_result{};
}

paltex_error paltex_read_picture(const uint8_t* picture, size_t size, const char* name, paltex_image* image) {
    if (image == nullptr) return PALTEX_ERROR_NULL;
    *image = paltex_image{};
    if (picture == nullptr && size != 0) return PALTEX_ERROR_NULL;
    try {
        const Picture read = read_picture({picture, size}, or_default(name, "picture"));
        // Four bytes a pixel, plus one so that the request is not zero for a picture without
        // pixels. A 2 by 2 picture asks for 17 bytes and fills 16.
        image->rgba = static_cast<std::uint8_t*>(std::malloc(4 * read.pixel_count() + 1));
        if (image->rgba == nullptr) return no_memory(image);
        std::uint8_t* out = image->rgba;
        for (std::uint32_t y = 0; y < read.height(); ++y) {
            for (std::uint32_t x = 0; x < read.width(); ++x, out += 4) {
                const Pixel32 p = read.pixel(x, y);
                // A pixel holds alpha in its top byte, then red, green and blue, while the output
                // is red, green, blue, alpha. The pixel 0x80FF4020 is written as FF 40 20 80.
                // Shifting instead of copying the word keeps this order on any machine.
                out[0] = static_cast<std::uint8_t>(p >> 16);
                out[1] = static_cast<std::uint8_t>(p >> 8);
                out[2] = static_cast<std::uint8_t>(p);
                out[3] = static_cast<std::uint8_t>(p >> 24);
            }
        }
        image->width = read.width();
        image->height = read.height();
        return PALTEX_OK;
    } catch (const Error& error) {
        // The buffer may already be allocated when an Error arrives, so it is released first. The
        // message has to be stored after this, because paltex_image_free clears the struct.
        paltex_image_free(image);
        image->message = c_string(error.what());
        if (image->message == nullptr) return no_memory(image);
        image->reason = reason_of(error.reason());
        return PALTEX_ERROR_REFUSED;
    } catch (const std::bad_alloc&) {
        paltex_image_free(image);
        return no_memory(image);
    }
}

paltex_error paltex_render(const uint8_t* texture, size_t size, const char* name, paltex_image* image) {
    if (image == nullptr) return PALTEX_ERROR_NULL;
    *image = paltex_image{};
    if (texture == nullptr && size != 0) return PALTEX_ERROR_NULL;
    try {
        const TextureView view = read_texture({texture, size}, or_default(name, "texture.TPL"));
        const std::vector<std::uint8_t> rgba = texture_rgba(view);
        // This is the last step that can fail, and whatever may throw comes before it. The
        // handlers below therefore find an image that holds nothing and have no buffer to free.
        image->rgba = c_bytes(rgba);
        if (image->rgba == nullptr) return no_memory(image);
        image->width = view.header.width;
        image->height = view.header.height;
        return PALTEX_OK;
    } catch (const Error& error) {
        image->message = c_string(error.what());
        if (image->message == nullptr) return no_memory(image);
        image->reason = reason_of(error.reason());
        return PALTEX_ERROR_REFUSED;
    } catch (const std::bad_alloc&) {
        return no_memory(image);
    }
}

// Also serves an image that was refused, which holds a message and no pixels. The struct stays the
// caller's and is left empty, ready for another call.
void paltex_image_free(paltex_image* image) {
    if (image == nullptr) return;
    std::free(image->rgba);
    std::free(image->message);
    *image = paltex_image{};
}

paltex_error paltex_preview(const uint8_t* texture, size_t size, const char* name, int rgba, uint32_t scale,
                            paltex_file* file) {
    // The scale is judged before the texture, so a scale of 0 is reported as a bad option even
    // when the texture pointer is null. A null `file` skips this branch and gets PALTEX_ERROR_NULL
    // from texture_file.
    if (file != nullptr && (scale < 1 || scale > MAX_SCALE)) {
        *file = paltex_file{};
        return bad_argument(file, [&] { return format("scale takes a number from 1 to %u, not %u\n", MAX_SCALE, scale); });
    }
    return texture_file(texture, size, name, file, [&](const TextureView& view, const std::string& texture_name) {
        return texture_to_png(view, scale, texture_name, rgba != 0 ? PngPixels::rgba : PngPixels::indexed);
    });
}

paltex_error paltex_palette_file(const uint8_t* texture, size_t size, const char* name, const char* kind,
                                 const char* title, paltex_file* file) {
    if (file == nullptr) return PALTEX_ERROR_NULL;
    *file = paltex_file{};
    if (kind == nullptr) return PALTEX_ERROR_NULL;
    // The kind is looked up before the texture is read, so an unknown kind is what gets reported
    // when the texture is damaged as well.
    const PaletteWriter* writer = palette_writer_of_kind(kind);
    if (writer == nullptr) {
        return bad_argument(file, [&] { return format("a palette file is one of %s, not %s\n", palette_kinds().c_str(), kind); });
    }
    return texture_file(texture, size, name, file, [&](const TextureView& view, const std::string&) {
        return writer->write(view, or_default(title, "palette"));
    });
}

void paltex_file_free(paltex_file* file) {
    if (file == nullptr) return;
    std::free(file->bytes);
    std::free(file->message);
    *file = paltex_file{};
}

// At most one of the two texts is set: the JSON after success, the message after a refusal. Both
// are null when memory runs out. The caller frees the one it got with paltex_free.
paltex_error paltex_describe(const uint8_t* texture, size_t size, const char* name, char** json, char** message) {
    if (json == nullptr || message == nullptr) return PALTEX_ERROR_NULL;
    *json = nullptr;
    *message = nullptr;
    if (texture == nullptr && size != 0) return PALTEX_ERROR_NULL;
    try {
        const TextureView view = read_texture({texture, size}, or_default(name, "texture.TPL"));
        *json = c_string(describe_texture_json(view, size));
        return *json == nullptr ? PALTEX_ERROR_NO_MEMORY : PALTEX_OK;
    } catch (const Error& error) {
        *message = c_string(error.what());
        return *message == nullptr ? PALTEX_ERROR_NO_MEMORY : PALTEX_ERROR_REFUSED;
    } catch (const std::bad_alloc&) {
        return PALTEX_ERROR_NO_MEMORY;
    }
}

// Memory has to go back to the C library that allocated it, which may not be the caller's own.
// This is for the bare texts of paltex_describe; results, images and files have their own
// functions, which free the parts and reset the struct.
void paltex_free(void* memory) { std::free(memory); }

}  // extern "C"
