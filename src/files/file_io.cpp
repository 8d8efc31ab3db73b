#include "files/file_io.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

#include "error.hpp"

namespace paltex {

namespace {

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

// Creates a new file beside `target` with a name no other file has; -1 on failure.
int create_temporary(const std::string& target, std::string& name) {
    const std::string stem = directory_of(target) + "/." + base_name_of(target) + ".";
    unsigned long seed = static_cast<unsigned long>(getpid()) * 2654435761ul ^
                         static_cast<unsigned long>(std::time(nullptr));
    for (int attempt = 0; attempt < 100; ++attempt) {
        seed = seed * 6364136223846793005ul + 1442695040888963407ul;
        name = stem + std::to_string(seed >> 40) + ".tmp";
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

FileBytes::FileBytes(std::size_t capacity) : capacity_(capacity) {
    if (capacity == 0) return;
    void* block = mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<std::uint8_t*>(block);
}

FileBytes::~FileBytes() {
    if (data_ != nullptr) munmap(data_, capacity_);
}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
    if (this != &other) {
        if (data_ != nullptr) munmap(data_, capacity_);
        data_ = std::exchange(other.data_, nullptr);
        capacity_ = std::exchange(other.capacity_, 0);
        size = std::exchange(other.size, 0);
    }
    return *this;
}

InputFile::InputFile(const std::string& name, const std::string& open_failure) : name_(name) {
    fd_ = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd_ < 0 || fstat(fd_, &info) != 0 || S_ISDIR(info.st_mode)) {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        throw Error(open_failure);
    }
    id_ = {info.st_dev, info.st_ino};
}

InputFile::~InputFile() {
    if (fd_ >= 0) close(fd_);
}

FileBytes InputFile::read_all() {
    struct stat info {};
    if (fstat(fd_, &info) != 0) throw Error(format("cannot read %s\n", name_.c_str()));
    // One read for a regular file; other files (pipes) grow the block as they go.
    std::size_t capacity =
        S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) + 1 : 65536;
    FileBytes bytes(capacity);
    for (;;) {
        if (bytes.size == bytes.capacity()) {
            FileBytes larger(bytes.capacity() * 2);
            std::memcpy(larger.data(), bytes.data(), bytes.size);
            larger.size = bytes.size;
            bytes = std::move(larger);
        }
        const ssize_t got = read(fd_, bytes.data() + bytes.size, bytes.capacity() - bytes.size);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            throw Error(format("cannot read %s\n", name_.c_str()));
        }
        bytes.size += static_cast<std::size_t>(got);
    }
    close(fd_);
    fd_ = -1;
    return bytes;
}

bool names_file(const std::string& name, const FileId& id) {
    struct stat info {};
    if (stat(name.c_str(), &info) != 0) return false;
    return FileId{info.st_dev, info.st_ino} == id;
}

OutputFile::OutputFile(std::string target) : target_(std::move(target)) {
    // An existing target that a plain create could not write stays as it is.
    struct stat info {};
    const bool exists = stat(target_.c_str(), &info) == 0;
    if (exists && (!S_ISREG(info.st_mode) || access(target_.c_str(), W_OK) != 0)) {
        throw Error(format("cannot open %s for writing\n", target_.c_str()));
    }
    fd_ = create_temporary(target_, temporary_);
    if (fd_ < 0) throw Error(format("cannot open %s for writing\n", target_.c_str()));
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) close(fd_);
    if (!temporary_.empty()) unlink(temporary_.c_str());
}

void OutputFile::fail() {
    throw Error(format("cannot write %s\n", target_.c_str()));
}

void OutputFile::write(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) fail();
        done += static_cast<std::size_t>(put);
    }
}

void OutputFile::commit() {
    const int closed = close(fd_);
    fd_ = -1;
    if (closed != 0) fail();
    if (rename(temporary_.c_str(), target_.c_str()) != 0) fail();
    temporary_.clear();
}

}  // namespace paltex
