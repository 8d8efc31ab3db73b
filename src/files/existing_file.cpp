#include "files/existing_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "error.hpp"

namespace paltex {

std::optional<FileBytes> existing_file_bytes(const std::string& name, const std::string& fault_message) {
    struct stat status {};
    if (stat(name.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    try {
        InputFile file(name, "");
        return file.read_all(fault_message, STDERR_FILENO);
    } catch (const Error&) {
        return FileBytes{};
    }
}

}  // namespace paltex
