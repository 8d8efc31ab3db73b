// The options of a command line as a table of rows, one an option: how an argument names its
// row, where the option's value is, and the loop that reads the argument vector with it. paltex
// and tpl2png each keep their own table.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace paltex {

// Throws the Error of a command line that cannot be read, with USAGE_ERROR_STATUS:
// "PROGRAM: WHAT\nTry 'PROGRAM --help'.\n".
[[noreturn]] void command_line_error(std::string_view program, const std::string& what);

enum class OptionValue {
    none,
    required,       // the next argument, or written into this one: --jobs=4, -j4
    attached_only,  // optional, and then written into the argument: --dither=ordered
};

// How an option is spelt and read.
struct OptionName {
    std::string_view short_name;  // "" when there is none
    std::string_view long_name;   // "" when there is none
    OptionValue value = OptionValue::none;
    bool any_case = false;   // the short name may be written in any case (the classic -fp)
    bool once = false;       // given twice is a mistake
    bool ends_line = false;  // --help, --version: what follows is not read
};

// Whether `arg` names the option, and the value written into the argument itself, if any.
struct ArgumentMatch {
    bool matches = false;
    std::optional<std::string_view> attached;
};
ArgumentMatch match_argument(const OptionName& name, std::string_view arg);

// The value of the option argv[i] names (`attached` from its match); moves `i` on when the
// value is the next argument. "" for an option that takes none.
std::string_view option_value(std::string_view program, const OptionName& name,
                              const std::optional<std::string_view>& attached, int argc,
                              const char* const* argv, int& i);

// The long option that `arg`, a long option of none of `names` ("--colour", "--colour=16"),
// most likely meant: the one nearest it by edits (a letter added, left out, changed, or two
// side by side swapped; letter case aside), at most one edit for a name of up to 4 letters
// and two for a longer one, else the one name it begins (of 3 letters or more); nothing when
// none is that near or two are equally near.
std::optional<std::string_view> meant_long_option(std::string_view arg, std::span<const std::string_view> names);

// The complaint about an argument that names no option of `table`, with the long option it
// most likely meant.
template <class Row>
std::string unknown_option(std::span<const Row> table, std::string_view arg) {
    std::string what = "unknown option " + std::string(arg);
    if (!arg.starts_with("--")) return what;
    std::vector<std::string_view> names;
    for (const Row& row : table) {
        if (!row.name.long_name.empty()) names.push_back(row.name.long_name);
    }
    if (const std::optional<std::string_view> meant = meant_long_option(arg, names)) {
        what += "; did you mean " + std::string(*meant) + "?";
    }
    return what;
}

// An argument that names an option (or is "--"): at least two characters, the first '-'.
// Any other, "-" among them, is an operand.
inline bool is_option_argument(std::string_view arg) { return arg.size() >= 2 && arg[0] == '-'; }

// One row: the option's spelling and what it does to the options; `apply` gets its value, ""
// for an option without one.
template <class Options>
struct OptionRow {
    OptionName name;
    void (*apply)(Options& options, std::string_view value);
};

// Reads argv[1..argc) into `options`: each option by its row of `table`, and every operand
// (and every argument behind "--") through `operand`. False when a row that ends the line
// stopped the reading, true when every argument was read.
template <class Options>
bool read_arguments(std::string_view program, std::span<const OptionRow<Options>> table, int argc,
                    const char* const* argv, Options& options,
                    void (*operand)(Options& options, std::string_view arg)) {
    std::vector<bool> given(table.size());
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (options_end || !is_option_argument(arg)) {
            operand(options, arg);
            continue;
        }
        if (arg == "--") {
            options_end = true;
            continue;
        }
        std::size_t row = 0;
        ArgumentMatch match;
        while (row < table.size() && !(match = match_argument(table[row].name, arg)).matches) ++row;
        if (row == table.size()) command_line_error(program, unknown_option(table, arg));
        const OptionName& name = table[row].name;
        if (name.once && given[row]) command_line_error(program, std::string(arg) + " given twice");
        given[row] = true;
        table[row].apply(options, option_value(program, name, match.attached, argc, argv, i));
        if (name.ends_line) return false;
    }
    return true;
}

}  // namespace paltex
