#include "cli/utf8_arguments.hpp"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "cli/globs.hpp"
#include "files/directory_entries.hpp"
#include "files/wide_names.hpp"
#endif

namespace paltex {

Utf8Arguments::Utf8Arguments(int argc, char** argv) {
#ifdef _WIN32
    int count = 0;
    if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i) strings_.push_back(utf8_name(wide[i]));
        LocalFree(wide);
        // No shell expands wildcards on Windows: the program does, as a POSIX shell would,
        // folding case as Windows' file systems do.
        strings_ = expand_arguments_wildcards(strings_, directory_entries, true);
    } else {
        strings_.assign(argv, argv + argc);
    }
#else
    strings_.assign(argv, argv + argc);
#endif
    for (const std::string& value : strings_) pointers_.push_back(value.c_str());
    pointers_.push_back(nullptr);
}

}  // namespace paltex
