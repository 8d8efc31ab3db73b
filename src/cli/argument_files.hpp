// Argument files: `@FILE` on paltex's command line stands for the arguments FILE holds, for
// runs of more pictures than a command line holds.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace paltex {

// The arguments an argument file's text holds, as compilers take them: separated by
// whitespace (so one a line too); '...' or "..." keep whitespace in an argument, the quotes
// taken away; a backslash keeps a quote or a whitespace character that follows it as it is,
// and is itself kept before anything else (C:\art\hero.png). Nothing when a quotation is not
// closed.
std::optional<std::vector<std::string>> split_argument_file(std::string_view text);

// The text of an argument file, nothing when it cannot be read.
using ArgumentFileReader = std::function<std::optional<std::string>(const std::string&)>;

inline constexpr int MAX_ARGUMENT_FILE_DEPTH = 16;

// The arguments with each `@FILE` (but the program's name, the first) replaced by the
// arguments the file holds, which may name argument files too; an argument behind "--" is
// taken as it is, and so is a lone "@". Throws the command line's Error for a file that cannot
// be read, an unclosed quotation, or files nested deeper than MAX_ARGUMENT_FILE_DEPTH.
std::vector<std::string> expand_argument_files(std::string_view program, const std::vector<std::string>& arguments,
                                               const ArgumentFileReader& read);

// Arguments held as an argument vector: count() and values() as main's argc and argv.
class ArgumentVector {
public:
    explicit ArgumentVector(std::vector<std::string> strings) : strings_(std::move(strings)) {
        for (const std::string& s : strings_) pointers_.push_back(s.c_str());
        pointers_.push_back(nullptr);
    }
    ArgumentVector(const ArgumentVector&) = delete;
    ArgumentVector& operator=(const ArgumentVector&) = delete;
    int count() const { return static_cast<int>(strings_.size()); }
    const char* const* values() const { return pointers_.data(); }

private:
    std::vector<std::string> strings_;
    std::vector<const char*> pointers_;
};

// Reads an argument file through the file layer.
std::optional<std::string> read_argument_file(const std::string& name);

}  // namespace paltex
