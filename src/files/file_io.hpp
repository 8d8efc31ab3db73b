// The only code that touches the file system: whole-file reads and a texture or picture
// written to a temporary file beside its target and renamed onto it once complete.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

namespace paltex {

// Memory for the whole of a file: mapped from the system with its pages made present in one
// call, which costs a fraction of faulting them in one by one while the file is read.
// Not zero-filled beyond what was read.
class FileBytes {
public:
    FileBytes() = default;
    explicit FileBytes(std::size_t capacity);
    ~FileBytes();
    FileBytes(FileBytes&& other) noexcept { *this = std::move(other); }
    FileBytes& operator=(FileBytes&& other) noexcept;

    std::uint8_t* data() const { return data_; }
    std::size_t capacity() const { return capacity_; }
    std::span<std::uint8_t> span() const { return {data_, size}; }

    std::size_t size = 0;

private:
    std::uint8_t* data_ = nullptr;
    std::size_t capacity_ = 0;
};

struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};

// An open file for reading. Opening fails for a missing file or one that is not a regular
// file (a directory, say).
class InputFile {
public:
    // Throws Error(open_failure) when the file cannot be opened.
    InputFile(const std::string& name, const std::string& open_failure);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    FileId id() const { return id_; }
    // Reads the whole file in one go; throws Error("cannot read %s\n") on failure.
    FileBytes read_all();

private:
    std::string name_;
    int fd_ = -1;
    FileId id_;
};

// True when `name` is another name of the file `id` (the same name, a hard link, a symbolic
// link to it): writing there would replace that file. False when nothing has that name.
bool names_file(const std::string& name, const FileId& id);

// A file about to replace `target`: created as a temporary in the target's directory with the
// permissions a plain create gives, renamed onto the target by commit(). Destroyed without a
// commit, it removes the temporary and leaves the target as it was.
class OutputFile {
public:
    // Throws Error("cannot open %s for writing\n") when the target cannot be written.
    explicit OutputFile(std::string target);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Writes the bytes to the temporary; throws Error("cannot write %s\n").
    void write(std::span<const std::uint8_t> bytes);
    // Closes the temporary and renames it onto the target; throws Error("cannot write %s\n").
    void commit();
    void commit(std::span<const std::uint8_t> bytes) {
        write(bytes);
        commit();
    }

private:
    [[noreturn]] void fail();

    std::string target_;
    std::string temporary_;
    int fd_ = -1;
};

}  // namespace paltex
