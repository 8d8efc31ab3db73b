// Numbers written on a command line.
#pragma once

#include <optional>
#include <string_view>

namespace paltex {

// The decimal number `text` spells when it is one from `low` to `high` (both at most a tenth
// of the largest int), else nothing: no sign, no spaces, nothing but digits.
inline std::optional<int> decimal_in(std::string_view text, int low, int high) {
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9' || value > high) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (text.empty() || value < low || value > high) return std::nullopt;
    return value;
}

}  // namespace paltex
