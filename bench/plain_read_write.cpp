// The benchmark's floor: a plain program that reads a whole file and writes a file of a given
// size from the bytes it read, the least a converter of that input to that output does.
//
//   plain_read_write read|map in out size
//
// `read` reads into fresh memory, as a straightforward program would; `map` maps the input
// read-only instead, to show what reading that way saves.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

bool write_all(int fd, const unsigned char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t done = ::write(fd, bytes, size);
        if (done <= 0) return false;
        bytes += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fputs("usage: plain_read_write read|map in out size\n", stderr);
        return 2;
    }
    const bool mapped = std::strcmp(argv[1], "map") == 0;
    const std::size_t out_size = std::strtoull(argv[4], nullptr, 10);
    const int in = ::open(argv[2], O_RDONLY);
    struct stat st {};
    if (in < 0 || ::fstat(in, &st) != 0) return 1;
    const auto in_size = static_cast<std::size_t>(st.st_size);
    if (out_size > in_size) return 1;

    const unsigned char* bytes = nullptr;
    std::unique_ptr<unsigned char[]> buffer;
    if (mapped) {
        void* map = ::mmap(nullptr, in_size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, in, 0);
        if (map == MAP_FAILED) return 1;
        bytes = static_cast<const unsigned char*>(map);
    } else {
        buffer = std::make_unique_for_overwrite<unsigned char[]>(in_size);
        std::size_t got = 0;
        while (got < in_size) {
            const ssize_t n = ::read(in, buffer.get() + got, in_size - got);
            if (n <= 0) return 1;
            got += static_cast<std::size_t>(n);
        }
        bytes = buffer.get();
    }
    // Touches every input page, as a conversion reads every pixel.
    unsigned sum = 0;
    for (std::size_t i = 0; i < in_size; i += 4096) sum += bytes[i];
    const std::string out_name = argv[3];
    const int out = ::open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0 || !write_all(out, bytes, out_size) || ::close(out) != 0) return 1;
    return sum == 0x7FFFFFFF ? 3 : 0;  // keeps the touching loop
}
