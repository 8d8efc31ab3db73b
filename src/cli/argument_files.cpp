/*
 * Replaces each "@name" argument with the arguments held in that file, in place and recursively.
 * The command line and every nested file go through the same recursive step, which reads the text,
 * splits it into arguments and expands those in turn. One end-of-options flag is shared by all
 * levels, so a "--" inside a file also stops expansion of whatever follows the file's "@name"
 * outside it.
 */
#include "cli/argument_files.hpp"

#include "cli/option_table.hpp"
#include "error.hpp"
#include "files/file_io.hpp"

namespace paltex {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

void expand_into(std::string_view program, const std::vector<std::string>& arguments, std::size_t first,
                 const ArgumentFileReader& read, int depth, bool& options_end, std::vector<std::string>& out) {
    for (std::size_t i = first; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        // A lone "@" is an ordinary argument. The "--" itself is passed on, so the parser behind
        // still sees it.
        if (options_end || arg.size() < 2 || arg[0] != '@') {
            if (arg == "--") options_end = true;
            out.push_back(arg);
            continue;
        }
        const std::string name = arg.substr(1);
        // Tested before the file is read, so a file that names itself ends in this error instead
        // of recursing without end.
        if (depth >= MAX_ARGUMENT_FILE_DEPTH) {
            command_line_error(program, format("argument files nest deeper than %d at %s", MAX_ARGUMENT_FILE_DEPTH,
                                               name.c_str()));
        }
        const std::optional<std::string> text = read(name);
        if (!text) command_line_error(program, "cannot read the argument file " + name);
        const std::optional<std::vector<std::string>> inner = split_argument_file(*text);
        if (!inner) command_line_error(program, "the argument file " + name + " ends inside a quotation");
        expand_into(program, *inner, 0, read, depth + 1, options_end, out);
    }
}

}  // namespace

std::optional<std::vector<std::string>> split_argument_file(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a UTF-8 byte order mark
    std::vector<std::string> arguments;
    std::size_t i = 0;
    while (true) {
        while (i < text.size() && is_space(text[i])) ++i;
        if (i == text.size()) return arguments;
        std::string argument;
        while (i < text.size() && !is_space(text[i])) {
            const char c = text[i];
            // Quotes may open in mid-argument: a"b c"d gives the one argument ab cd. Backslashes
            // inside them are literal, so a quotation cannot hold its own quote character.
            if (c == '\'' || c == '"') {
                const std::size_t close = text.find(c, i + 1);
                if (close == std::string_view::npos) return std::nullopt;
                argument.append(text.substr(i + 1, close - i - 1));
                i = close + 1;
            } else if (c == '\\' && i + 1 < text.size() &&
                       (text[i + 1] == '\'' || text[i + 1] == '"' || is_space(text[i + 1]))) {
                // Only a quote or white space can be escaped; before anything else the backslash
                // stays, so dir\file is unchanged.
                argument += text[i + 1];
                i += 2;
            } else {
                argument += c;
                ++i;
            }
        }
        // Reached for a bare pair of quotes too, which gives an empty argument.
        arguments.push_back(std::move(argument));
    }
}

std::vector<std::string> expand_argument_files(std::string_view program, const std::vector<std::string>& arguments,
                                               const ArgumentFileReader& read) {
    std::vector<std::string> expanded;
    if (arguments.empty()) return expanded;
    expanded.push_back(arguments[0]);
    bool options_end = false;
    expand_into(program, arguments, 1, read, 0, options_end, expanded);
    return expanded;
}

std::optional<std::string> read_argument_file(const std::string& name) {
    try {
        InputFile file(name, Error::plain(Reason::cannot_read, ""));
        const FileBytes bytes = file.read_all(Mapping::never);
        const std::span<const std::uint8_t> span = bytes.span();
        return std::string(span.begin(), span.end());
    } catch (const Error&) {
        // The caller words the message, so the error's own text is dropped.
        return std::nullopt;
    }
}

}  // namespace paltex
