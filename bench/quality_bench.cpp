// Quality and speed of the colour reduction against pngquant followed by rounding to 5 bits.
//
// For each test picture: PSNR of the colours as the hardware shows them against the original
// 8-bit RGB, over opaque pixels, at 256 and at 16 colours, for
//   ours       histogram, choose_colors and the plain matcher;
//   pngquant   pngquant at its default speed with --nofs, its output rounded to 5 bits;
//   rounding   every pixel rounded to 5 bits, no colour limit (the reference).
// Then the time of both on a 1024x1024 photo (medians), and what dithering gives after a light
// blur of original and result.
//
//   quality_bench [--data DIR] [--pngquant PATH] [--runs N] [--work DIR] [--part quality|speed|dither]
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "color/color.hpp"
#include "color/quantize.hpp"

namespace fs = std::filesystem;
using namespace paltex;
using bench::median;

namespace {

constexpr double PEAK = 255.0;
constexpr double AIM_256_MEAN_DB = 3.0;
constexpr double AIM_256_EACH_DB = 1.0;
constexpr double AIM_16_MEAN_DB = 1.0;
constexpr double AIM_16_EACH_DB = 0.0;
constexpr double AIM_SPEEDUP = 20.0;
// Ours is cheap to run: more runs steady its median on a shared machine.
constexpr int OURS_RUNS_PER_RUN = 5;

// A picture as Pixel32 words: byte 0 blue, 1 green, 2 red, 3 alpha; rows packed, top first.
struct Image {
    std::string name;
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> bgra;
    fs::path file;  // the PNG pngquant reads

    const std::uint8_t* word(std::size_t i) const { return bgra.data() + 4 * i; }
    std::size_t pixels() const { return std::size_t{width} * height; }
    bool opaque(std::size_t i) const { return bgra[4 * i + 3] >= ALPHA_THRESHOLD; }
};

std::optional<Image> read_png(const fs::path& path) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return std::nullopt;
    png.format = PNG_FORMAT_BGRA;
    Image image{path.stem().string(), png.width, png.height,
                std::vector<std::uint8_t>(PNG_IMAGE_SIZE(png)), path};
    if (!png_image_finish_read(&png, nullptr, image.bgra.data(), 0, nullptr)) return std::nullopt;
    return image;
}

void write_png(const Image& image) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_BGRA;
    if (!png_image_write_to_file(&png, image.file.c_str(), 0, image.bgra.data(), 0, nullptr)) {
        std::fprintf(stderr, "cannot write %s: %s\n", image.file.c_str(), png.message);
        std::exit(1);
    }
}

// ---- generated pictures ----------------------------------------------------------------------

void put(Image& image, std::uint32_t x, std::uint32_t y, int r, int g, int b, int a) {
    std::uint8_t* p = image.bgra.data() + 4 * (std::size_t{y} * image.width + x);
    p[0] = static_cast<std::uint8_t>(b);
    p[1] = static_cast<std::uint8_t>(g);
    p[2] = static_cast<std::uint8_t>(r);
    p[3] = static_cast<std::uint8_t>(a);
}

Image blank(std::string name, std::uint32_t width, std::uint32_t height, const fs::path& dir) {
    Image image{name, width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4),
                dir / (name + ".png")};
    return image;
}

// A smooth two-axis gradient through many hues.
Image gradient(const fs::path& dir) {
    constexpr std::uint32_t side = 256;
    Image image = blank("gradient", side, side, dir);
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x)
            put(image, x, y, static_cast<int>(x), static_cast<int>(y),
                static_cast<int>((x + side - 1 - y) / 2), 255);
    return image;
}

// Sprite art: shaded balls and a striped body on a transparent ground, a few ramps of colour.
Image sprites(const fs::path& dir) {
    constexpr std::uint32_t side = 256;
    constexpr int balls = 6;
    Image image = blank("sprites", side, side, dir);
    for (int k = 0; k < balls; ++k) {
        const double cx = 40 + 35.0 * k, cy = 60 + 25.0 * (k % 3), radius = 22 + 3 * (k % 2);
        const int hue_r = (k * 97) % 256, hue_g = (k * 57 + 80) % 256, hue_b = (k * 151 + 40) % 256;
        for (std::uint32_t y = 0; y < side; ++y)
            for (std::uint32_t x = 0; x < side; ++x) {
                const double dx = x - cx, dy = y - cy, d = std::sqrt(dx * dx + dy * dy);
                if (d > radius) continue;
                const double light = 0.35 + 0.65 * (1 - d / radius) * (dx < 0 && dy < 0 ? 1.0 : 0.8);
                put(image, x, y, static_cast<int>(hue_r * light), static_cast<int>(hue_g * light),
                    static_cast<int>(hue_b * light), 255);
            }
    }
    for (std::uint32_t y = 140; y < 240; ++y)
        for (std::uint32_t x = 30; x < 226; ++x) {
            const int band = static_cast<int>((x + y) / 12 % 4);
            const int shade = static_cast<int>(255 - (y - 140));
            put(image, x, y, band * 60 + 20, shade * (band + 1) / 5, 255 - shade / 2, 255);
        }
    return image;
}

// Twice the size by bilinear interpolation: the 1024x1024 photo timed.
Image doubled(const Image& source, const fs::path& dir) {
    Image image = blank(source.name + "-1024", source.width * 2, source.height * 2, dir);
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const double sx = std::max(0.0, (x + 0.5) / 2 - 0.5), sy = std::max(0.0, (y + 0.5) / 2 - 0.5);
            const std::uint32_t x0 = static_cast<std::uint32_t>(sx), y0 = static_cast<std::uint32_t>(sy);
            const std::uint32_t x1 = std::min(x0 + 1, source.width - 1), y1 = std::min(y0 + 1, source.height - 1);
            const double fx = sx - x0, fy = sy - y0;
            std::uint8_t* out = image.bgra.data() + 4 * (std::size_t{y} * image.width + x);
            for (int c = 0; c < 4; ++c) {
                const auto at = [&](std::uint32_t px, std::uint32_t py) {
                    return static_cast<double>(source.bgra[4 * (std::size_t{py} * source.width + px) + c]);
                };
                const double v = (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) +
                                 (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
                out[c] = static_cast<std::uint8_t>(std::lround(v));
            }
        }
    return image;
}

// ---- measures --------------------------------------------------------------------------------

// Shown RGB per pixel, as 3 bytes red, green, blue.
using Shown = std::vector<std::array<int, 3>>;

std::array<int, 3> original_rgb(const Image& image, std::size_t i) {
    const std::uint8_t* p = image.word(i);
    return {p[2], p[1], p[0]};
}

std::array<int, 3> shown_rgb(Color15 c) {
    return {shown_channel(red_of(c)), shown_channel(green_of(c)), shown_channel(blue_of(c))};
}

double psnr_of(double squared_error, std::size_t samples) {
    if (samples == 0) return 0;
    const double mse = squared_error / static_cast<double>(samples);
    return mse <= 0 ? 99.0 : 10 * std::log10(PEAK * PEAK / mse);
}

double psnr(const Image& image, const Shown& shown) {
    double total = 0;
    std::size_t samples = 0;
    for (std::size_t i = 0; i < image.pixels(); ++i) {
        if (!image.opaque(i)) continue;
        const std::array<int, 3> o = original_rgb(image, i);
        for (int c = 0; c < 3; ++c) total += std::pow(o[c] - shown[i][c], 2);
        samples += 3;
    }
    return psnr_of(total, samples);
}

// PSNR after a 3x3 box blur of both, over pixels whose neighbourhood (clamped at the edges)
// is all opaque.
double blurred_psnr(const Image& image, const Shown& shown) {
    const auto clamped = [](std::int64_t v, std::uint32_t n) {
        return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, n - 1));
    };
    double total = 0;
    std::size_t samples = 0;
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) {
            std::array<double, 3> a{}, b{};
            bool opaque = true;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const std::size_t i = std::size_t{clamped(std::int64_t{y} + dy, image.height)} * image.width +
                                          clamped(std::int64_t{x} + dx, image.width);
                    opaque = opaque && image.opaque(i);
                    const std::array<int, 3> o = original_rgb(image, i);
                    for (int c = 0; c < 3; ++c) {
                        a[c] += o[c];
                        b[c] += shown[i][c];
                    }
                }
            if (!opaque) continue;
            for (int c = 0; c < 3; ++c) total += std::pow((a[c] - b[c]) / 9, 2);
            samples += 3;
        }
    return psnr_of(total, samples);
}

Shown rounded(const Image& image) {
    Shown shown(image.pixels());
    for (std::size_t i = 0; i < image.pixels(); ++i) {
        Pixel32 p;
        std::memcpy(&p, image.word(i), 4);
        shown[i] = shown_rgb(to_color15(p));
    }
    return shown;
}

// ---- ours ------------------------------------------------------------------------------------

struct Reduced {
    std::vector<Color15> palette;  // entry 0 transparent when the picture has transparent pixels
    std::vector<std::uint8_t> indices;
    int first_searchable = 0;
};

Reduced reduce(const Image& image, int colors, Dither dither) {
    Histogram histogram;
    histogram.add_pixels(image.bgra.data(), image.pixels());
    Reduced out;
    if (histogram.transparent_count() > 0) {
        out.palette.push_back(0);
        out.first_searchable = 1;
    }
    for (Color15 c : choose_colors(histogram, colors)) out.palette.push_back(c);
    const Matcher matcher(out.palette, out.first_searchable);
    out.indices.resize(image.pixels());
    const PixelRows rows{image.width, image.height,
                         [&image](std::uint32_t y) { return image.word(std::size_t{y} * image.width); }};
    map_pixels(rows, matcher, dither, 0, out.indices.data());
    return out;
}

Shown shown_of(const Reduced& reduced) {
    Shown shown(reduced.indices.size());
    for (std::size_t i = 0; i < shown.size(); ++i) shown[i] = shown_rgb(reduced.palette[reduced.indices[i]]);
    return shown;
}

// ---- pngquant --------------------------------------------------------------------------------

double run_seconds(const std::vector<std::string>& command) { return bench::run(command).seconds; }

std::vector<std::string> pngquant_command(const std::string& pngquant, const Image& image, int colors,
                                          const fs::path& out) {
    return {pngquant, "--nofs", "--force", "--output", out.string(), std::to_string(colors), "--",
            image.file.string()};
}

// pngquant's colours rounded to 5 bits as the hardware shows them.
Shown pngquant_shown(const std::string& pngquant, const Image& image, int colors, const fs::path& work) {
    const fs::path out = work / (image.name + "-pngquant-" + std::to_string(colors) + ".png");
    run_seconds(pngquant_command(pngquant, image, colors, out));
    const std::optional<Image> quantized = read_png(out);
    if (!quantized || quantized->pixels() != image.pixels()) {
        std::fprintf(stderr, "cannot read pngquant's %s\n", out.c_str());
        std::exit(1);
    }
    return rounded(*quantized);
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

struct Options {
    fs::path data = "/usr/lib/python3/dist-packages/skimage/data";
    std::string pngquant = "pngquant";
    int runs = 5;
    fs::path work = fs::temp_directory_path() / "paltex-quality-bench";
    std::string part;  // quality, speed or dither; empty for all
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--data") o.data = argv[i + 1];
        else if (flag == "--pngquant") o.pngquant = argv[i + 1];
        else if (flag == "--runs") o.runs = std::max(1, std::atoi(argv[i + 1]));
        else if (flag == "--work") o.work = argv[i + 1];
        else if (flag == "--part") o.part = argv[i + 1];
        else {
            std::fprintf(stderr, "usage: quality_bench [--data DIR] [--pngquant PATH] [--runs N] [--work DIR] [--part quality|speed|dither]\n");
            std::exit(2);
        }
    }
    return o;
}

std::vector<Image> test_pictures(const Options& o) {
    std::vector<Image> images;
    for (const char* name : {"astronaut", "chelsea", "coffee", "ihc", "motorcycle_left", "logo"}) {
        std::optional<Image> image = read_png(o.data / (std::string(name) + ".png"));
        if (!image) {
            std::fprintf(stderr, "skipped %s: not readable in %s\n", name, o.data.c_str());
            continue;
        }
        images.push_back(std::move(*image));
    }
    images.push_back(sprites(o.work));
    images.push_back(gradient(o.work));
    for (Image& image : images) {
        if (image.file.parent_path() == o.work) write_png(image);
    }
    return images;
}

// ---- the reports -----------------------------------------------------------------------------

void quality(const Options& o, const std::vector<Image>& images) {
    for (int colors : {256, 16}) {
        std::printf("\nPSNR at %d colours, dB (shown 15-bit colours against the 8-bit originals)\n", colors);
        std::printf("%-18s %9s %9s %9s %9s\n", "picture", "ours", "pngquant", "ours-pq", "rounding");
        double sum_delta = 0, least_delta = 1e9;
        for (const Image& image : images) {
            const double ours = psnr(image, shown_of(reduce(image, colors, Dither::none)));
            const double theirs = psnr(image, pngquant_shown(o.pngquant, image, colors, o.work));
            const double reference = psnr(image, rounded(image));
            std::printf("%-18s %9.2f %9.2f %+9.2f %9.2f\n", image.name.c_str(), ours, theirs,
                        ours - theirs, reference);
            sum_delta += ours - theirs;
            least_delta = std::min(least_delta, ours - theirs);
        }
        const double mean_delta = sum_delta / static_cast<double>(images.size());
        const double aim_mean = colors == 256 ? AIM_256_MEAN_DB : AIM_16_MEAN_DB;
        const double aim_each = colors == 256 ? AIM_256_EACH_DB : AIM_16_EACH_DB;
        std::printf("mean ours-pq %+.2f dB (aim >= %.1f: %s); least %+.2f dB (aim >= %.1f: %s)\n",
                    mean_delta, aim_mean, verdict(mean_delta >= aim_mean), least_delta, aim_each,
                    verdict(least_delta >= aim_each));
    }
}

void speed(const Options& o, const std::vector<Image>& images) {
    const Image timed = doubled(images.front(), o.work);
    write_png(timed);
    std::printf("\nTime for %s (%ux%u), 256 colours\n", timed.name.c_str(), timed.width, timed.height);
    // Each timed apart, so that pngquant's threads do not slow ours down.
    std::vector<double> ours, theirs, theirs_one_thread;
    const fs::path out = o.work / "timed-pngquant.png";
    for (int run = 0; run < OURS_RUNS_PER_RUN * o.runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const Reduced reduced = reduce(timed, 256, Dither::none);
        ours.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (reduced.indices.empty()) std::exit(1);
    }
    for (int run = 0; run < o.runs; ++run) theirs.push_back(run_seconds(pngquant_command(o.pngquant, timed, 256, out)));
    std::vector<std::string> one_thread = pngquant_command(o.pngquant, timed, 256, out);
    one_thread.insert(one_thread.begin(), {"env", "OMP_NUM_THREADS=1"});
    for (int run = 0; run < o.runs; ++run) theirs_one_thread.push_back(run_seconds(one_thread));
    const double a = median(ours), b = median(theirs), c = median(theirs_one_thread);
    const auto least = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()) * 1e3; };
    std::printf("%-62s %8s %8s\n", "", "median", "least");
    std::printf("%-62s %8.1f %8.1f ms (%zu runs)\n", "ours, one thread (histogram, colours, mapping; in memory)",
                a * 1e3, least(ours), ours.size());
    std::printf("%-62s %8.1f %8.1f ms (%zu runs)\n", "pngquant --nofs, its threads (whole process, PNG in and out)",
                b * 1e3, least(theirs), theirs.size());
    std::printf("%-62s %8.1f %8.1f ms (%zu runs)\n", "pngquant --nofs, OMP_NUM_THREADS=1 (whole process)",
                c * 1e3, least(theirs_one_thread), theirs_one_thread.size());
    std::printf("pngquant / ours %.1fx (aim >= %.0fx: %s); one-thread pngquant / ours %.1fx\n", b / a,
                AIM_SPEEDUP, verdict(b / a >= AIM_SPEEDUP), c / a);

    std::vector<double> diffused, ordered;
    for (int run = 0; run < o.runs; ++run) {
        auto start = std::chrono::steady_clock::now();
        reduce(timed, 256, Dither::diffusion);
        diffused.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        start = std::chrono::steady_clock::now();
        reduce(timed, 256, Dither::ordered);
        ordered.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("ours with --dither %.1f ms, with --dither=ordered %.1f ms\n", median(diffused) * 1e3,
                median(ordered) * 1e3);
}

void dithering(const std::vector<Image>& images) {
    for (int colors : {256, 16}) {
        std::printf("\nPSNR after a 3x3 box blur of original and result at %d colours, dB\n", colors);
        std::printf("%-18s %9s %9s %9s %9s\n", "picture", "none", "diffused", "ordered", "plain");
        int diffused_wins = 0, ordered_wins = 0;
        for (const Image& image : images) {
            const Shown none = shown_of(reduce(image, colors, Dither::none));
            const double blur_none = blurred_psnr(image, none);
            const double blur_diffused = blurred_psnr(image, shown_of(reduce(image, colors, Dither::diffusion)));
            const double blur_ordered = blurred_psnr(image, shown_of(reduce(image, colors, Dither::ordered)));
            std::printf("%-18s %9.2f %9.2f %9.2f %9.2f\n", image.name.c_str(), blur_none, blur_diffused,
                        blur_ordered, psnr(image, none));
            diffused_wins += blur_diffused > blur_none;
            ordered_wins += blur_ordered > blur_none;
        }
        std::printf("diffused beats none on %d of %zu (aim: all: %s); ordered on %d of %zu\n", diffused_wins,
                    images.size(), verdict(diffused_wins == static_cast<int>(images.size())), ordered_wins,
                    images.size());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    fs::create_directories(o.work);
    const std::vector<Image> images = test_pictures(o);
    if (images.empty()) return 1;
    const auto wanted = [&o](const char* part) { return o.part.empty() || o.part == part; };
    if (wanted("quality")) quality(o, images);
    if (wanted("speed")) speed(o, images);
    if (wanted("dither")) dithering(images);
    return 0;
}
