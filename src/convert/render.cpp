/*
 * Turns a parsed texture into RGBA pixels, PNG bytes, a palette swatch or a textual description.
 * index_colors is the common source of colour: the pixel buffer, both PNG forms and the swatch
 * take their palette from it, so the transparency flag is applied in one place. write_texture_png
 * checks the size and then hands the PNG writer a callback that fills one row at a time, and
 * texture_to_png is the same with a sink that collects the pieces. The swatch and the two
 * descriptions also rely on used_entries, which scans the packed indices.
 */
#include "convert/render.hpp"

#include <algorithm>

#include "error.hpp"
#include "image/png_writer.hpp"
#include "image/read_picture.hpp"
#include "image/tga.hpp"

namespace paltex {

namespace {

// Each channel widened so that paltex, given the PNG, gives back the same colour word.
std::uint8_t widened(int v) { return static_cast<std::uint8_t>(widen_channel(static_cast<std::uint32_t>(v))); }

Rgba opaque_color(Color15 c) { return {widened(red_of(c)), widened(green_of(c)), widened(blue_of(c)), 255}; }

void put_rgba(std::uint8_t* at, Rgba c) {
    at[0] = c.red;
    at[1] = c.green;
    at[2] = c.blue;
    at[3] = c.alpha;
}

}  // namespace

// The array starts zeroed, so slots past the format's own entries stay transparent black. Only the
// alpha of entry 0 is cleared for a transparent texture: its red, green and blue survive and still
// reach the PNG palette through marked_indexed.
std::array<Rgba, 256> index_colors(const TextureView& texture) {
    std::array<Rgba, 256> colors{};
    for (int j = 0; j < texture.layout.palette_entries; ++j) colors[j] = opaque_color(texture.palette_entry(j));
    if (texture.header.transparency != 0) colors[0].alpha = 0;
    return colors;
}

// The product is taken in std::size_t, and the colours are worked out once, so that each pixel
// costs one index read and one table lookup.
std::vector<std::uint8_t> texture_rgba(const TextureView& texture) {
    const std::array<Rgba, 256> colors = index_colors(texture);
    const std::size_t n = std::size_t{texture.header.width} * texture.header.height;
    std::vector<std::uint8_t> rgba(4 * n);
    for (std::size_t k = 0; k < n; ++k) put_rgba(rgba.data() + 4 * k, colors[texture.index_at(k)]);
    return rgba;
}

std::optional<std::string_view> picture_instead_of_texture(std::span<const std::uint8_t> head) {
    if (const std::optional<std::string_view> kind = picture_kind_by_signature(head)) return kind;
    // A TGA has no signature at its start, so its header is tried only after the signatures and
    // only where the first byte is no format code; otherwise a real texture could be taken for a
    // picture. The test for an empty head has to come before head[0] is read.
    if (!head.empty() && !known_format(head[0]) && has_read_tga_header(head)) return "a TGA picture";
    return std::nullopt;
}

bool carries_png_mark(std::span<const std::uint8_t> png) {
    return png_text_before_pixels(png, "Software") == PNG_MARK &&
           check_png_digest(png, PNG_DIGEST_KEYWORD) != PngDigest::differs;
}

namespace {

// Leaves the palette unset; marked_indexed starts from this and adds one, so both forms carry the
// same mark.
PngFormat marked_rgba() {
    return {.software = std::string(PNG_MARK), .digest_keyword = std::string(PNG_DIGEST_KEYWORD)};
}

// The indexed form of the texture: its palette as the format holds it, and its flag as tRNS.
PngFormat marked_indexed(const TextureView& texture) {
    // Entries no pixel uses are written too, so that an index means the same in the PNG as in the
    // texture.
    PngFormat kind = marked_rgba();
    const std::array<Rgba, 256> colors = index_colors(texture);
    for (int j = 0; j < texture.layout.palette_entries; ++j) {
        kind.palette.push_back({colors[j].red, colors[j].green, colors[j].blue});
    }
    // A tRNS chunk may be shorter than the palette, and the entries it leaves out are opaque, so a
    // single zero covers entry 0 alone.
    if (texture.header.transparency != 0) kind.alphas = {0};
    kind.bit_depth = texture.layout.bits_per_index;
    return kind;
}

}  // namespace

// Both checks come before the first byte goes to the sink, so a texture refused here leaves the
// sink untouched. The scale must be at least 1, since the row callbacks divide by it.
void write_texture_png(const TextureView& texture, std::uint32_t scale, std::string_view name, PngPixels pixels,
                       const PngSink& sink) {
    const std::uint32_t w = texture.header.width;
    const std::uint32_t h = texture.header.height;
    const int name_length = static_cast<int>(name.size());
    if (w == 0 || h == 0) {
        throw Error(Reason::no_pixels, format("%.*s has no pixels (%u x %u); a PNG needs at least one\n",
                           name_length, name.data(), w, h));
    }
    // Worked out in 64 bits, because a side times the scale could wrap in 32. The sides are tested
    // first, so the area is multiplied only when both are within PNG_MAX_SIDE, and the 32-bit w *
    // scale and h * scale below are then exact.
    const std::uint64_t out_w = std::uint64_t{w} * scale, out_h = std::uint64_t{h} * scale;
    if (out_w > PNG_MAX_SIDE || out_h > PNG_MAX_SIDE || out_w * out_h > PNG_MAX_PIXELS) {
        throw Error(Reason::too_large, format("%.*s enlarged %u times would be %llu x %llu pixels, more than "
                           "%u a side or %llu in all\n",
                           name_length, name.data(), scale, static_cast<unsigned long long>(out_w),
                           static_cast<unsigned long long>(out_h), PNG_MAX_SIDE,
                           static_cast<unsigned long long>(PNG_MAX_PIXELS)));
    }
    if (pixels == PngPixels::indexed) {
        // The callback writes one whole byte per output pixel, even where the bit depth is below
        // 8.
        write_png(w * scale, h * scale, marked_indexed(texture), [&](std::uint32_t y, std::uint8_t* row) {
            // Output row y repeats source row y / scale: at scale 3 and width 10, row 7 comes from
            // source row 2, whose first pixel is number 20.
            const std::size_t first = std::size_t{y / scale} * w;
            for (std::uint32_t x = 0; x < w; ++x) {
                std::fill_n(row + x * scale, scale, static_cast<std::uint8_t>(texture.index_at(first + x)));
            }
        }, sink);
        return;
    }
    const std::array<Rgba, 256> colors = index_colors(texture);
    write_png(w * scale, h * scale, marked_rgba(), [&](std::uint32_t y, std::uint8_t* row) {
        const std::size_t first = std::size_t{y / scale} * w;
        for (std::uint32_t x = 0; x < w; ++x) {
            const Rgba c = colors[texture.index_at(first + x)];
            // At scale 3, source pixel 2 fills output pixels 6 to 8, which are bytes 24 to 35 of
            // the row.
            for (std::uint32_t copy = 0; copy < scale; ++copy) put_rgba(row + 4 * (x * scale + copy), c);
        }
    }, sink);
}

// Holds the whole PNG in memory, the pieces joined in the order the writer gives them.
std::vector<std::uint8_t> texture_to_png(const TextureView& texture, std::uint32_t scale, std::string_view name,
                                         PngPixels pixels) {
    std::vector<std::uint8_t> bytes;
    write_texture_png(texture, scale, name, pixels,
                      [&](std::span<const std::uint8_t> piece) { bytes.insert(bytes.end(), piece.begin(), piece.end()); });
    return bytes;
}

std::array<bool, 256> used_entries(const TextureView& texture) {
    std::array<bool, 256> used{};
    const std::size_t n = std::size_t{texture.header.width} * texture.header.height;
    const unsigned bits = static_cast<unsigned>(texture.layout.bits_per_index);
    // With 2 bits an index, a byte holds 4 pixels and the mask is 3. The mask also keeps each
    // index below 256, within the array.
    const unsigned per_byte = 8 / bits, mask = (1u << bits) - 1;
    // Whole bytes first; the last byte's unused bits are not pixels.
    const std::size_t whole = n / per_byte;
    for (std::size_t b = 0; b < whole; ++b) {
        const unsigned byte = texture.indices[b];
        // The first pixel of a byte sits in its lowest bits: at 2 bits an index, 0xE4 holds the
        // indices 0, 1, 2, 3 in that order.
        for (unsigned k = 0; k < per_byte; ++k) used[byte >> (k * bits) & mask] = true;
    }
    // Ten pixels at 2 bits an index make two whole bytes, and pixels 8 and 9 are read here one by
    // one.
    for (std::size_t k = whole * per_byte; k < n; ++k) used[texture.index_at(k)] = true;
    return used;
}

std::vector<std::uint8_t> palette_to_png(const TextureView& texture) {
    const std::uint32_t entries = static_cast<std::uint32_t>(texture.layout.palette_entries);
    // A palette of 4 entries gives one row of 4 squares, 64 x 16 pixels; 256 entries give 16 rows
    // of 16, 256 x 256 pixels.
    const std::uint32_t columns = entries < SWATCH_COLUMNS ? entries : SWATCH_COLUMNS;
    const std::uint32_t rows = (entries + SWATCH_COLUMNS - 1) / SWATCH_COLUMNS;
    const std::array<bool, 256> used = used_entries(texture);
    const std::array<Rgba, 256> colors = index_colors(texture);
    // An indexed PNG of the texture's own palette, so that -fp reads the swatch back as that
    // palette: the crosses are drawn in its darkest and lightest opaque entries, not in colours
    // of their own.
    const auto brightness = [&](std::uint32_t j) { return colors[j].red + colors[j].green + colors[j].blue; };
    // Both start at entry 0, which may be the transparent one; the alpha tests in the loop then
    // let the first opaque entry replace it whatever its brightness. On a tie the lower index
    // stays.
    std::uint32_t darkest = 0, lightest = 0;
    for (std::uint32_t j = 0; j < entries; ++j) {
        if (colors[j].alpha == 0) continue;
        if (colors[darkest].alpha == 0 || brightness(j) < brightness(darkest)) darkest = j;
        if (colors[lightest].alpha == 0 || brightness(j) > brightness(lightest)) lightest = j;
    }
    PngFormat kind = marked_indexed(texture);
    // Replaces the texture's own bit depth, while the palette keeps just the entries the format
    // holds.
    kind.bit_depth = 8;
    return encode_png(columns * SWATCH_SQUARE, rows * SWATCH_SQUARE, kind, [&](std::uint32_t y, std::uint8_t* row) {
        const std::uint32_t dy = y % SWATCH_SQUARE;
        for (std::uint32_t x = 0; x < columns * SWATCH_SQUARE; ++x) {
            // With squares of 16, the pixel at x 35, y 20 lies in column 2 of row 1, so it belongs
            // to entry 18, at dx 3 and dy 4 within the square.
            const std::uint32_t j = y / SWATCH_SQUARE * SWATCH_COLUMNS + x / SWATCH_SQUARE;
            const std::uint32_t dx = x % SWATCH_SQUARE;
            std::uint32_t index = j;
            if (!used[j] && (dx == dy || dx + dy == SWATCH_SQUARE - 1)) {
                // The brightness is a sum of three channels, 0 to 765, so the limit 381 is about
                // the middle. A transparent entry gets the lightest colour whatever its hidden
                // channels are.
                index = colors[j].alpha != 0 && brightness(j) > 3 * 127 ? darkest : lightest;
            }
            row[x] = static_cast<std::uint8_t>(index);
        }
    });
}

std::string describe_texture(const TextureView& texture, std::uint64_t file_size) {
    const TextureLayout& layout = texture.layout;
    // A palette word takes two bytes. The block may store a different number of entries from the
    // number the format uses, so both are printed.
    const std::size_t stored_entries = layout.palette_block_bytes / 2;
    const std::array<bool, 256> used = used_entries(texture);
    const auto used_count = std::count(used.begin(), used.end(), true);
    std::string text;
    text += format("format        %u (%d bits an index, up to %d colours)\n", texture.header.format_code,
                   layout.bits_per_index, layout.palette_entries);
    text += format("transparency  %u (%s)\n", texture.header.transparency,
                   texture.header.transparency ? "index 0 is transparent" : "every pixel is opaque");
    text += format("width         %u\n", texture.header.width);
    text += format("height        %u\n", texture.header.height);
    // The length given by the caller stands beside the one computed from the layout, so that a
    // difference shows.
    text += format("file length   %llu bytes (the layout takes %zu)\n",
                   static_cast<unsigned long long>(file_size), layout.file_size);
    text += format("indices       at offset 8, %zu bytes\n", layout.index_bytes);
    text += format("palette       at offset %zu, %zu entries stored, %d in use\n", layout.palette_offset,
                   stored_entries, layout.palette_entries);
    text += format("pixels use    %d of the %d entries\n", static_cast<int>(used_count), layout.palette_entries);
    text += "index  word    red green blue\n";
    for (int j = 0; j < layout.palette_entries; ++j) {
        const Color15 c = texture.palette_entry(j);
        // The channels are printed as the word holds them, not widened as in the pictures.
        text += format("%5d  0x%04X  %3d  %3d  %3d\n", j, c, red_of(c), green_of(c), blue_of(c));
    }
    return text;
}

std::string describe_texture_json(const TextureView& texture, std::uint64_t file_size) {
    const TextureLayout& layout = texture.layout;
    const std::array<bool, 256> used = used_entries(texture);
    const auto used_count = std::count(used.begin(), used.end(), true);
    // Leaves the palette array open for the loop below to fill. The values are numbers or true and
    // false, so nothing needs escaping.
    std::string text = format(
        "{\"format\": %u, \"bits_per_index\": %d, \"colours\": %d, \"transparency\": %u, "
        "\"width\": %u, \"height\": %u, \"file_length\": %llu, \"layout_length\": %zu, "
        "\"index_offset\": %zu, \"index_bytes\": %zu, \"palette_offset\": %zu, "
        "\"entries_stored\": %zu, \"entries_used\": %d, \"palette\": [",
        texture.header.format_code, layout.bits_per_index, layout.palette_entries,
        texture.header.transparency, texture.header.width, texture.header.height,
        static_cast<unsigned long long>(file_size), layout.file_size, TEXTURE_HEADER_SIZE,
        layout.index_bytes, layout.palette_offset, layout.palette_block_bytes / 2,
        static_cast<int>(used_count));
    for (int j = 0; j < layout.palette_entries; ++j) {
        const Color15 c = texture.palette_entry(j);
        // The separator goes ahead of each object but the first, so no comma is left before the
        // closing bracket.
        text += format("%s{\"index\": %d, \"word\": %u, \"red\": %d, \"green\": %d, \"blue\": %d, "
                       "\"used\": %s}",
                       j == 0 ? "" : ", ", j, c, red_of(c), green_of(c), blue_of(c),
                       used[j] ? "true" : "false");
    }
    text += "]}\n";
    return text;
}

}  // namespace paltex
