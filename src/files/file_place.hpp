// Where a name points in the file system, and the one rule for whether writing one name
// changes what another gives: the same name spelt two ways, a hard or symbolic link, a
// directory reached by two paths.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "files/file_io.hpp"
#include "files/file_names.hpp"  // directory_part

namespace paltex {

// A spot a name reaches: a file (its device and inode), a name in a directory (the
// directory's device and inode, and the name), or the name itself where its directory is
// missing.
struct FileSpot {
    enum class Kind { file, in_directory, name_only } kind = Kind::name_only;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::string name;  // the base name for in_directory, the whole name for name_only

    // In the order of the members, written out: the C++ library of the WebAssembly build
    // (emscripten's libc++) compares no strings with <=>.
    bool operator==(const FileSpot&) const = default;
    bool operator<(const FileSpot& other) const {
        return std::tie(kind, device, inode, name) < std::tie(other.kind, other.device, other.inode, other.name);
    }
};

// What a name is put to.
enum class Use { read, written };

// Where a name points, for each use. Read, a name gives the file it leads to now, links
// followed. Written, it replaces its own directory entry (a symbolic link there is replaced,
// not followed; another hard link keeps the old file), except that a device, FIFO or socket,
// through a link too, is written where it is.
struct FilePlace {
    std::optional<FileSpot> read;  // nothing when no file has the name
    FileSpot written;
};

// Looks the name up; touches nothing. (file_place_posix.cpp, file_place_windows.cpp: on
// Windows a device name such as NUL is one spot however it is spelt.)
FilePlace place_of(const std::string& name);

// The spot that tells two names of `use` apart: nothing for a name that leads to no file when
// read. Two names meet when they have one spot for the use the second one is put to: writing
// a name changes an input it leads to now (every name of an input is kept, however linked),
// and an output it lands on.
const FileSpot* spot_of(const FilePlace& place, Use use);
bool same_spot(const FilePlace& written, const FilePlace& other, Use other_use);

// True when `name` leads to the file `id` (the same name, a hard link, a symbolic link to
// it): writing it would change that input. False when nothing has that name.
bool names_file(const std::string& name, const FileId& id);

// True when the directory `directory` takes names that differ only in letter case for one name
// (Windows; macOS, vfat, ext4 with casefold): the system's flag where it has one, else an
// entry of the directory with letters, looked up with their case swapped. Reads only.
bool folds_case(const std::string& directory);

// The spot of a name in a directory that folds case, its name in lower case (ASCII letters:
// the case of other letters is the file system's own rule, not folded here).
FileSpot case_folded(FileSpot spot);

// True when the outputs `a` and `b` would land in one file: the same directory entry however
// spelt (through "./", "..", symbolic links to directories), one device or FIFO, or one
// stream of this process (same_stream: "-" and /dev/stdout, or a link to it).
bool same_output(const std::string& a, const std::string& b);

}  // namespace paltex
