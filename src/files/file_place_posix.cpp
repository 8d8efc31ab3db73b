// Where names lead on a POSIX system: stat, and the directory listing for case folding.
#include "files/file_place.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#if __has_include(<linux/fs.h>)
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include <cctype>
#include <memory>

namespace paltex {

namespace {

FileSpot file_spot(const struct stat& info) { return {FileSpot::Kind::file, info.st_dev, info.st_ino, {}}; }

// The info comes from stat, which follows links, so a symbolic link is judged here by its target.
bool is_special(const struct stat& info) { return !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode); }

}  // namespace

FilePlace place_of(const std::string& name) {
    FilePlace place;
    struct stat info {};
    if (stat(name.c_str(), &info) == 0) {
        place.read = file_spot(info);
        if (is_special(info)) {
            // Such a target is written in place, so its own device and inode are the written spot,
            // and a link to /dev/null meets /dev/null itself.
            place.written = *place.read;
            return place;
        }
    }
    // Identifying the directory by inode makes "a/x.png" and "./a/x.png" one spot, even before
    // x.png exists. A regular file found above still gets this spot for writing, since its entry
    // is what gets replaced.
    if (stat(directory_part(name).c_str(), &info) == 0) {
        place.written = {FileSpot::Kind::in_directory, info.st_dev, info.st_ino, name.substr(base_name_start(name))};
    } else {
        // With no directory to identify, two names meet only when they are spelt alike.
        place.written = {FileSpot::Kind::name_only, 0, 0, name};
    }
    return place;
}

namespace {

std::string swapped_case(const std::string& name) {
    std::string swapped = name;
    for (char& c : swapped) {
        const auto u = static_cast<unsigned char>(c);
        c = static_cast<char>(std::islower(u) ? std::toupper(u) : std::tolower(u));
    }
    return swapped;
}

// The system's own answer: -1 where it gives none.
int case_flag(const std::string& directory) {
#if defined(_PC_CASE_SENSITIVE)
    const long sensitive = pathconf(directory.c_str(), _PC_CASE_SENSITIVE);
    if (sensitive >= 0) return sensitive == 0 ? 1 : 0;
#endif
#if defined(FS_IOC_GETFLAGS) && defined(FS_CASEFOLD_FL)
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        int flags = 0;
        const bool known = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        close(fd);
        // Only a set flag settles the question. A clear one falls through to -1, so that
        // folds_case goes on to try the directory's entries.
        if (known && (flags & FS_CASEFOLD_FL) != 0) return 1;
    }
#endif
    (void)directory;
    return -1;
}

}  // namespace

bool folds_case(const std::string& directory) {
    if (const int flag = case_flag(directory); flag >= 0) return flag == 1;
    // The unique_ptr closes the listing on every return below.
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(directory.c_str()), closedir);
    if (!listing) return false;
    while (const dirent* entry = readdir(listing.get())) {
        const std::string name = entry->d_name;
        const std::string swapped = swapped_case(name);
        // Names without ASCII letters, such as "." and "..", look the same swapped and tell
        // nothing. If no entry has letters, the loop ends and the answer is false.
        if (swapped == name) continue;
        struct stat as_named {}, as_swapped {};
        const std::string prefix = directory + "/";
        // lstat looks at the entry itself, so a link is not mistaken for its target. An entry that
        // vanished since it was listed is passed over.
        if (lstat((prefix + name).c_str(), &as_named) != 0) continue;
        // A swapped name that is a file of its own tells as much as one that is the same file.
        if (lstat((prefix + swapped).c_str(), &as_swapped) != 0) return false;
        // For an entry "Ab.png", the lookup of "aB.PNG" must reach the same device and inode for
        // the directory to count as folding case.
        return as_named.st_dev == as_swapped.st_dev && as_named.st_ino == as_swapped.st_ino;
    }
    return false;
}

}  // namespace paltex
