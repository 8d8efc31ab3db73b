// The standard streams as a hostile or unlucky caller leaves them: a texture sent to standard
// output by any of its names, standard output full or closed.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/build_promises.hpp"
#include "support/process.hpp"
#include "support/tga_builder.hpp"

namespace paltex::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The red, green and blue pixels and the transparent one make four palette entries, hence the
// "Number of colors : 4" expected below.
const Bytes PICTURE = make_tga(4, 2, {opaque(31, 0, 0), opaque(31, 0, 0), opaque(0, 31, 0), 0, opaque(0, 0, 31),
                                      opaque(0, 0, 31), opaque(31, 0, 0), opaque(31, 0, 0)});

// Looks at the name itself: symlink_status does not follow the link, so a link replaced by a
// regular file gives false.
[[maybe_unused]] bool is_link(const fs::path& path) { return fs::is_symlink(fs::symlink_status(path)); }

TEST(StandardOutput, ANameOfItIsWrittenThroughNeverReplaced) {
#ifdef _WIN32
    GTEST_SKIP() << NO_STREAM_NAMES;
#else
    TempDir dir;
    write_file(dir / "pic.tga", PICTURE);
    // The reference bytes come from an ordinary run to a file; each run through a name of standard
    // output must give the same ones.
    ASSERT_EQ(run_process(PALTEX_BINARY, {"-q", "pic.tga"}, {.directory = dir.path()}).status, 0);
    const Bytes texture = read_file(dir / "pic.TPL");
    // /proc/self is resolved by the process that opens it, so the link leads to the child's own
    // standard output, here cap.bin.
    fs::create_symlink("/proc/self/fd/1", dir / "my_stdout");
    fs::create_symlink("my_stdout", dir / "link_to_link");
    for (const std::string name : {"-", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", "my_stdout", "link_to_link"}) {
        for (const bool quiet : {true, false}) {
            // Emptied before each run, so that bytes captured from the run before cannot satisfy
            // the comparison.
            write_file(dir / "cap.bin", {});
            Args args{"-o", name, "pic.tga"};
            if (quiet) args.insert(args.begin(), "-q");
            const ProcessResult run =
                run_process(PALTEX_BINARY, args, {.directory = dir.path(), .stdout_path = dir / "cap.bin"});
            EXPECT_EQ(run.status, 0) << name << run.err;
            // The lines go to standard error, which does not carry the texture.
            EXPECT_EQ(run.err, quiet ? "" : "Number of colors : 4\n") << name;
            // Compared whole: a single progress line mixed into standard output would make the
            // capture differ.
            EXPECT_EQ(read_file(dir / "cap.bin"), texture) << name;
        }
    }
    // Putting a finished file in place by renaming it over the name would have left a regular file
    // here.
    EXPECT_TRUE(is_link(dir / "my_stdout"));
    EXPECT_TRUE(is_link(dir / "link_to_link"));
    EXPECT_FALSE(fs::exists(dir / "-"));

    // tpl2png likewise, through a link of its own.
    write_file(dir / "cap.bin", {});
    const ProcessResult png =
        run_process(TPL2PNG_BINARY, {"-o", "my_stdout", "pic.TPL"}, {.directory = dir.path(), .stdout_path = dir / "cap.bin"});
    EXPECT_EQ(png.status, 0) << png.err;
    const Bytes written = read_file(dir / "cap.bin");
    // Stops the test on a short capture, since the iterators below reach four bytes in.
    ASSERT_GT(written.size(), 8u);
    // A PNG signature begins with one non-text byte, then these three letters.
    EXPECT_EQ(std::string(written.begin() + 1, written.begin() + 4), "PNG");
    EXPECT_TRUE(is_link(dir / "my_stdout"));
#endif
}

TEST(StandardOutput, LinesLostThereAreAFailure) {
#ifdef _WIN32
    GTEST_SKIP() << NO_STREAM_NAMES;
#else
    TempDir dir;
    write_file(dir / "pic.tga", PICTURE);
    struct Case {
        const char* what;
        ProcessOptions options;
    };
    // Every write to /dev/full fails for want of space. With standard output closed, descriptor 1
    // is free and the next file opened may receive it, so lines meant for standard output could
    // end up inside the texture; the size check below would notice.
    const Case cases[] = {
        {"full", {.directory = dir.path(), .stdout_path = "/dev/full"}},
        {"closed", {.directory = dir.path(), .close_stdout = true}},
    };
    for (const Case& c : cases) {
        // Removed so that finding it later proves this case wrote it, not the one before.
        fs::remove(dir / "q.TPL");
        const ProcessResult run = run_process(PALTEX_BINARY, {"pic.tga", "-o", "q.TPL"}, c.options);
        // The failure must be reported by an ordinary exit, not by a signal ending the process.
        EXPECT_EQ(run.signal, 0) << c.what;
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_EQ(run.err, "paltex: cannot write standard output\n") << c.what;
        // The texture is whole: the lines did not land in it.
        ASSERT_TRUE(fs::exists(dir / "q.TPL")) << c.what;
        EXPECT_EQ(fs::file_size(dir / "q.TPL"), 42u) << c.what;
        // Nothing to say, nothing lost.
        const ProcessResult quiet = run_process(PALTEX_BINARY, {"-q", "pic.tga", "-o", "q.TPL"}, c.options);
        // The same broken stream does no harm when -q leaves nothing to write to it. The q.TPL of
        // the last such run is the input for tpl2png below.
        EXPECT_EQ(quiet.status, 0) << c.what << quiet.err;
    }
    // tpl2png, whose product goes there.
    const ProcessResult png =
        run_process(TPL2PNG_BINARY, {"-o", "-", "q.TPL"}, {.directory = dir.path(), .close_stdout = true});
    EXPECT_EQ(png.status, 1);
    EXPECT_EQ(png.err, "tpl2png: cannot write standard output\n");
#endif
}

}  // namespace
}  // namespace paltex::test
