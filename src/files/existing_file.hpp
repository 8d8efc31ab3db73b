// A look at the file an output's name holds now, before it is replaced.
#pragma once

#include <optional>
#include <string>

#include "files/file_io.hpp"

namespace paltex {

// What an output's name holds now: a regular file's state, as it was opened (through links),
// and its bytes; nothing of either where the name leads to no file, or to a directory, a
// device, a FIFO or a socket (which no output replaces); the state and an empty FileBytes for
// a regular file that cannot be read.
struct ExistingFile {
    FileState state;
    std::optional<FileBytes> bytes;
};

// Looks at `name`. Should the file shrink while it is mapped, the run ends with
// `fault`'s text on standard error.
ExistingFile existing_file(const std::string& name, const Error& fault);

}  // namespace paltex
