/*
 * Checks the file's type first, then reads it whole through InputFile.
 */
#include "files/existing_file.hpp"

#include <unistd.h>  // STDERR_FILENO

#include "error.hpp"

namespace paltex {

std::optional<FileBytes> existing_file_bytes(const std::string& name, const std::string& fault_message) {
    if (!is_regular_file(name)) return std::nullopt;
    try {
        InputFile file(name, "");
        return file.read_all(fault_message, STDERR_FILENO);
    } catch (const Error&) {
        // Also reached when the file vanishes or changes type after the check above.
        return FileBytes{};
    }
}

}  // namespace paltex
