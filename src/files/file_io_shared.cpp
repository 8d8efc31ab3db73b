// What the file layers of every system share: a read file's bytes handed on, standard output
// as an output, and the order in which two outputs are put in place together. The calls are file_io.cpp's (POSIX) and
// file_io_windows.cpp's.
#include "files/file_io.hpp"

#include <unistd.h>  // STDOUT_FILENO

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>

#include "error.hpp"
#include "files/file_io_parts.hpp"
#include "files/file_names.hpp"

namespace paltex {

// Each round mixes the state left by the one before and takes one character from it. The result
// depends on `bits` alone, so a caller that retries must pass different bits: 0 stays 0 through
// all rounds and gives .paltex-aaaaaaaa every time.
std::string file_io_parts::hidden_name(std::uint64_t bits) {
    static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = ".paltex-";
    for (int i = 0; i < 8; ++i) {
        bits = (bits ^ bits >> 31) * 0xBF58476D1CE4E5B9ull;  // mixed, so that clock bits spread
        // The top six bits, 0 to 63, fold onto the 36 characters, so 63 picks index 27 and the
        // closing null is never reached. The first 28 characters come up twice as often, which is
        // harmless since with_fresh_name tries again when a name is taken.
        name += LETTERS[(bits >> 58) % 36];
    }
    return name;
}

std::vector<std::uint8_t> InputFile::head(std::size_t count) const {
    // Bounded by the file's size, so a large `count` allocates no more than the file holds.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min<std::uint64_t>(count, size_)));
    // A failed read is not reported, only cut short: asking for 16 bytes of a 10-byte file gives
    // 10.
    bytes.resize(file_io_parts::read_from_start(fd_, bytes.data(), bytes.size()).done);
    return bytes;
}

void InputFile::read_copy(FileBytes& bytes, std::size_t length, const Error& fault) const {
    bytes.copy_ = allocate_buffer(length);
    const file_io_parts::ReadResult read = file_io_parts::read_from_start(fd_, bytes.copy_.get(), length);
    // Tested before the length, since a failed read is short as well and would otherwise be
    // reported as `fault`.
    if (read.failed) throw Error::plain(Reason::cannot_read, format("cannot read %s\n", name_.c_str()));
    if (read.done < length) throw fault;
    // Set only once every byte is in, so `bytes` never shows a partly filled buffer.
    bytes.data_ = bytes.copy_.get();
    bytes.size_ = length;
}

FileBytes InputFile::read_all(Mapping mapping) {
    return read_all(Error(Reason::file_changed, format("%s became shorter while it was read\n", name_.c_str())), STDOUT_FILENO,
                    mapping);
}

file_io_parts::ReadResult file_io_parts::read_from_start(int fd, std::uint8_t* into, std::size_t length) {
    ReadResult result;
    // read_at may return less than asked: the Windows one takes at most 1 GiB a call, so 3 GiB
    // need at least three.
    while (result.done < length) {
        const long long got = read_at(fd, into + result.done, length - result.done, std::uint64_t{result.done});
        if (got <= 0) {
            result.failed = got < 0;
            break;
        }
        result.done += static_cast<std::size_t>(got);
    }
    return result;
}

std::size_t file_io_parts::read_length(std::uint64_t file_size, std::uint64_t max_bytes) {
    const std::uint64_t wanted = std::min(file_size, max_bytes);
    // Can only hold where size_t is narrower than 64 bits. The limit is applied first, so a 5 GiB
    // file read up to 1 GiB still passes there.
    if (wanted > SIZE_MAX) throw std::bad_alloc();
    return static_cast<std::size_t>(wanted);
}

Error file_io_parts::not_regular_error(const std::string& name) {
    return Error(Reason::cannot_read, format("%s is not a regular file (a pipe, a device or a socket)\n", name.c_str()));
}

FileBytes::~FileBytes() { release(); }

void FileBytes::release() noexcept {
    release_mapping();
    copy_.reset();
    fault_message_.reset();
    data_ = nullptr;
    size_ = 0;
    file_size_ = 0;
}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
    // Without this test, assigning an object to itself would release the very bytes it should
    // keep.
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        file_size_ = std::exchange(other.file_size_, 0);
        mapped_ = std::exchange(other.mapped_, false);
        fault_slot_ = std::exchange(other.fault_slot_, -1);
        copy_ = std::move(other.copy_);
        fault_message_ = std::move(other.fault_message_);
    }
    return *this;
}

namespace {

// The line that says why outputs cannot go into the directory `name` of that kind.
std::optional<Error> directory_line(const std::string& name, file_io_parts::DirectoryKind kind) {
    using file_io_parts::DirectoryKind;
    switch (kind) {
        case DirectoryKind::directory: return std::nullopt;
        case DirectoryKind::missing: return Error(Reason::cannot_write, format("the directory %s does not exist\n", name.c_str()));
        case DirectoryKind::not_directory: return Error(Reason::cannot_write, format("%s is not a directory\n", name.c_str()));
        case DirectoryKind::unknown: break;
    }
    return Error::plain(Reason::cannot_write, format("cannot open %s for writing\n", name.c_str()));
}

}  // namespace

std::optional<Error> directory_problem(const std::string& name) {
    return directory_line(name, file_io_parts::directory_kind(name));
}

std::optional<Error> output_directory_problem(const std::string& output_name) {
    if (base_name_start(output_name) == 0) return std::nullopt;
    const std::string directory = directory_part(output_name);
    const file_io_parts::DirectoryKind kind = file_io_parts::directory_kind(directory);
    // Left to the attempt to create the output, whereas directory_problem reports this case.
    if (kind == file_io_parts::DirectoryKind::unknown) return std::nullopt;
    return directory_line(directory, kind);
}

OutputFile OutputFile::standard_output() { return OutputFile(Kind::stream, "standard output", STDOUT_FILENO); }

OutputFile::~OutputFile() { discard(); }

void OutputFile::fail() const { throw Error::plain(Reason::cannot_write, format("cannot write %s\n", target_.c_str())); }

// Precondition: `refusal_` is set, as it is dereferenced without a test.
void OutputFile::refuse() const { throw *refusal_; }

void OutputFile::write_stream() {
    // write_all goes past stdio's buffer, so text printed earlier must leave first to keep its
    // place before these bytes.
    std::fflush(stdout);
    if (!write_all(fd_, pending_)) fail();
    pending_.clear();
}

void commit_together(OutputFile& first, OutputFile& second) {
    using Kind = OutputFile::Kind;
    // Files first, standard output once they are complete, the renames last.
    for (OutputFile* output : {&first, &second}) {
        // Bytes sent to standard output cannot be taken back, so a file that fails to close must
        // throw before any are sent.
        if (output->kind_ != Kind::stream) output->stage();
    }
    for (OutputFile* output : {&first, &second}) {
        if (output->kind_ == Kind::stream) output->stage();
    }
    // Keeps the replaced file, because the second placement can still fail. The second needs no
    // backup: only the discards, which do not throw, follow it.
    first.place(true);
    try {
        second.place(false);
    } catch (...) {
        // Puts the old file back, or removes the new one where the name was free before; does
        // nothing if `first` was never placed, as with a stream.
        first.undo_place();
        throw;
    }
    // Only now may the first output's backup go, since undo_place needed it until the second was
    // in place.
    first.discard();
    second.discard();
}

}  // namespace paltex
