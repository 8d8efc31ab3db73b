// What paltex tells a build engine about a run: its version and texture-bytes revision, each
// picture's record as a JSON line (--json), the files a run read and wrote as a Make-style
// depfile (--depfile) and as a JSON manifest with their SHA-256 (--manifest).
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/json_text.hpp"
#include "convert/convert_file.hpp"
#include "digest/sha256.hpp"
#include "convert/texture_files.hpp"

namespace paltex {

struct PaltexOptions;

// `paltex --version`: the version and the texture-bytes revision, as lines or as one JSON object.
std::string version_text(std::string_view version, bool json);

enum class CheckResult { none, same, differs, missing };

// One picture of a run, as it went.
struct PictureRecord {
    std::optional<std::string> texture;          // the texture's name; nothing without an extension
    std::optional<Sha256Digest> picture_digest;  // the picture's bytes, when they were read
    std::optional<Sha256Digest> texture_digest;  // the texture made, when it was made
    int colors = 0;                              // the palette's colours, with a texture made
    int format_code = 0;                         // with a texture made
    int bits_per_index = 0;
    CheckResult check = CheckResult::none;
    TextureDifference difference;  // CheckResult::differs
    int status = 0;
    // --frames: each frame's own record, its texture the frame's; the picture's own record
    // keeps the picture's digest and the status of all its frames.
    std::vector<PictureRecord> frames;
};

// The texture made, compared with the file at its name, into `record`.
void check_texture(const std::string& name, const TextureBytes& texture, PictureRecord& record);

// The layout and colours of a texture made into `record`, and its SHA-256 when `digest`.
void record_texture(const FileOutcome& outcome, bool digest, PictureRecord& record);

// The line `--check` prints of a texture that is not the one the conversion makes; "" for one
// that is.
std::string check_line(const std::string& texture, const PictureRecord& record);

// The picture's JSON line: its names, status, messages and notes (each a string without its
// line end), and of a texture made its colours, layout and SHA-256.
std::string json_line(const std::string& picture, const PictureRecord& record, const std::string& messages,
                      const std::string& notes);

// The JSON line of a run refused before any picture was converted (a command line that cannot
// be read, an output directory that is not there, a palette that cannot be read): no picture,
// no texture, the run's status and its messages and notes as json_line has them.
std::string refused_run_json_line(int status, const std::string& messages, const std::string& notes);

// The options of a run that change the texture bytes, one canonical argument each in a fixed
// order, so that two command lines of the same conversion give the same list.
struct BytesOptions {
    std::string palette_name;
    int colors = 0;
    std::optional<std::string> dither;  // "diffusion" or "ordered"
    bool shared = false;
    bool exact = false;
    std::optional<std::uint32_t> transparent_color;
    int min_bits = 2;
    bool bits_given = false;  // with keep_palette, --bits is the width itself
    bool keep_palette = false;
    bool trim_palette = false;
    bool zero_transparent = false;
    int alpha_threshold = 0;  // 0: not given
    std::string pin;          // empty: none
    std::optional<std::string> sort;
    std::string update_name;  // empty: none
    bool dither_alpha = false;
    bool frames = false;
};
std::vector<std::string> canonical_options(const BytesOptions& options);

// One file a run read or wrote.
struct RecordedFile {
    std::string name;
    std::optional<Sha256Digest> digest;  // nothing when it could not be read
};

// A Make-style depfile: a rule for every texture, depending on its pictures (its own, or with
// --shared and with --frames' palette made over them all every picture of the run) and on the
// palette file; with --frames a rule for every frame's texture.
std::string depfile_text(const std::vector<std::string>& textures, const std::vector<std::vector<std::string>>& inputs);

// The JSON manifest of a run: the version, the bytes revision, the canonical options, the
// inputs (pictures, then the palette file) and the textures written.
std::string manifest_text(std::string_view version, const std::vector<std::string>& options,
                          const std::vector<RecordedFile>& pictures, const std::optional<RecordedFile>& palette,
                          const std::vector<RecordedFile>& outputs);

// The depfile and the manifest of a run, where the options ask for them: `pictures` in the
// order of the command line, `records` theirs. False, the message printed on `out`, when one
// could not be written.
bool write_declarations(const PaltexOptions& options, const std::vector<std::string>& pictures,
                        const std::vector<PictureRecord>& records, std::string_view version, std::FILE* out);

}  // namespace paltex
