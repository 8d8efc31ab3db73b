// A look at the file an output's name holds now, before it is replaced.
#pragma once

#include <optional>
#include <string>

#include "files/file_io.hpp"

namespace paltex {

// The bytes of the regular file `name` leads to. Nothing when the name leads to no file, or to
// a directory, a device, a FIFO or a socket (which no output replaces); an empty FileBytes for
// a regular file that cannot be read. Should the file shrink while it is mapped, the run ends
// with `fault_message` on standard error.
std::optional<FileBytes> existing_file_bytes(const std::string& name, const std::string& fault_message);

}  // namespace paltex
