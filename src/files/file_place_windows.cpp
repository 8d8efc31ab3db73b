// Where names lead on Windows: a file's identity is its volume's serial number and its file
// index (the Windows stat has no inode), and a directory folds case unless it is marked
// case-sensitive.
#include "files/file_place.hpp"

#include <windows.h>

#include <optional>

#include "files/wide_names.hpp"

namespace paltex {

namespace {

// Opened only to be looked at: no access asked, nothing locked, links followed, a directory
// opened like a file.
class LookedAt {
public:
    explicit LookedAt(const std::string& name)
        : handle_(CreateFileW(wide_name(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)) {}
    ~LookedAt() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    LookedAt(const LookedAt&) = delete;
    LookedAt& operator=(const LookedAt&) = delete;

    std::optional<FileSpot> spot() const {
        BY_HANDLE_FILE_INFORMATION info{};
        if (handle_ == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle_, &info)) return std::nullopt;
        return FileSpot{FileSpot::Kind::file, info.dwVolumeSerialNumber,
                        std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow, {}};
    }

    // The directory's case-sensitive mark (Windows 10 and later); without one, it folds case.
    bool folds_case() const {
        struct {
            ULONG flags;
        } info{};
        constexpr ULONG CASE_SENSITIVE_DIRECTORY = 0x1;  // FILE_CS_FLAG_CASE_SENSITIVE_DIR
        if (handle_ == INVALID_HANDLE_VALUE) return false;
        if (!GetFileInformationByHandleEx(handle_, FileCaseSensitiveInfo, &info, sizeof info)) return true;
        return (info.flags & CASE_SENSITIVE_DIRECTORY) == 0;
    }

private:
    HANDLE handle_;
};

// Upper case as the system has it for every letter, not only ASCII's: a device's name.
std::string upper_case(const std::string& name) {
    std::wstring wide = wide_name(name);
    CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
    return utf8_name(wide);
}

}  // namespace

FilePlace place_of(const std::string& name) {
    FilePlace place;
    // A device is one spot wherever and however it is named: nul, .\NUL, NUL:.
    if (is_windows_device_name(name)) {
        std::string device = upper_case(name.substr(base_name_start(name)));
        if (device.ends_with(':')) device.pop_back();
        place.read = place.written = FileSpot{FileSpot::Kind::name_only, 0, 0, "\\\\.\\" + device};
        return place;
    }
    place.read = LookedAt(name).spot();
    const LookedAt directory(directory_part(name));
    if (const std::optional<FileSpot> spot = directory.spot()) {
        place.written = {FileSpot::Kind::in_directory, spot->device, spot->inode, name.substr(base_name_start(name))};
    } else {
        place.written = {FileSpot::Kind::name_only, 0, 0, name};
    }
    return place;
}

bool folds_case(const std::string& directory) { return LookedAt(directory).folds_case(); }

}  // namespace paltex
