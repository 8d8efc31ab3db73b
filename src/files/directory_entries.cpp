/*
 * Lists a directory through the system's own search calls, FindFirstFileW on Windows and opendir
 * elsewhere, closing the search before the names are returned.
 */
#include "files/directory_entries.hpp"

#ifdef _WIN32
#include <windows.h>

#include "files/wide_names.hpp"
#else
#include <dirent.h>
#endif

namespace paltex {

std::optional<std::vector<std::string>> directory_entries(const std::string& directory) {
    std::vector<std::string> names;
#ifdef _WIN32
    std::string pattern = directory.empty() ? std::string(".") : directory;
    // A separator is added only where none ends the name: "art" becomes "art\*", while "C:"
    // becomes "C:*", the current directory of that drive.
    if (pattern.back() != '/' && pattern.back() != '\\' && pattern.back() != ':') pattern += '\\';
    pattern += '*';
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(wide_name(pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return std::nullopt;
    // FindFirstFileW has already filled `found` with the first entry, so it is taken before the
    // next is asked for.
    do {
        std::string name = utf8_name(found.cFileName);
        if (name != "." && name != "..") names.push_back(std::move(name));
    } while (FindNextFileW(search, &found));
    FindClose(search);
#else
    DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
    if (dir == nullptr) return std::nullopt;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
#endif
    return names;
}

}  // namespace paltex
