/*
 * Matches arguments against option names and words the complaints when they do not fit.
 * match_argument tells whether an argument is a given option and cuts off a value attached to it;
 * option_value then settles the value, taking the next argument where one is required. For a name
 * that matches nothing, meant_long_option looks for the one option probably meant, and gives
 * nothing rather than choose between equals.
 */
#include "cli/option_table.hpp"

#include <algorithm>

#include "error.hpp"

namespace paltex {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The edits that turn `a` into `b`: letters added, left out, changed, or two side by side
// swapped, letter case aside.
std::size_t edits_between(std::string_view a, std::string_view b) {
    // Three rows of the table of prefixes' distances: two rows back, the last, this one.
    std::vector<std::size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
    // From an empty prefix of `a`, j letters must be added to reach j letters of `b`.
    for (std::size_t j = 0; j <= b.size(); ++j) last[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const bool same = lower(a[i - 1]) == lower(b[j - 1]);
            row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + (same ? 0 : 1)});
            // A swap of neighbours counts as one edit: "--colros" is 1 away from "--colors", where
            // changing both letters would cost 2.
            if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1])) {
                row[j] = std::min(row[j], before[j - 2] + 1);
            }
        }
        // The rows are rotated without copying: the finished row becomes `last`, the old `last`
        // becomes `before`, and the oldest is left to be overwritten.
        std::swap(before, last);
        std::swap(last, row);
    }
    return last[b.size()];
}

bool begins_ignoring_case(std::string_view name, std::string_view start) {
    return name.size() >= start.size() && equal_ignoring_case(name.substr(0, start.size()), start);
}

}  // namespace

std::optional<std::string_view> meant_long_option(std::string_view arg, std::span<const std::string_view> names) {
    const std::string_view typed = arg.substr(0, arg.find('='));
    // The min keeps the unsigned subtraction from wrapping when fewer than two characters were
    // typed.
    const std::size_t letters = typed.size() - std::min<std::size_t>(typed.size(), 2);  // the "--" aside
    const std::size_t most = letters <= 4 ? 1 : 2;
    std::optional<std::string_view> nearest, begun;
    // Starting one above the limit keeps names that are too far off from becoming `nearest`.
    std::size_t least = most + 1;
    bool tie = false, several_begun = false;
    for (const std::string_view name : names) {
        const std::size_t edits = edits_between(typed, name);
        if (edits < least) {
            least = edits;
            nearest = name;
            tie = false;
        } else if (edits == least) {
            tie = true;
        }
        // For a name cut short, which may be many edits away: "--dit" begins both --dither and
        // --dither-alpha, so with both in the table neither is offered.
        if (letters >= 3 && begins_ignoring_case(name, typed)) {
            several_begun = begun.has_value();
            begun = name;
        }
    }
    if (nearest && !tie) return nearest;
    if (begun && !several_begun) return begun;
    return std::nullopt;
}

void command_line_error(std::string_view program, const std::string& what) {
    const std::string name(program);
    throw Error::of_program(Reason::bad_options, name, what + "\nTry '" + name + " --help'.\n", USAGE_ERROR_STATUS);
}

ArgumentMatch match_argument(const OptionName& name, std::string_view arg) {
    if (arg.starts_with("--")) {
        const std::size_t equals = arg.find('=');
        if (name.long_name.empty() || arg.substr(0, equals) != name.long_name) return {};
        if (equals == std::string_view::npos) return {true, std::nullopt};
        // "--name=" gives an empty value, which is not the same as no value.
        return {true, arg.substr(equals + 1)};
    }
    if (name.short_name.empty()) return {};
    if (name.any_case ? equal_ignoring_case(arg, name.short_name) : arg == name.short_name) {
        return {true, std::nullopt};
    }
    // A one-letter switch may carry its value: -j4, -oname.
    if (name.value == OptionValue::required && name.short_name.size() == 2 && arg.size() > 2 &&
        arg.starts_with(name.short_name)) {
        return {true, arg.substr(2)};
    }
    return {};
}

std::string_view option_value(std::string_view program, const OptionName& name,
                              const std::optional<std::string_view>& attached, int argc,
                              const char* const* argv, int& i) {
    switch (name.value) {
        case OptionValue::required:
            if (attached) return *attached;
            if (i + 1 >= argc) command_line_error(program, std::string(argv[i]) + " needs a value");
            // `i` is left on the value taken, so a loop that steps by one goes on behind it. The
            // value may begin with a dash.
            return argv[++i];
        case OptionValue::attached_only:
            return attached.value_or("");
        case OptionValue::none:
            break;
    }
    // match_argument attaches a value to a short name only where one is required, so the long name
    // is the one to print.
    if (attached) command_line_error(program, std::string(name.long_name) + " takes no value");
    return "";
}

}  // namespace paltex
