// The texture of a reduction whose picture has no more colours of its own than the limit: the
// layout of the picture's built palette (the transparent entry in front, then the colours in
// order of first appearance, the bottom row first), with each 24-bit colour replaced by the
// colour word shown nearest it rather than by its classic rounding. Two colours that go to one
// word share its entry.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "color/palette.hpp"
#include "image/picture.hpp"
#include "threads/parts.hpp"

namespace paltex {

// A picture's distinct opaque 24-bit colours, each with the index of its entry.
class OwnColors {
public:
    // Nothing when the picture has more than `most` colours of its own (its transparent pixels
    // one of them), or no pixels. Gathered in the runner's parts (at most one a row).
    static std::optional<OwnColors> of(const Picture& picture, int most, PartRunner& runner);
    static std::optional<OwnColors> of(const Picture& picture, int most);
    // The same for a set of pictures together, in their order: the palette of a shared run. A
    // picture without pixels counts its stand-in colour, as its built palette does.
    static std::optional<OwnColors> of(std::span<const Picture* const> pictures, int most, PartRunner& runner);

    // The same gathered one picture at a time, in their order, so that the pictures need not
    // be held together.
    class Gathering {
    public:
        explicit Gathering(int most) : most_(most) {}
        // Enters the picture's colours behind those of the pictures before it, in the runner's
        // parts; false once they are more than `most` (a later picture changes nothing then).
        bool add(const Picture& picture, PartRunner& runner);
        // The colours of the pictures added: nothing when they are more than `most`.
        std::optional<OwnColors> finish();

    private:
        int most_;
        bool over_ = false;
        std::unique_ptr<OwnColors> own_ = std::make_unique<OwnColors>();
        std::vector<std::size_t> order_;  // the slots of the colours in order of first appearance
        bool transparent_ = false;
    };

    const Palette& palette() const { return palette_; }
    // The entry of an opaque pixel of the picture (of any of the pictures).
    std::uint8_t index_of(Pixel32 p) const { return index_[slot_of(p & RGB_MASK)]; }

private:
    // Enters the opaque colours of the rows [first, end) in palette order into `seen` and, in
    // order of first appearance, `colors`; false at a colour beyond `most`.
    static bool enter_rows(const Picture& picture, std::uint32_t first, std::uint32_t end, int most,
                           OwnColors& seen, std::vector<Pixel32>& colors, bool& transparent);

    static constexpr Pixel32 RGB_MASK = 0x00FFFFFF;
    // Marks a used slot: no 24-bit colour has it.
    static constexpr Pixel32 USED = 0x01000000;
    // At most MAX_COLORS colours in four times as many slots: probes stay short.
    static constexpr std::size_t SLOTS = 4 * MAX_COLORS;

    // The slot of `rgb`, or the empty slot where it would go.
    std::size_t slot_of(Pixel32 rgb) const {
        std::size_t slot = (rgb * 0x9E3779B1u) >> 22;  // the top 10 bits: SLOTS slots
        while (keys_[slot] != 0 && keys_[slot] != (rgb | USED)) slot = (slot + 1) % SLOTS;
        return slot;
    }

    Palette palette_;
    std::array<Pixel32, SLOTS> keys_{};
    std::array<std::uint8_t, SLOTS> index_{};
};

}  // namespace paltex
