// OutputFile's constructor with memory running out at each of its allocations in turn: whatever
// it opened and made before the throw is given back. A program of its own, since it replaces the
// global operator new: the n-th allocation while the fault is armed throws std::bad_alloc.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "files/file_io.hpp"
#include "support/temp_dir.hpp"

namespace {

// Allocations left before the one that fails; negative while no fault is armed.
std::atomic<long> allocations_left{-1};

}  // namespace

void* operator new(std::size_t size) {
    for (long left = allocations_left.load(); left >= 0;) {
        if (left == 0) throw std::bad_alloc();
        if (allocations_left.compare_exchange_weak(left, left - 1)) break;
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace paltex::test {
namespace {

namespace fs = std::filesystem;

// The descriptors this process holds open (POSIX); 0 where the system cannot tell.
std::size_t open_descriptors() {
#ifdef _WIN32
    return 0;
#else
    std::error_code failed;
    std::size_t count = 0;
    for (fs::directory_iterator entry("/proc/self/fd", failed), end; !failed && entry != end; entry.increment(failed)) {
        ++count;
    }
    return failed ? 0 : count;
#endif
}

struct Case {
    const char* what;
    Temporary temporary;
    bool target_exists;  // an old texture is there to be replaced
    bool beside_live;    // another output of the same name is open, its file under a hidden name
};

TEST(OutputFileFaults, AConstructorOutOfMemoryLeavesNoDescriptorAndNoFileBehind) {
    const Case cases[] = {
        {"unnamed, new name", Temporary::unnamed_where_possible, false, false},
        {"unnamed, over a file", Temporary::unnamed_where_possible, true, false},
        {"named, new name", Temporary::named, false, false},
        {"named, over a file", Temporary::named, true, false},
        {"named, beside a live output", Temporary::named, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::vector<std::uint8_t> old_bytes{7, 1, 9};
        if (c.target_exists) write_file(dir / "pic.TPL", old_bytes);
        const std::string target = utf8_of(dir / "pic.TPL");
        std::optional<OutputFile> live;
        if (c.beside_live) live.emplace(target, Temporary::named);
        const std::vector<std::string> before = dir.names();
        if (c.beside_live) {
            ASSERT_EQ(before.size(), 1u);
        }
        const std::size_t descriptors = open_descriptors();
        int faults = 0;
        bool built = false;
        for (long fail_at = 0; fail_at < 10000 && !built; ++fail_at) {
            try {
                allocations_left.store(fail_at);
                OutputFile output(target, c.temporary);
                allocations_left.store(-1);
                built = true;
            } catch (const std::bad_alloc&) {
                allocations_left.store(-1);
                ++faults;
                EXPECT_EQ(open_descriptors(), descriptors) << "allocation " << fail_at;
                EXPECT_EQ(dir.names(), before) << "allocation " << fail_at;
            }
        }
        allocations_left.store(-1);
        EXPECT_TRUE(built);
        // The constructor allocates past the opening of the directory, where the faults matter.
        EXPECT_GT(faults, 2);
        EXPECT_EQ(open_descriptors(), descriptors);
        EXPECT_EQ(dir.names(), before);
        if (c.target_exists) {
            EXPECT_EQ(read_file(dir / "pic.TPL"), old_bytes);
        }
    }
}

}  // namespace
}  // namespace paltex::test
