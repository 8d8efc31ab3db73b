#include "convert/write_texture.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "convert/build_palette.hpp"
#include "threads/parts.hpp"

namespace paltex {

namespace {

// Packs the n one-byte indices at `area` for the palette's layout, in parts: each part packs
// its own run (a whole number of bytes' worth of indices, but for the last) to the front of
// that run, and the packed runs are then moved down into place one after the other. Part p
// lands below where part p + 1 lies, so no move overwrites what is still to be moved.
void pack_in_parts(std::uint8_t* area, std::size_t n, int bits, PartRunner& runner) {
    if (bits == 8) return;
    const std::size_t per_byte = 8 / static_cast<std::size_t>(bits);
    const std::size_t bytes = (n + per_byte - 1) / per_byte;
    const auto parts = static_cast<unsigned>(std::min<std::size_t>(runner.parts(), bytes));
    if (parts <= 1) {
        pack_indices(area, n, bits);
        return;
    }
    auto start = [&](unsigned p) { return std::min(n, per_byte * part_start(bytes, parts, p)); };
    runner.run([&](unsigned p) {
        if (p < parts) pack_indices(area + start(p), start(p + 1) - start(p), bits);
    });
    for (unsigned p = 1; p < parts; ++p) {
        std::memmove(area + start(p) / per_byte, area + start(p),
                     (start(p + 1) - start(p) + per_byte - 1) / per_byte);
    }
}

}  // namespace

bool transparency_flag(const Palette& palette, TransparencyRule rule, const std::function<bool()>& has_transparency) {
    if (!palette.transparent_slot) return false;
    return rule == TransparencyRule::palette || has_transparency();
}

void finish_texture(TextureBytes& file, const Picture& picture, const Palette& palette, bool flag,
                    int min_bits, PartRunner& runner) {
    const TextureLayout layout = texture_layout(format_for(palette.count, min_bits), picture.pixel_count());
    pack_in_parts(file.data() + TEXTURE_HEADER_SIZE, picture.pixel_count(), layout.bits_per_index, runner);
    // Readers refuse sides above MAX_SIDE, so they fit the header's 16 bits.
    finish_packed_texture(file, static_cast<std::uint16_t>(picture.width()),
                          static_cast<std::uint16_t>(picture.height()), flag, palette, min_bits);
}

TextureBytes write_texture(const Picture& picture, PaletteLookup& lookup, const TextureChoices& choices,
                           unsigned parts, KeySet* keys_seen) {
    TextureBytes file(unpacked_texture_size(picture.pixel_count()));
    std::uint8_t* indices = file.data() + TEXTURE_HEADER_SIZE;
    const std::uint32_t h = picture.height();
    const std::size_t w = picture.width();
    PartRunner runner(resolve_parts(parts, picture.pixel_count(), FORCED_PIXELS_PER_PART, h));
    parts = runner.parts();
    // The parts share the lookup, which only reads once every answer is in.
    if (parts > 1) {
        runner.run([&](unsigned p) {
            lookup.fill_answers(part_start(LOOKUP_KEYS, parts, p), part_start(LOOKUP_KEYS, parts, p + 1));
        });
    }
    // Each part marks the keys of its rows in a set of its own (one shared set would bounce
    // between the processors' caches); the sets are merged afterwards. The marks also tell
    // whether the picture has transparent pixels, where the flag depends on it and the reader
    // left it open.
    const Palette& palette = lookup.palette();
    const std::optional<bool> known = picture.known_transparency();
    const bool marked = keys_seen != nullptr || (palette.transparent_slot && !known);
    std::vector<KeySet> seen(marked ? parts : 0);
    runner.run([&](unsigned p) {
        KeySet* marks = marked ? &seen[p] : nullptr;
        for (auto y = static_cast<std::uint32_t>(part_start(h, parts, p)); y < part_start(h, parts, p + 1); ++y) {
            lookup.index_block(picture.row(y), w, indices + y * w, marks);
        }
    });
    KeySet met;
    for (const KeySet& part : seen) met |= part;
    if (keys_seen != nullptr) *keys_seen = met;
    const bool flag = transparency_flag(palette, choices.transparency,
                                        [&] { return known ? *known : met.has(TRANSPARENT_KEY); });
    finish_texture(file, picture, palette, flag, choices.min_bits, runner);
    return file;
}

std::optional<BuiltTexture> write_texture_with_built_palette(const Picture& picture, const TextureChoices& choices,
                                                             unsigned parts) {
    BuiltTexture built;
    built.file = TextureBytes(unpacked_texture_size(picture.pixel_count()));
    PartRunner runner(resolve_parts(parts, picture.pixel_count(), BUILT_PIXELS_PER_PART, picture.height()));
    std::optional<Palette> palette = build_palette(picture, built.file.data() + TEXTURE_HEADER_SIZE, runner);
    if (!palette) return std::nullopt;
    built.palette = *palette;
    // The built palette keeps its slot exactly when the picture has transparent pixels.
    finish_texture(built.file, picture, built.palette,
                   transparency_flag(built.palette, choices.transparency, [] { return true; }),
                   choices.min_bits, runner);
    return built;
}

}  // namespace paltex
