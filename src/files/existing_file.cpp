#include "files/existing_file.hpp"

#include <unistd.h>  // STDERR_FILENO

#include "error.hpp"

namespace paltex {

ExistingFile existing_file(const std::string& name, const std::string& fault_message) {
    ExistingFile existing;
    if (!is_regular_file(name)) return existing;
    try {
        InputFile file(name, "");
        existing.state = file.state();
        existing.bytes = file.read_all(fault_message, STDERR_FILENO);
    } catch (const Error&) {
        existing.state.exists = true;  // a file is there, though it cannot be read
        existing.bytes = FileBytes{};
    }
    return existing;
}

}  // namespace paltex
