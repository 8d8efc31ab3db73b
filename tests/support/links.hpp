// A second name of a file for the tests of the same-file rules.
#pragma once

#include <filesystem>

#include "support/build_promises.hpp"

namespace paltex::test {

// A symbolic link at `link` to `target` (relative to the link's directory) where the system
// lets anyone make one; on Windows (NO_SYMLINKS) a hard link, which paltex takes for the same
// file just as well.
inline void link_name(const std::filesystem::path& target, const std::filesystem::path& link) {
    if (POSIX_SYSTEM) {
        std::filesystem::create_symlink(target, link);
    } else {
        std::filesystem::create_hard_link(link.parent_path() / target, link);
    }
}

}  // namespace paltex::test
