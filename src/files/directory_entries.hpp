// The names in a directory, for the programs' own expansion of wildcards where no shell does
// it (Windows).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace paltex {

// The names of the entries of `directory` ("" is the current one), in UTF-8, without "." and
// "..", in the order the system gives them; nothing when it cannot be listed (no directory
// there).
std::optional<std::vector<std::string>> directory_entries(const std::string& directory);

}  // namespace paltex
