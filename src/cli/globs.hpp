// Wildcards in arguments expanded as a POSIX shell expands them, for Windows, where no shell
// does: `*` any run of characters and `?` any one character within a name, in any component of
// a path. A pattern that matches nothing stays as it was written, so that it fails as a missing
// file; names that begin with a dot match only a pattern component that does too.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace paltex {

bool has_wildcards(std::string_view argument);

// Whether `name` (one component) matches `pattern`; `fold_case` compares ASCII letters in
// either case, as a file system that folds case does.
bool matches_wildcards(std::string_view pattern, std::string_view name, bool fold_case);

// The names in a directory ("" the current one), nothing when it cannot be listed.
using DirectoryLister = std::function<std::optional<std::vector<std::string>>(const std::string&)>;

// The paths that `pattern` matches, sorted, each spelt as the pattern is (its separators, `/`
// or `\`, as written); the pattern alone when none does.
std::vector<std::string> expand_wildcards(const std::string& pattern, const DirectoryLister& list, bool fold_case);

// Every argument but the program's name (the first) expanded.
std::vector<std::string> expand_arguments_wildcards(const std::vector<std::string>& arguments,
                                                    const DirectoryLister& list, bool fold_case);

}  // namespace paltex
