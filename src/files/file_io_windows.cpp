// The file layer on Windows, behind file_io.hpp: every name goes to the system through the
// wide-character calls; an output is written to a short hidden name in its own directory and
// moved onto its target in one step, and inputs are read whole.
#include "files/file_io.hpp"

#include <fcntl.h>
#include <io.h>
#include <unistd.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <map>
#include <mutex>

#include "error.hpp"
#include "files/file_io_parts.hpp"
#include "files/file_names.hpp"
#include "files/wide_names.hpp"

namespace paltex {

namespace {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// ---------------------------------------------------------------------------------------------
// The temporaries a run has made, removed when Ctrl+C, Ctrl+Break or the console's close ends
// the process. The handler runs on a thread of its own, so a lock guards the names; once it has
// run, no new temporary is made.

struct Temporaries {
    std::mutex lock;
    std::map<int, std::wstring> names;
    int next = 0;
    bool ending = false;
};

// Never destroyed: the handler may still run while the process exits.
Temporaries& temporaries() {
    static Temporaries* const all = new Temporaries;
    return *all;
}

BOOL WINAPI on_console_end(DWORD) {
    Temporaries& all = temporaries();
    const std::lock_guard<std::mutex> held(all.lock);
    for (const auto& [slot, name] : all.names) DeleteFileW(name.c_str());
    all.names.clear();
    all.ending = true;
    return FALSE;  // the system's own handler then ends the process
}

// Call with the lock held.
int register_temporary(Temporaries& all, const std::string& name) {
    static std::atomic<bool> installed{false};
    if (!installed.exchange(true)) SetConsoleCtrlHandler(on_console_end, TRUE);
    const int slot = all.next++;
    all.names.emplace(slot, wide_name(name));
    return slot;
}

void unregister_temporary(int& slot) {
    if (slot >= 0) {
        Temporaries& all = temporaries();
        const std::lock_guard<std::mutex> held(all.lock);
        all.names.erase(slot);
    }
    slot = -1;
}

// ---------------------------------------------------------------------------------------------

// A short hidden name of letters drawn from the process, the clock and a count.
std::string short_name() {
    static std::atomic<std::uint64_t> drawn{0};
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return file_io_parts::hidden_name(static_cast<std::uint64_t>(GetCurrentProcessId()) << 32 ^
                                      static_cast<std::uint64_t>(now.QuadPart) ^
                                      drawn.fetch_add(0x9E3779B97F4A7C15ull));
}

// Tries `make(name)` under fresh short names beside `target` until one is free; false when
// none was.
template <typename Make>
bool with_short_name(std::string& name, const std::string& target, const Make& make) {
    const std::string directory = target.substr(0, base_name_start(target));
    return file_io_parts::with_fresh_name(
        name, [&] { return directory + short_name(); }, [&](const std::string& fresh) { return make(wide_name(fresh)); },
        [] {
            const DWORD error = GetLastError();
            return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        });
}

// The C runtime's descriptor of a handle, so that write_all serves files and standard output
// alike; the handle is closed on failure.
int descriptor_of(HANDLE handle, int flags) {
    if (handle == INVALID_HANDLE_VALUE) return -1;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (fd < 0) CloseHandle(handle);
    return fd;
}

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// MoveFileExW, tried again for a moment where the target is in use: another run replacing the
// same name, or another name of the same file, holds it for an instant, which a rename on
// POSIX never meets. A program that keeps the file open without sharing its deletion (some
// viewers do) still fails the move, after about a fifth of a second.
bool move_file(const std::wstring& from, const std::wstring& to, DWORD flags) {
    constexpr int ATTEMPTS = 20;
    for (int attempt = 1;; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), flags)) return true;
        const DWORD error = GetLastError();
        if (attempt == ATTEMPTS || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)) return false;
        Sleep(static_cast<DWORD>(attempt));
    }
}

constexpr DWORD REPLACING = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;

std::int64_t nanoseconds(const FILETIME& at) {
    return static_cast<std::int64_t>(std::uint64_t{at.dwHighDateTime} << 32 | at.dwLowDateTime) * 100;
}

// Windows keeps no change time of its own in this record: the last write's stands for both.
FileState state_of(const BY_HANDLE_FILE_INFORMATION& info) {
    return {.exists = true,
            .id = {info.dwVolumeSerialNumber, std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow},
            .size = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow,
            .modified = nanoseconds(info.ftLastWriteTime),
            .changed = nanoseconds(info.ftLastWriteTime)};
}

// What `name` leads to now, links followed; nothing where it leads nowhere, and a state of its
// own (no file's) where it cannot be looked at.
FileState current_state(const std::wstring& name) {
    const HANDLE handle = CreateFileW(name.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
        return {.exists = true, .size = ~std::uint64_t{0}};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    return known ? state_of(info) : FileState{.exists = true, .size = ~std::uint64_t{0}};
}

}  // namespace

long long file_io_parts::read_at(int fd, std::uint8_t* into, std::size_t count, std::uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const auto asked = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
    if (ReadFile(handle_of(fd), into, asked, &got, &at)) return got;
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto count = static_cast<unsigned>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        const int put = _write(fd, bytes.data() + done, count);
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------

void FileBytes::release_mapping() noexcept {}  // nothing is mapped

InputFile::InputFile(const std::string& name, const Error& open_failure, std::uint64_t max_bytes)
    : name_(name), max_bytes_(max_bytes) {
    const Error not_regular = file_io_parts::not_regular_error(name);
    // A device is told by its name, so that it is not even opened.
    if (is_windows_device_name(name)) throw not_regular;
    const HANDLE handle = CreateFileW(wide_name(name).c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    // A directory is not opened without FILE_FLAG_BACKUP_SEMANTICS: it fails like a missing file.
    if (handle == INVALID_HANDLE_VALUE) throw open_failure;
    BY_HANDLE_FILE_INFORMATION info{};
    const DWORD type = GetFileType(handle);
    if (type != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(handle);
        throw type != FILE_TYPE_DISK ? not_regular : open_failure;
    }
    fd_ = descriptor_of(handle, _O_RDONLY);
    if (fd_ < 0) throw open_failure;
    state_ = state_of(info);
    size_ = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
}

InputFile::~InputFile() {
    if (fd_ >= 0) _close(fd_);
}

// Nothing is mapped here, so the fault message is always thrown.
FileBytes InputFile::read_all(const Error& fault, int, Mapping) {
    if (fd_ < 0) throw Error::plain(Reason::cannot_read, format("cannot read %s\n", name_.c_str()));
    FileBytes bytes;
    bytes.file_size_ = size_;
    const std::size_t length = file_io_parts::read_length(size_, max_bytes_);
    if (length == 0) return bytes;
    read_copy(bytes, length, fault);
    _close(fd_);
    fd_ = -1;
    return bytes;
}

// ---------------------------------------------------------------------------------------------

std::optional<int> open_stream_of(const std::string&) { return std::nullopt; }

file_io_parts::DirectoryKind file_io_parts::directory_kind(const std::string& name) {
    const DWORD attributes = GetFileAttributesW(wide_name(name).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME
                   ? DirectoryKind::missing
                   : DirectoryKind::unknown;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? DirectoryKind::directory : DirectoryKind::not_directory;
}

bool names_standard_output(const std::string& name) { return name == STANDARD_OUTPUT_NAME; }

bool same_stream(const std::string& a, const std::string& b) {
    return a == STANDARD_OUTPUT_NAME && b == STANDARD_OUTPUT_NAME;
}

bool is_regular_file(const std::string& name) {
    if (is_windows_device_name(name)) return false;
    const DWORD attributes = GetFileAttributesW(wide_name(name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// ---------------------------------------------------------------------------------------------

OutputFile::OutputFile(std::string target, Temporary) : target_(std::move(target)) {
    // A throw on the way (a refusal, or memory running out) closes and removes what was taken.
    const file_io_parts::ReleaseOnThrow release([this]() noexcept { discard(); });
    const auto cannot_open = [this]() -> Error {
        return Error::plain(Reason::cannot_write, format("cannot open %s for writing\n", target_.c_str()));
    };
    const std::wstring wide = wide_name(target_);
    if (is_windows_device_name(target_)) {
        fd_ = descriptor_of(CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
                            _O_WRONLY);
        if (fd_ < 0) throw cannot_open();
        kind_ = Kind::direct;
        return;
    }
    // A directory, and a read-only file a plain create could not write, stay as they are.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
        throw cannot_open();
    }
    base_ = target_.substr(base_name_start(target_));
    if (base_.empty() || base_ == "." || base_ == "..") throw cannot_open();
    {
        Temporaries& all = temporaries();
        const std::lock_guard<std::mutex> held(all.lock);
        if (all.ending) throw cannot_open();
        HANDLE handle = INVALID_HANDLE_VALUE;
        // The name is the output's only once its file is made: a throw while another run's name
        // is tried leaves that name alone.
        std::string made;
        std::wstring made_wide;
        with_short_name(made, target_, [&](const std::wstring& name) {
            made_wide = name;  // before the file exists: what allocates may throw here
            handle = CreateFileW(made_wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            return handle != INVALID_HANDLE_VALUE;
        });
        if (handle != INVALID_HANDLE_VALUE) {
            staged_ = std::move(made);
            staged_wide_ = std::move(made_wide);
        }
        fd_ = descriptor_of(handle, _O_WRONLY);
        if (fd_ >= 0) slot_ = register_temporary(all, staged_);
    }
    if (fd_ < 0) {
        if (!staged_wide_.empty()) DeleteFileW(staged_wide_.c_str());
        staged_.clear();
        staged_wide_.clear();
        throw cannot_open();
    }
    kind_ = Kind::named;
}

bool OutputFile::check_target() const {
    if (!expected_) return false;
    const FileState now = current_state(wide_name(target_));
    if (!now.exists) return true;
    if (!expected_->exists || now != *expected_) refuse();
    return false;
}

void OutputFile::discard() noexcept {
    if (owns_fd_ && fd_ >= 0) _close(fd_);
    fd_ = -1;
    // Unregistered first, so that the console's handler never removes a name no longer ours.
    unregister_temporary(slot_);
    unregister_temporary(backup_slot_);
    // The staged name as it was made, so that nothing here allocates: this runs while memory
    // may have run out. A backup is made only at the commit, where memory to name it is had.
    if (!staged_wide_.empty()) DeleteFileW(staged_wide_.c_str());
    if (!backup_.empty()) {
        try {
            DeleteFileW(wide_name(backup_).c_str());
        } catch (const std::bad_alloc&) {
        }
    }
    staged_.clear();
    staged_wide_.clear();
    backup_.clear();
}

void OutputFile::write(std::span<const std::uint8_t> bytes) {
    if (kind_ == Kind::stream) {
        pending_.insert(pending_.end(), bytes.begin(), bytes.end());
        return;
    }
    if (fd_ < 0 || !write_all(fd_, bytes)) fail();
}

void OutputFile::stage() {
    switch (kind_) {
        case Kind::stream:
            write_stream();
            return;
        case Kind::direct:
        case Kind::named:
            close_written();
            return;
        case Kind::unnamed:
        case Kind::none:
            return;
    }
}

void OutputFile::close_written() {
    const int closed = _close(fd_);
    fd_ = -1;
    if (closed != 0) fail();
}

// Moves the staged file onto the target in one step. With `keep_backup`, the file that had the
// name is kept under a short name of its own until the run is through, so that undo_place can
// put it back: a second name of it where the file system has hard links, else moved aside for
// the moment of the move.
void OutputFile::place(bool keep_backup) {
    if (kind_ != Kind::named) return;
    const std::wstring target = wide_name(target_);
    if (check_target()) {
        // Moved where no name is, never over one that appeared since the look.
        if (move_file(wide_name(staged_), target, MOVEFILE_WRITE_THROUGH)) {
            placed_ = true;
            unregister_temporary(slot_);
            staged_.clear();
            staged_wide_.clear();
            return;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) refuse();
        fail();
    }
    bool backup_moved = false;
    if (keep_backup && GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) {
        Temporaries& all = temporaries();
        const std::lock_guard<std::mutex> held(all.lock);
        if (with_short_name(backup_, target_, [&](const std::wstring& name) {
                return CreateHardLinkW(name.c_str(), target.c_str(), nullptr) != 0;
            })) {
            backup_slot_ = register_temporary(all, backup_);
        } else if (with_short_name(backup_, target_, [&](const std::wstring& name) {
                       // Not registered for removal: a process ended now leaves the old file
                       // under its short name rather than lose it.
                       return move_file(target, name, 0);
                   })) {
            backup_moved = true;
        } else {
            fail();
        }
    }
    placed_ = move_file(wide_name(staged_), target, REPLACING);
    if (!placed_) {
        // The old file moved aside goes back, and stays with its short name where it cannot.
        if (backup_moved && move_file(wide_name(backup_), target, 0)) backup_.clear();
        fail();
    }
    unregister_temporary(slot_);
    staged_.clear();
    staged_wide_.clear();
}

void OutputFile::undo_place() noexcept {
    if (!placed_) return;
    const std::wstring target = wide_name(target_);
    if (!backup_.empty()) {
        unregister_temporary(backup_slot_);
        if (move_file(wide_name(backup_), target, REPLACING)) backup_.clear();
    } else {
        DeleteFileW(target.c_str());
    }
    placed_ = false;
}

void OutputFile::commit() {
    stage();
    place(false);
    discard();
}

std::optional<std::uint64_t> open_files_limit() { return std::nullopt; }

std::uint64_t open_files_now(std::uint64_t) { return 0; }

}  // namespace paltex
