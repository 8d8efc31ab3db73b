// The only code that touches the file system: inputs mapped or read, and outputs written to a
// file nobody else sees and put in place once complete. Whether two names are one file is
// file_place.hpp's.
//
// Inputs are regular files only: a FIFO, a device or a socket is refused when it is opened
// (the open itself cannot block), so nothing waits on a pipe or reads an endless device.
//
// An output's bytes go to an unnamed file in the target's directory (Linux O_TMPFILE), which
// is linked into place only when complete; where the file system refuses that, to a file with
// a short hidden name there (".paltex-" and 8 letters), removed again if the process ends on
// SIGINT, SIGTERM or SIGHUP. Either way the target's name is never seen half-written.
//
// On Windows (file_io_windows.cpp) names are UTF-8 and go to the system as UTF-16; an output
// is written to a short hidden name in its directory and moved onto the target in one step
// (MoveFileExW), removed again on a failure and on Ctrl+C, Ctrl+Break or the console's close;
// a device name (NUL, CON) is written directly; inputs are read, never mapped.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "error.hpp"
#include "memory/large_buffer.hpp"

namespace paltex {

// Writes all the bytes to `fd` (a file, a pipe), going on after interruptions; false on
// failure.
bool write_all(int fd, std::span<const std::uint8_t> bytes);

// A whole input file, read-only. A large one is a private mapping of it (nothing copied until
// it is read): should the file shrink while it is mapped, touching a page past its new end
// raises SIGBUS, and the handler then prints `fault_message` on `fault_stream`, removes the
// temporaries of the run's outputs and ends the process with status 1. A small one is read
// into memory of its own, and a read that ends sooner throws Error(fault_message).
class FileBytes {
public:
    FileBytes() = default;
    ~FileBytes();
    FileBytes(FileBytes&& other) noexcept { *this = std::move(other); }
    FileBytes& operator=(FileBytes&& other) noexcept;

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::span<const std::uint8_t> span() const { return {data_, size_}; }
    // The file's length, which may exceed size() where the read was capped.
    std::uint64_t file_size() const { return file_size_; }

private:
    friend class InputFile;
    void release() noexcept;
    void release_mapping() noexcept;  // the system's part of release()

    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::uint64_t file_size_ = 0;
    bool mapped_ = false;
    int fault_slot_ = -1;
    LargeBuffer copy_;  // a small file, or where the file system cannot map
    std::unique_ptr<std::string> fault_message_;  // stays put while the handler may print it
};

// A file's identity: its device and inode, or on Windows its volume's serial number and its
// file index.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
};

// What a name held when it was looked at, for a later commit to tell whether it still does:
// nothing, or a regular file of this identity, length and times (the last write's, and where
// the system has one the last change's of the file or its entries, in nanoseconds).
struct FileState {
    bool exists = false;
    FileId id;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    bool operator==(const FileState&) const = default;
};

inline constexpr std::uint64_t NO_SIZE_LIMIT = std::numeric_limits<std::uint64_t>::max();

// Whether a large input may be mapped. A run of several pictures reads them all: an input cut
// short is then that picture's error, not the end of the run.
enum class Mapping { where_large, never };

// An open input file: a regular file, opened without blocking.
class InputFile {
public:
    // Throws `open_failure` when the file is missing, unreadable or a directory, and
    // "Error : NAME is not a regular file (a pipe, a device or a socket)\n" for such a file
    // (both of Reason::cannot_read). No read takes more than `max_bytes`: the largest file
    // the format can hold.
    InputFile(const std::string& name, const Error& open_failure,
              std::uint64_t max_bytes = NO_SIZE_LIMIT);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    FileId id() const { return state_.id; }
    // The open file as it was when it was opened.
    const FileState& state() const { return state_; }
    // The file's length when it was opened.
    std::uint64_t size() const { return size_; }
    // Reads no more than `max_bytes` from here on.
    void limit(std::uint64_t max_bytes) { max_bytes_ = max_bytes < max_bytes_ ? max_bytes : max_bytes_; }
    // Its first `count` bytes (fewer when it is shorter), read without mapping anything.
    std::vector<std::uint8_t> head(std::size_t count) const;
    // The whole file (at most max_bytes of it), as long as it was when it was opened; throws
    // Error("cannot read %s\n"). Should the file shrink meanwhile, `fault` is thrown, or its
    // text printed on `fault_stream` where the file is mapped; by default "Error : NAME became
    // shorter while it was read" on standard output.
    FileBytes read_all(Mapping mapping = Mapping::where_large);
    FileBytes read_all(const Error& fault, int fault_stream, Mapping mapping = Mapping::where_large);

private:
    // Reads the first `length` bytes into memory of their own, the fault message thrown when
    // the file ends sooner.
    void read_copy(FileBytes& bytes, std::size_t length, const Error& fault) const;

    std::string name_;
    int fd_ = -1;
    std::uint64_t max_bytes_;
    std::uint64_t size_ = 0;  // when it was opened
    FileState state_;
};

// How an output's bytes wait for the commit; `named` is the fallback for file systems without
// unnamed files, chosen here only to exercise it.
enum class Temporary { unnamed_where_possible, named };

// The name that stands for standard output on both command lines.
inline constexpr const char* STANDARD_OUTPUT_NAME = "-";

// The descriptor of this process's open file that `name` leads to, through symbolic links, by
// the names the system gives them (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N, or
// any link to one); nothing for any other name.
std::optional<int> open_stream_of(const std::string& name);

// The process's limit on open files (`ulimit -n`); nothing where it has none, and on Windows.
std::optional<std::uint64_t> open_files_limit();
// How many of the descriptors below `limit` are open now: a call a descriptor.
std::uint64_t open_files_now(std::uint64_t limit);

// Why outputs cannot go into the directory `name` (it does not exist, or is no directory), as
// the line to print; nothing when it is a directory.
std::optional<Error> directory_problem(const std::string& name);

// Why an output named `output_name` cannot be made in its directory: the directory its name
// gives does not exist, or is no directory, in directory_problem's words; nothing for a name
// without a directory, and where the system cannot tell (the output's own open says why).
std::optional<Error> output_directory_problem(const std::string& output_name);

// True when an output named `name` goes to standard output: "-", or a name that leads to it.
bool names_standard_output(const std::string& name);

// True when the outputs `a` and `b` are both written through one of this process's open
// streams, or through two that are one file: "-" (standard output) and any name
// open_stream_of knows. On Windows, where only "-" names a stream, when both are "-".
bool same_stream(const std::string& a, const std::string& b);

// True when `name` leads to a regular file (links followed).
bool is_regular_file(const std::string& name);

// A file about to replace `target`. A regular file (or a new name) is replaced whole, with the
// permissions a plain create gives (0666 less the umask): the name given is replaced, so a
// symbolic link there becomes the new file and what it pointed to is left as it was, and other
// hard links of an old file keep the old contents. A device or FIFO (also through a symbolic
// link) is opened and written directly, and a name of one of this process's open streams
// (open_stream_of) is written through at the commit. Destroyed without a commit, it leaves
// the target as it was and nothing else behind.
class OutputFile {
public:
    // Throws Error("cannot open %s for writing\n") when the target cannot be written.
    explicit OutputFile(std::string target, Temporary temporary = Temporary::unnamed_where_possible);
    // Standard output, written at the commit; failures name it "standard output".
    static OutputFile standard_output();
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& target() const { return target_; }

    // Adds the bytes; throws Error("cannot write %s\n").
    void write(std::span<const std::uint8_t> bytes);
    // Puts the file in place; throws Error("cannot write %s\n").
    void commit();
    void commit(std::span<const std::uint8_t> bytes) {
        write(bytes);
        commit();
    }

    // Lets the commit put the file in place only while the target holds what `expected` says,
    // looked at in the instant before: nothing (the new file is then linked where no name is,
    // never over one that appeared), or that file unchanged (the same file, length and times,
    // through a symbolic link too). Otherwise the commit throws Error(refusal) and leaves the
    // target as it is. Only for an output that replaces its target: a device or a stream is
    // written as it is.
    void replace_only(const FileState& expected, Error refusal) {
        expected_ = expected;
        refusal_ = std::move(refusal);
    }

    // Puts both in place, or neither: when the second cannot be, the first is undone and the
    // file that had its name is back. (A device or standard output, once written, stays so.)
    friend void commit_together(OutputFile& first, OutputFile& second);

private:
    enum class Kind { none, unnamed, named, direct, stream };
    // Standard output itself, which is written and never closed.
    OutputFile(Kind kind, std::string target, int fd)
        : target_(std::move(target)), kind_(kind), fd_(fd), owns_fd_(false) {}
    [[noreturn]] void fail() const;
    bool link_new_target();
    void stage();
    void write_stream();  // a stream's bytes, once the program's own lines are out
    void close_written();
    void place(bool keep_backup);
    void undo_place() noexcept;
    void discard() noexcept;
    // With replace_only: throws the refusal when the target holds a file other than expected_,
    // or expected_ changed; true when it leads to nothing now.
    bool check_target() const;
    [[noreturn]] void refuse() const;

    std::string target_;
    std::string base_;    // the target's last component
    Kind kind_ = Kind::none;
    int fd_ = -1;
    int dir_fd_ = -1;
    std::string staged_;  // the short name holding the complete file before its rename
#ifdef _WIN32
    std::wstring staged_wide_;  // staged_ as the system takes it, kept so that discard allocates nothing
#endif
    std::string backup_;  // the short name holding the file that had the target's name
    bool placed_ = false;
    int slot_ = -1;       // the staged name's entry in the cleanup registry
    int backup_slot_ = -1;
    int lock_fd_ = -1;         // holds the lock of the new file while it has a hidden name
    int backup_lock_fd_ = -1;  // and of the old one kept under a hidden name
    bool owns_fd_ = true;                // false for standard output itself
    std::vector<std::uint8_t> pending_;  // a stream's bytes, written at the commit
    std::optional<FileState> expected_;  // replace_only's
    std::optional<Error> refusal_;
};

}  // namespace paltex
