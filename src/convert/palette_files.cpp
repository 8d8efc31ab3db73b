#include "convert/palette_files.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "convert/palette_kinds.hpp"
#include "error.hpp"
#include "image/png_reader.hpp"
#include "texture/texture_file.hpp"

namespace paltex {

namespace {

using Bytes = std::span<const std::uint8_t>;
using Entries = std::vector<Pixel32>;

constexpr Pixel32 OPAQUE = 0xFF000000u;

Pixel32 rgb_word(std::uint32_t red, std::uint32_t green, std::uint32_t blue, std::uint32_t alpha = 0xFF) {
    return alpha << 24 | red << 16 | green << 8 | blue;
}

[[noreturn]] void damaged(std::string_view name, const char* place, std::size_t at, const std::string& what) {
    throw Error(format("Error : %s is a damaged palette file (%s %zu: %s)\n", std::string(name).c_str(), place, at,
                       what.c_str()));
}

void check_count(std::string_view name, std::size_t count) {
    if (count == 0) throw Error(format("Error : %s holds no colour\n", std::string(name).c_str()));
    if (count > MAX_COLORS) {
        throw Error(format("Error : %s has more than %d colours; a palette holds 1 to %d\n", std::string(name).c_str(),
                           MAX_COLORS, MAX_COLORS));
    }
}

bool starts_with(Bytes file, std::string_view text) {
    return file.size() >= text.size() && std::memcmp(file.data(), text.data(), text.size()) == 0;
}

// --- Text files: lines, numbered from 1, without their line ends ---------------------------

struct Line {
    std::string_view text;
    std::size_t number;
};

std::vector<Line> lines_of(Bytes file) {
    const std::string_view all(reinterpret_cast<const char*>(file.data()), file.size());
    std::vector<Line> lines;
    for (std::size_t start = 0; start < all.size();) {
        const std::size_t end = std::min(all.find('\n', start), all.size());
        std::string_view line = all.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back({line, lines.size() + 1});
        start = end + 1;
    }
    return lines;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> words;
    for (std::size_t at = 0; at < text.size();) {
        while (at < text.size() && is_space(text[at])) ++at;
        std::size_t end = at;
        while (end < text.size() && !is_space(text[end])) ++end;
        if (end > at) words.push_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

// A decimal number of at most `most`.
std::optional<std::uint32_t> number_of(std::string_view word, std::uint32_t most) {
    if (word.empty() || word.size() > 4) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : word) {
        if (c < '0' || c > '9') return std::nullopt;
        value = 10 * value + static_cast<std::uint32_t>(c - '0');
    }
    if (value > most) return std::nullopt;
    return value;
}

// The entry of the words red, green, blue and, with `alpha_allowed`, an alpha; extra words are
// left to the caller.
std::optional<Pixel32> entry_of(const std::vector<std::string_view>& words, bool alpha_allowed) {
    if (words.size() < 3) return std::nullopt;
    std::array<std::uint32_t, 4> channels = {0, 0, 0, 0xFF};
    const std::size_t count = alpha_allowed && words.size() == 4 ? 4 : 3;
    for (std::size_t k = 0; k < count; ++k) {
        const std::optional<std::uint32_t> value = number_of(words[k], 255);
        if (!value) return std::nullopt;
        channels[k] = *value;
    }
    return rgb_word(channels[0], channels[1], channels[2], channels[3]);
}

constexpr const char* CHANNELS_EXPECTED = "expected red, green and blue from 0 to 255";

// The entry of a GIMP line of red, green, blue and alpha, a name after them allowed.
std::optional<Pixel32> gimp_rgba_entry(const std::vector<std::string_view>& words) {
    if (words.size() < 4) return std::nullopt;
    const std::vector<std::string_view> four(words.begin(), words.begin() + 4);
    return entry_of(four, true);
}

// --- The readers, one a format ----------------------------------------------------------------

bool is_png_palette(Bytes f) { return starts_with(f, std::string_view(reinterpret_cast<const char*>(PNG_SIGNATURE), 8)); }

Entries read_png_palette(Bytes file, std::string_view name) {
    PictureRead read = read_png_keeping_indices(file, name);
    if (read.indexed) return std::move(read.indexed->palette);
    // A strip: the colours as 5-bit words in order of first appearance, a transparent entry in
    // front where a pixel is transparent, as a palette built from a picture has it.
    const Picture& picture = read.picture;
    Entries entries;
    std::vector<bool> seen(COLOR15_VALUES);
    bool transparent = false;
    for (std::uint32_t y = 0; y < picture.height(); ++y) {
        for (std::uint32_t x = 0; x < picture.width(); ++x) {
            const Pixel32 p = picture.pixel(x, y);
            if (is_transparent(p)) {
                transparent = true;
                continue;
            }
            const Color15 word = to_color15(p);
            if (seen[word]) continue;
            seen[word] = true;
            entries.push_back(OPAQUE | p);
            if (entries.size() > MAX_COLORS) check_count(name, entries.size() + (transparent ? 1 : 0));
        }
    }
    if (transparent) entries.insert(entries.begin(), Pixel32{0});
    return entries;
}

bool is_gimp_palette(Bytes f) { return starts_with(f, GIMP_PALETTE_MAGIC); }

// "Channels: RGBA" (Aseprite's palettes with alpha): each entry has a fourth column, its alpha.
bool gimp_channels_line(std::string_view text, bool& alpha) {
    if (!text.starts_with("Channels:")) return false;
    alpha = trimmed(text.substr(9)) == "RGBA";
    return true;
}

Entries read_gimp_palette(Bytes file, std::string_view name) {
    Entries entries;
    const std::vector<Line> lines = lines_of(file);
    bool alpha = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view text = trimmed(lines[i].text);
        if (text.empty() || text.starts_with('#') || text.starts_with("Name:") || text.starts_with("Columns:")) continue;
        if (gimp_channels_line(text, alpha)) continue;
        const std::optional<Pixel32> entry = alpha ? gimp_rgba_entry(words_of(text)) : entry_of(words_of(text), false);
        if (!entry) damaged(name, "line", lines[i].number, CHANNELS_EXPECTED);
        entries.push_back(*entry);
    }
    return entries;
}

bool is_jasc_palette(Bytes f) { return starts_with(f, JASC_PALETTE_MAGIC); }

Entries read_jasc_palette(Bytes file, std::string_view name) {
    const std::vector<Line> lines = lines_of(file);
    if (lines.size() < 2 || trimmed(lines[1].text) != JASC_PALETTE_VERSION) {
        damaged(name, "line", 2, format("expected the version %s", JASC_PALETTE_VERSION.data()));
    }
    const std::optional<std::uint32_t> count = lines.size() < 3 ? std::nullopt : number_of(trimmed(lines[2].text), 9999);
    if (!count) damaged(name, "line", 3, "expected the number of entries");
    check_count(name, *count);
    Entries entries;
    std::size_t i = 3;
    for (; i < lines.size() && entries.size() < *count; ++i) {
        const std::vector<std::string_view> words = words_of(lines[i].text);
        const std::optional<Pixel32> entry = entry_of(words, true);
        if (!entry || words.size() > 4) damaged(name, "line", lines[i].number, CHANNELS_EXPECTED);
        entries.push_back(*entry);
    }
    if (entries.size() < *count) {
        damaged(name, "line", lines.size() + 1, format("the file ends after %zu of the %u entries", entries.size(), *count));
    }
    for (; i < lines.size(); ++i) {
        if (!trimmed(lines[i].text).empty()) {
            damaged(name, "line", lines[i].number, format("more entries than the %u announced", *count));
        }
    }
    return entries;
}

std::uint16_t read_u16_big_endian(Bytes f, std::size_t at) { return static_cast<std::uint16_t>(f[at] << 8 | f[at + 1]); }
std::uint16_t read_u16_little_endian(Bytes f, std::size_t at) { return static_cast<std::uint16_t>(f[at] | f[at + 1] << 8); }

// A texture of exactly its layout's length, which may be 768 or 772 bytes too.
bool is_exact_texture(Bytes f) {
    if (f.size() < TEXTURE_HEADER_SIZE || (f[0] != 4 && f[0] != 16 && f[0] != 255)) return false;
    const std::uint64_t pixels = std::uint64_t{read_u16_little_endian(f, 4)} * read_u16_little_endian(f, 6);
    return texture_layout(static_cast<TextureFormat>(f[0]), pixels).file_size == f.size();
}

bool is_hex_line(std::string_view line);
bool all_hex_lines(Bytes f);

// A hex list of 96 colours with CR LF line ends is 768 bytes too; no colour table is text.
bool is_act_palette(Bytes f) {
    return (f.size() == ACT_SIZE || f.size() == ACT_WITH_COUNT_SIZE) && !is_exact_texture(f) && !all_hex_lines(f);
}

Entries read_act_palette(Bytes file, std::string_view name) {
    std::size_t count = MAX_COLORS;
    std::uint16_t transparent = ACT_NO_TRANSPARENT;
    if (file.size() == ACT_WITH_COUNT_SIZE) {
        count = read_u16_big_endian(file, ACT_SIZE);
        transparent = read_u16_big_endian(file, ACT_SIZE + 2);
        if (count == 0 || count > MAX_COLORS) {
            damaged(name, "byte", ACT_SIZE, format("a colour count of %zu, expected 1 to 256", count));
        }
        if (transparent != ACT_NO_TRANSPARENT && transparent >= count) {
            damaged(name, "byte", ACT_SIZE + 2,
                    format("a transparent index of %u, expected one of the %zu entries or 65535 for none",
                           unsigned{transparent}, count));
        }
    }
    Entries entries;
    for (std::size_t j = 0; j < count; ++j) {
        const std::uint8_t* rgb = file.data() + 3 * j;
        entries.push_back(rgb_word(rgb[0], rgb[1], rgb[2], j == transparent ? 0 : 0xFF));
    }
    return entries;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// No texture begins with a digit, a letter or "#": its first byte is 4, 16 or 255.
bool is_hex_palette(Bytes f) { return !f.empty() && (f[0] == '#' || is_hex_digit(static_cast<char>(f[0]))); }

// The six digits of a line RRGGBB or #RRGGBB, white space around it allowed; empty when the
// line is not one.
std::string_view hex_digits(std::string_view line) {
    std::string_view text = trimmed(line);
    if (text.starts_with('#')) text.remove_prefix(1);
    if (text.size() != 6 || !std::all_of(text.begin(), text.end(), is_hex_digit)) return {};
    return text;
}

bool is_hex_line(std::string_view line) { return trimmed(line).empty() || !hex_digits(line).empty(); }

bool all_hex_lines(Bytes f) {
    const std::vector<Line> lines = lines_of(f);
    return std::all_of(lines.begin(), lines.end(), [](const Line& line) { return is_hex_line(line.text); });
}

Entries read_hex_palette(Bytes file, std::string_view name) {
    Entries entries;
    for (const Line& line : lines_of(file)) {
        if (trimmed(line.text).empty()) continue;
        const std::string_view digits = hex_digits(line.text);
        if (digits.empty()) damaged(name, "line", line.number, "expected a colour as RRGGBB");
        entries.push_back(OPAQUE | static_cast<Pixel32>(std::stoul(std::string(digits), nullptr, 16)));
        if (entries.size() > MAX_COLORS) check_count(name, entries.size());
    }
    return entries;
}

// The kinds in the order they are tried; a texture, which has no signature, is the rest.
struct PaletteFileKind {
    bool (*matches)(Bytes);
    Entries (*read)(Bytes, std::string_view);
};

// A picture of a kind that holds no palette (a JPEG, a BMP, a true-colour TGA), named as what it
// is; a file that reads as a texture is still the texture.
bool is_picture_without_palette(Bytes f) {
    if (!not_a_palette_message(f, "")) return false;
    try {
        read_texture(f, "");
        return false;
    } catch (const Error&) {
        return true;
    }
}

Entries refuse_picture_without_palette(Bytes file, std::string_view name) {
    throw Error(*not_a_palette_message(file, name));
}

// A kind with a signature goes before ACT, which has none but its size; a colour-mapped TGA
// and an ACO go behind it, and all of them before hex, whose first byte may be theirs.
constexpr PaletteFileKind PALETTE_FILE_KINDS[] = {
    {is_png_palette, read_png_palette},   {is_gimp_palette, read_gimp_palette}, {is_jasc_palette, read_jasc_palette},
    {is_gif_palette, read_gif_palette},
    {is_ase_palette, read_ase_palette},
    {is_act_palette, read_act_palette},
    {is_mapped_tga_palette, read_mapped_tga_palette},
    {is_aco_palette, read_aco_palette},
    {is_picture_without_palette, refuse_picture_without_palette},
    {is_hex_palette, read_hex_palette},
};

}  // namespace

std::optional<std::vector<Pixel32>> read_art_palette(std::span<const std::uint8_t> file, std::string_view name) {
    for (const PaletteFileKind& kind : PALETTE_FILE_KINDS) {
        if (!kind.matches(file)) continue;
        Entries entries = kind.read(file, name);
        check_count(name, entries.size());
        return entries;
    }
    return std::nullopt;
}

std::optional<int> misplaced_transparent_entry(std::span<const Pixel32> entries) {
    for (std::size_t j = 1; j < entries.size(); ++j) {
        if (is_transparent(entries[j])) return static_cast<int>(j);
    }
    return std::nullopt;
}

std::string misplaced_transparent_message(const std::string& name, int entry) {
    return format("Error : %s has a transparent entry %d; the texture format reserves entry 0 for transparency\n",
                  name.c_str(), entry);
}

Palette palette_of_entries(std::span<const Pixel32> entries, bool zero_transparent) {
    Palette palette;
    palette.count = static_cast<int>(std::min<std::size_t>(entries.size(), MAX_COLORS));
    for (int j = 0; j < palette.count; ++j) palette.entries[j] = to_color15(entries[j]);
    palette.transparent_slot = zero_transparent || (!entries.empty() && is_transparent(entries[0]));
    return palette;
}

}  // namespace paltex
