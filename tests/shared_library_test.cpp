// libpaltex.so loaded at run time, as another language's loader takes it (dlopen, then each
// function by its name): it converts, renders and describes as the paltex and tpl2png programs
// do, and it can be loaded, unloaded and loaded again.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/paltex.h"
#include "support/process.hpp"

namespace paltex::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The library's functions, taken by name from a handle of dlopen.
struct Loaded {
    // RTLD_NOW resolves the library's undefined functions during the load, so one that cannot be
    // found gives a null handle here and not a failure at some later call. RTLD_LOCAL keeps its
    // names out of the lookup of other loaded objects.
    void* handle = dlopen(PALTEX_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    template <typename F>
    F* get(const char* name) const {
        // A name the library does not export comes back as null and stays null through the cast,
        // so the caller has to check the pointer before calling it.
        return reinterpret_cast<F*>(dlsym(handle, name));
    }
    ~Loaded() {
        if (handle != nullptr) dlclose(handle);
    }
};

TEST(SharedLibrary, LoadsAtRunTimeAndConvertsAsTheCommandLineDoes) {
    TempDir dir;
    // The handle is closed at the end of each pass, so the second pass opens the library after the
    // first has let it go.
    for (int load = 0; load < 2; ++load) {
        const Loaded library;
        ASSERT_NE(library.handle, nullptr) << dlerror();
        auto* version = library.get<decltype(paltex_version)>("paltex_version");
        auto* init = library.get<decltype(paltex_options_init)>("paltex_options_init");
        auto* convert = library.get<decltype(paltex_convert)>("paltex_convert");
        auto* result_free = library.get<decltype(paltex_result_free)>("paltex_result_free");
        auto* describe = library.get<decltype(paltex_describe)>("paltex_describe");
        auto* free_memory = library.get<decltype(paltex_free)>("paltex_free");
        ASSERT_TRUE(version && init && convert && result_free && describe && free_memory);
        EXPECT_STREQ(version(), PALTEX_VERSION);
        // What is inside is not reachable by name.
        EXPECT_EQ(dlsym(library.handle, "_ZN6paltex6formatEPKcz"), nullptr);

        // `args` and `colors` must ask for the same thing, once for the program and once for the
        // library; 0 goes with no --colors argument.
        struct Case {
            const char* picture;
            Args args;
            int colors;
        };
        for (const Case& c : {Case{"pil_rgba.png", {}, 0}, Case{"im_rgba_rle.tga", {"--colors", "16"}, 16},
                              Case{"pil_rgb.tga", {}, 0}}) {
            const Bytes bytes = read_file(fs::path(PALTEX_TEST_DATA) / c.picture);
            write_file(dir / c.picture, bytes);
            const ProcessResult run =
                run_process(PALTEX_BINARY, c.args + Args{c.picture, "-o", "out.TPL"}, {.directory = dir.path()});
            // The struct starts without values, so init has to run before single fields are set.
            paltex_options options;
            init(&options);
            // The same name as on the command line, since the texts compared below may quote it.
            options.name = c.picture;
            options.colors = c.colors;
            paltex_result result;
            const paltex_error error = convert(bytes.data(), bytes.size(), &options, &result);
            // One side is a std::string, so the characters are compared and not the pointers.
            EXPECT_EQ(result.messages, run.out) << c.picture;
            EXPECT_EQ(result.notes, run.err) << c.picture;
            EXPECT_EQ(result.status, run.status) << c.picture;
            if (run.status == 0) {
                ASSERT_EQ(error, PALTEX_OK) << c.picture;
                EXPECT_EQ(Bytes(result.texture, result.texture + result.texture_size), read_file(dir / "out.TPL"))
                    << c.picture;
                const ProcessResult info = run_process(TPL2PNG_BINARY, {"--info", "--json", "out.TPL"}, {.directory = dir.path()});
                char* json = nullptr;
                char* message = nullptr;
                ASSERT_EQ(describe(result.texture, result.texture_size, "out.TPL", &json, &message), PALTEX_OK);
                EXPECT_EQ(json, info.out) << c.picture;
                free_memory(json);
            } else {
                EXPECT_EQ(error, PALTEX_ERROR_REFUSED) << c.picture;
            }
            // Released only here because describe still reads the texture above, and before
            // `library` closes the handle the function came from.
            result_free(&result);
        }
    }
}

}  // namespace
}  // namespace paltex::test
