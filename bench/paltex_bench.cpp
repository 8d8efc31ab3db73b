// Whole-process benchmark of paltex against the linear-search baseline, a plain `cp` of the
// input, a plain program that reads the input and writes a file of the texture's size, paltex
// with each of its fast paths in its plain form (large buffers from new[]; every input read,
// none mapped; outputs written without their blocks taken first), and optionally an earlier paltex. Makes its own worst-case inputs, runs each
// command several times, interleaved, and prints the medians, their ratios, the peak memory
// and the aims. Then a photograph-like 24-bit picture of 4096 x 4096 reduced to 256 colours,
// with and without dithering, on every processor and on two, against `cp` of its file, and one
// of 1024 x 1024 reduced to 16 colours on one processor, against the earlier paltex.
//
//   paltex_bench [--runs N] [--keep DIR] [--before PALTEX] [--no-8k] [--reductions-only]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "color/palette_lookup.hpp"
#include "convert/build_palette.hpp"
#include "convert/write_texture.hpp"
#include "image/tga.hpp"

namespace fs = std::filesystem;
using namespace paltex;
using Bytes = std::vector<std::uint8_t>;

using bench::load;
using bench::median;
using bench::save;
using bench::Random;
using bench::run;
using bench::Sample;

namespace {

// Writes an uncompressed 32-bit TGA: an 18-byte header, then four bytes a pixel in the order
// given. The caller must pass exactly w * h pixels, since the header takes its size from w and h
// and the buffer from the vector.
Bytes tga_of(std::uint16_t w, std::uint16_t h, const std::vector<Pixel32>& pixels) {
    Bytes file(18 + 4 * pixels.size(), 0);
    file[2] = 2;
    // Each size is stored low byte first: 4096 is 0x1000, so the two bytes are 0x00 and 0x10.
    file[12] = static_cast<std::uint8_t>(w), file[13] = static_cast<std::uint8_t>(w >> 8);
    file[14] = static_cast<std::uint8_t>(h), file[15] = static_cast<std::uint8_t>(h >> 8);
    file[16] = 32;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        // Lowest byte first gives the blue, green, red, alpha order of a TGA: 0xFF112233 is stored
        // as 33 22 11 FF.
        for (int b = 0; b < 4; ++b) file[18 + 4 * i + b] = static_cast<std::uint8_t>(pixels[i] >> (8 * b));
    }
    return file;
}

// 256 opaque colours of distinct Color15 words, spread over the colour cube.
std::vector<Pixel32> spread_colors(Random& random) {
    std::vector<Pixel32> colors;
    // One flag for each Color15 word already taken.
    std::vector<bool> used(COLOR15_VALUES);
    while (colors.size() < 256) {
        const Pixel32 p = 0xFF000000u | (random.next() & 0xFFFFFF);
        // Two pixels that differ in 24 bits can still reduce to the same word and would share a
        // palette entry. Dropping the second keeps the count at 256 entries after the reduction
        // too.
        if (used[to_color15(p)]) continue;
        used[to_color15(p)] = true;
        colors.push_back(p);
    }
    return colors;
}

// Draws with replacement, so a colour is not certain to occur; over 1024 x 1024 pixels each of 256
// colours is expected about 4096 times. `colors` must not be empty, as its size is the divisor.
std::vector<Pixel32> random_over(const std::vector<Pixel32>& colors, std::size_t n, Random& random) {
    std::vector<Pixel32> pixels(n);
    for (Pixel32& p : pixels) p = colors[random.next() % colors.size()];
    return pixels;
}

struct Case {
    std::string name;
    fs::path input;
    std::string palette;  // empty: built palette
    bool linear;          // the linear baseline runs too (it takes seconds a run on the large)
    double cp_aim;        // paltex at most this times cp
    double plain_aim;     // and this times the plain read-and-write program; 0: no aim
};

// Times are median seconds, and 0 stands for a command that did not run, which ms and ratio print
// as "-". The peaks are the highest of the timed runs, not medians.
struct Figures {
    double paltex = 0, before = 0, linear = 0, cp = 0, plain = 0, mapped = 0, mapped_paltex = 0;
    double plain_buffers = 0, unmapped = 0, plain_writes = 0;
    long peak_kib = 0, before_peak_kib = 0;
    std::uintmax_t in_bytes = 0, out_bytes = 0;
};

// Works in two passes. First every conversion runs once untimed and its texture is compared, and a
// difference ends the benchmark, so that no time is reported for a wrong result. Then all the
// commands are timed in turn, `runs` times over.
Figures measure(const Case& c, const fs::path& dir, int runs, const std::string& before_binary) {
    // paltex is given no output name and writes here, beside its input. The three plain forms
    // write to this same path, so each texture has to be loaded before the next form runs.
    const fs::path texture = fs::path(c.input).replace_extension(".TPL");
    const fs::path linear_out = dir / "linear.TPL";
    std::vector<std::string> paltex = {PALTEX_BINARY, c.input.string()};
    std::vector<std::string> linear = {LINEAR_BINARY, c.input.string(), linear_out.string()};
    if (!c.palette.empty()) {
        paltex.insert(paltex.end(), {"-fp", c.palette});
        linear.push_back(c.palette);
    }
    // The earlier paltex converts a copy of its own, beside the input, so that its texture is
    // compared too.
    const fs::path before_input = dir / ("before-" + c.input.filename().string());
    std::vector<std::string> before;
    if (!before_binary.empty()) {
        // The copy is made anew for each case, overwriting one left in a kept directory by a run
        // that stopped early.
        fs::copy_file(c.input, before_input, fs::copy_options::overwrite_existing);
        before = {before_binary, before_input.string()};
        if (!c.palette.empty()) before.insert(before.end(), {"-fp", c.palette});
    }
    const std::vector<std::string> cp = {"cp", c.input.string(), (dir / "copy.tga").string()};
    const fs::path mapped_out = dir / "mapped.TPL";
    std::vector<std::string> mapped_paltex = {MAPPED_BINARY, c.input.string(), mapped_out.string()};
    if (!c.palette.empty()) mapped_paltex.push_back(c.palette);
    // The plain forms write the texture beside the input, as paltex does, each in turn.
    std::vector<std::string> plain_buffers = paltex, unmapped = paltex, plain_writes = paltex;
    // Only the program is replaced; the arguments, with -fp where there is a forced palette, stay
    // those of paltex, so the times differ by the binary alone.
    plain_buffers[0] = PLAIN_BUFFERS_BINARY;
    unmapped[0] = UNMAPPED_BINARY;
    plain_writes[0] = PLAIN_WRITES_BINARY;

    // The mapped estimate must come before the loop below, which compares every plain form against
    // its output.
    run(cp), run(mapped_paltex);  // warm-up, and the outputs to compare
    // paltex itself goes last, so that the file left at `texture` is its own when `converted` is
    // loaded after the loop. Its comparison is made there, not in the loop.
    for (const std::vector<std::string>* form : {&plain_buffers, &unmapped, &plain_writes, &paltex}) {
        run(*form);
        if (form != &paltex && load(texture) != load(mapped_out)) {
            std::fprintf(stderr, "%s: %s and the mapped estimate disagree\n", c.name.c_str(), (*form)[0].c_str());
            std::exit(1);
        }
    }
    const Bytes converted = load(texture);
    if (converted != load(mapped_out)) {
        std::fprintf(stderr, "%s: paltex and its mapped form disagree\n", c.name.c_str());
        std::exit(1);
    }
    if (c.linear) {
        run(linear);
        if (converted != load(linear_out)) {
            std::fprintf(stderr, "%s: paltex and the baseline disagree\n", c.name.c_str());
            std::exit(1);
        }
    }
    if (!before.empty()) {
        run(before);
        if (converted != load(fs::path(before_input).replace_extension(".TPL"))) {
            std::fprintf(stderr, "%s: paltex and the earlier paltex disagree\n", c.name.c_str());
            std::exit(1);
        }
    }
    // The plain program is told how many bytes to write, which is known only once a texture
    // exists; its two commands are therefore built after the conversions.
    const std::string out_size = std::to_string(converted.size());
    const std::vector<std::string> plain = {PLAIN_BINARY, "read", c.input.string(), (dir / "plain.out").string(), out_size};
    const std::vector<std::string> mapped = {PLAIN_BINARY, "map", c.input.string(), (dir / "plain.out").string(), out_size};
    run(plain), run(mapped);

    // Seconds of each run: a paltex, b the earlier paltex, l linear, k cp, r plain, m mapped, q
    // the mapped estimate, u plain buffers, o unmapped, w plain writes.
    std::vector<double> a, b, l, k, r, m, q, u, o, w;
    Figures f;
    // One run of each command per round, rather than all runs of one command together, spreads a
    // slow spell of the machine over all of them instead of charging it to one.
    for (int i = 0; i < runs; ++i) {
        const Sample s = run(paltex);
        a.push_back(s.seconds);
        // The maximum, not the median: a single run that needs more memory should show.
        f.peak_kib = std::max(f.peak_kib, s.peak_kib);
        if (!before.empty()) {
            const Sample t = run(before);
            b.push_back(t.seconds);
            f.before_peak_kib = std::max(f.before_peak_kib, t.peak_kib);
        }
        if (c.linear) l.push_back(run(linear).seconds);
        k.push_back(run(cp).seconds);
        r.push_back(run(plain).seconds);
        m.push_back(run(mapped).seconds);
        q.push_back(run(mapped_paltex).seconds);
        u.push_back(run(plain_buffers).seconds);
        o.push_back(run(unmapped).seconds);
        w.push_back(run(plain_writes).seconds);
    }
    f.paltex = median(a);
    // median indexes into its values and needs at least one, so an empty list is turned into 0
    // here.
    f.before = b.empty() ? 0 : median(b);
    f.linear = l.empty() ? 0 : median(l);
    f.cp = median(k);
    f.plain = median(r);
    f.mapped = median(m);
    f.mapped_paltex = median(q);
    f.plain_buffers = median(u);
    f.unmapped = median(o);
    f.plain_writes = median(w);
    f.in_bytes = fs::file_size(c.input);
    f.out_bytes = converted.size();
    if (!before.empty()) fs::remove(before_input);
    return f;
}

// Medians of paltex reducing `input` to `colors` colours, plain and with `--dither`, of the
// earlier paltex doing the same (its textures compared: one of another colour choice is noted),
// and of `cp`; paltex and the earlier one on the processors `processors` names (taskset's list),
// or on all where it is empty.
struct ReductionFigures {
    // Median seconds; the two `before` figures stay 0 when no earlier paltex is given.
    double plain = 0, dither = 0, before_plain = 0, before_dither = 0, cp = 0;
};

ReductionFigures measure_reduction(const fs::path& input, const fs::path& dir, int runs, const std::string& before_binary,
                                   const std::string& colors = "256", const std::string& processors = "") {
    const fs::path before_input = dir / ("before-" + input.filename().string());
    const auto texture = [](const fs::path& picture) { return fs::path(picture).replace_extension(".TPL"); };
    // Puts taskset in front of a command: with "0,1" it becomes taskset -c 0,1 paltex and so on.
    // The start of taskset is then part of the measured time. cp is not passed through here and
    // runs unpinned.
    const auto on_processors = [&processors](std::vector<std::string> command) {
        if (!processors.empty()) command.insert(command.begin(), {"taskset", "-c", processors});
        return command;
    };
    const std::vector<std::string> plain = on_processors({PALTEX_BINARY, "-q", "--colors", colors, input.string()});
    // Copied from `plain`, so that the two commands differ in --dither alone.
    std::vector<std::string> dither = plain;
    dither.push_back("--dither");
    std::vector<std::string> before_plain, before_dither;
    if (!before_binary.empty()) {
        fs::copy_file(input, before_input, fs::copy_options::overwrite_existing);
        before_plain = on_processors({before_binary, "-q", "--colors", colors, before_input.string()});
        before_dither = before_plain;
        before_dither.push_back("--dither");
    }
    const std::vector<std::string> cp = {"cp", input.string(), (dir / "copy.tga").string()};
    run(cp);
    // Both settings write the same texture path, so each pair is run and compared before the next
    // setting overwrites it.
    for (const bool dithered : {false, true}) {
        run(dithered ? dither : plain);
        const std::vector<std::string>& before = dithered ? before_dither : before_plain;
        if (before.empty()) continue;
        run(before);
        // An earlier paltex may choose other colours; its texture is then only noted as other.
        if (load(texture(input)) != load(texture(before_input))) {
            std::printf("reduction of %s to %s colours%s: the earlier paltex writes another texture (another colour "
                        "choice)\n", input.filename().c_str(), colors.c_str(), dithered ? " with --dither" : "");
        }
    }
    // Seconds of each run: a plain, b dithered, c and d the same two by the earlier paltex, k cp.
    std::vector<double> a, b, c, d, k;
    for (int i = 0; i < runs; ++i) {
        a.push_back(run(plain).seconds);
        b.push_back(run(dither).seconds);
        if (!before_plain.empty()) {
            c.push_back(run(before_plain).seconds);
            d.push_back(run(before_dither).seconds);
        }
        k.push_back(run(cp).seconds);
    }
    if (!before_binary.empty()) fs::remove(before_input);
    // Filled by position, so this order must follow the declaration of ReductionFigures: plain,
    // dither, before_plain, before_dither, cp.
    return {median(a), median(b), c.empty() ? 0 : median(c), d.empty() ? 0 : median(d), median(k)};
}

// Gives a / b as text: 3 and 2 give "1.50x". A zero on either side means a figure that was not
// measured; the formatted quotient is then dropped for "-".
std::string ratio(double a, double b) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2fx", a / b);
    return b > 0 && a > 0 ? text : "-";
}

// 1536 KiB gives "1.5". Unlike ms and ratio it has no "-" for zero, so the caller chooses that
// itself.
std::string mib_text(long kib) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(kib) / 1024.0);
    return text;
}

// Seconds in, milliseconds out: 0.0123 gives "12.3", and 0, a command that did not run, gives "-".
std::string ms(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", 1e3 * seconds);
    return seconds > 0 ? text : "-";
}

// The reductions of photograph-like pictures, each against its aim. The 4096 x 4096 one is
// reduction_stages --photo's.
void report_reductions(const fs::path& dir, int runs, const std::string& before_binary) {
    // A generator of its own, with its own seed, keeps these pictures independent of how many
    // numbers main has drawn for the others.
    Random random{0x5EED};
    if (!fs::exists(dir / "photo4k.tga")) save(dir / "photo4k.tga", photo_tga(4096, random));
    if (!fs::exists(dir / "photo1k.tga")) save(dir / "photo1k.tga", photo_tga(1024, random));
    const ReductionFigures r = measure_reduction(dir / "photo4k.tga", dir, runs, before_binary);
    // The same picture held to processors 0 and 1; the 16-colour reduction below is held to
    // processor 0.
    const ReductionFigures two = measure_reduction(dir / "photo4k.tga", dir, runs, before_binary, "256", "0,1");
    const ReductionFigures small = measure_reduction(dir / "photo1k.tga", dir, runs, before_binary, "16", "0");
    std::printf("\n%-52s %8s %8s %8s %8s %9s %8s\n", "photograph-like 24-bit pictures", "paltex", "before", "cp",
                "p/cp", "before/cp", "aim");
    std::printf("%-52s %8s %8s %8s %8s %9s %8s\n", "", "ms", "ms", "ms", "", "", "");
    // `f` supplies the cp time, while `paltex` and `before` pick its plain or dithered pair. A
    // missed aim is only printed; it does not change the exit status.
    const auto row = [](const char* name, const ReductionFigures& f, double paltex, double before, double aim) {
        std::printf("%-52s %8s %8s %8s %8s %9s p/cp <= %.1fx %s\n", name, ms(paltex).c_str(), ms(before).c_str(),
                    ms(f.cp).c_str(), ratio(paltex, f.cp).c_str(), ratio(before, f.cp).c_str(), aim,
                    paltex <= aim * f.cp ? "met" : "MISSED");
    };
    row("4096 x 4096, --colors 256, every processor", r, r.plain, r.before_plain, 1.5);
    row("4096 x 4096, --colors 256 --dither, every processor", r, r.dither, r.before_dither, 2.2);
    row("4096 x 4096, --colors 256, 2 processors", two, two.plain, two.before_plain, 3.0);
    row("4096 x 4096, --colors 256 --dither, 2 processors", two, two.dither, two.before_dither, 5.0);
    // Against the earlier paltex: the time it takes on one processor, at 16 colours.
    const auto against_before = [&](const char* name, double paltex, double before) {
        std::printf("%-52s %8s %8s %8s %8s %9s p/before <= 0.6x %s\n", name, ms(paltex).c_str(), ms(before).c_str(),
                    ms(small.cp).c_str(), ratio(paltex, small.cp).c_str(), ratio(before, small.cp).c_str(),
                    before <= 0 ? "- (no --before)" : paltex <= 0.6 * before ? "met" : "MISSED");
    };
    against_before("1024 x 1024, --colors 16, 1 processor", small.plain, small.before_plain);
    against_before("1024 x 1024, --colors 16 --dither, 1 processor", small.dither, small.before_dither);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 7;
    std::string keep, before_binary;
    bool large = true, reductions_only = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--no-8k") large = false;
        if (arg == "--reductions-only") reductions_only = true;
        // An option that needs a value is ignored when it comes last. The index does not move past
        // a value, so the next round looks at the value as an option too.
        if (i + 1 >= argc) continue;
        // atoi gives 0 for text that is no number; the lower bound of 1 keeps the medians from
        // being taken over nothing.
        if (arg == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
        if (arg == "--keep") keep = argv[i + 1];
        if (arg == "--before") before_binary = argv[i + 1];
    }
    std::string pattern = (fs::temp_directory_path() / "paltex-bench-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, which is why `pattern` is a modifiable
    // string.
    const fs::path dir = keep.empty() ? fs::path(mkdtemp(pattern.data())) : fs::path(keep);
    fs::create_directories(dir);

    // The pictures are made once and kept with --keep.
    Random random{20261220};
    if (reductions_only) {
        report_reductions(dir, runs, before_binary);
        if (keep.empty()) fs::remove_all(dir);
        return 0;
    }
    // Drawn before any picture, straight from the fixed seed, so the 256 colours are the same on
    // every run. Pictures kept from an earlier run therefore still match the palette file, which
    // is written again each time.
    const std::vector<Pixel32> colors = spread_colors(random);
    auto make = [&](const char* name, std::uint16_t side, bool full_colour) {
        // A picture already there is used as it is, and nothing is drawn from `random` for it.
        if (fs::exists(dir / name)) return;
        std::vector<Pixel32> pixels;
        if (full_colour) {
            pixels.resize(std::size_t{side} * side);
            // Almost every pixel has a 24-bit colour of its own, far beyond 256, which is why
            // these pictures are converted with the forced palette.
            for (Pixel32& p : pixels) p = 0xFF000000u | (random.next() & 0xFFFFFF);
        } else {
            pixels = random_over(colors, std::size_t{side} * side, random);
        }
        save(dir / name, tga_of(side, side, pixels));
    };
    make("built1k.tga", 1024, false);
    make("forced1k.tga", 1024, true);
    make("built4k.tga", 4096, false);
    make("forced4k.tga", 4096, true);
    // Each of these files holds 8192 * 8192 * 4 bytes of pixels, 256 MiB; --no-8k saves the space
    // as well as the time.
    if (large) {
        make("built8k.tga", 8192, false);
        make("forced8k.tga", 8192, true);
    }
    {  // The 256-entry palette file: the texture of a 16 x 16 picture of the 256 colours.
        // 16 * 16 is exactly the 256 colours, each once. Their Color15 words are distinct, so the
        // palette is full without going over, and the result of build_palette is dereferenced on
        // that ground.
        Bytes tga = tga_of(16, 16, colors);
        const Picture picture = read_tga(tga);
        PaletteLookup lookup(*build_palette(picture));
        save(dir / "palette256.TPL", write_texture(picture, lookup).to_vector());
    }
    const std::string palette = (dir / "palette256.TPL").string();

    // The order matters: the scaling line near the end takes the first and third entries by index,
    // the built palette at 1024 and at 4096.
    std::vector<Case> cases = {
        {"built palette, 1024 x 1024, 256 colours", dir / "built1k.tga", "", true, 1.3, 0},
        {"forced palette, 1024 x 1024, full colour", dir / "forced1k.tga", palette, true, 1.3, 0},
        {"built palette, 4096 x 4096, 256 colours", dir / "built4k.tga", "", true, 1.0, 0.6},
        {"forced palette, 4096 x 4096, full colour", dir / "forced4k.tga", palette, false, 1.0, 0.6},
    };
    // Appended after the others, so that the indices used for the scaling line hold with and
    // without them.
    if (large) {
        cases.push_back({"built palette, 8192 x 8192, 256 colours", dir / "built8k.tga", "", false, 1.0, 0.6});
        cases.push_back({"forced palette, 8192 x 8192, full colour", dir / "forced8k.tga", palette, false, 1.0, 0.6});
    }
    std::printf("medians of %d runs each, whole process, interleaved; paltex's textures compared byte for "
                "byte with the linear baseline's, the mapped estimate's%s\n", runs,
                before_binary.empty() ? "" : " and the earlier paltex's");
    std::printf("before: the earlier paltex (--before); plain: reads the input into fresh memory and writes "
                "a file of the texture's size;\nmapped: the same with the input mapped; p-mapped: paltex's "
                "conversion over a mapped input, an estimate of paltex with a mapped read;\nplain-buf: paltex "
                "with its large buffers from new[]; unmapped: paltex reading every input with pread, none mapped;\nplain-wr: paltex writing without taking the file's blocks first\n\n");
    std::printf("%-41s %8s %8s %8s %8s %8s %8s %8s %9s %8s %8s %7s %7s %7s\n", "case", "paltex", "before", "linear",
                "cp", "plain", "mapped", "p-mapped", "plain-buf", "unmapped", "plain-wr", "peak", "before", "in+out");
    std::printf("%-41s %8s %8s %8s %8s %8s %8s %8s %9s %8s %8s %7s %7s %7s\n", "", "ms", "ms", "ms", "ms", "ms", "ms",
                "ms", "ms", "ms", "ms", "MiB", "MiB", "MiB");
    std::vector<std::pair<Case, Figures>> all;
    for (const Case& c : cases) {
        const Figures f = measure(c, dir, runs, before_binary);
        // Kept for the second table, which is printed once all cases are measured.
        all.emplace_back(c, f);
        std::printf("%-41s %8s %8s %8s %8s %8s %8s %8s %9s %8s %8s %7s %7s %7s\n", c.name.c_str(), ms(f.paltex).c_str(),
                    ms(f.before).c_str(), ms(f.linear).c_str(), ms(f.cp).c_str(), ms(f.plain).c_str(),
                    ms(f.mapped).c_str(), ms(f.mapped_paltex).c_str(), ms(f.plain_buffers).c_str(),
                    ms(f.unmapped).c_str(), ms(f.plain_writes).c_str(), mib_text(f.peak_kib).c_str(),
                    f.before_peak_kib ? mib_text(f.before_peak_kib).c_str() : "-",
                    mib_text(static_cast<long>((f.in_bytes + f.out_bytes) / 1024)).c_str());
        std::fflush(stdout);
    }
    std::printf("\n%-41s %9s %9s %9s %9s %11s %11s %11s %10s %10s   %s\n", "ratios (p: paltex)", "linear/p",
                "p/before", "p/cp", "p/plain", "p-mapped/cp", "p-mapped/pl", "p/plain-buf", "p/unmapped", "p/plain-wr",
                "aims");
    for (const auto& [c, f] : all) {
        // ratio(1.3, 1) gives "1.30x", and its first three characters are the "1.3" to print. This
        // holds for aims below 10 with one decimal.
        std::string aims = "p/cp <= " + ratio(c.cp_aim, 1).substr(0, 3) + "x " + (f.paltex <= c.cp_aim * f.cp ? "met" : "MISSED");
        // The verdict uses plain_aim, but the 0.6x in the text is fixed; a case with another aim
        // needs the text changed with it.
        if (c.plain_aim > 0) {
            aims += ", p/plain <= 0.6x ";
            aims += f.paltex <= c.plain_aim * f.plain ? "met" : "MISSED";
        }
        // Judged only where an earlier paltex ran. The difference is signed: a peak of 51200 KiB
        // against 52224 prints "met (-1024 KiB)".
        if (f.before_peak_kib > 0) {
            aims += ", peak <= before ";
            aims += f.peak_kib <= f.before_peak_kib ? "met" : "MISSED";
            aims += " (" + std::to_string(f.peak_kib - f.before_peak_kib) + " KiB)";
        }
        std::printf("%-41s %9s %9s %9s %9s %11s %11s %11s %10s %10s   %s\n", c.name.c_str(),
                    ratio(f.linear, f.paltex).c_str(), ratio(f.paltex, f.before).c_str(),
                    ratio(f.paltex, f.cp).c_str(), ratio(f.paltex, f.plain).c_str(),
                    ratio(f.mapped_paltex, f.cp).c_str(), ratio(f.mapped_paltex, f.plain).c_str(),
                    ratio(f.paltex, f.plain_buffers).c_str(), ratio(f.paltex, f.unmapped).c_str(),
                    ratio(f.paltex, f.plain_writes).c_str(), aims.c_str());
    }
    // A time that grows in step with the pixels would give about 16x; fixed costs such as starting
    // the process weigh more on the small picture and pull the figure down.
    std::printf("\n4096 x 4096 against 1024 x 1024 (16 times the pixels): %.1fx the time\n",
                all[2].second.paltex / all[0].second.paltex);
    // Printed as a reminder only: these two aims are read against the linear/p column by eye, with
    // no verdict computed.
    std::printf("aims also: linear/p >= 15x built, >= 30x forced\n");

    report_reductions(dir, runs, before_binary);
    // Only a directory made here is removed; one named with --keep stays, with its pictures, for
    // the next run.
    if (keep.empty()) fs::remove_all(dir);
    return 0;
}
