// Fresh directories and whole files for the tests, on every system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace paltex::test {

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // The names of the entries in the directory, in UTF-8, sorted.
    std::vector<std::string> names() const;

private:
    std::filesystem::path path_;
};

// The names of the entries of a directory, in UTF-8, sorted.
std::vector<std::string> names_in(const std::filesystem::path& directory);

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> read_file(const std::filesystem::path& path);

// A path's name in UTF-8, the encoding paltex takes names in on every system.
std::string utf8_of(const std::filesystem::path& path);

}  // namespace paltex::test
