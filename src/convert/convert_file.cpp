/*
 * Turns a picture, from file bytes, a reader's result or memory, into a texture or a refusal in
 * words. check_options finds the first conflict among the options, and request_of makes of them
 * the FileRequest that the conversions read. The entry points hand a PictureRead through guarded
 * to convert_read, which settles transparency, and on to convert_picture, which maps the pixels.
 * One FileOutcome is filled by reference along that path, so the order of the steps is the order
 * of its texts. conversion_memory estimates beforehand what those steps hold.
 */
#include "convert/convert_file.hpp"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "color/choose_colors.hpp"
#include "color/histogram.hpp"
#include "color/map_pixels.hpp"
#include "convert/build_palette.hpp"
#include "convert/forced_palette.hpp"
#include "convert/palette_files.hpp"
#include "error.hpp"
#include "image/gif_reader.hpp"
#include "image/memory_picture.hpp"
#include "image/png_decoder.hpp"
#include "image/read_picture.hpp"
#include "threads/parts.hpp"

namespace paltex {

// The transparent entry takes one of the `colors` places. With 16 pinned colours and --colors 16,
// the text says 15 of the 16 fit and offers --colors 17; at 256 there is no larger number to
// offer, so it asks for fewer pins. `holder` must bring its own verb, as in "a.png has".
std::string pins_beyond_room_message(const std::string& holder, int colors) {
    return format("Error : %s transparent pixels, whose entry leaves room for %d of the %d pinned colours; %s\n",
                  holder.c_str(), colors - 1, colors,
                  colors < MAX_COLORS ? format("--colors %d holds them all", colors + 1).c_str() : "pin at most 255 colours");
}

// The number printed is 257 however many colours the picture has, since a palette build stops at
// the first colour that does not fit and never learns the full count.
std::string too_many_colors_message() {
    return format("Warning More than 256 colors ... stop\n"
                  "Number of colors : %d\n"
                  "Texture can not be paletized. Please reduce color number and retry\n",
                  MAX_COLORS + 1);
}

// Returns the first mistake met, so the order of the tests decides which one is told when options
// break several rules. A zero in `colors`, `alpha_threshold` or `bits` means the option was not
// given and passes its range test.
std::optional<OptionMistake> check_options(const ConversionOptions& o) {
    using enum OptionMistake::Code;
    const auto mistake = [](OptionMistake::Code code) { return std::optional<OptionMistake>(OptionMistake{code}); };
    const bool dither = o.dither != Dither::none, sort = o.sort != PaletteOrder::as_made;
    if (o.colors != 0 && (o.colors < MIN_COLORS || o.colors > MAX_COLORS)) return mistake(colors_range);
    if (o.alpha_threshold != 0 && (o.alpha_threshold < 1 || o.alpha_threshold > 255)) return mistake(alpha_threshold_range);
    if (o.bits != 0 && o.bits != 2 && o.bits != 4 && o.bits != 8) return mistake(bits_value);
    if (o.forced && o.colors != 0) return mistake(forced_with_colors);
    if (o.forced && o.shared) return mistake(forced_with_shared);
    if (o.exact && !o.forced) return mistake(exact_without_forced);
    // A kept palette is let through here although it has no --colors or -fp, so that dithering it
    // reaches the test below that names --keep-palette in its message.
    if (dither && !o.forced && o.colors == 0 && !o.keep_palette) return mistake(dither_without_palette);
    if (o.keep_palette && o.forced) return mistake(keep_with_forced);
    if (o.keep_palette && o.colors != 0) return mistake(keep_with_colors);
    if (o.keep_palette && o.shared) return mistake(keep_with_shared);
    if (o.keep_palette && dither) return mistake(keep_with_dither);
    if (o.keep_palette && o.dither_alpha) return mistake(keep_with_dither_alpha);
    // --update-palette is accepted here as well, since the palette it updates may need its entry 0
    // made transparent.
    if (o.zero_transparent && !o.forced && !o.keep_palette && !o.update_palette) return mistake(zero_transparent_alone);
    if (o.trim_palette && !o.keep_palette) return mistake(trim_without_keep);
    // --colors is not in this list: with --update-palette it caps the entries of the updated
    // palette.
    if (o.update_palette && (o.forced || o.shared || o.keep_palette || dither || o.pin || sort)) {
        return mistake(update_with_others);
    }
    if (sort && (o.forced || o.shared || o.keep_palette)) return mistake(sort_with_given_palette);
    if (o.pin && o.colors == 0) return mistake(pin_without_colors);
    // This mistake carries two numbers beside its code, because command_line_words prints both. It
    // counts the pins alone; the place a transparent entry takes is known once the picture is
    // read, and convert_picture reports that case.
    if (o.pin && static_cast<int>(o.pinned.size()) > o.colors) {
        return OptionMistake{.code = pins_beyond_colors, .pins = static_cast<int>(o.pinned.size()), .colors = o.colors};
    }
    if (o.update_palette && !o.palette_given) return mistake(update_without_palette);
    // An enum can hold a number that none of its names has, if a caller casts one in. The tests
    // compare as integers and rely on the named ends being the lowest and highest values.
    const int dither_number = static_cast<int>(o.dither), sort_number = static_cast<int>(o.sort);
    if (dither_number < static_cast<int>(Dither::none) || dither_number > static_cast<int>(Dither::ordered)) {
        return mistake(dither_value);
    }
    if (sort_number < static_cast<int>(PaletteOrder::as_made) || sort_number > static_cast<int>(PaletteOrder::word)) {
        return mistake(sort_value);
    }
    if (o.pin && o.pin_too_wide) return mistake(pin_value);
    if (o.key_color && *o.key_color > 0xFFFFFFu) return mistake(transparent_value);
    if (o.frames && (sort || o.update_palette)) return mistake(frames_shape);
    return std::nullopt;
}

// The words name command-line options, while the codes do not, so another caller can word the same
// mistakes its own way. A code without a case here falls out of the switch and gives an empty
// string.
std::string command_line_words(const OptionMistake& m) {
    using enum OptionMistake::Code;
    switch (m.code) {
        case colors_range: return COLORS_RANGE_MISTAKE;
        case alpha_threshold_range: return ALPHA_THRESHOLD_MISTAKE;
        case bits_value: return BITS_MISTAKE;
        case forced_with_colors: return "-fp takes the colours of its palette; --colors chooses them";
        case forced_with_shared: return "-fp and --shared each give every picture one palette; use one";
        case exact_without_forced: return "--exact needs -fp";
        case dither_without_palette: return "--dither needs --colors or -fp";
        case keep_with_forced: return "--keep-palette and -fp each give the palette; use one";
        case keep_with_colors: return "--keep-palette keeps the picture's colours; --colors chooses others";
        case keep_with_shared: return "--keep-palette and --shared each give the palette; use one";
        case keep_with_dither: return "--keep-palette keeps the picture's indices; --dither would change them";
        case keep_with_dither_alpha: return "--keep-palette keeps the picture's indices; --dither-alpha would change them";
        case zero_transparent_alone: return "--zero-transparent needs -fp or --keep-palette";
        case trim_without_keep: return "--trim-palette needs --keep-palette";
        case update_with_others:
            return "--update-palette takes the palette of OLD and the picture's colours; it is not taken with -fp, "
                   "--shared, --keep-palette, --dither, --pin or --sort";
        case sort_with_given_palette:
            return "--sort orders a palette built or reduced for the picture; -fp, --shared and --keep-palette give it";
        case pin_without_colors: return "--pin needs --colors: the other colours are chosen around the pinned ones";
        case pins_beyond_colors:
            return format("--pin gives %d distinct colours, more than the %d of --colors", m.pins, m.colors);
        case update_without_palette: return "--update-palette needs the palette it updates";
        case dither_value: return DITHER_MISTAKE;
        case sort_value: return SORT_MISTAKE;
        case pin_value: return "--pin takes colours as RRGGBB";
        case transparent_value: return TRANSPARENT_MISTAKE;
        case frames_shape:
            return "--frames gives every frame one palette; --sort and --update-palette shape one picture's own";
    }
    return "";
}

// Expects options that check_options has passed: conflicts are not looked for again, and where two
// sources were given the order of the tests below would silently pick one.
FileRequest request_of(const ConversionOptions& o) {
    FileRequest request;
    Plan& plan = request.plan;
    plan.dither = o.dither;
    plan.exact = o.exact;
    // With no --bits the texture may be as narrow as 2 bits and grows as its entries need.
    // `exact_bits` tells a --bits 2 that was asked for from this default 2, which min_bits alone
    // cannot.
    plan.min_bits = o.bits != 0 ? o.bits : 2;
    plan.exact_bits = o.bits != 0;
    plan.zero_transparent = o.zero_transparent;
    plan.trim_palette = o.trim_palette;
    plan.order = o.sort;
    plan.pinned = o.pinned;
    // The order matters for --frames: with --keep-palette the frames keep their own palettes, with
    // -fp they take the forced one, and otherwise they share one. When no branch is taken, the
    // plan keeps the source it was constructed with.
    if (o.keep_palette) {
        plan.source = PaletteSource::kept;
    } else if (o.shared || (o.frames && !o.forced)) {
        plan.source = PaletteSource::shared;
    } else if (o.forced || o.update_palette) {
        // An updated palette counts as forced because the picture is mapped to entries settled
        // before its conversion; convert_picture looks at `update_palette` first and takes the
        // separate path.
        plan.source = PaletteSource::forced;
    } else if (o.colors != 0) {
        plan.source = PaletteSource::reduced;
        // Set for a palette reduced for one picture. For a shared palette `colors` is not passed
        // on, as the palette arrives in the request already chosen.
        plan.colors = o.colors;
    }
    request.quiet = o.quiet;
    request.key_color = o.key_color;
    request.alpha_threshold = alpha_threshold_of(o.alpha_threshold);
    request.dither_alpha = o.dither_alpha;
    request.update_palette = o.update_palette;
    // Left at its default without --update-palette. Zero there means that no cap was given, and
    // convert_updated then allows 256 entries.
    if (o.update_palette) request.update_colors = o.colors;
    return request;
}

// Empty when no pixel is partly transparent, so the caller can add the result without a test. The
// opaque count is the remainder: of 10 such pixels with 4 gone transparent, 6 are told as opaque.
std::string partial_alpha_note(const std::string& name, const PartialAlpha& counts, std::uint32_t cut, bool dithered) {
    if (counts.pixels == 0) return "";
    // The cast makes the argument match %llu, since std::uint64_t is unsigned long on some
    // platforms and unsigned long long on others.
    const auto n = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
    if (dithered) {
        return format("paltex: %s: %llu %s partly transparent (alpha 1 to 254): --dither-alpha dithered %s around %u, "
                      "%llu went transparent, %llu opaque\n",
                      name.c_str(), n(counts.pixels), counts.pixels == 1 ? "pixel is" : "pixels are",
                      counts.pixels == 1 ? "it" : "them", cut, n(counts.transparent),
                      n(counts.pixels - counts.transparent));
    }
    return format("paltex: %s: %llu %s partly transparent (alpha 1 to 254): %llu of alpha below %u went transparent, "
                  "%llu opaque; --alpha-threshold N moves the cut\n",
                  name.c_str(), n(counts.pixels), counts.pixels == 1 ? "pixel is" : "pixels are", n(counts.transparent),
                  cut, n(counts.pixels - counts.transparent));
}

std::string not_enough_memory_message(const std::string& name) {
    return format("Error : not enough memory to convert %s\n", name.c_str());
}

// Reads the sides from the first bytes of the file, so the estimate can be made before decoding
// anything.
std::uint64_t conversion_memory(std::uint64_t file_bytes, std::span<const std::uint8_t> head,
                                const FileRequest& request) {
    return conversion_memory(file_bytes, announced_sides(head), request);
}

// Adds up what is held together while one picture is converted. Passes that follow one another
// count as the largest of them, while buffers that live side by side are summed. Without known
// sides, or with too many pixels, the estimate is twice the file and the small tables.
std::uint64_t conversion_memory(std::uint64_t file_bytes, const std::optional<PictureSides>& sides,
                                const FileRequest& request) {
    // Tables and lists of fixed size: palettes and their searches, the parts' own tables, a
    // decoder's state, the matcher's grid.
    constexpr std::uint64_t SMALL_CHANGE = 2 << 20;
    // A picture of more pixels than paltex takes is refused before its pixels are held.
    if (!sides || std::uint64_t{sides->width} * sides->height > MAX_PIXELS) return 2 * file_bytes + SMALL_CHANGE;
    const Plan& plan = request.plan;
    std::uint32_t width = sides->width, height = sides->height;
    if (sides->frame_indices && (width == 0 || height == 0)) {
        // A GIF's screen of no pixels takes its first frame's sides, which the first bytes do
        // not tell: the frame is counted as large as the reader lets the file's frame be.
        const std::uint64_t most = std::min<std::uint64_t>(file_bytes * GIF_MAX_PIXELS_PER_BYTE, MAX_PIXELS);
        // The height is rounded up, so width times height is at least `most` unless that is zero.
        // An empty file gives a width of 0, and the height is then set to 0 without dividing by
        // it.
        width = static_cast<std::uint32_t>(std::min<std::uint64_t>(most, MAX_SIDE));
        height = static_cast<std::uint32_t>(width == 0 ? 0 : (most + width - 1) / width);
    }
    const std::size_t pixels = std::size_t{width} * height;
    // The file, the pixels, the texture (an index a pixel), a decoder's rows (the PNG decoder's
    // ring of rows and its thread, which hold the most of any).
    std::uint64_t bytes = file_bytes + 4 * pixels + pixels + SMALL_CHANGE + png_decoder_bytes(width);
    // A picture read with frame indices needs one more byte a pixel, beside the four of its
    // colours.
    if (sides->frame_indices) bytes += pixels;
    // The picture's own indices, read beside its colours so that the kept palette's entries can be
    // told apart even where two have the same colour.
    if (plan.source == PaletteSource::kept) bytes += pixels;
    // These options make a changed picture while the one read is still held, so both count. One
    // copy is enough when two of the steps run, because the first result has replaced the picture
    // before the second begins.
    if (request.key_color || request.alpha_threshold != ALPHA_THRESHOLD || request.dither_alpha) bytes += 4 * pixels;
    // The automatic part count for this size: each part brings its own working memory, so the
    // estimate grows with the threads the conversion would use.
    const unsigned parts = resolve_parts(AUTOMATIC_PARTS, pixels, FORCED_PIXELS_PER_PART, height);
    switch (plan.source) {
        case PaletteSource::reduced:
            // The histogram's cells stay throughout, while counting, choosing and mapping come one
            // after another. If those took 3, 5 and 2 MB, 5 MB would be added and not 10.
            bytes += Histogram::cells_bytes() + std::max({std::uint64_t{Histogram::counting_bytes(width, height, parts)},
                                                          std::uint64_t{choose_colors_bytes(pixels, plan.colors)},
                                                          std::uint64_t{map_pixels_bytes(width, parts, plan.dither)}});
            break;
        case PaletteSource::forced:
            // --update-palette with --colors may reduce the new colours: a histogram and its choice.
            if (request.update_palette && request.update_colors != 0) {
                bytes += Histogram::cells_bytes() + std::max(std::uint64_t{Histogram::counting_bytes(width, height, parts)},
                                                             std::uint64_t{choose_colors_bytes(pixels)});
            }
            // Mapping is added in full on top of the histogram's share above, which leaves the
            // estimate on the high side where --update-palette reduces colours.
            bytes += map_pixels_bytes(width, parts, plan.dither);
            break;
        case PaletteSource::shared:
            bytes += map_pixels_bytes(width, parts, plan.dither);
            break;
        case PaletteSource::built:
        // A built or kept palette adds nothing here: its tables are within the small change, and a
        // kept picture's indices were counted above.
        case PaletteSource::kept:
            break;
    }
    return bytes;
}

namespace {

// `one` and `more` may be whole phrases with their verb, so that number and verb agree: "1 colour
// is", "3 colours are".
std::string plural(std::uint64_t n, const char* one, const char* more) {
    return format("%llu %s", static_cast<unsigned long long>(n), n == 1 ? one : more);
}

// Notes on standard error of what a forced palette changed.
std::string forced_notes(const std::string& name, const ForcedReport& report, const std::string& palette_name) {
    std::string notes;
    // This counts distinct colours, while the count below is of pixels, so the two numbers cannot
    // be compared.
    if (report.colors_not_in_palette > 0) {
        notes += format("paltex: %s: %s not in the palette %s and went to the nearest entry\n", name.c_str(),
                        plural(report.colors_not_in_palette, "colour is", "colours are").c_str(),
                        palette_name.c_str());
    }
    if (report.transparent_pixels_made_opaque > 0) {
        notes += format("paltex: %s: %s to an opaque entry: %s has no transparent entry\n", name.c_str(),
                        plural(report.transparent_pixels_made_opaque, "transparent pixel went",
                               "transparent pixels went")
                            .c_str(),
                        palette_name.c_str());
        // Belongs to the note above it and gives its cure, so the two lines appear together or not
        // at all.
        notes += format("paltex: %s: --zero-transparent makes entry 0 of %s the transparent entry\n", name.c_str(),
                        palette_name.c_str());
    }
    return notes;
}

// "1", "1 and 4", "1, 4 and 9".
std::string listed(const std::vector<int>& numbers) {
    std::string text;
    for (std::size_t k = 0; k < numbers.size(); ++k) {
        // The separator goes in front of a number: " and " before the last, a comma before the
        // others. A single number gets none, and an empty list gives an empty string.
        if (k > 0) text += k + 1 == numbers.size() ? " and " : ", ";
        text += std::to_string(numbers[k]);
    }
    return text;
}

// A kept palette with several transparent entries, one of them partly: nothing merges them.
std::string partly_transparent_message(const std::string& name, const TransparentEntries& t) {
    // `t.partial` must hold an entry, as it is dereferenced without a test. The one caller comes
    // here on the refusal for partly transparent entries.
    return format("Error : %s has %d transparent entries, entry %d of alpha %d among them; --keep-palette merges "
                  "transparent entries into entry 0 only when they are fully transparent: make entry %d fully "
                  "transparent or opaque in the art tool, or convert without --keep-palette\n",
                  name.c_str(), t.transparent_count, *t.partial, t.partial_alpha, *t.partial);
}

// A kept palette wider than the width asked for, and what would make it fit.
std::string entries_beyond_bits_message(const std::string& name, const KeptReport& kept, bool trimmed) {
    // A width of 4 bits holds 1 << 4 = 16 entries.
    const int holds = 1 << kept.bits;
    std::string cure;
    // `used_end` is one past the last entry the pixels use. It is raised to at least 1 so that
    // `used - 1` names entry 0, not -1, when no entry is used.
    const int used = std::max(kept.used_end, 1);
    // Trimming is offered only when it would be enough. With 20 entries at 4 bits and pixels using
    // entries 0 to 13, it drops the 6 behind entry 13; with entries up to 17 in use the cure has
    // to be a wider texture.
    if (!trimmed && used <= holds) {
        cure = format("--trim-palette drops the %d behind entry %d, the last its pixels use", kept.entries - used, used - 1);
    } else {
        cure = format("its pixels use entries 0 to %d, which take --bits %d", used - 1, bits_for_entries(used));
    }
    return format("Error : %s keeps a palette of %d entries, more than the %d a %d-bit texture holds; %s\n",
                  name.c_str(), kept.written, holds, kept.bits, cure.c_str());
}

// Notes on standard error of what a kept palette changed, and of a layout wider than needed.
std::string kept_notes(const std::string& name, const KeptReport& kept, const Plan& plan) {
    std::string notes;
    const TransparentEntries& t = kept.transparent;
    // Zero means nothing moved, since entry 0 is the place a transparent entry is moved to.
    if (t.moved != 0) {
        notes += format("paltex: %s: its transparent entry %d is now entry 0 and entry 0 entry %d, their pixels with "
                        "them\n",
                        name.c_str(), t.moved, t.moved);
    }
    if (!t.merged.empty()) {
        const bool one = t.merged.size() == 1;
        notes += format("paltex: %s: its transparent %s %s went into entry 0, %s pixels with %s\n", name.c_str(),
                        one ? "entry" : "entries", listed(t.merged).c_str(), one ? "its" : "their", one ? "it" : "them");
    }
    // The width the written entries need by themselves, against which a --bits request is
    // measured.
    const int own = bits_for_entries(kept.written);
    // Speaks of a width that was asked for: 10 entries with --bits 8 are told that 4 bits hold
    // them. Exactly full or needed widths give no note.
    if (plan.exact_bits && kept.bits > own) {
        notes += format("paltex: %s: --bits %d widens its %d entries, which %d bits hold\n", name.c_str(), kept.bits,
                        kept.written, own);
    } else if (const int used = std::max(kept.used_end, 1), trimmed = std::max(bits_for_entries(used), plan.min_bits);
               !plan.exact_bits && trimmed < kept.bits) {
        // Offers trimming when it would make the texture narrower: 200 entries at 8 bits whose
        // pixels use the first 12 would lose the 188 behind entry 11 and take 4 bits. `min_bits`
        // keeps the promise from going below the least width allowed.
        notes += format("paltex: %s: its pixels use %d of its %d entries, which take %d bits; --trim-palette drops "
                        "the %d behind entry %d for %d bits\n",
                        name.c_str(), used, kept.written, kept.bits, kept.written - used, used - 1, trimmed);
    }
    return notes;
}

// The conversion of a picture with the palette given updated for it (--update-palette).
void convert_updated(const Picture& picture, const IndexedPixels* indexed, const std::string& name,
                     const FileRequest& request, FileOutcome& outcome) {
    const std::string& old = request.palette_name;
    PlanPalette& given = request.palette();
    // The cap on the updated palette, old entries and new ones together.
    const int most = request.update_colors != 0 ? request.update_colors : MAX_COLORS;
    // Refused before the picture's colours are gathered: old entries are never dropped to meet the
    // cap, so no picture could make this palette fit.
    if (given.palette().count > most) {
        outcome.messages += format("Error : %s has %d entries, more than --colors %d, and each of them keeps its place: "
                                   "--colors %d holds them\n",
                                   old.c_str(), given.palette().count, most, given.palette().count);
        outcome.status = 1;
        outcome.reason = Reason::too_many_entries;
        return;
    }
    // Empty when the picture has more than 256 colours. That ends the conversion here without
    // --colors; with it, the colours can still be reduced into the free entries below.
    const std::optional<Palette> own = build_palette(picture);
    if (!own && request.update_colors == 0) {
        outcome.messages += format("Error : %s has more than 256 colours, more than %s can hold\n", name.c_str(), old.c_str());
        outcome.status = 1;
        outcome.reason = Reason::too_many_colors;
        return;
    }
    // Stays as constructed when `own` is empty, which is harmless because that case gets past the
    // return above only with --colors, so `reduced` is then true and the update is assigned before
    // its refusal is read.
    PaletteUpdate update;
    if (own) update = update_palette(given.palette(), *own, most);
    // With --colors, new colours that do not each find a free entry are reduced into them.
    const bool reduced = request.update_colors != 0 && (!own || update.refusal == PaletteUpdate::Refusal::no_room);
    // A missing transparent entry does not lead here, as reducing colours could not supply one;
    // that refusal goes straight to the switch.
    if (reduced) update = update_palette_reduced(given.palette(), picture, most);
    switch (update.refusal) {
        case PaletteUpdate::Refusal::no_transparent_entry:
            outcome.messages += format("Error : %s has transparent pixels and %s no transparent entry; "
                                       "--zero-transparent makes its entry 0 the transparent entry\n",
                                       name.c_str(), old.c_str());
            outcome.status = 1;
            outcome.reason = Reason::transparent_entry;
            return;
        case PaletteUpdate::Refusal::no_room:
            outcome.messages += format("Error : %s has %d colours, and %s keeps entry 0 for transparency: a texture "
                                       "holds 255 beside it\n",
                                       name.c_str(), own->count, old.c_str());
            outcome.status = 1;
            outcome.reason = Reason::too_many_colors;
            return;
        case PaletteUpdate::Refusal::none:
            break;
    }
    // The picture is mapped to a palette local to this call, holding the updated entries.
    PlanPalette updated(update.palette);
    outcome.colors = update.palette.count;
    if (!request.quiet) outcome.messages += format("Number of colors : %d\n", update.palette.count);
    Plan plan = request.plan;
    // Without a reduction the picture's colours have entries of their own, so an exact mapping is
    // asked for. After one, several colours share a near entry, and an exact mapping would refuse
    // them.
    plan.exact = !reduced;
    Conversion conversion = convert(picture, plan, &updated, indexed);
    // Three different results are told apart: colours reduced into new entries, colours sent to
    // old entries because none was free, and colours that each took an entry. When nothing was
    // added or reduced there is no note.
    if (reduced && !update.added.empty()) {
        outcome.notes += format("paltex: %s: %s not in %s were reduced to %zu, which took %s %s\n", name.c_str(),
                                plural(update.reduced_from, "colour", "colours").c_str(), old.c_str(), update.added.size(),
                                update.added.size() == 1 ? "entry" : "entries", listed(update.added).c_str());
    } else if (reduced) {
        outcome.notes += format("paltex: %s: %s not in %s went to its nearest entries: --colors %d leaves no free entry\n",
                                name.c_str(), plural(update.reduced_from, "colour", "colours").c_str(), old.c_str(), most);
    } else if (!update.added.empty()) {
        outcome.notes += format("paltex: %s: %s not in %s took %s %s\n", name.c_str(),
                                plural(update.added.size(), "colour", "colours").c_str(), old.c_str(),
                                update.added.size() == 1 ? "entry" : "entries", listed(update.added).c_str());
    }
    // Independent of the notes above, since old entries can be given up whether or not the new
    // colours were reduced.
    if (!update.replaced.empty()) {
        outcome.notes += format("paltex: %s: %s %s of %s, which no pixel used, went to new colours\n", name.c_str(),
                                update.replaced.size() == 1 ? "entry" : "entries", listed(update.replaced).c_str(),
                                old.c_str());
    }
    // The texture is set last, so the refusals above return an outcome without one.
    outcome.texture = std::move(conversion.texture);
}

// Maps the picture by the request's plan and puts the result into words. On a refusal it fills
// messages, status and reason and returns before the texture is set; `status` is what convert_read
// tests afterwards.
void convert_picture(const Picture& picture, const IndexedPixels* indexed, const std::string& name,
                     const FileRequest& request, FileOutcome& outcome) {
    const Plan& plan = request.plan;
    if (request.update_palette) {
        convert_updated(picture, indexed, name, request, outcome);
        return;
    }
    // --quiet drops the line but not the number, which stays in `outcome.colors` for callers that
    // read it.
    auto count_line = [&](int count) {
        outcome.colors = count;
        if (!request.quiet) outcome.messages += format("Number of colors : %d\n", count);
    };
    // Null until a given palette is found, which later tells whether the count line is still to be
    // written.
    PlanPalette* palette = nullptr;
    // A given palette's count is told before the picture is mapped to it.
    if (plan.source == PaletteSource::forced || plan.source == PaletteSource::shared) {
        palette = &request.palette();
        count_line(palette->palette().count);
    }
    Conversion conversion = convert(picture, plan, palette, indexed);
    switch (conversion.refusal) {
        case Refusal::too_many_colors:
            outcome.messages += too_many_colors_message();
            // The advice goes to the notes, apart from the fixed text of the warning, which does
            // not name the picture.
            outcome.notes += format("paltex: %s has more than 256 colours: --colors 256 reduces them\n", name.c_str());
            outcome.status = 1;
            outcome.reason = Reason::too_many_colors;
            return;
        case Refusal::colors_not_in_palette:
            // The count line of the given palette is already in the messages by now, so this error
            // follows it.
            outcome.messages += format("Error : %s has %s not in the palette %s\n", name.c_str(),
                                       plural(conversion.forced.colors_not_in_palette, "colour", "colours").c_str(),
                                       request.palette_name.c_str());
            outcome.status = 1;
            outcome.reason = Reason::not_in_palette;
            return;
        case Refusal::no_palette_of_its_own:
            outcome.messages += format("Error : %s has no palette of its own; --keep-palette reads PNG pictures of "
                                       "colour type 3, GIF pictures and colour-mapped TGA pictures (types 1 and 9)\n",
                                       name.c_str());
            outcome.status = 1;
            outcome.reason = Reason::no_palette_of_its_own;
            return;
        case Refusal::partly_transparent_entries:
            outcome.messages += partly_transparent_message(name, conversion.kept.transparent);
            outcome.status = 1;
            outcome.reason = Reason::transparent_entry;
            return;
        case Refusal::entries_beyond_bits:
            outcome.messages += entries_beyond_bits_message(name, conversion.kept, plan.trim_palette);
            outcome.status = 1;
            outcome.reason = Reason::too_many_entries;
            return;
        case Refusal::pins_beyond_colors:
            // The verb is added to the name here because the message expects a holder with its
            // verb.
            outcome.messages += pins_beyond_room_message(name + " has", plan.colors);
            outcome.status = 1;
            outcome.reason = Reason::pins_beyond_colors;
            return;
        case Refusal::none:
            break;
    }
    // For a palette made from the picture or kept with it, the count is known after the
    // conversion, so a refused picture gets no count line.
    if (!palette) count_line(conversion.palette.count);
    if (plan.source == PaletteSource::forced) outcome.notes += forced_notes(name, conversion.forced, request.palette_name);
    if (plan.source == PaletteSource::kept) outcome.notes += kept_notes(name, conversion.kept, plan);
    outcome.texture = std::move(conversion.texture);
}

// The conversion of a picture as read, with what it was read with. Throws Error or std::bad_alloc.
void convert_read(PictureRead& read, const std::string& name, const FileRequest& request, FileOutcome& outcome) {
    outcome.notes += read.notes;
    // The key colour comes before partial alpha is counted, so the counts describe the picture
    // with the key applied. The palette read with the picture gets the same change, or a kept
    // conversion would see entries that disagree with the pixels.
    if (request.key_color) {
        read.picture = with_key_color(read.picture, *request.key_color);
        if (read.indexed) make_key_entries_transparent(read.indexed->palette, *request.key_color);
    }
    // Said of a picture converted, before what its palette changed.
    std::string partial;
    // Dithering fills the counts as it goes. Otherwise they are taken now, from the alpha as it
    // stands before the cut below replaces the picture.
    if (request.dither_alpha) {
        PartialAlpha counts;
        read.picture = with_dithered_alpha(read.picture, request.alpha_threshold, counts);
        partial = partial_alpha_note(name, counts, request.alpha_threshold, true);
    } else {
        partial = partial_alpha_note(name, count_partial_alpha(read.picture, request.alpha_threshold),
                                     request.alpha_threshold);
    }
    // At the default threshold the picture is left as it is and no copy is made. Dithered alpha
    // needs no second cut, and its palette entries need none because check_options does not let
    // --dither-alpha join --keep-palette.
    if (!request.dither_alpha && request.alpha_threshold != ALPHA_THRESHOLD) {
        read.picture = with_alpha_cut(read.picture, request.alpha_threshold);
        if (read.indexed) cut_entries_alpha(read.indexed->palette, request.alpha_threshold);
    }
    // Remembers where the conversion's own notes will begin. With "A" from reading and "C" from
    // converting, the partial alpha note "P" is inserted between them, giving "A", "P", "C"; a
    // refused picture gets no "P".
    const std::size_t notes_before = outcome.notes.size();
    convert_picture(read.picture, read.indexed ? &*read.indexed : nullptr, name, request, outcome);
    if (outcome.status == 0) outcome.notes.insert(notes_before, partial);
}

// The outcome of `run`, which reads a picture and converts it into the outcome: a failure,
// memory included, is the outcome's messages and status.
template <typename Run>
FileOutcome guarded(const std::string& name, Run run) {
    // Declared outside the try block so that what `run` wrote before a throw survives it: a count
    // line or a reading note stays, and the error's text is appended behind it. The texture alone
    // is dropped.
    FileOutcome outcome;
    try {
        run(outcome);
    } catch (const Error& error) {
        outcome.texture = TextureBytes();
        outcome.messages += error.what();
        outcome.status = error.status();
        outcome.reason = error.reason();
    } catch (const std::bad_alloc&) {
        // The texture is released before the message is built, which itself needs some memory.
        outcome.texture = TextureBytes();
        outcome.messages += not_enough_memory_message(name);
        outcome.status = 1;
        outcome.reason = Reason::no_memory;
    }
    return outcome;
}

// The outcome of arguments that describe no picture: nothing read, the reason on standard error.
FileOutcome mistaken(const std::string& name, const std::string& mistake) {
    FileOutcome outcome;
    outcome.notes = format("paltex: %s: %s\n", name.c_str(), mistake.c_str());
    outcome.status = USAGE_ERROR_STATUS;
    outcome.reason = Reason::bad_options;
    return outcome;
}

}  // namespace

FileOutcome convert_file(std::span<const std::uint8_t> file, const std::string& name, const FileRequest& request) {
    return guarded(name, [&](FileOutcome& outcome) {
        // Asks the reader for the picture's own indices and palette, which the kept plan needs
        // beside the colours.
        const bool keep = request.plan.source == PaletteSource::kept;
        // Where the plan's passes read the rows in order, they are decoded where each pass reads them.
        const bool once =
            reads_on_demand(request.plan) && !request.key_color && request.alpha_threshold == ALPHA_THRESHOLD &&
            !request.dither_alpha;
        // A key colour, a moved threshold or dithered alpha rewrites the picture before the plan's
        // passes, so in those cases it is decoded whole.
        PictureRead read = read_picture_file(file, name, keep, once ? Decoding::on_demand : Decoding::whole);
        convert_read(read, name, request, outcome);
    });
}

// Changes `read` in place: a key colour, a threshold or dithering replaces its picture and may
// edit its palette. Converting the same `read` again would start from the changed pixels.
FileOutcome convert_picture_read(PictureRead& read, const std::string& name, const FileRequest& request) {
    return guarded(name, [&](FileOutcome& outcome) { convert_read(read, name, request, outcome); });
}

// Frame 2 of "a.gif" becomes "a.gif[2]"; the number is used as the reader gives it.
std::string frame_picture_name(const std::string& name, std::size_t number) {
    return name + "[" + std::to_string(number) + "]";
}

// Gives one outcome a frame, in the order they are read, all under the same request. A frame that
// fails to convert has its failure in its own outcome and the reading goes on; a failure to read
// ends the list with one more outcome.
std::vector<FileOutcome> convert_file_frames(std::span<const std::uint8_t> file, const std::string& name,
                                             const FileRequest& request) {
    std::vector<FileOutcome> frames;
    // The frames converted stay when a later one cannot be read.
    const auto failed = [&](std::string messages, int status, Reason reason) {
        // The added outcome has no texture and stands where the unread frame would have been, so a
        // file that fails at once still gives a list of one.
        frames.emplace_back();
        frames.back().messages = std::move(messages);
        frames.back().status = status;
        frames.back().reason = reason;
    };
    try {
        read_picture_frames(file, name, request.plan.source == PaletteSource::kept,
                            [&](std::size_t number, PictureRead& frame) {
                                // Each frame is converted inside the callback, so its outcome is
                                // stored before the reader goes on to the next.
                                frames.push_back(convert_picture_read(frame, frame_picture_name(name, number), request));
                            });
    } catch (const Error& error) {
        failed(error.what(), error.status(), error.reason());
    } catch (const std::bad_alloc&) {
        failed(not_enough_memory_message(name), 1, Reason::no_memory);
    }
    return frames;
}

FileOutcome convert_rgba(const std::uint8_t* rgba, const MemoryLayout& layout, const std::string& name,
                         const FileRequest& request) {
    // The layout is checked for 4 bytes a pixel before `rgba` is read, and a mistake is returned
    // as a usage error, not as a failed conversion.
    if (const std::optional<std::string> mistake = layout_mistake(layout, 4)) return mistaken(name, *mistake);
    return guarded(name, [&](FileOutcome& outcome) {
        // Plain colours bring no indices or palette, so convert_picture receives a null pointer in
        // their place.
        PictureRead read{.picture = picture_of_rgba(rgba, layout, name), .indexed = {}, .notes = {}};
        convert_read(read, name, request, outcome);
    });
}

FileOutcome convert_indexed(const std::uint8_t* indices, const MemoryLayout& layout, const std::uint8_t* palette,
                            std::size_t entries, const std::string& name, const FileRequest& request) {
    std::optional<std::string> mistake = layout_mistake(layout, 1);
    // The number of entries is looked at only when the layout is sound, so one mistake is told at
    // a time, the layout's first.
    if (!mistake) mistake = palette_entries_mistake(entries);
    if (mistake) return mistaken(name, *mistake);
    return guarded(name, [&](FileOutcome& outcome) {
        // Runs inside guarded, so an error or a lack of memory while the picture is assembled
        // becomes an outcome as well.
        PictureRead read = indexed_picture_of(indices, layout, palette, entries, name);
        convert_read(read, name, request, outcome);
    });
}

}  // namespace paltex
