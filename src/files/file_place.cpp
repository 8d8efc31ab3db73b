#include "files/file_place.hpp"

#include <sys/stat.h>

namespace paltex {

FilePlace place_of(const std::string& name) {
    struct stat info {};
    if (stat(name.c_str(), &info) == 0) {
        return {FilePlace::Kind::file, info.st_dev, info.st_ino, {}};
    }
    const std::size_t slash = name.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    if (stat(directory.c_str(), &info) == 0) {
        return {FilePlace::Kind::in_directory, info.st_dev, info.st_ino,
                slash == std::string::npos ? name : name.substr(slash + 1)};
    }
    return {FilePlace::Kind::name_only, 0, 0, name};
}

}  // namespace paltex
