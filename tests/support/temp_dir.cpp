/*
 * Gives tests a fresh directory that is removed with its owner, and helpers to list a directory
 * and to write and read whole files. The constructor claims a random name by creating it, and the
 * destructor restores permissions before it deletes the tree. Failures in the constructor and the
 * file helpers throw, while the destructor ignores its errors. Names and paths that are returned
 * as text or put in messages pass through one UTF-8 conversion.
 */
#include "support/temp_dir.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace paltex::test {

TempDir::TempDir() {
    static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::mt19937_64 bits(device());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "paltex-test-";
        // 36 counts the letters and digits without the array's closing zero byte.
        for (int i = 0; i < 8; ++i) name += LETTERS[bits() % 36];
        const std::filesystem::path path = std::filesystem::temp_directory_path() / name;
        // Created, not found: a name another process took fails the create.
        if (std::filesystem::create_directory(path)) {
            std::filesystem::permissions(path, std::filesystem::perms::owner_all);  // as mkdtemp makes it
            // Set only once the directory is ours, so `path_` never names a directory that another
            // process made.
            path_ = path;
            return;
        }
    }
    throw std::runtime_error("no fresh temporary directory");
}

TempDir::~TempDir() {
    // Every call below takes an error code, since an exception leaving a destructor would end the
    // test program.
    std::error_code ignored;
    // Give back write permission that a test took away, so everything can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    // The iterator visits what is inside the directory but not the directory itself, so it needs
    // its own call.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::names() const { return names_in(path_); }

// Lists one level, subdirectories included by name but not entered. The order of directory
// iteration is unspecified, so the names are sorted for tests to compare. Throws when the
// directory cannot be opened.
std::vector<std::string> names_in(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) names.push_back(utf8_of(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Catches a failed open as well, because writing to a stream that did not open leaves it
    // failed.
    if (!file) throw std::runtime_error("cannot write " + utf8_of(path));
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    // Without this check a file that cannot be opened would read as an empty one.
    if (!file) throw std::runtime_error("cannot read " + utf8_of(path));
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// path::string() would use the system's narrow encoding, which on Windows need not be UTF-8.
// u8string gives char8_t, a type of its own in C++20, so the bytes are copied over into a plain
// string.
std::string utf8_of(const std::filesystem::path& path) {
    const std::u8string name = path.u8string();
    return std::string(name.begin(), name.end());
}

}  // namespace paltex::test
