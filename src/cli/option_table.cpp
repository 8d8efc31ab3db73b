/*
 * Matches one argument against one option's spellings and finds the value that belongs to it. The
 * reading loop tries match_argument row by row, then passes the attached text of the match to
 * option_value, which uses it, takes the next argument or refuses it. Mistakes leave as an Error
 * with the usage status.
 */
#include "cli/option_table.hpp"

#include "error.hpp"

namespace paltex {

namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

void command_line_error(std::string_view program, const std::string& what) {
    const std::string name(program);
    throw Error(name + ": " + what + "\nTry '" + name + " --help'.\n", USAGE_ERROR_STATUS);
}

ArgumentMatch match_argument(const OptionName& name, std::string_view arg) {
    if (arg.starts_with("--")) {
        const std::size_t equals = arg.find('=');
        // Without '=' the substr takes the whole argument, so --jobs and --jobs=4 both compare as
        // --jobs.
        if (name.long_name.empty() || arg.substr(0, equals) != name.long_name) return {};
        if (equals == std::string_view::npos) return {true, std::nullopt};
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
            // Moving `i` makes the loop step over the value, so one that starts with '-' is not
            // read as an option.
            return argv[++i];
        case OptionValue::attached_only:
            return attached.value_or("");
        case OptionValue::none:
            break;
    }
    // Only a long spelling such as --quiet=x gets here, since short names attach values to
    // required options alone.
    if (attached) command_line_error(program, std::string(name.long_name) + " takes no value");
    return "";
}

}  // namespace paltex
