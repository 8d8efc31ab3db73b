// Where a name points in the file system, to tell whether two names of one run would write the
// same file: the same name spelt two ways, a hard or symbolic link, a directory reached by two
// paths.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace paltex {

// Two names have equal places exactly when writing through one would write the file of the
// other: an existing file is its device and inode; a name not there yet is the device and inode
// of its directory and its base name; a name whose directory is missing too is itself.
struct FilePlace {
    enum class Kind { file, in_directory, name_only } kind = Kind::name_only;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::string name;  // the base name for in_directory, the whole name for name_only

    auto operator<=>(const FilePlace&) const = default;
};

// Looks the name up; touches nothing.
FilePlace place_of(const std::string& name);

}  // namespace paltex
