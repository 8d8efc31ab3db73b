#include "files/file_io.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#ifndef PALTEX_NO_GETRANDOM
#include <sys/random.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "error.hpp"
#include "files/file_io_parts.hpp"

namespace paltex {

namespace {

// ---------------------------------------------------------------------------------------------
// What a signal handler may still do for the run: a small fixed registry, filled and emptied
// with the signals blocked (a slot is claimed atomically, so threads may share it), read by the
// handlers with nothing but system calls.

// Names a run has created beside its outputs (the named temporaries, and the short names a
// complete file holds for the moment before its rename), removed when the process is ended by
// SIGINT, SIGTERM or SIGHUP, or by a mapped input that shrank.
struct TemporaryEntry {
    std::atomic<bool> claimed{false};
    std::atomic<int> dir_fd{-1};  // -1: nothing to remove
    char name[NAME_MAX + 1] = {};
};
constexpr int TEMPORARY_SLOTS = 16;
TemporaryEntry temporaries[TEMPORARY_SLOTS];

// The mapped inputs, with what to print should one of them shrink under the run.
struct MappingEntry {
    std::atomic<bool> claimed{false};
    std::atomic<const std::uint8_t*> begin{nullptr};  // nullptr: nothing mapped
    std::size_t length = 0;
    const char* message = nullptr;
    std::size_t message_length = 0;
    int stream = STDOUT_FILENO;
};
constexpr int MAPPING_SLOTS = 8;
MappingEntry mappings[MAPPING_SLOTS];

constexpr int TERMINATION_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &saved_);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t saved_;
};

void remove_temporaries() {
    for (TemporaryEntry& entry : temporaries) {
        const int dir_fd = entry.dir_fd.load();
        if (dir_fd >= 0) unlinkat(dir_fd, entry.name, 0);
    }
}

void on_termination(int signal_number) {
    remove_temporaries();
    // SA_RESETHAND has restored the default action; the signal, blocked while this runs,
    // ends the process as soon as the handler returns.
    raise(signal_number);
}

// Set by the first thread that met a mapped input that shrank.
std::atomic<bool> shrink_told{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the bus error handler takes the flag");

void on_bus_error(int signal_number, siginfo_t* info, void*) {
    const auto* address = static_cast<const std::uint8_t*>(info->si_addr);
    for (const MappingEntry& entry : mappings) {
        const std::uint8_t* begin = entry.begin.load();
        if (begin == nullptr || address < begin || address >= begin + entry.length) continue;
        // The parts of a pass meet the shrunk input on several threads at once: the first tells
        // it and ends the process; the others wait here for that end, every signal blocked.
        if (shrink_told.exchange(true)) {
            for (;;) pause();
        }
        if (::write(entry.stream, entry.message, entry.message_length) < 0) {
            // Nothing more can be said.
        }
        remove_temporaries();
        _exit(1);
    }
    // Not an input that shrank: the default action, once this handler returns.
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void install_termination_handlers() {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return;
    for (const int signal_number : TERMINATION_SIGNALS) {
        struct sigaction current {};
        sigaction(signal_number, nullptr, &current);
        if (current.sa_handler == SIG_IGN) continue;  // nohup and the like: stays ignored
        struct sigaction action {};
        action.sa_handler = on_termination;
        action.sa_flags = SA_RESETHAND;
        sigfillset(&action.sa_mask);
        sigaction(signal_number, &action, nullptr);
    }
}

void install_bus_handler() {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return;
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO;
    sigfillset(&action.sa_mask);
    sigaction(SIGBUS, &action, nullptr);
}

// Call with the signals blocked. -1 when the registry is full, which only loses the cleanup.
int register_temporary(int dir_fd, const std::string& name) {
    install_termination_handlers();
    for (int i = 0; i < TEMPORARY_SLOTS; ++i) {
        if (temporaries[i].claimed.exchange(true)) continue;
        std::memcpy(temporaries[i].name, name.c_str(), name.size() + 1);
        temporaries[i].dir_fd.store(dir_fd);
        return i;
    }
    return -1;
}

void unregister_temporary(int& slot) {
    if (slot >= 0) {
        temporaries[slot].dir_fd.store(-1);
        temporaries[slot].claimed.store(false);
    }
    slot = -1;
}

// ---------------------------------------------------------------------------------------------

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_name_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// True when `directory` (resolved) is where the system names this process's open files:
// /proc/PID/fd, or a thread's /proc/PID/task/TID/fd.
bool is_own_descriptor_directory(const std::string& directory) {
    const std::string own = "/proc/" + std::to_string(getpid());
    if (directory == own + "/fd") return true;
    const std::string tasks = own + "/task/";
    return directory.starts_with(tasks) && directory.ends_with("/fd") &&
           directory.find('/', tasks.size()) == directory.size() - 3;
}

// A short hidden name of random letters.
std::string short_name() {
    std::uint64_t bits = 0;
#ifdef PALTEX_NO_GETRANDOM
    static std::atomic<std::uint64_t> drawn{0};
    bits = drawn.fetch_add(1) + static_cast<std::uint64_t>(time(nullptr));
    if (true) {
#else
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != sizeof bits) {
#endif
        bits = static_cast<std::uint64_t>(getpid()) << 32 ^ static_cast<std::uint64_t>(clock());
    }
    return file_io_parts::hidden_name(bits);
}

using file_io_parts::NAME_ATTEMPTS;

// Tries `make(name)` under fresh short names until one is free; false when none was.
template <typename Make>
bool with_short_name(std::string& name, const Make& make) {
    return file_io_parts::with_fresh_name(name, short_name, make, [] { return errno == EEXIST; });
}

// The hidden names a temporary of the output `base` takes first: ".paltex-", a hash of the
// output's name, its role (n a new file waiting for its rename, b an old file kept for an undo)
// and a slot, the same length whatever the output is called. Whoever makes one holds a lock on
// it for as long as it lives, so that a later run writing the same output can tell the names a
// killed run left behind (unlocked) from those of a live one, and remove them.
constexpr int OWNED_SLOTS = 8;
constexpr char NEW_FILE = 'n', OLD_FILE = 'b';

std::string owned_name(const std::string& base, char role, int slot) {
    std::uint32_t hash = 2166136261u;  // FNV-1a
    for (const unsigned char c : base) hash = (hash ^ c) * 16777619u;
    char name[32];
    std::snprintf(name, sizeof name, ".paltex-%08x%c%d", static_cast<unsigned>(hash), role, slot);
    return name;
}

// Tries `make(name)` under the names `base` owns for `role`, then under fresh short names.
template <typename Make>
bool with_owned_name(std::string& name, const std::string& base, char role, const Make& make) {
    for (int slot = 0; slot < OWNED_SLOTS; ++slot) {
        name = owned_name(base, role, slot);
        if (make(name)) return true;
        if (errno != EEXIST) {
            name.clear();
            return false;
        }
    }
    return with_short_name(name, make);
}

// Removes what runs ended by SIGKILL left of the output `base` in `dir_fd`: its owned names
// that no live process holds locked.
void remove_strays(int dir_fd, const std::string& base) {
#ifdef PALTEX_NO_FILE_LOCKS
    // Without locks a live run's names look like a dead one's: all are left alone.
    (void)dir_fd, (void)base;
#else
    for (const char role : {NEW_FILE, OLD_FILE}) {
        for (int slot = 0; slot < OWNED_SLOTS; ++slot) {
            const std::string name = owned_name(base, role, slot);
            const int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (fd < 0) continue;
            struct stat held {}, named {};
            if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
                fstatat(dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
                named.st_ino == held.st_ino) {
                unlinkat(dir_fd, name.c_str(), 0);
            }
            close(fd);
        }
    }
#endif
}

// A descriptor of its own on the file `fd` is open on, which holds a lock on it for as long as
// it is open (the lock belongs to the open file, which the copy keeps open). Where the file
// system has no locks, the copy is made all the same.
int hold_lock(int fd) {
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
#ifndef PALTEX_NO_FILE_LOCKS
    if (copy >= 0) flock(copy, LOCK_EX | LOCK_NB);
#endif
    return copy;
}

// Links the open unnamed file `fd` under `name` in `dir_fd`; false (errno set) on failure.
bool link_unnamed(int fd, int dir_fd, const std::string& name) {
#ifdef PALTEX_NO_UNNAMED_FILES
    (void)fd, (void)dir_fd, (void)name;
    errno = ENOTSUP;
    return false;
#else
    // AT_EMPTY_PATH needs a capability; the /proc name works for everyone where /proc is.
    if (linkat(fd, "", dir_fd, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno == EEXIST) return false;
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    return linkat(AT_FDCWD, proc.c_str(), dir_fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
#endif
}

// From this size on an input is mapped rather than read: a large picture is then viewed where
// it lies in the system's cache, not copied into fresh memory (which doubles the time of a
// 4096 x 4096 conversion). A small one is read: as fast, and nothing is unmapped afterwards,
// which in a process of many threads stops them all. PALTEX_PLAIN_READS reads every input.
#ifdef PALTEX_PLAIN_READS
constexpr std::size_t MAPPED_INPUT_BYTES = SIZE_MAX;
#else
constexpr std::size_t MAPPED_INPUT_BYTES = std::size_t{1} << 20;
#endif

// Takes the blocks of a write of `size` bytes at the file's offset in one piece before they
// are filled, from this size on: the write and the later rename over an existing texture
// (which frees the old file's blocks) then cost up to a third less for a large texture. A file
// system that cannot is written all the same; PALTEX_PLAIN_WRITES leaves this out.
#if !defined(PALTEX_PLAIN_WRITES)
constexpr std::size_t RESERVED_WRITE_BYTES = 256 * 1024;
#endif

void reserve_blocks(int fd, std::size_t size) {
#if !defined(PALTEX_PLAIN_WRITES)
    if (size < RESERVED_WRITE_BYTES) return;
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (at >= 0) fallocate(fd, FALLOC_FL_KEEP_SIZE, at, static_cast<off_t>(size));
#else
    (void)fd, (void)size;
#endif
}

#ifdef PALTEX_NO_O_PATH
constexpr int DIRECTORY_ONLY = O_RDONLY;
#else
constexpr int DIRECTORY_ONLY = O_PATH;
#endif

bool is_special(const struct stat& info) { return !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode); }

// `message` (a line), and where an open just failed for the process's limit on open files
// (EMFILE), that limit as the cause.
Error naming_the_open_files_limit(const Error& failure) {
    rlimit limit{};
    if (errno != EMFILE || getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return failure;
    const std::string& body = failure.body();
    const std::string line = body.ends_with('\n') ? body.substr(0, body.size() - 1) : body;
    return failure.with_body(format("%s: the limit of %llu open files is reached (ulimit -n)\n", line.c_str(),
                                    static_cast<unsigned long long>(limit.rlim_cur)));
}

std::int64_t nanoseconds(const struct timespec& at) { return std::int64_t{at.tv_sec} * 1000000000 + at.tv_nsec; }

FileState state_of(const struct stat& info) {
    return {.exists = true,
            .id = {info.st_dev, info.st_ino},
            .size = static_cast<std::uint64_t>(info.st_size),
            .modified = nanoseconds(info.st_mtim),
            .changed = nanoseconds(info.st_ctim)};
}

}  // namespace

std::optional<std::uint64_t> open_files_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::uint64_t open_files_now(std::uint64_t limit) {
    std::uint64_t open_now = 0;
    for (std::uint64_t fd = 0; fd < limit && fd <= INT_MAX; ++fd) open_now += fcntl(static_cast<int>(fd), F_GETFD) != -1;
    return open_now;
}

long long file_io_parts::read_at(int fd, std::uint8_t* into, std::size_t count, std::uint64_t offset) {
    ssize_t got = 0;
    do {
        got = pread(fd, into, count, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    return got;
}

std::optional<int> open_stream_of(const std::string& name) {
    std::string path = name;
    // As many links as the system follows in one name.
    for (int hop = 0; hop < 40 && !path.empty(); ++hop) {
        char resolved[PATH_MAX];
        const std::string directory = directory_of(path);
        if (realpath(directory.c_str(), resolved) != nullptr && is_own_descriptor_directory(resolved)) {
            const std::string base = base_name_of(path);
            int fd = 0;
            for (const char c : base) {
                if (c < '0' || c > '9' || fd > 100000) return std::nullopt;
                fd = fd * 10 + (c - '0');
            }
            if (base.empty() || fcntl(fd, F_GETFD) < 0) return std::nullopt;
            return fd;
        }
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return std::nullopt;
        char target[PATH_MAX];
        const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
        if (length <= 0) return std::nullopt;
        const std::string next(target, static_cast<std::size_t>(length));
        path = next.starts_with('/') ? next : directory + "/" + next;
    }
    return std::nullopt;
}

file_io_parts::DirectoryKind file_io_parts::directory_kind(const std::string& name) {
    struct stat info {};
    if (stat(name.c_str(), &info) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? DirectoryKind::missing : DirectoryKind::unknown;
    }
    return S_ISDIR(info.st_mode) ? DirectoryKind::directory : DirectoryKind::not_directory;
}

bool is_regular_file(const std::string& name) {
    struct stat info {};
    return stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool names_standard_output(const std::string& name) {
    if (name == STANDARD_OUTPUT_NAME) return true;
    const std::optional<int> fd = open_stream_of(name);
    if (!fd) return false;
    if (*fd == STDOUT_FILENO) return true;
    struct stat a {}, b {};
    return fstat(*fd, &a) == 0 && fstat(STDOUT_FILENO, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool same_stream(const std::string& a, const std::string& b) {
    const auto stream = [](const std::string& name) {
        return name == STANDARD_OUTPUT_NAME ? std::optional<int>(STDOUT_FILENO) : open_stream_of(name);
    };
    const std::optional<int> fa = stream(a), fb = stream(b);
    if (!fa || !fb) return false;
    if (*fa == *fb) return true;
    struct stat sa {}, sb {};
    return fstat(*fa, &sa) == 0 && fstat(*fb, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------

void FileBytes::release_mapping() noexcept {
    if (fault_slot_ >= 0) {
        mappings[fault_slot_].begin.store(nullptr);
        mappings[fault_slot_].claimed.store(false);
        fault_slot_ = -1;
    }
    if (mapped_) munmap(const_cast<std::uint8_t*>(data_), size_);
    mapped_ = false;
}

InputFile::InputFile(const std::string& name, const Error& open_failure, std::uint64_t max_bytes)
    : name_(name), max_bytes_(max_bytes) {
    const Error not_regular = file_io_parts::not_regular_error(name);
    // Looked at before it is opened, so that a device is not even opened; the open does not
    // block on a FIFO put there meanwhile, and the open file is looked at again.
    struct stat info {};
    if (stat(name.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) throw open_failure;
    if (!S_ISREG(info.st_mode)) throw not_regular;
    fd_ = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd_ < 0) throw naming_the_open_files_limit(open_failure);
    if (fstat(fd_, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(fd_);
        fd_ = -1;
        throw open_failure;
    }
    if (!S_ISREG(info.st_mode)) {
        close(fd_);
        fd_ = -1;
        throw not_regular;
    }
    state_ = state_of(info);
    size_ = static_cast<std::uint64_t>(info.st_size);
}

InputFile::~InputFile() {
    if (fd_ >= 0) close(fd_);
}

FileBytes InputFile::read_all(const Error& fault, int fault_stream, Mapping mapping) {
    if (fd_ < 0) throw Error::plain(Reason::cannot_read, format("cannot read %s\n", name_.c_str()));
    FileBytes bytes;
    bytes.file_size_ = size_;
    const std::size_t length = file_io_parts::read_length(size_, max_bytes_);
    if (length == 0) return bytes;

    // Not MAP_POPULATE: it measured no faster on whole passes, and a file refused on its
    // header is then never read past its first page.
    const bool map = mapping == Mapping::where_large && length >= MAPPED_INPUT_BYTES;
    void* mapped = map ? mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd_, 0) : MAP_FAILED;
    if (mapped != MAP_FAILED) {
        bytes.data_ = static_cast<const std::uint8_t*>(mapped);
        bytes.size_ = length;
        bytes.mapped_ = true;
        bytes.fault_message_ = std::make_unique<std::string>(fault.what());
        const SignalsBlocked blocked;
        install_bus_handler();
        for (int i = 0; i < MAPPING_SLOTS; ++i) {
            MappingEntry& entry = mappings[i];
            if (entry.claimed.exchange(true)) continue;
            entry.length = length;
            entry.message = bytes.fault_message_->c_str();
            entry.message_length = bytes.fault_message_->size();
            entry.stream = fault_stream;
            entry.begin.store(bytes.data_);
            bytes.fault_slot_ = i;
            break;
        }
    } else {
        // Read, no further than the length: a file that ends sooner shrank since it was
        // opened.
        read_copy(bytes, length, fault);
    }
    close(fd_);
    fd_ = -1;
    return bytes;
}

// ---------------------------------------------------------------------------------------------

OutputFile::OutputFile(std::string target, Temporary temporary) : target_(std::move(target)) {
    // A throw on the way (a refusal, or memory running out) closes and removes what was taken.
    const file_io_parts::ReleaseOnThrow release([this]() noexcept { discard(); });
    const auto cannot_open = [this]() -> Error {
        return naming_the_open_files_limit(Error::plain(Reason::cannot_write, format("cannot open %s for writing\n", target_.c_str())));
    };
    // A name of one of this process's open files (/dev/stdout, /dev/fd/3) is written through,
    // at the commit: replacing it would replace the system's link, and leave the stream empty.
    if (const std::optional<int> stream = open_stream_of(target_)) {
        fd_ = fcntl(*stream, F_DUPFD_CLOEXEC, 3);
        if (fd_ < 0) throw cannot_open();
        kind_ = Kind::stream;
        return;
    }
    struct stat info {};
    if (stat(target_.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) throw cannot_open();
        if (is_special(info)) {
            // Non-blocking, so that a FIFO nobody reads is refused instead of waited on.
            fd_ = open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
            if (fd_ < 0) throw cannot_open();
            fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
            kind_ = Kind::direct;
            return;
        }
        // An existing file a plain create could not write stays as it is; one that vanished
        // meanwhile is a new name.
        if (access(target_.c_str(), W_OK) != 0 && errno != ENOENT) throw cannot_open();
    }
    base_ = base_name_of(target_);
    if (base_.empty() || base_ == "." || base_ == "..") throw cannot_open();
    dir_fd_ = open(directory_of(target_).c_str(), DIRECTORY_ONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd_ < 0) throw cannot_open();
    // A name longer than the directory's file system takes (ENAMETOOLONG) is refused now, before
    // the picture is read, although an unnamed file would only meet it at the commit.
    const long longest = pathconf(directory_of(target_).c_str(), _PC_NAME_MAX);
    if (longest > 0 && base_.size() > static_cast<std::size_t>(longest)) {
        close(dir_fd_);
        dir_fd_ = -1;
        errno = ENAMETOOLONG;
        throw cannot_open();
    }
    remove_strays(dir_fd_, base_);
#ifdef PALTEX_NO_UNNAMED_FILES
    (void)temporary;
#else
    if (temporary == Temporary::unnamed_where_possible) {
        fd_ = openat(dir_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            // Locked before it has a name: a name it gets is never one a cleaner may take.
            lock_fd_ = hold_lock(fd_);
            if (lock_fd_ < 0) {
                const Error error = cannot_open();
                close(fd_);
                close(dir_fd_);
                fd_ = dir_fd_ = -1;
                throw error;
            }
            kind_ = Kind::unnamed;
            return;
        }
    }
#endif
    {
        const SignalsBlocked blocked;
        // The name is the output's only once its file is made: a throw while another run's name
        // is tried leaves that name alone.
        std::string made;
        with_owned_name(made, base_, NEW_FILE, [&](const std::string& name) {
            fd_ = openat(dir_fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            return fd_ >= 0;
        });
        if (fd_ >= 0) {
            staged_ = std::move(made);
            lock_fd_ = hold_lock(fd_);
            slot_ = register_temporary(dir_fd_, staged_);
        }
    }
    if (fd_ < 0) {
        close(dir_fd_);
        dir_fd_ = -1;
        throw cannot_open();
    }
    kind_ = Kind::named;
}

bool OutputFile::check_target() const {
    if (!expected_) return false;
    struct stat info {};
    if (fstatat(dir_fd_, base_.c_str(), &info, 0) != 0) {
        if (errno == ENOENT) return true;
        refuse();
    }
    if (!expected_->exists || state_of(info) != *expected_) refuse();
    return false;
}

void OutputFile::discard() noexcept {
    const SignalsBlocked blocked;
    if (owns_fd_ && fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!staged_.empty()) unlinkat(dir_fd_, staged_.c_str(), 0);
    if (!backup_.empty()) unlinkat(dir_fd_, backup_.c_str(), 0);
    staged_.clear();
    backup_.clear();
    unregister_temporary(slot_);
    unregister_temporary(backup_slot_);
    // The locks go only once the names they guard are gone.
    for (int* lock : {&lock_fd_, &backup_lock_fd_}) {
        if (*lock >= 0) close(*lock);
        *lock = -1;
    }
    if (dir_fd_ >= 0) close(dir_fd_);
    dir_fd_ = -1;
}

void OutputFile::write(std::span<const std::uint8_t> bytes) {
    if (kind_ == Kind::stream) {
        pending_.insert(pending_.end(), bytes.begin(), bytes.end());
        return;
    }
    if (fd_ < 0) fail();
    if (kind_ == Kind::unnamed || kind_ == Kind::named) reserve_blocks(fd_, bytes.size());
    if (!write_all(fd_, bytes)) fail();
}

// A new name takes the unnamed file in one step; false when the name is taken (meanwhile).
bool OutputFile::link_new_target() {
    struct stat info {};
    if (fstatat(dir_fd_, base_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return false;
    if (link_unnamed(lock_fd_, dir_fd_, base_)) return true;
    if (errno != EEXIST) fail();
    return false;
}

// Makes the complete file a named one in the target's directory, ready for its rename. An
// unnamed file cannot be linked over an existing name, so it gets a short name first; that
// name is registered for removal like a named temporary.
void OutputFile::stage() {
    switch (kind_) {
        case Kind::stream:
            write_stream();
            return;
        case Kind::direct: {
            const int closed = close(fd_);
            fd_ = -1;
            if (closed != 0) fail();
            return;
        }
        case Kind::unnamed: {
            close_written();
            const SignalsBlocked blocked;
            if (!with_owned_name(staged_, base_, NEW_FILE,
                                 [&](const std::string& name) { return link_unnamed(lock_fd_, dir_fd_, name); })) {
                fail();
            }
            slot_ = register_temporary(dir_fd_, staged_);
            return;
        }
        case Kind::named:
        case Kind::none:
            break;
    }
    close_written();
}

// Closes the descriptor the bytes went through: a write error the system reports only now
// fails the run before the file takes any name.
void OutputFile::close_written() {
    const int closed = close(fd_);
    fd_ = -1;
    if (closed != 0) fail();
}

// Renames the staged file onto the target. With `keep_backup`, the file that had the name is
// kept under a short name of its own until the run is through, so that undo_place can put it
// back.
void OutputFile::place(bool keep_backup) {
    if (kind_ != Kind::unnamed && kind_ != Kind::named) return;
    const SignalsBlocked blocked;
    if (check_target()) {
        // A second name where none is, never over one that appeared since the look; a file
        // system without hard links renames, the look just made.
        if (linkat(dir_fd_, staged_.c_str(), dir_fd_, base_.c_str(), 0) == 0) {
            unlinkat(dir_fd_, staged_.c_str(), 0);
            staged_.clear();
            unregister_temporary(slot_);
            placed_ = true;
            return;
        }
        // A name there since: a file is refused, a symbolic link that leads nowhere is replaced.
        if (errno == EEXIST) check_target();
    }
    struct stat info {};
    bool backup_moved = false;
    // The old file is linked to a name of its own; a name another run renames over meanwhile
    // may meet ENOENT (its file had its last name taken), and is looked at again: a name that
    // vanished is a new one, with nothing to keep.
    bool linked = false;
    for (int attempt = 0; keep_backup && !linked && attempt < NAME_ATTEMPTS; ++attempt) {
        if (fstatat(dir_fd_, base_.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) break;
        linked = with_owned_name(backup_, base_, OLD_FILE, [&](const std::string& name) {
            return linkat(dir_fd_, base_.c_str(), dir_fd_, name.c_str(), 0) == 0;
        });
        if (!linked && errno != ENOENT) break;
    }
    if (linked) {
        const int backup_fd = openat(dir_fd_, backup_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (backup_fd >= 0) {
            backup_lock_fd_ = hold_lock(backup_fd);
            close(backup_fd);
        }
        backup_slot_ = register_temporary(dir_fd_, backup_);
    } else if (keep_backup && fstatat(dir_fd_, base_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        const auto free_name = [&](const std::string& name) {
            if (fstatat(dir_fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) errno = EEXIST;
            return errno == ENOENT;
        };
        if (with_short_name(backup_, [&](const std::string& name) {
                       // A file system without hard links: the old file is moved aside for the
                       // moment of the rename. It is not registered for removal: a process
                       // ended then leaves it under its short name rather than lose it.
                       return free_name(name) && renameat(dir_fd_, base_.c_str(), dir_fd_, name.c_str()) == 0;
                   })) {
            backup_moved = true;
        } else {
            fail();
        }
    }
    if (renameat(dir_fd_, staged_.c_str(), dir_fd_, base_.c_str()) != 0) {
        if (backup_moved && renameat(dir_fd_, backup_.c_str(), dir_fd_, base_.c_str()) == 0) backup_.clear();
        fail();
    }
    staged_.clear();
    unregister_temporary(slot_);
    placed_ = true;
}

void OutputFile::undo_place() noexcept {
    if (!placed_) return;
    const SignalsBlocked blocked;
    if (!backup_.empty()) {
        if (renameat(dir_fd_, backup_.c_str(), dir_fd_, base_.c_str()) == 0) backup_.clear();
        unregister_temporary(backup_slot_);
    } else {
        unlinkat(dir_fd_, base_.c_str(), 0);
    }
    placed_ = false;
}

void OutputFile::commit() {
    if (kind_ == Kind::unnamed) {
        close_written();
        if (!link_new_target()) {
            // Over an existing file: the new one takes a hidden name and is renamed onto the
            // target at once, so that a SIGKILL can find it under the hidden name only in the
            // instant of the rename (and a later run that writes the target removes it).
            const SignalsBlocked blocked;
            if (!with_owned_name(staged_, base_, NEW_FILE,
                                 [&](const std::string& name) { return link_unnamed(lock_fd_, dir_fd_, name); })) {
                fail();
            }
            // A file that appeared where nothing was, or that changed since it was looked at,
            // stays as it is.
            check_target();
            if (renameat(dir_fd_, staged_.c_str(), dir_fd_, base_.c_str()) != 0) fail();
            staged_.clear();
        }
    } else {
        stage();
        place(false);
    }
    discard();
}

}  // namespace paltex
