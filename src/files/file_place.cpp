#include "files/file_place.hpp"

#include <sys/stat.h>

namespace paltex {

namespace {

FileSpot file_spot(const struct stat& info) { return {FileSpot::Kind::file, info.st_dev, info.st_ino, {}}; }

bool is_special(const struct stat& info) { return !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode); }

}  // namespace

FilePlace place_of(const std::string& name) {
    FilePlace place;
    struct stat info {};
    if (stat(name.c_str(), &info) == 0) {
        place.read = file_spot(info);
        if (is_special(info)) {
            place.written = *place.read;
            return place;
        }
    }
    const std::size_t slash = name.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    if (stat(directory.c_str(), &info) == 0) {
        place.written = {FileSpot::Kind::in_directory, info.st_dev, info.st_ino,
                         slash == std::string::npos ? name : name.substr(slash + 1)};
    } else {
        place.written = {FileSpot::Kind::name_only, 0, 0, name};
    }
    return place;
}

const FileSpot* spot_of(const FilePlace& place, Use use) {
    if (use == Use::written) return &place.written;
    return place.read ? &*place.read : nullptr;
}

bool same_spot(const FilePlace& written, const FilePlace& other, Use other_use) {
    const FileSpot* a = spot_of(written, other_use);
    const FileSpot* b = spot_of(other, other_use);
    return a != nullptr && b != nullptr && *a == *b;
}

bool names_file(const std::string& name, const FileId& id) {
    FilePlace input;
    input.read = FileSpot{FileSpot::Kind::file, id.device, id.inode, {}};
    return same_spot(place_of(name), input, Use::read);
}

bool same_output(const std::string& a, const std::string& b) {
    return same_spot(place_of(a), place_of(b), Use::written);
}

}  // namespace paltex
