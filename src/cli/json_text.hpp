// JSON strings, for the lines both command lines print as JSON.
#pragma once

#include <string>
#include <string_view>

#include "error.hpp"

namespace paltex {

// The text as a JSON string, quotes included: UTF-8 as it is, the quote, the backslash and the
// control characters escaped.
inline std::string json_string(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        switch (c) {
            case '"': quoted += "\\\""; break;
            case '\\': quoted += "\\\\"; break;
            case '\n': quoted += "\\n"; break;
            case '\r': quoted += "\\r"; break;
            case '\t': quoted += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    quoted += format("\\u%04x", static_cast<unsigned>(c));
                } else {
                    quoted += c;
                }
        }
    }
    return quoted + "\"";
}

}  // namespace paltex
