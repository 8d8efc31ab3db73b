// A program's arguments in UTF-8, the one encoding of names inside paltex.
#pragma once

#include <string>
#include <vector>

namespace paltex {

// On Windows the arguments the system holds in UTF-16 (GetCommandLineW), converted to UTF-8
// whatever the console's code page, their wildcards expanded (cli/globs.hpp); elsewhere `argv`
// as it is.
class Utf8Arguments {
public:
    Utf8Arguments(int argc, char** argv);
    Utf8Arguments(const Utf8Arguments&) = delete;
    Utf8Arguments& operator=(const Utf8Arguments&) = delete;

    int count() const { return static_cast<int>(strings_.size()); }
    const char* const* values() const { return pointers_.data(); }

private:
    std::vector<std::string> strings_;
    std::vector<const char*> pointers_;  // into strings_, then a null pointer as argv has
};

}  // namespace paltex
