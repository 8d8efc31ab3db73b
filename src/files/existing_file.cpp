#include "files/existing_file.hpp"

#include <unistd.h>  // STDERR_FILENO

#include "error.hpp"

namespace paltex {

ExistingFile existing_file(const std::string& name, const Error& fault) {
    ExistingFile existing;
    if (!is_regular_file(name)) return existing;
    try {
        InputFile file(name, Error::plain(Reason::cannot_read, ""));
        existing.state = file.state();
        existing.bytes = file.read_all(fault, STDERR_FILENO);
    } catch (const Error&) {
        existing.state.exists = true;  // a file is there, though it cannot be read
        existing.bytes = FileBytes{};
    }
    return existing;
}

}  // namespace paltex
