// The choice of the smallest palettes by the structure of the picture as well as by its error.
// Of the palettes the colour choice refines from its several starts, the one of least squared
// error favours the far colours of a few pixels; the large areas of similar colours (bricks
// and dirt beside water) carry the picture's structure, and the distance (not its square) of
// the pixels from their entries weighs them more. Among the palettes whose squared error is
// within STRUCTURE_ALLOWANCE of the least, the one of least distance is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace paltex {

// Palettes of at most this many entries are chosen by structure too.
inline constexpr std::size_t STRUCTURE_PALETTE = 8;
// The most squared error the choice by structure adds: 2%, 0.086 dB of PSNR.
inline constexpr double STRUCTURE_ALLOWANCE = 0.02;

// Of candidate palettes of squared errors `errors` and distances `distances` (one each, the
// same count, not empty): the index of least distance among those whose error is at most
// 1 + STRUCTURE_ALLOWANCE times the least; on a tie of distances, the one of less error, then
// the lower index.
inline std::size_t structure_choice(std::span<const std::uint64_t> errors, std::span<const std::uint64_t> distances) {
    std::size_t least = 0;
    for (std::size_t k = 1; k < errors.size(); ++k)
        if (errors[k] < errors[least]) least = k;
    const double bound = static_cast<double>(errors[least]) * (1 + STRUCTURE_ALLOWANCE);
    std::size_t best = least;
    for (std::size_t k = 0; k < errors.size(); ++k) {
        if (static_cast<double>(errors[k]) > bound) continue;
        if (distances[k] < distances[best] || (distances[k] == distances[best] && errors[k] < errors[best]))
            best = k;
    }
    return best;
}

}  // namespace paltex
