// The rules on spots that every system shares; the lookups are file_place_posix.cpp's and
// file_place_windows.cpp's.
#include "files/file_place.hpp"

#include <cctype>

namespace paltex {

FileSpot case_folded(FileSpot spot) {
    // std::tolower takes no negative value but EOF, so a byte above 0x7F, negative where char is
    // signed, goes through unsigned char first.
    for (char& c : spot.name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return spot;
}

// The result points into `place` and is valid only while that lives.
const FileSpot* spot_of(const FilePlace& place, Use use) {
    if (use == Use::written) return &place.written;
    return place.read ? &*place.read : nullptr;
}

bool same_spot(const FilePlace& written, const FilePlace& other, Use other_use) {
    // Both names are taken for the second one's use, since spots of different kinds are never
    // equal.
    const FileSpot* a = spot_of(written, other_use);
    const FileSpot* b = spot_of(other, other_use);
    return a != nullptr && b != nullptr && *a == *b;
}

bool names_file(const std::string& name, const FileId& id) {
    FilePlace input;
    // The name stays empty because equality compares it too.
    input.read = FileSpot{FileSpot::Kind::file, id.device, id.inode, {}};
    return same_spot(place_of(name), input, Use::read);
}

bool same_output(const std::string& a, const std::string& b) {
    return same_stream(a, b) || same_spot(place_of(a), place_of(b), Use::written);
}

}  // namespace paltex
