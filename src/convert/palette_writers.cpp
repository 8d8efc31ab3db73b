/*
 * Turns a texture's palette into the bytes of one of several palette file formats, wholly in
 * memory. The table WRITERS pairs each extension with a function of one common signature; a caller
 * walks it through palette_writers or picks from it with palette_writer_for, then calls the write
 * pointer. Except for the picture swatch, each writer takes its colours from index_colors, cuts
 * them to the format's entry count with entries_of and appends text or big-endian fields. The
 * writers share no changing state, so they can be called in any order.
 */
#include "convert/palette_writers.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "convert/render.hpp"
#include "error.hpp"

namespace paltex {

namespace {

// Adobe's table always has room for 256 entries; "no transparent entry" is 0xFFFF.
constexpr std::size_t ACT_ENTRIES = 256;
constexpr std::uint16_t ACT_NO_TRANSPARENT_INDEX = 0xFFFF;
// GIMP lays a palette out in rows of this many entries at most.
constexpr int GPL_COLUMNS = 16;
constexpr std::uint16_t ASE_COLOR_BLOCK = 0x0001;
constexpr std::uint16_t ASE_NORMAL_COLOR = 2;

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// The entries the format holds, in index order.
std::span<const Rgba> entries_of(const TextureView& texture, const std::array<Rgba, 256>& colors) {
    // The span points into the caller's array, which is why the writers keep `colors` as a named
    // local for as long as they read the entries. The entry count must not exceed 256.
    return std::span(colors).first(static_cast<std::size_t>(texture.layout.palette_entries));
}

// The title is unnamed because the common signature demands it; gimp is the one writer that uses
// it.
std::vector<std::uint8_t> swatch(const TextureView& texture, std::string_view) { return palette_to_png(texture); }

std::vector<std::uint8_t> gimp(const TextureView& texture, std::string_view title) {
    const std::array<Rgba, 256> colors = index_colors(texture);
    const std::span<const Rgba> entries = entries_of(texture, colors);
    // A string_view need not end in a zero, so the title goes in with its length as the precision.
    // Four entries give 4 columns, 256 give 16.
    std::string text = format("GIMP Palette\nName: %.*s\nColumns: %d\n#\n", static_cast<int>(title.size()),
                              title.data(), std::min(GPL_COLUMNS, static_cast<int>(entries.size())));
    for (std::size_t j = 0; j < entries.size(); ++j) {
        const Rgba c = entries[j];
        text += format("%3d %3d %3d\tIndex %zu\n", c.red, c.green, c.blue, j);
    }
    return bytes_of(text);
}

std::vector<std::uint8_t> jasc(const TextureView& texture, std::string_view) {
    const std::array<Rgba, 256> colors = index_colors(texture);
    const std::span<const Rgba> entries = entries_of(texture, colors);
    std::string text = format("JASC-PAL\r\n0100\r\n%zu\r\n", entries.size());
    // A transparent texture gives every entry its alpha, entry 0's 0, as Aseprite writes them.
    const bool alpha = texture.header.transparency != 0;
    for (std::size_t j = 0; j < entries.size(); ++j) {
        const Rgba c = entries[j];
        // Alpha follows from the position and the header flag alone; the colour's own alpha is not
        // read.
        text += alpha ? format("%d %d %d %d\r\n", c.red, c.green, c.blue, j == 0 ? 0 : 255)
                      : format("%d %d %d\r\n", c.red, c.green, c.blue);
    }
    return bytes_of(text);
}

std::vector<std::uint8_t> adobe(const TextureView& texture, std::string_view) {
    const std::array<Rgba, 256> colors = index_colors(texture);
    const std::span<const Rgba> entries = entries_of(texture, colors);
    // The size is fixed at 3 * 256 + 4 = 772 bytes whatever the entry count, so the trailer starts
    // at byte 768. The zero fill covers the unused triples.
    std::vector<std::uint8_t> bytes(3 * ACT_ENTRIES + 4, 0);
    for (std::size_t j = 0; j < entries.size(); ++j) {
        bytes[3 * j] = entries[j].red;
        bytes[3 * j + 1] = entries[j].green;
        bytes[3 * j + 2] = entries[j].blue;
    }
    const std::size_t count = entries.size();
    const std::uint16_t transparent = texture.header.transparency != 0 ? 0 : ACT_NO_TRANSPARENT_INDEX;
    // High byte first: 256 entries are stored as 1, 0 and 16 entries as 0, 16.
    bytes[3 * ACT_ENTRIES] = static_cast<std::uint8_t>(count >> 8);
    bytes[3 * ACT_ENTRIES + 1] = static_cast<std::uint8_t>(count);
    bytes[3 * ACT_ENTRIES + 2] = static_cast<std::uint8_t>(transparent >> 8);
    bytes[3 * ACT_ENTRIES + 3] = static_cast<std::uint8_t>(transparent);
    return bytes;
}

std::vector<std::uint8_t> hex_list(const TextureView& texture, std::string_view) {
    const std::array<Rgba, 256> colors = index_colors(texture);
    std::string text;
    // The lines carry no index, so their order alone tells which entry a colour belongs to.
    for (const Rgba c : entries_of(texture, colors)) text += format("%02x%02x%02x\n", c.red, c.green, c.blue);
    return bytes_of(text);
}

// Only the low 16 bits are written; put_u32 calls this twice, high half first.
void put_u16(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes.push_back(static_cast<std::uint8_t>(value));
}
void put_u32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    put_u16(bytes, value >> 16);
    put_u16(bytes, value & 0xFFFF);
}

// Adobe Swatch Exchange: "ASEF", version 1.0, then one colour block an entry: its name in
// UTF-16 ("Index N", the terminating zero counted), "RGB ", three 32-bit floats of 0 to 1 and
// the kind 2 (a normal colour), all big-endian.
std::vector<std::uint8_t> swatch_exchange(const TextureView& texture, std::string_view) {
    const std::array<Rgba, 256> colors = index_colors(texture);
    const std::span<const Rgba> entries = entries_of(texture, colors);
    std::vector<std::uint8_t> bytes = {'A', 'S', 'E', 'F', 0, 1, 0, 0};
    put_u32(bytes, static_cast<std::uint32_t>(entries.size()));
    for (std::size_t j = 0; j < entries.size(); ++j) {
        const std::string title = format("Index %zu", j);
        put_u16(bytes, ASE_COLOR_BLOCK);
        // The length leaves out the block type and itself: name length field, UTF-16 name with its
        // zero, colour model, three floats, kind. "Index 0" gives 2 + 16 + 4 + 12 + 2 = 36, "Index
        // 10" gives 38. It must change with the fields below.
        put_u32(bytes, static_cast<std::uint32_t>(2 + 2 * (title.size() + 1) + 4 + 12 + 2));
        put_u16(bytes, static_cast<std::uint32_t>(title.size() + 1));
        for (const char c : title) put_u16(bytes, static_cast<std::uint8_t>(c));
        put_u16(bytes, 0);
        bytes.insert(bytes.end(), {'R', 'G', 'B', ' '});
        for (const std::uint8_t channel : {entries[j].red, entries[j].green, entries[j].blue}) {
            const float value = static_cast<float>(channel) / 255.0f;
            std::uint32_t word = 0;
            // Copies the float's bit pattern, which put_u32 then writes high byte first on any
            // host: channel 255 becomes 1.0, the bytes 3F 80 00 00.
            std::memcpy(&word, &value, sizeof word);
            put_u32(bytes, word);
        }
        put_u16(bytes, ASE_NORMAL_COLOR);
    }
    return bytes;
}

// The order here is the order palette_writers hands out, and the first match wins in
// palette_writer_for, so extensions must stay distinct.
constexpr PaletteWriter WRITERS[] = {
    {".png", swatch}, {".gpl", gimp}, {".pal", jasc}, {".act", adobe}, {".hex", hex_list}, {".ase", swatch_exchange},
};

bool same_letters(std::string_view a, std::string_view b) {
    // Folds only A to Z, independent of the locale.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // The sizes are compared first because std::equal reads as many characters of b as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

std::span<const PaletteWriter> palette_writers() { return WRITERS; }

// The result points into the static table, so it stays valid and is not to be freed. "PNG" without
// its dot finds nothing, while ".PNG" finds the swatch.
const PaletteWriter* palette_writer_for(std::string_view extension) {
    for (const PaletteWriter& writer : WRITERS) {
        if (same_letters(writer.extension, extension)) return &writer;
    }
    return nullptr;
}

}  // namespace paltex
