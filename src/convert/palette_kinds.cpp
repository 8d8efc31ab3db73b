/*
 * Recognises four binary palette formats (GIF, colour-mapped TGA, ASE and ACO) and turns their
 * colours into Pixel32 entries in stored order. Each format has a test that answers from the bytes
 * and a reader that is meant to run after its test has accepted the same file. GIF and TGA lean on
 * the image readers, while ASE and ACO are walked here with big-endian helpers that leave bounds
 * checks to their callers. ACO has no signature, so its test and its reader share one layout walk.
 * Damaged data and colours outside RGB end in a thrown Error, and a separate message covers
 * pictures that hold no palette.
 */
#include "convert/palette_kinds.hpp"

#include <cmath>
#include <cstring>

#include "error.hpp"
#include "image/gif_reader.hpp"
#include "image/read_picture.hpp"
#include "image/tga.hpp"
#include "texture/texture_file.hpp"

namespace paltex {

namespace {

// The name is copied into a std::string because %s needs a terminating zero, which a string_view
// does not promise.
[[noreturn]] void damaged_at(std::string_view name, std::size_t at, const std::string& what) {
    throw Error(Reason::damaged, format("%s is a damaged palette file (byte %zu: %s)\n", std::string(name).c_str(), at,
                       what.c_str()));
}

// `entry` counts from 0: callers pass the number of colours read so far.
[[noreturn]] void not_rgb(std::string_view name, const std::string& space, std::size_t entry) {
    throw Error(Reason::not_a_palette, format("%s holds a colour in %s (entry %zu); -fp reads the RGB colours of a swatch file: "
                       "convert them to RGB in the art tool\n",
                       std::string(name).c_str(), space.c_str(), entry));
}

// Neither helper checks bounds, so the caller must have shown that 2 or 4 bytes exist at `at`.
std::uint16_t u16_at(PaletteBytes f, std::size_t at) { return static_cast<std::uint16_t>(f[at] << 8 | f[at + 1]); }
std::uint32_t u32_at(PaletteBytes f, std::size_t at) {
    // Each high byte is widened before its shift; a byte promoted to int could reach the sign bit
    // when shifted by 24.
    return std::uint32_t{f[at]} << 24 | std::uint32_t{f[at + 1]} << 16 | std::uint32_t{f[at + 2]} << 8 | f[at + 3];
}

// Each channel must be 0 to 255 already, as a larger value would spill into the channel above it.
Pixel32 opaque_rgb(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
    return 0xFF000000u | red << 16 | green << 8 | blue;
}

// --- Adobe Swatch Exchange --------------------------------------------------------------------

constexpr std::uint16_t ASE_COLOR = 0x0001;
constexpr std::uint16_t ASE_GROUP_START = 0xC001;
constexpr std::uint16_t ASE_GROUP_END = 0xC002;
constexpr std::size_t ASE_HEADER = 12;  // "ASEF", version 1.0, the count of blocks

// A channel of 0.0 to 1.0 as 0 to 255.
std::uint32_t ase_channel(PaletteBytes f, std::size_t at, std::string_view name) {
    const std::uint32_t bits = u32_at(f, at);
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    // This has to come before the clamp: fmax drops a NaN in favour of 0, so a broken value would
    // pass as black.
    if (!std::isfinite(value)) damaged_at(name, at, "a colour value that is not a number");
    // Values out of range are clamped, then rounded to the nearest step: 0.5 gives 127.5, which
    // lround takes to 128.
    return static_cast<std::uint32_t>(std::lround(std::fmin(std::fmax(value, 0.0f), 1.0f) * 255.0f));
}

// --- Photoshop colour swatches ------------------------------------------------------------------

constexpr std::size_t ACO_ENTRY = 10;  // the colour space and four 16-bit values

// Null for a code without a name here, such as 9; the caller then prints the number instead.
const char* aco_space_name(std::uint16_t space) {
    switch (space) {
        case 1: return "HSB";
        case 2: return "CMYK";
        case 3: return "Pantone";
        case 4: return "Focoltone";
        case 5: return "Trumatch";
        case 6: return "Toyo";
        case 7: return "Lab";
        case 8: return "Grayscale";
        case 10: return "HKS";
        default: return nullptr;
    }
}

// Where each entry of an ACO file lies, version 1 or 2 first; nothing when the file is not one.
struct AcoLayout {
    std::vector<std::size_t> entries;  // the offset of each entry's colour space
};

// The section of `version` at `at`: its entries' offsets, and where it ends; nothing when it
// does not fit the file.
std::optional<std::size_t> aco_section(PaletteBytes f, std::size_t at, std::uint16_t version,
                                       std::vector<std::size_t>* entries) {
    if (f.size() < at + 4 || u16_at(f, at) != version) return std::nullopt;
    const std::size_t count = u16_at(f, at + 2);
    // An empty section is no match, so an accepted file has at least one entry.
    if (count == 0) return std::nullopt;
    at += 4;
    for (std::size_t j = 0; j < count; ++j) {
        if (f.size() < at + ACO_ENTRY) return std::nullopt;
        if (entries) entries->push_back(at);
        at += ACO_ENTRY;
        if (version == 2) {
            if (f.size() < at + 4) return std::nullopt;
            // Held in 64 bits so that doubling a 32-bit length cannot wrap and slip past the next
            // check.
            const std::uint64_t units = u32_at(f, at);
            if (f.size() - (at + 4) < 2 * units) return std::nullopt;
            // Skips the length field and the name: 4 units take 4 + 8 = 12 bytes.
            at += 4 + static_cast<std::size_t>(2 * units);
        }
    }
    return at;
}

// With no signature to go by, the sections must end exactly at the last byte. A version 1 file of
// 2 colours is 4 + 2 * 10 = 24 bytes, and one stray byte behind it makes the answer no.
std::optional<AcoLayout> aco_layout(PaletteBytes f) {
    AcoLayout layout;
    if (const std::optional<std::size_t> end = aco_section(f, 0, 1, &layout.entries)) {
        // Version 1 alone, or with the version 2 of the same colours behind it.
        if (*end == f.size()) return layout;
        // Null for the list: this section is only measured, since adding its entries would double
        // the palette.
        const std::optional<std::size_t> rest = aco_section(f, *end, 2, nullptr);
        if (rest && *rest == f.size()) return layout;
        return std::nullopt;
    }
    layout.entries.clear();
    const std::optional<std::size_t> end = aco_section(f, 0, 2, &layout.entries);
    if (end && *end == f.size()) return layout;
    return std::nullopt;
}

}  // namespace

bool is_gif_palette(PaletteBytes f) {
    return f.size() >= 6 && (std::memcmp(f.data(), "GIF87a", 6) == 0 || std::memcmp(f.data(), "GIF89a", 6) == 0);
}

std::vector<Pixel32> read_gif_palette(PaletteBytes file, std::string_view name) {
    return std::move(read_gif(file, name, true).indexed->palette);
}

bool is_mapped_tga_palette(PaletteBytes f) {
    // Image type 1 or 9 with a colour map; the header checks decide the rest. A file that also
    // reads as a texture (an image ID of 4, 16 or 255 bytes may begin one) stays the texture.
    if (f.size() < TGA_HEADER_SIZE || f[1] != 1 || (f[2] != 1 && f[2] != 9)) return false;
    try {
        check_tga_header(f);
    } catch (const Error&) {
        return false;
    }
    // The result is turned round here: a successful read means a texture, so the answer is no, and
    // only an Error leaves the file to be a palette. The texture itself is thrown away.
    try {
        read_texture(f, "");
        return false;
    } catch (const Error&) {
        return true;
    }
}

// The name goes unused; the parameter keeps the signature the same as the other readers'.
std::vector<Pixel32> read_mapped_tga_palette(PaletteBytes file, std::string_view) {
    return std::move(read_tga_keeping_indices(file).indexed->palette);
}

// The signature alone decides, so a truncated ASE file is still claimed and its reader can say
// where it is damaged.
bool is_ase_palette(PaletteBytes f) { return f.size() >= 4 && std::memcmp(f.data(), "ASEF", 4) == 0; }

std::vector<Pixel32> read_ase_palette(PaletteBytes file, std::string_view name) {
    if (file.size() < ASE_HEADER) damaged_at(name, file.size(), "the file ends inside its header");
    if (u16_at(file, 4) != 1) damaged_at(name, 4, format("version %u, expected 1", unsigned{u16_at(file, 4)}));
    const std::uint32_t blocks = u32_at(file, 8);
    std::vector<Pixel32> entries;
    std::size_t at = ASE_HEADER;
    for (std::uint32_t b = 0; b < blocks; ++b) {
        // `at` never passes the end of the file, so the unsigned subtraction cannot wrap; the
        // length check below keeps that true for the next block.
        if (file.size() - at < 6) damaged_at(name, at, format("the file ends after %u of the %u blocks", b, blocks));
        const std::uint16_t type = u16_at(file, at);
        const std::uint32_t length = u32_at(file, at + 2);
        const std::size_t body = at + 6;
        if (file.size() - body < length) damaged_at(name, at, "a block runs past the end of the file");
        if (type == ASE_COLOR) {
            // The name (its length in UTF-16 units, the units), the model, its values, the kind.
            if (length < 2) damaged_at(name, body, "a colour block too short for its name");
            // A name of 4 units puts the model at body + 2 + 8 = body + 10.
            const std::size_t model = body + 2 + 2 * std::size_t{u16_at(file, body)};
            if (model + 4 > body + length) damaged_at(name, body, "a colour block too short for its name");
            const std::string space(reinterpret_cast<const char*>(file.data() + model), 4);
            // The model is four characters padded with spaces, so the trailing space is part of
            // the match.
            if (space != "RGB ") {
                std::string shown = space;
                while (!shown.empty() && shown.back() == ' ') shown.pop_back();
                not_rgb(name, shown, entries.size());
            }
            // Three 4-byte floats must fit inside the block, not merely inside the file.
            if (model + 4 + 12 > body + length) damaged_at(name, model, "an RGB colour block too short for its values");
            entries.push_back(opaque_rgb(ase_channel(file, model + 4, name), ase_channel(file, model + 8, name),
                                         ase_channel(file, model + 12, name)));
        } else if (type != ASE_GROUP_START && type != ASE_GROUP_END) {
            damaged_at(name, at, format("a block of type 0x%04X, expected a colour or a group", unsigned{type}));
        }
        // Moves by the declared length, which passes over group contents and whatever follows a
        // colour's values.
        at = body + length;
    }
    // Empty when the file holds no colour blocks; bytes behind the last counted block are not
    // looked at.
    return entries;
}

bool is_aco_palette(PaletteBytes f) { return aco_layout(f).has_value(); }

// Call only on a file is_aco_palette accepts: the layout is used without a test, and the reads
// below rely on its offsets being in bounds.
std::vector<Pixel32> read_aco_palette(PaletteBytes file, std::string_view name) {
    std::vector<Pixel32> entries;
    const std::optional<AcoLayout> layout = aco_layout(file);
    for (const std::size_t at : layout->entries) {
        const std::uint16_t space = u16_at(file, at);
        if (space != 0) {
            const char* known = aco_space_name(space);
            not_rgb(name, known ? known : format("colour space %u", unsigned{space}), entries.size());
        }
        // 16 bits a channel: the 8-bit value nearest, as 257 * v gives v back.
        const auto channel = [&](std::size_t k) { return (std::uint32_t{u16_at(file, at + 2 + 2 * k)} + 128) / 257; };
        // The largest input, 65535, gives 65663 / 257 = 255, so each channel fits its byte. The
        // entry's fourth value is not read.
        entries.push_back(opaque_rgb(channel(0), channel(1), channel(2)));
    }
    return entries;
}

std::optional<std::string> not_a_palette_message(PaletteBytes file, std::string_view name) {
    const std::optional<std::string_view> kind = picture_kind(file);
    if (!kind) return std::nullopt;
    // Compared with picture_kind's exact wording, so the two texts must change together.
    const std::string what = *kind == "a TGA picture" ? "a TGA picture without a colour map" : std::string(*kind);
    return format("%s is %s, which holds no palette; -fp reads a palette file, a texture or an indexed "
                  "picture (PNG of colour type 3, GIF, colour-mapped TGA)\n",
                  std::string(name).c_str(), what.c_str());
}

}  // namespace paltex
