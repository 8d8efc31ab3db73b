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

// The channels are not masked, so each must be at most 255 or it would spill into its neighbour.
Pixel32 rgb_word(std::uint32_t red, std::uint32_t green, std::uint32_t blue, std::uint32_t alpha = 0xFF) {
    return alpha << 24 | red << 16 | green << 8 | blue;
}

[[noreturn]] void damaged(std::string_view name, const char* place, std::size_t at, const std::string& what) {
    throw Error(Reason::damaged, format("%s is a damaged palette file (%s %zu: %s)\n", std::string(name).c_str(), place, at,
                       what.c_str()));
}

void check_count(std::string_view name, std::size_t count) {
    if (count == 0) throw Error(Reason::not_a_palette, format("%s holds no colour\n", std::string(name).c_str()));
    if (count > MAX_COLORS) {
        throw Error(Reason::too_many_entries, format("%s has more than %d colours; a palette holds 1 to %d\n", std::string(name).c_str(),
                           MAX_COLORS, MAX_COLORS));
    }
}

bool starts_with(Bytes file, std::string_view text) {
    // The size is compared first so that memcmp does not read past a short file.
    return file.size() >= text.size() && std::memcmp(file.data(), text.data(), text.size()) == 0;
}

// --- Text files: lines, numbered from 1, without their line ends ---------------------------

// How a text file is written, told by its byte-order mark: none (or UTF-8's, which Windows
// editors write) for bytes as they are, or UTF-16 of either byte order.
enum class TextEncoding { bytes, utf16_little, utf16_big };

struct Text {
    Bytes bytes;  // behind the mark
    TextEncoding encoding = TextEncoding::bytes;
    const char* mark = nullptr;  // the mark's name, "UTF-8" or "UTF-16"; nullptr for none
};

Text text_of(Bytes file) {
    if (starts_with(file, "\xEF\xBB\xBF")) return {file.subspan(3), TextEncoding::bytes, "UTF-8"};
    if (starts_with(file, "\xFF\xFE")) return {file.subspan(2), TextEncoding::utf16_little, "UTF-16"};
    if (starts_with(file, "\xFE\xFF")) return {file.subspan(2), TextEncoding::utf16_big, "UTF-16"};
    return {file};
}

struct Line {
    std::string_view text;
    std::size_t number;
};

// The lines of a text one at a time, so that a reader stops where it refuses without splitting
// the rest: bytes as they lie; UTF-16 converted to UTF-8 a line at a time (a lone surrogate,
// or a last byte without its pair, as U+FFFD).
class Lines {
public:
    explicit Lines(const Text& text) : text_(text) {}

    std::optional<Line> next() {
        const bool wide = text_.encoding != TextEncoding::bytes;
        const std::size_t size = wide ? (text_.bytes.size() + 1) / 2 : text_.bytes.size();
        if (at_ >= size) return std::nullopt;
        std::string_view line;
        if (!wide) {
            const std::string_view all(reinterpret_cast<const char*>(text_.bytes.data()), size);
            const std::size_t end = std::min(all.find('\n', at_), size);
            line = all.substr(at_, end - at_);
            at_ = end + 1;
        } else {
            decoded_.clear();
            for (; at_ < size; ++at_) {
                std::uint32_t unit = unit_at(at_);
                if (unit == '\n') break;
                if (unit >= 0xD800 && unit < 0xDC00 && at_ + 1 < size && unit_at(at_ + 1) >= 0xDC00 &&
                    unit_at(at_ + 1) < 0xE000) {
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (unit_at(++at_) - 0xDC00);
                } else if (unit >= 0xD800 && unit < 0xE000) {
                    unit = 0xFFFD;
                }
                put_utf8(unit);
            }
            ++at_;
            line = decoded_;
        }
        if (line.ends_with('\r')) line.remove_suffix(1);
        return Line{line, ++number_};
    }

private:
    // The UTF-16 code unit `k`; a last byte without its pair is no character.
    std::uint32_t unit_at(std::size_t k) const {
        const Bytes b = text_.bytes;
        if (2 * k + 1 >= b.size()) return 0xFFFD;
        return text_.encoding == TextEncoding::utf16_little ? std::uint32_t{b[2 * k]} | std::uint32_t{b[2 * k + 1]} << 8
                                                            : std::uint32_t{b[2 * k]} << 8 | b[2 * k + 1];
    }

    void put_utf8(std::uint32_t c) {
        const auto put = [&](std::uint32_t byte) { decoded_.push_back(static_cast<char>(byte)); };
        if (c < 0x80) {
            put(c);
        } else if (c < 0x800) {
            put(0xC0 | c >> 6), put(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            put(0xE0 | c >> 12), put(0x80 | (c >> 6 & 0x3F)), put(0x80 | (c & 0x3F));
        } else {
            put(0xF0 | c >> 18), put(0x80 | (c >> 12 & 0x3F)), put(0x80 | (c >> 6 & 0x3F)), put(0x80 | (c & 0x3F));
        }
    }

    Text text_;
    std::size_t at_ = 0;  // in bytes, or in code units of UTF-16
    std::size_t number_ = 0;
    std::string decoded_;
};

// The first line of a text, for the tests of its kind.
std::string first_line(const Text& text) {
    Lines lines(text);
    const std::optional<Line> line = lines.next();
    return line ? std::string(line->text.substr(0, 64)) : std::string();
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
        // Spaces at the end of the text leave an empty range here, which is no word.
        if (end > at) words.push_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

// A decimal number of at most `most`.
std::optional<std::uint32_t> number_of(std::string_view word, std::uint32_t most) {
    // Four digits hold at most 9999, so the sum below cannot overflow. Leading zeros pass within
    // that length: "0255" is 255. A sign is refused.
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
    // Alpha is read only from exactly four words. "255 0 0 Red" without alpha allowed takes three
    // numbers and gives 0xFFFF0000, the name being left alone.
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

// A palette file as the readers see it: its bytes, its text behind a byte-order mark, and the
// first line of that text, by which the text kinds are told.
struct PaletteFile {
    Bytes bytes;
    Text text;
    std::string head;
};

bool is_png_palette(const PaletteFile& f) {
    return starts_with(f.bytes, std::string_view(reinterpret_cast<const char*>(PNG_SIGNATURE), 8));
}

Entries read_png_palette(const PaletteFile& f, std::string_view name) {
    PictureRead read = read_png_keeping_indices(f.bytes, name);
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

bool is_gimp_palette(const PaletteFile& f) { return f.head.starts_with(GIMP_PALETTE_MAGIC); }

// "Channels: RGBA" (Aseprite's palettes with alpha): each entry has a fourth column, its alpha.
bool gimp_channels_line(std::string_view text, bool& alpha) {
    if (!text.starts_with("Channels:")) return false;
    alpha = trimmed(text.substr(9)) == "RGBA";
    return true;
}

// Stops at the entry past the most a palette holds, the rest unread.
Entries read_gimp_palette(const PaletteFile& f, std::string_view name) {
    Entries entries;
    Lines lines(f.text);
    lines.next();  // the magic
    bool alpha = false;
    while (const std::optional<Line> line = lines.next()) {
        const std::string_view text = trimmed(line->text);
        if (text.empty() || text.starts_with('#') || text.starts_with("Name:") || text.starts_with("Columns:")) continue;
        if (gimp_channels_line(text, alpha)) continue;
        const std::optional<Pixel32> entry = alpha ? gimp_rgba_entry(words_of(text)) : entry_of(words_of(text), false);
        if (!entry) damaged(name, "line", line->number, CHANNELS_EXPECTED);
        entries.push_back(*entry);
        if (entries.size() > MAX_COLORS) check_count(name, entries.size());
    }
    return entries;
}

bool is_jasc_palette(const PaletteFile& f) { return f.head.starts_with(JASC_PALETTE_MAGIC); }

Entries read_jasc_palette(const PaletteFile& f, std::string_view name) {
    Lines lines(f.text);
    lines.next();  // the magic
    const std::optional<Line> version = lines.next();
    if (!version || trimmed(version->text) != JASC_PALETTE_VERSION) {
        damaged(name, "line", 2, format("expected the version %s", JASC_PALETTE_VERSION.data()));
    }
    const std::optional<Line> count_line = lines.next();
    const std::optional<std::uint32_t> count = count_line ? number_of(trimmed(count_line->text), 9999) : std::nullopt;
    if (!count) damaged(name, "line", 3, "expected the number of entries");
    check_count(name, *count);
    Entries entries;
    std::size_t last = 3;  // the number of the last line read
    while (entries.size() < *count) {
        const std::optional<Line> line = lines.next();
        if (!line) break;
        last = line->number;
        const std::vector<std::string_view> words = words_of(line->text);
        const std::optional<Pixel32> entry = entry_of(words, true);
        if (!entry || words.size() > 4) damaged(name, "line", line->number, CHANNELS_EXPECTED);
        entries.push_back(*entry);
    }
    if (entries.size() < *count) {
        damaged(name, "line", last + 1, format("the file ends after %zu of the %u entries", entries.size(), *count));
    }
    while (const std::optional<Line> line = lines.next()) {
        if (!trimmed(line->text).empty()) {
            damaged(name, "line", line->number, format("more entries than the %u announced", *count));
        }
    }
    return entries;
}

std::uint16_t read_u16_big_endian(Bytes f, std::size_t at) { return static_cast<std::uint16_t>(f[at] << 8 | f[at + 1]); }
std::uint16_t read_u16_little_endian(Bytes f, std::size_t at) { return static_cast<std::uint16_t>(f[at] | f[at + 1] << 8); }

// A texture of exactly its layout's length, which may be 768 or 772 bytes too.
bool is_exact_texture(Bytes f) {
    // The size test comes first, since the lines after it read bytes of the header.
    if (f.size() < TEXTURE_HEADER_SIZE || (f[0] != 4 && f[0] != 16 && f[0] != 255)) return false;
    // Widened before multiplying: 65535 times 65535 is 4294836225, more than a 32-bit int holds.
    const std::uint64_t pixels = std::uint64_t{read_u16_little_endian(f, 4)} * read_u16_little_endian(f, 6);
    return texture_layout(static_cast<TextureFormat>(f[0]), pixels).file_size == f.size();
}

bool all_hex_lines(const Text& text);

// A hex list of 96 colours with CR LF line ends is 768 bytes too; no colour table is text.
bool is_act_palette(const PaletteFile& f) {
    return (f.bytes.size() == ACT_SIZE || f.bytes.size() == ACT_WITH_COUNT_SIZE) && !is_exact_texture(f.bytes) &&
           !all_hex_lines(f.text);
}

Entries read_act_palette(const PaletteFile& f, std::string_view name) {
    const Bytes file = f.bytes;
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
bool is_hex_palette(const PaletteFile& f) { return !f.head.empty() && (f.head[0] == '#' || is_hex_digit(f.head[0])); }

// The six digits of a line RRGGBB or #RRGGBB, white space around it allowed; empty when the
// line is not one.
std::string_view hex_digits(std::string_view line) {
    std::string_view text = trimmed(line);
    // One "#" is dropped; a second would make the text too long or fail the digit test.
    if (text.starts_with('#')) text.remove_prefix(1);
    if (text.size() != 6 || !std::all_of(text.begin(), text.end(), is_hex_digit)) return {};
    return text;
}

bool is_hex_line(std::string_view line) { return trimmed(line).empty() || !hex_digits(line).empty(); }

bool all_hex_lines(const Text& text) {
    Lines lines(text);
    while (const std::optional<Line> line = lines.next()) {
        if (!is_hex_line(line->text)) return false;
    }
    return true;
}

// Stops at the entry past the most a palette holds, the rest unread.
Entries read_hex_palette(const PaletteFile& f, std::string_view name) {
    Entries entries;
    Lines lines(f.text);
    while (const std::optional<Line> line = lines.next()) {
        if (trimmed(line->text).empty()) continue;
        const std::string_view digits = hex_digits(line->text);
        if (digits.empty()) damaged(name, "line", line->number, "expected a colour as RRGGBB");
        entries.push_back(OPAQUE | static_cast<Pixel32>(std::stoul(std::string(digits), nullptr, 16)));
        if (entries.size() > MAX_COLORS) check_count(name, entries.size());
    }
    return entries;
}

// The kinds in the order they are tried; a texture, which has no signature, is the rest.
struct PaletteFileKind {
    std::string_view name;  // as palette_kinds_claiming gives it
    bool (*matches)(const PaletteFile&);
    Entries (*read)(const PaletteFile&, std::string_view);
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
    throw Error(Reason::not_a_palette, *not_a_palette_message(file, name));
}

// A kind told by its bytes alone, as a row of the table.
template <bool (*Matches)(Bytes)>
bool by_bytes(const PaletteFile& f) {
    return Matches(f.bytes);
}

template <Entries (*Read)(Bytes, std::string_view)>
Entries read_bytes(const PaletteFile& f, std::string_view name) {
    return Read(f.bytes, name);
}

// The kinds in the order they are tried: the first row that claims a file reads it. Some files
// are claimed by more than one row, and the order is what decides them:
// - PNG, GIMP, JASC-PAL, GIF and ASE have a signature, and no file is claimed by two of them.
// - ACT has no signature but its size (768 or 772 bytes, not a texture of exactly that size,
//   not a hex list): a file of a kind with a signature may be of that size too, so it goes
//   behind them.
// - A colour-mapped TGA (no signature: its header's fields) and an ACO (a version word and a
//   count that must agree with the size) go behind ACT, which a 768-byte table of colours that
//   happens to begin like them still is.
// - "no palette" claims every picture file paltex can name (a JPEG, a true-colour TGA, an indexed
//   PNG as well), to name it as what it is: it goes behind the PNG, GIF and TGA rows, which read
//   the palette of an indexed one.
// - A hex list is claimed by its first character ("#" or a hex digit), which a GIMP or JASC-PAL
//   text, or the binary kinds, may begin with: it goes last.
// ArtPalettes.EachKindIsClaimedByTheRowsItsOrderExpects names, for a file of each kind, every
// row that claims it: a row that starts to claim another kind's files fails there.
constexpr PaletteFileKind PALETTE_FILE_KINDS[] = {
    {"PNG", is_png_palette, read_png_palette},
    {"GIMP", is_gimp_palette, read_gimp_palette},
    {"JASC-PAL", is_jasc_palette, read_jasc_palette},
    {"GIF", by_bytes<is_gif_palette>, read_bytes<read_gif_palette>},
    {"ASE", by_bytes<is_ase_palette>, read_bytes<read_ase_palette>},
    {"ACT", is_act_palette, read_act_palette},
    {"TGA", by_bytes<is_mapped_tga_palette>, read_bytes<read_mapped_tga_palette>},
    {"ACO", by_bytes<is_aco_palette>, read_bytes<read_aco_palette>},
    {"no palette", by_bytes<is_picture_without_palette>, read_bytes<refuse_picture_without_palette>},
    {"hex", is_hex_palette, read_hex_palette},
};

PaletteFile palette_file_of(std::span<const std::uint8_t> file) {
    PaletteFile palette_file{.bytes = file, .text = text_of(file)};
    palette_file.head = first_line(palette_file.text);
    return palette_file;
}

// A texture's first byte, its format code.
bool is_texture_format_code(std::uint8_t code) { return code == 4 || code == 16 || code == 255; }

}  // namespace

std::optional<std::vector<Pixel32>> read_art_palette(std::span<const std::uint8_t> file, std::string_view name) {
    const PaletteFile palette_file = palette_file_of(file);
    for (const PaletteFileKind& kind : PALETTE_FILE_KINDS) {
        if (!kind.matches(palette_file)) continue;
        Entries entries = kind.read(palette_file, name);
        check_count(name, entries.size());
        return entries;
    }
    // Text behind a mark that is of no kind: no texture either, unless its first byte is a
    // format code (UTF-16 little-endian begins with 255).
    if (palette_file.text.mark != nullptr && !is_texture_format_code(file[0])) {
        throw Error(Reason::not_a_palette, format("%s is %s text, and no palette file paltex reads (GIMP, JASC-PAL or a hex list)\n",
                           std::string(name).c_str(), palette_file.text.mark));
    }
    return std::nullopt;
}

std::vector<std::string_view> palette_kinds_claiming(std::span<const std::uint8_t> file) {
    const PaletteFile palette_file = palette_file_of(file);
    std::vector<std::string_view> names;
    for (const PaletteFileKind& kind : PALETTE_FILE_KINDS) {
        if (kind.matches(palette_file)) names.push_back(kind.name);
    }
    return names;
}

std::optional<int> misplaced_transparent_entry(std::span<const Pixel32> entries) {
    // Starts at 1 because entry 0 is where transparency belongs; the first misplaced entry is the
    // one reported.
    for (std::size_t j = 1; j < entries.size(); ++j) {
        if (is_transparent(entries[j])) return static_cast<int>(j);
    }
    return std::nullopt;
}

std::string misplaced_transparent_message(const std::string& name, int entry) {
    return format("%s has a transparent entry %d; the texture format reserves entry 0 for transparency\n",
                  name.c_str(), entry);
}

Palette palette_of_entries(std::span<const Pixel32> entries, bool zero_transparent) {
    Palette palette;
    palette.count = static_cast<int>(std::min<std::size_t>(entries.size(), MAX_COLORS));
    // Entries that round to the same word both stay, so each index still means the same place in
    // the file.
    for (int j = 0; j < palette.count; ++j) palette.entries[j] = to_color15(entries[j]);
    // The emptiness test guards the look at entry 0, whose colour word is stored above even when
    // the slot is transparent.
    palette.transparent_slot = zero_transparent || (!entries.empty() && is_transparent(entries[0]));
    return palette;
}

}  // namespace paltex
