/*
 * Turns what a run did into text that other programs read. record_texture and check_texture fill a
 * PictureRecord from a texture's bytes, and check_line and json_line read that record, so it has
 * to be filled before they are called. write_declarations walks the pictures and their records
 * side by side, gathers names and digests, and hands them to depfile_text and manifest_text. Those
 * two build the whole text in memory, and write_text_file then puts it in place. Optional fields
 * carry what is not known, and the JSON shows most of them as null.
 */
#include "cli/build_records.hpp"

#include "convert/forced_palette.hpp"

#include "cli/json_text.hpp"
#include "cli/paltex_cli.hpp"
#include "files/existing_file.hpp"
#include "files/file_io.hpp"
#include "convert/texture_revision.hpp"
#include "error.hpp"

namespace paltex {

std::string version_text(std::string_view version, bool json) {
    // A string_view need not end in a null character, which %s relies on, so the version is copied
    // into a string first.
    const std::string v(version);
    if (json) {
        return format("{\"name\": \"paltex\", \"version\": %s, \"texture_bytes_revision\": %d}\n",
                      json_string(v).c_str(), TEXTURE_BYTES_REVISION);
    }
    return format("paltex %s\ntexture bytes revision %d\n", v.c_str(), TEXTURE_BYTES_REVISION);
}

namespace {

// The lines of a text as a JSON array of strings, each without its line end.
std::string json_lines_array(const std::string& text) {
    std::string array = "[";
    std::size_t start = 0;
    // A line end closes a line and opens none: "a\n\nb\n" gives ["a", "", "b"], and an empty text
    // gives []. A last line without its line end still counts.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        // The opening bracket alone has size 1, so a longer array already holds a string. This
        // holds after an empty line too, which adds its two quotes.
        if (array.size() > 1) array += ", ";
        array += json_string(std::string_view(text).substr(start, end - start));
        start = end + 1;
    }
    return array + "]";
}

// A name that is not there becomes null without quotes, which a reader can tell from a texture
// called "null".
std::string json_name(const std::optional<std::string>& name) { return name ? json_string(*name) : "null"; }

// A name in a depfile, as GNU make and Ninja read it back: a space, a tab, '#' (a comment) and
// ':' (the end of the targets) after a backslash, with the backslashes right before them
// doubled, so that a name holding backslash-space stays one name; '$' doubled; and backslashes
// that end the name doubled, so that they never join the next line to this one. (Ninja keeps
// the doubled backslashes before '#' and ':' doubled, where make halves them, and reads no tab;
// neither tool reads back a name that ends in a backslash.)
std::string depfile_name(const std::string& name) {
    std::string escaped;
    std::size_t backslashes = 0;  // the backslashes just before `c`, not yet copied
    for (const char c : name) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // C:\art becomes C\:\art: the colon is escaped, while the backslash before "art" stands
        // before an ordinary letter and is copied once.
        const bool separator = c == ' ' || c == '\t' || c == '#' || c == ':';
        escaped.append(separator ? 2 * backslashes : backslashes, '\\');
        backslashes = 0;
        if (separator) escaped += '\\';
        if (c == '$') escaped += '$';
        escaped += c;
    }
    // Backslashes at the end of the name have no character behind them that would write them out
    // in the loop; without this line they would be lost.
    escaped.append(2 * backslashes, '\\');
    return escaped;
}

std::string json_file(const RecordedFile& file) {
    // A file without a digest keeps its entry, with null in place of the quoted hexadecimal
    // digits.
    std::string digest = "null";
    if (file.digest) digest = format("\"%s\"", hex_of(*file.digest).c_str());
    return format("{\"name\": %s, \"sha256\": %s}", json_string(file.name).c_str(), digest.c_str());
}

}  // namespace

// The empty string covers both a texture that is the same and a run that compared nothing, so the
// result can be printed without looking at the check first.
std::string check_line(const std::string& texture, const PictureRecord& record) {
    switch (record.check) {
        case CheckResult::differs:
            return format("%s differs: %llu pixels, %d palette entries\n", texture.c_str(),
                          static_cast<unsigned long long>(record.difference.pixels), record.difference.palette_entries);
        case CheckResult::missing:
            return format("%s is missing\n", texture.c_str());
        case CheckResult::none:
        case CheckResult::same:
            break;
    }
    return "";
}

std::string json_line(const std::string& picture, const PictureRecord& record, const std::string& messages,
                      const std::string& notes) {
    // The object stays open here and is closed by the last line of the function, so whatever is
    // added in between must begin with a comma.
    std::string line = format("{\"picture\": %s, \"texture\": %s, \"status\": %d, \"messages\": %s, \"notes\": %s",
                              json_string(picture).c_str(), json_name(record.texture).c_str(), record.status,
                              json_lines_array(messages).c_str(), json_lines_array(notes).c_str());
    // The digest stands for the whole group: a record that record_texture filled without a digest
    // gives null for its colours and layout too. The four keys are written in either case, so a
    // reader finds them in every picture's line.
    if (record.texture_digest) {
        line += format(", \"colours\": %d, \"format\": %d, \"bits_per_index\": %d, \"sha256\": \"%s\"", record.colors,
                       record.format_code, record.bits_per_index, hex_of(*record.texture_digest).c_str());
    } else {
        line += ", \"colours\": null, \"format\": null, \"bits_per_index\": null, \"sha256\": null";
    }
    // With no comparison made, the key "check" is left out rather than written as null. The counts
    // of pixels and palette entries come only with "differs", the one result for which
    // check_texture sets them.
    switch (record.check) {
        case CheckResult::same: line += ", \"check\": \"same\""; break;
        case CheckResult::missing: line += ", \"check\": \"missing\""; break;
        case CheckResult::differs:
            line += format(", \"check\": \"differs\", \"pixels\": %llu, \"palette_entries\": %d",
                           static_cast<unsigned long long>(record.difference.pixels),
                           record.difference.palette_entries);
            break;
        case CheckResult::none: break;
    }
    return line + "}\n";
}

// Shorter than a picture's line: it has no keys for colours, layout, digest or check, so a reader
// must not expect them where "picture" is null.
std::string refused_run_json_line(int status, const std::string& messages, const std::string& notes) {
    return format("{\"picture\": null, \"texture\": null, \"status\": %d, \"messages\": %s, \"notes\": %s}\n", status,
                  json_lines_array(messages).c_str(), json_lines_array(notes).c_str());
}

// An option at its default adds nothing, so leaving it out and writing the default give the same
// list. The order is that of these lines, not of the command line; moving one would change the
// manifest of a conversion that has not changed.
std::vector<std::string> canonical_options(const BytesOptions& o) {
    std::vector<std::string> options;
    if (!o.palette_name.empty()) options.push_back("--force-palette=" + o.palette_name);
    if (o.colors != 0) options.push_back(format("--colors=%d", o.colors));
    if (o.dither) options.push_back("--dither=" + *o.dither);
    if (o.shared) options.emplace_back("--shared");
    if (o.exact) options.emplace_back("--exact");
    // Padded to six digits, so that the colour 0x00FF00 gives --transparent=00FF00 and not FF00.
    if (o.transparent_color) options.push_back(format("--transparent=%06X", static_cast<unsigned>(*o.transparent_color)));
    // 2 is the default and is normally left out. With --keep-palette a given width counts in
    // itself, so --bits=2 is then listed, while a width not given is not.
    if (o.min_bits != 2 || (o.bits_given && o.keep_palette)) options.push_back(format("--bits=%d", o.min_bits));
    if (o.keep_palette) options.emplace_back("--keep-palette");
    if (o.trim_palette) options.emplace_back("--trim-palette");
    if (o.zero_transparent) options.emplace_back("--zero-transparent");
    // 0 (not given) and 128 both add nothing, so --alpha-threshold=128 and no threshold at all
    // give the same list.
    if (o.alpha_threshold != 0 && o.alpha_threshold != 128) options.push_back(format("--alpha-threshold=%d", o.alpha_threshold));
    if (o.dither_alpha) options.emplace_back("--dither-alpha");
    if (o.frames) options.emplace_back("--frames");
    if (!o.pin.empty()) options.push_back("--pin=" + o.pin);
    if (o.sort) options.push_back("--sort=" + *o.sort);
    if (!o.update_name.empty()) options.push_back("--update-palette=" + o.update_name);
    return options;
}

std::string depfile_text(const std::vector<std::string>& textures, const std::vector<std::vector<std::string>>& inputs) {
    std::string text;
    for (std::size_t i = 0; i < textures.size(); ++i) {
        text += depfile_name(textures[i]);
        text += ':';
        for (const std::string& input : inputs[i]) {
            text += ' ';
            text += depfile_name(input);
        }
        text += "\n";
    }
    return text;
}

std::string manifest_text(std::string_view version, const std::vector<std::string>& options,
                          const std::vector<RecordedFile>& pictures, const std::optional<RecordedFile>& palette,
                          const std::vector<RecordedFile>& outputs) {
    // Nothing but the arguments and the bytes revision goes into the text, no time or machine, so
    // equal runs give manifests equal byte for byte.
    std::string text = format("{\n  \"paltex\": %s,\n  \"texture_bytes_revision\": %d,\n  \"options\": [",
                              json_string(version).c_str(), TEXTURE_BYTES_REVISION);
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (i > 0) text += ", ";
        text += json_string(options[i]);
    }
    text += "],\n  \"pictures\": [";
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        // The comma goes before each entry but the first, since JSON allows none behind the last.
        text += i == 0 ? "\n    " : ",\n    ";
        text += json_file(pictures[i]);
    }
    // An empty list closes on the line it was opened on, as [], because no entry has begun a new
    // line.
    text += pictures.empty() ? "],\n" : "\n  ],\n";
    text += "  \"palette\": ";
    text += palette ? json_file(*palette) : std::string("null");
    text += ",\n  \"textures\": [";
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        text += i == 0 ? "\n    " : ",\n    ";
        text += json_file(outputs[i]);
    }
    text += outputs.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return text;
}

// The texture made, compared with the file at its name, into `record`.
void check_texture(const std::string& name, const TextureBytes& texture, PictureRecord& record) {
    // The error is made beforehand and handed over, for a file that shrinks while it is being
    // read.
    const std::optional<FileBytes> existing =
        existing_file(name, Error(Reason::file_changed, format("%s became shorter while it was read\n", name.c_str()))).bytes;
    if (!existing) {
        record.check = CheckResult::missing;
        return;
    }
    const std::optional<TextureDifference> difference = difference_from_made(texture.span(), existing->span());
    // No difference means the same texture; record.difference is then left as it was and has no
    // meaning.
    record.check = difference ? CheckResult::differs : CheckResult::same;
    if (difference) record.difference = *difference;
}

// The layout, colours and digest of a texture made.
void record_texture(const FileOutcome& outcome, bool digest, PictureRecord& record) {
    // Format and width are read back from the finished bytes, so they describe the texture as
    // made; the number of colours is taken from the outcome.
    const MadeLayout layout = layout_of_made(outcome.texture.span());
    record.colors = outcome.colors;
    record.format_code = layout.format_code;
    record.bits_per_index = layout.bits_per_index;
    // Without `digest` the hash is not computed and texture_digest stays as it was, which
    // json_line and the manifest take as no texture made.
    if (digest) record.texture_digest = sha256(outcome.texture.span());
}

namespace {

// The SHA-256 of a file, nothing when it cannot be read.
std::optional<Sha256Digest> digest_of_file(const std::string& name) {
    // A failure becomes an empty digest instead of ending the run, so the error's empty message is
    // not shown here.
    try {
        InputFile file(name, Error::plain(Reason::cannot_read, ""), TEXTURE_FILE_LIMIT);
        return sha256(file.read_all(Mapping::never).span());
    } catch (const Error&) {
        return std::nullopt;
    }
}

// Puts `text` in place as the file `name`; false, its message printed on `out`, when it cannot be.
bool write_text_file(const std::string& name, const std::string& text, std::FILE* out) {
    // Opening and committing are both inside the try, so a failure of either prints its message
    // and returns false, and the caller can go on to its next file.
    try {
        OutputFile file(name);
        file.commit({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        return true;
    } catch (const Error& error) {
        std::fputs(error.what(), out);
        return false;
    }
}

}  // namespace

// The depfile and the manifest of a run, where asked for; false when one could not be written.
bool write_declarations(const PaltexOptions& options, const std::vector<std::string>& pictures,
                        const std::vector<PictureRecord>& records, std::string_view version, std::FILE* out) {
    bool written = true;
    if (!options.depfile_name.empty()) {
        const ConversionOptions& c = options.conversion;
        // --frames makes one palette over every picture, as --shared does, unless -fp or
        // --keep-palette gives it.
        const bool every_picture = c.shared || (c.frames && options.palette_name.empty() && !c.keep_palette);
        std::vector<std::string> textures;
        std::vector<std::vector<std::string>> inputs;
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            // A picture without a texture name gets no rule, as there is no target to write. The
            // status is not looked at: a named texture is listed even when its conversion failed.
            if (!records[i].texture) continue;
            std::vector<std::string> needed;
            if (every_picture) {
                needed = pictures;
            } else {
                needed.push_back(pictures[i]);
            }
            if (!options.palette_name.empty()) needed.push_back(options.palette_name);
            // A --pin palette file is read as -fp's is; a list of colours is no file.
            if (!options.pin.empty() && !pinned_colors_of_list(options.pin)) needed.push_back(options.pin);
            if (!options.update_name.empty()) needed.push_back(options.update_name);
            // Without --frames the picture has one texture and `needed` is not used again, so it
            // can be moved.
            if (!c.frames) {
                textures.push_back(*records[i].texture);
                inputs.push_back(std::move(needed));
                continue;
            }
            // With --frames each frame's texture becomes a target of its own with the same inputs,
            // so `needed` is copied. Every frame's record must hold a texture name, as it is
            // dereferenced unchecked.
            for (const PictureRecord& frame : records[i].frames) {
                textures.push_back(*frame.texture);
                inputs.push_back(needed);
            }
        }
        // The call stands left of && so that it runs whatever `written` holds; the other way
        // round, a depfile that failed would keep the manifest from being tried.
        written = write_text_file(options.depfile_name, depfile_text(textures, inputs), out) && written;
    }
    if (!options.manifest_name.empty()) {
        std::vector<RecordedFile> read, textures;
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            // Every picture is listed, also one that failed or could not be read (its digest is
            // then null); the textures below are held to a stricter test.
            read.push_back({pictures[i], records[i].picture_digest});
            if (records[i].status == 0 && records[i].texture_digest) {
                textures.push_back({*records[i].texture, records[i].texture_digest});
            }
            // --frames: every frame's texture, when all of the picture's were written.
            for (const PictureRecord& frame : records[i].frames) {
                if (records[i].status == 0 && frame.texture_digest) textures.push_back({*frame.texture, frame.texture_digest});
            }
        }
        std::optional<RecordedFile> palette;
        // The palette file is read again here for its digest, so the digest is of the file as it
        // stands at this moment.
        if (!options.palette_name.empty()) palette = RecordedFile{options.palette_name, digest_of_file(options.palette_name)};
        const ConversionOptions& c = options.conversion;
        // Designated initialisers must follow the order in which BytesOptions declares its fields,
        // so a new field goes in the same place in both. A width of 0 means not given and becomes
        // the default 2, with bits_given keeping the two cases apart.
        const BytesOptions bytes_options{
            .palette_name = options.palette_name,
            .colors = c.colors,
            .dither = c.dither != Dither::none
                          ? std::optional<std::string>(c.dither == Dither::ordered ? "ordered" : "diffusion")
                          : std::nullopt,
            .shared = c.shared,
            .exact = c.exact,
            .transparent_color = c.key_color,
            .min_bits = c.bits != 0 ? c.bits : 2,
            .bits_given = c.bits != 0,
            .keep_palette = c.keep_palette,
            .trim_palette = c.trim_palette,
            .zero_transparent = c.zero_transparent,
            .alpha_threshold = c.alpha_threshold,
            .pin = options.pin,
            .sort = options.sort,
            .update_name = options.update_name,
            .dither_alpha = c.dither_alpha,
            .frames = c.frames};
        const std::string text = manifest_text(version, canonical_options(bytes_options), read, palette, textures);
        written = write_text_file(options.manifest_name, text, out) && written;
    }
    return written;
}

}  // namespace paltex
