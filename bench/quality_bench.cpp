// Quality and speed of the colour reduction against pngquant followed by rounding to 5 bits,
// and against the best palette there is.
//
// For each test picture: PSNR of the colours as the hardware shows them against the original
// 8-bit RGB, over opaque pixels, at 256, 64, 16 and 4 colours, for
//   ours       the conversion of `--colors N` (pipeline.hpp), nearest entry for each pixel;
//   pngquant   pngquant at its default speed with --nofs, its output rounded to 5 bits;
//   reference  a long weighted k-means in the shown 15-bit space, from many starts, snapped and
//              polished on the picture's own colours: computed by bench/reference_palettes.py
//              into the work folder (reference.tsv), from the pictures, our palettes and
//              pngquant's that this program leaves there (pictures.tsv lists them).
// The pictures are in two sets: those the colour choice was tuned on and those held out.
// Then the time of both on a 1024x1024 photo (medians), and dithering: SSIM and PSNR after a light
// blur of original and result, for each mode and for pngquant's own dithering (also told of
// 5 bits a channel, --posterize 3), on these pictures, skies and soft wallpapers generated here,
// and on antialiased line art and text drawn here; for the smooth pictures the widest run of one
// entry along a row (a band), and crops of each result magnified (NAME-crop-MODE-N.png).
//
//   quality_bench [--data DIR] [--pngquant PATH] [--runs N] [--work DIR] [--part quality|speed|dither|pins|choice|hues|structure]
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "color/color.hpp"
#include "color/perceptual.hpp"
#include "color/quantize.hpp"
#include "convert/pipeline.hpp"
#include "texture/texture_file.hpp"

namespace fs = std::filesystem;
using namespace paltex;
using bench::median;

namespace {

constexpr double PEAK = 255.0;
// Our gap to the reference: on average, and on every picture.
constexpr double AIM_GAP_MEAN_DB = -0.1;
constexpr double AIM_GAP_EACH_DB = -0.3;
constexpr double AIM_SPEEDUP = 20.0;
// Ours is cheap to run: more runs steady its median on a shared machine.
constexpr int OURS_RUNS_PER_RUN = 5;

// A picture as Pixel32 words: byte 0 blue, 1 green, 2 red, 3 alpha; rows packed, top first.
struct Image {
    std::string name;
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> bgra;
    fs::path file;  // the PNG pngquant reads
    bool held_out = false;  // not among the pictures the colour choice was tuned on
    bool line_art = false;  // drawn here for ordered dithering alone: tuned on by nothing
    bool smooth = false;    // a gradient, sky or soft wallpaper: held to the aims of smooth areas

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

// The gradient in the darkest quarter of every channel.
Image dark_gradient(const fs::path& dir) {
    constexpr std::uint32_t side = 256;
    Image image = blank("dark_gradient", side, side, dir);
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x)
            put(image, x, y, static_cast<int>(x / 4), static_cast<int>(y / 4), static_cast<int>((x + side - 1 - y) / 8), 255);
    return image;
}

// A wide ramp of red over a few greens: many colours of its own, about 160 once rounded.
Image smooth_ramp(const fs::path& dir) {
    Image image = blank("smooth_ramp", 512, 80, dir);
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x)
            put(image, x, y, static_cast<int>(x / 2), static_cast<int>(150 + y / 2), 70 + static_cast<int>(x / 64), 255);
    return image;
}

// Pixel art: blocks of `colors` colours taken from `ramps` ramps, each block outlined in black,
// every `clear`-th block transparent (0: none).
Image pixel_art(std::string name, int colors, int ramps, int clear, std::uint64_t seed, const fs::path& dir) {
    constexpr std::uint32_t side = 192, block = 8;
    Image image = blank(std::move(name), side, side, dir);
    bench::Random random{seed};
    for (std::uint32_t by = 0; by < side / block; ++by)
        for (std::uint32_t bx = 0; bx < side / block; ++bx) {
            const int k = static_cast<int>(random.next() % static_cast<std::uint32_t>(colors));
            const int ramp = k % ramps, step = k / ramps, steps = (colors + ramps - 1) / ramps;
            const double t = 0.15 + 0.85 * step / std::max(1, steps - 1);
            const int base[3][3] = {{250, 120, 40}, {60, 200, 90}, {90, 110, 250}};
            const bool hole = clear > 0 && (by * 24 + bx) % static_cast<std::uint32_t>(clear) == 0;
            for (std::uint32_t y = 0; y < block; ++y)
                for (std::uint32_t x = 0; x < block; ++x) {
                    const bool edge = x == 0 || y == 0;
                    const auto c = [&](int channel) { return edge ? 0 : static_cast<int>(base[ramp % 3][channel] * t); };
                    put(image, bx * block + x, by * block + y, c(0), c(1), c(2), hole ? 0 : 255);
                }
        }
    return image;
}

// A flat-shaded pixel-art scene drawn from `seed`: a sky with clouds, a ground with a darker
// rim, plinths of two faces and sprites of three shades, each object outlined in one dark
// colour: a few distinct flat colours over a few percent of the pixels each beside many small
// ones, the colours pixel art depends on.
Image scene(std::string name, std::uint64_t seed, const fs::path& dir) {
    constexpr std::uint32_t w = 256, h = 192;
    Image image = blank(std::move(name), w, h, dir);
    bench::Random random{seed};
    const auto unit = [&random] { return static_cast<double>(random.next() % 10000) / 10000.0; };
    // An 8-bit colour of hue, saturation and value in [0, 1].
    const auto hsv = [](double hue, double sat, double val) {
        const double hh = std::fmod(hue, 1.0) * 6;
        const int sector = static_cast<int>(hh);
        const double f = hh - sector, p = val * (1 - sat), q = val * (1 - sat * f), t = val * (1 - sat * (1 - f));
        const double rgb[6][3] = {{val, t, p}, {q, val, p}, {p, val, t}, {p, q, val}, {t, p, val}, {val, p, q}};
        return std::array<int, 3>{static_cast<int>(rgb[sector][0] * 255), static_cast<int>(rgb[sector][1] * 255),
                                  static_cast<int>(rgb[sector][2] * 255)};
    };
    const auto set = [&](int x, int y, const std::array<int, 3>& c) {
        if (x >= 0 && y >= 0 && x < static_cast<int>(w) && y < static_cast<int>(h))
            put(image, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), c[0], c[1], c[2], 255);
    };
    const std::array<int, 3> outline = hsv(unit(), 0.4 * unit(), 0.05 + 0.2 * unit());
    const std::array<int, 3> sky_colour = hsv(0.5 + 0.15 * unit(), 0.3 + 0.4 * unit(), 0.75 + 0.25 * unit());
    const std::array<int, 3> cloud = hsv(unit(), 0.08 * unit(), 0.92 + 0.08 * unit());
    const double ground_hue = 0.2 + 0.2 * unit();
    const std::array<int, 3> ground = hsv(ground_hue, 0.5 + 0.4 * unit(), 0.4 + 0.4 * unit());
    const std::array<int, 3> rim = hsv(ground_hue, 0.6 + 0.3 * unit(), 0.2 + 0.2 * unit());
    const int horizon = static_cast<int>(h * (0.55 + 0.15 * unit()));
    for (int y = 0; y < static_cast<int>(h); ++y)
        for (int x = 0; x < static_cast<int>(w); ++x) set(x, y, y < horizon ? sky_colour : y < horizon + 3 ? rim : ground);
    // An ellipse of `fill`, lit on its upper left in `light`, in shadow on its lower right in
    // `dark`, with a one-pixel rim of `edge`.
    const auto blob = [&](double cx, double cy, double rx, double ry, const std::array<int, 3>& fill,
                          const std::array<int, 3>& light, const std::array<int, 3>& dark, const std::array<int, 3>& edge) {
        for (int y = static_cast<int>(cy - ry) - 1; y <= static_cast<int>(cy + ry) + 1; ++y)
            for (int x = static_cast<int>(cx - rx) - 1; x <= static_cast<int>(cx + rx) + 1; ++x) {
                const double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry, d = dx * dx + dy * dy;
                const double inner = ((x + 0.5 - cx) / (rx - 1)) * ((x + 0.5 - cx) / (rx - 1)) +
                                     ((y + 0.5 - cy) / (ry - 1)) * ((y + 0.5 - cy) / (ry - 1));
                if (d > 1) continue;
                if (inner > 1) set(x, y, edge);
                else if (dx + dy < -0.7) set(x, y, light);
                else if (dx + dy > 0.6) set(x, y, dark);
                else set(x, y, fill);
            }
    };
    for (int k = 0; k < 3; ++k)
        blob(30 + unit() * (w - 60), 10 + unit() * (horizon - 30), 14 + 10 * unit(), 6 + 4 * unit(), cloud, cloud, cloud,
             cloud);
    const double plinth_hue = 0.05 + 0.1 * unit();
    const std::array<int, 3> face = hsv(plinth_hue, 0.3 + 0.3 * unit(), 0.6 + 0.3 * unit());
    const std::array<int, 3> side = hsv(plinth_hue, 0.4 + 0.3 * unit(), 0.35 + 0.2 * unit());
    for (int k = 0; k < 4; ++k) {
        const int pw = 14 + static_cast<int>(unit() * 16), ph = 10 + static_cast<int>(unit() * 14);
        const int px = static_cast<int>(unit() * (w - pw)), base = horizon + 6 + static_cast<int>(unit() * (h - horizon - 10));
        for (int y = base - ph; y <= base; ++y)
            for (int x = px; x <= px + pw; ++x) {
                const bool edge = y == base - ph || y == base || x == px || x == px + pw;
                set(x, y, edge ? outline : x > px + pw * 2 / 3 ? side : face);
            }
    }
    for (int k = 0; k < 20; ++k) {
        const double hue = unit(), sat = 0.5 + 0.5 * unit(), val = 0.5 + 0.4 * unit();
        const double rx = 4 + 6 * unit(), ry = 4 + 8 * unit();
        blob(rx + 2 + unit() * (w - 2 * rx - 4), horizon - ry + unit() * (h - horizon), rx, ry, hsv(hue, sat, val),
             hsv(hue, sat * 0.5, std::min(1.0, val + 0.3)), hsv(hue, sat, val * 0.55), outline);
    }
    return image;
}

// A sky from deep blue to orange with a pale sun.
Image sky(const fs::path& dir) {
    constexpr std::uint32_t w = 320, h = 240;
    Image image = blank("sky", w, h, dir);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const double t = static_cast<double>(y) / (h - 1);
            const double dx = x - 220.0, dy = y - 170.0, sun = std::max(0.0, 1 - std::sqrt(dx * dx + dy * dy) / 40);
            const auto mix = [&](double top, double bottom, double glow) {
                return static_cast<int>(std::min(255.0, top + (bottom - top) * t + glow * sun));
            };
            put(image, x, y, mix(20, 250, 40), mix(40, 140, 110), mix(120, 60, 150), 255);
        }
    return image;
}

// ---- soft pictures: skies and wallpapers, for the dithering of smooth areas ------------------

// Noise of up to about `amount` levels, the same for every run: a sensor's or a renderer's.
double soft_noise(bench::Random& random, double amount) {
    return amount * ((random.next() % 1001) / 500.0 - 1.0);
}

int to_channel(double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0))); }

// A photograph-like sky: deep blue overhead paling to a hazy horizon, faint broad clouds and
// a little grain.
Image photo_sky(const fs::path& dir) {
    constexpr std::uint32_t w = 400, h = 260;
    Image image = blank("photo_sky", w, h, dir);
    bench::Random random{0x5C1E5};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const double t = std::pow(static_cast<double>(y) / (h - 1), 1.6);
            const double cloud = 10 * std::max(0.0, std::sin(x * 0.021 + y * 0.013) * std::sin(y * 0.037 - x * 0.006));
            const double grain = soft_noise(random, 1.5);
            put(image, x, y, to_channel(52 + 150 * t + cloud + grain), to_channel(98 + 115 * t + cloud + grain),
                to_channel(178 + 50 * t + cloud * 0.8 + grain), 255);
        }
    return image;
}

// A soft wallpaper: two hues blended along a slanted axis, a wide gentle swell across it, slight
// noise.
Image wallpaper(const fs::path& dir) {
    constexpr std::uint32_t w = 384, h = 256;
    Image image = blank("wallpaper", w, h, dir);
    bench::Random random{0xA11};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const double t = std::clamp((0.8 * x + 0.5 * y) / (0.8 * w + 0.5 * h), 0.0, 1.0);
            const double swell = 12 * std::sin(3.1 * static_cast<double>(y) / h + 1.3 * static_cast<double>(x) / w);
            const double grain = soft_noise(random, 1.0);
            put(image, x, y, to_channel(120 - 70 * t + swell + grain), to_channel(70 + 40 * t + swell * 0.6 + grain),
                to_channel(150 + 30 * t - swell * 0.4 + grain), 255);
        }
    return image;
}

// A soft vignette: a warm grey lit from off the centre, falling off to the corners.
Image vignette(const fs::path& dir) {
    constexpr std::uint32_t w = 320, h = 320;
    Image image = blank("vignette", w, h, dir);
    bench::Random random{0x716};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const double dx = x - 140.0, dy = y - 130.0, d = std::sqrt(dx * dx + dy * dy) / 230;
            const double light = 1 - 0.75 * d * d;
            const double grain = soft_noise(random, 0.8);
            put(image, x, y, to_channel(210 * light + grain), to_channel(196 * light + grain),
                to_channel(178 * light + grain), 255);
        }
    return image;
}

// Sparse stars of every brightness on a dark ground that brightens a little to one corner.
Image stars(const fs::path& dir) {
    constexpr std::uint32_t w = 320, h = 240;
    Image image = blank("stars", w, h, dir);
    bench::Random random{0x57A25};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const int glow = static_cast<int>((x + y) / 40);
            put(image, x, y, 4 + glow / 2, 5 + glow / 2, 18 + glow, 255);
        }
    for (int k = 0; k < 400; ++k) {
        const std::uint32_t x = random.next() % w, y = random.next() % h;
        const int v = 60 + static_cast<int>(random.next() % 196);
        put(image, x, y, v, v, std::min(255, v + 20), 255);
    }
    return image;
}

// ---- line art: antialiased outlines and text, for ordered dithering ---------------------------

// Samples per pixel along each axis when a shape is painted: its coverage in 16ths.
constexpr int COVERAGE_SAMPLES = 4;

// A shape painted over the picture in one colour, each pixel blended by the share of its samples
// inside the shape: the antialiased edges drawing programs and font renderers make.
template <typename Inside>
void paint(Image& image, const std::array<int, 3>& color, Inside inside) {
    constexpr int samples = COVERAGE_SAMPLES * COVERAGE_SAMPLES;
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) {
            int covered = 0;
            for (int sy = 0; sy < COVERAGE_SAMPLES; ++sy)
                for (int sx = 0; sx < COVERAGE_SAMPLES; ++sx)
                    covered += inside(x + (sx + 0.5) / COVERAGE_SAMPLES, y + (sy + 0.5) / COVERAGE_SAMPLES);
            if (covered == 0) continue;
            std::uint8_t* p = image.bgra.data() + 4 * (std::size_t{y} * image.width + x);
            for (int c = 0; c < 3; ++c) {
                const int under = p[2 - c];
                p[2 - c] = static_cast<std::uint8_t>((under * (samples - covered) + color[c] * covered + samples / 2) / samples);
            }
            p[3] = 255;
        }
}

void fill(Image& image, const std::array<int, 3>& color) {
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) put(image, x, y, color[0], color[1], color[2], 255);
}

// Whether (x, y) is within half of `width` of the segment from (ax, ay) to (bx, by).
bool near_segment(double x, double y, double ax, double ay, double bx, double by, double width) {
    const double dx = bx - ax, dy = by - ay, length2 = dx * dx + dy * dy;
    const double t = length2 > 0 ? std::clamp(((x - ax) * dx + (y - ay) * dy) / length2, 0.0, 1.0) : 0.0;
    const double ex = x - ax - t * dx, ey = y - ay - t * dy;
    return ex * ex + ey * ey <= width * width / 4;
}

// Capitals as strokes on a grid 4 wide and 6 high (y down): polylines of "xy" digit pairs.
const char* glyph(char letter) {
    switch (letter) {
    case 'A': return "062046 1333";
    case 'B': return "00063645443303 0030414233";
    case 'C': return "4130100105163645";
    case 'D': return "00063645413000";
    case 'E': return "40000646 0333";
    case 'F': return "400006 0333";
    case 'G': return "413010010516364543 4323";
    case 'H': return "0006 4046 0343";
    case 'I': return "1030 2026 1636";
    case 'K': return "0006 4004 1346";
    case 'L': return "000646";
    case 'N': return "06004640";
    case 'O': return "103041453616050110";
    case 'P': return "06003041423303";
    case 'R': return "06003041423303 2346";
    case 'S': return "413010010213334445361605";
    case 'T': return "0040 2026";
    case 'U': return "000516364540";
    case 'V': return "002640";
    case 'W': return "0016233640";
    case 'X': return "0046 4006";
    case 'Y': return "002340 2326";
    default: return "";
    }
}

// A line of capitals `height` pixels high from (x, y), strokes `stroke` wide, slanted by `slant`
// (pixels right per pixel up).
void text_line(Image& image, const std::array<int, 3>& color, const char* text, double x, double y, double height,
               double stroke, double slant) {
    const double unit = height / 6;
    for (const char* c = text; *c != '\0'; ++c, x += 6 * unit) {
        const char* strokes = glyph(*c);
        for (std::size_t i = 0; strokes[i] != '\0';) {
            if (strokes[i] == ' ') {
                ++i;
                continue;
            }
            std::size_t end = i;
            while (strokes[end] != '\0' && strokes[end] != ' ') end += 2;
            for (std::size_t k = i; k + 2 < end; k += 2) {
                const auto at = [&](std::size_t j, double& px, double& py) {
                    py = y + (strokes[j + 1] - '0') * unit;
                    px = x + (strokes[j] - '0') * unit + (y + height - py) * slant;
                };
                double ax, ay, bx, by;
                at(k, ax, ay);
                at(k + 2, bx, by);
                const double lo_x = std::min(ax, bx) - stroke, hi_x = std::max(ax, bx) + stroke;
                const double lo_y = std::min(ay, by) - stroke, hi_y = std::max(ay, by) + stroke;
                paint(image, color, [&](double px, double py) {
                    return px >= lo_x && px <= hi_x && py >= lo_y && py <= hi_y &&
                           near_segment(px, py, ax, ay, bx, by, stroke);
                });
            }
            i = end;
        }
    }
}

// Black capitals on white at three sizes, upright and slanted.
Image text_black(const fs::path& dir) {
    Image image = blank("text", 320, 200, dir);
    fill(image, {255, 255, 255});
    const char* const lines[] = {"DITHER ONLY WHERE IT HELPS", "BLACK INK ON WHITE PAPER", "KEEP THE LINES SHARP",
                                 "TEXT AND LINE ART"};
    double y = 8;
    for (int k = 0; k < 8; ++k) {
        const double height = 7 + 4 * (k % 3);
        text_line(image, {0, 0, 0}, lines[k % 4], 6, y, height, 1 + 0.3 * (k % 3), k % 2 ? 0.25 : 0.0);
        y += height + 9;
    }
    return image;
}

// Dark blue capitals on a pale yellow ground.
Image text_colored(const fs::path& dir) {
    Image image = blank("text_colored", 320, 120, dir);
    fill(image, {255, 245, 200});
    const char* const lines[] = {"PAPER TONES AND INK", "SOFT EDGES ON EVERY STROKE", "GLYPHS AT AN ANGLE"};
    for (int k = 0; k < 3; ++k)
        text_line(image, {20, 30, 120}, lines[k], 8, 10 + 36.0 * k, 12 + 4 * k, 1.6, k == 2 ? 0.3 : 0.0);
    return image;
}

// Hairlines fanning out from the middle at many angles, black one way and blue the other, on white.
Image wires(const fs::path& dir) {
    Image image = blank("wires", 320, 240, dir);
    fill(image, {255, 255, 255});
    constexpr int rays = 40;
    constexpr double pi = 3.14159265358979323846;
    for (int k = 0; k < rays; ++k) {
        const double a = k * pi / rays, dx = 150 * std::cos(a), dy = 110 * std::sin(a);
        paint(image, {0, 0, 0}, [&](double x, double y) { return near_segment(x, y, 160, 120, 160 + dx, 120 + dy, 1); });
        paint(image, {30, 60, 200}, [&](double x, double y) { return near_segment(x, y, 160, 120, 160 - dx, 120 - dy, 1); });
    }
    return image;
}

// A cartoon: flat fills in a few colours, each with a black outline three pixels wide.
Image cartoon(const fs::path& dir) {
    Image image = blank("cartoon", 320, 240, dir);
    fill(image, {250, 250, 245});
    const auto disc = [&](double cx, double cy, double radius, const std::array<int, 3>& color) {
        paint(image, {0, 0, 0}, [&](double x, double y) { return std::hypot(x - cx, y - cy) <= radius + 1.5; });
        paint(image, color, [&](double x, double y) { return std::hypot(x - cx, y - cy) <= radius - 1.5; });
    };
    disc(95, 85, 55, {240, 200, 60});
    disc(90, 70, 10, {255, 255, 255});
    disc(125, 70, 10, {255, 255, 255});
    const auto box = [&](double x0, double y0, double x1, double y1, const std::array<int, 3>& color) {
        paint(image, {0, 0, 0}, [&](double x, double y) { return x >= x0 - 1.5 && x <= x1 + 1.5 && y >= y0 - 1.5 && y <= y1 + 1.5; });
        paint(image, color, [&](double x, double y) { return x >= x0 + 1.5 && x <= x1 - 1.5 && y >= y0 + 1.5 && y <= y1 - 1.5; });
    };
    box(170.3, 50.6, 300.2, 200.7, {90, 170, 230});
    box(20.5, 170.2, 150.8, 225.4, {220, 80, 80});
    for (int k = 0; k < 6; ++k)
        paint(image, {0, 0, 0}, [&](double x, double y) {
            return near_segment(x, y, 185 + 18 * k, 65, 175 + 20 * k, 190, 1.5);
        });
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

// The texture `--colors colors` writes, read back: its palette and the index of each pixel,
// top row first.
// With `pinned`, those colours are kept as the first entries (--pin).
Reduced reduce(const Image& image, int colors, Dither dither, const std::vector<Color15>& pinned = {}) {
    const Picture picture = Picture::view(image.width, image.height, image.bgra.data(),
                                          static_cast<std::ptrdiff_t>(4 * std::size_t{image.width}));
    const Conversion conversion = convert(
        picture, Plan{.source = PaletteSource::reduced, .colors = colors, .dither = dither, .pinned = pinned}, nullptr);
    const TextureView view = read_texture(conversion.texture, image.name);
    Reduced out;
    out.first_searchable = conversion.palette.search_start();
    for (int j = 0; j < conversion.palette.count; ++j) out.palette.push_back(conversion.palette.entries[j]);
    out.indices.resize(image.pixels());
    for (std::size_t i = 0; i < image.pixels(); ++i) out.indices[i] = static_cast<std::uint8_t>(view.index_at(i));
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
            std::fprintf(stderr, "usage: quality_bench [--data DIR] [--pngquant PATH] [--runs N] [--work DIR] [--part quality|speed|dither|pins|choice|hues|structure]\n");
            std::exit(2);
        }
    }
    return o;
}

std::vector<Image> test_pictures(const Options& o) {
    std::vector<Image> images;
    const auto photo = [&](const char* name, bool held_out) {
        std::optional<Image> image = read_png(o.data / (std::string(name) + ".png"));
        if (!image) {
            std::fprintf(stderr, "skipped %s: not readable in %s\n", name, o.data.c_str());
            return;
        }
        image->held_out = held_out;
        images.push_back(std::move(*image));
    };
    for (const char* name : {"astronaut", "chelsea", "coffee", "ihc", "motorcycle_left", "logo"}) photo(name, false);
    images.push_back(sprites(o.work));
    images.push_back(gradient(o.work));
    images.push_back(dark_gradient(o.work));
    images.push_back(smooth_ramp(o.work));
    images.push_back(pixel_art("pixel_art", 133, 3, 0, 0x1A7, o.work));
    images.push_back(scene("scene", 0x5CE4E, o.work));
    const std::size_t tuned = images.size();
    for (const char* name : {"motorcycle_right", "color", "horse"}) photo(name, true);
    images.push_back(sky(o.work));
    images.push_back(stars(o.work));
    images.push_back(pixel_art("tiles", 80, 2, 7, 0x71E5, o.work));
    images.push_back(scene("scene_b", 0xB5CE4E, o.work));
    images.push_back(scene("scene_c", 0xC5CE4E, o.work));
    for (std::size_t i = tuned; i < images.size(); ++i) images[i].held_out = true;
    for (Image& image : images)
        image.smooth = image.name == "gradient" || image.name == "dark_gradient" || image.name == "smooth_ramp" ||
                       image.name == "sky";
    std::ofstream list(o.work / "pictures.tsv");
    for (Image& image : images) {
        if (image.file.parent_path() == o.work) write_png(image);
        list << image.name << '\t' << (image.held_out ? "held-out" : "tuned") << '\t' << image.file.string() << '\n';
    }
    return images;
}

// Antialiased line art and text: pictures whose in-between colours are lone edge pixels, where
// ordered dithering has least to gain and most to lose; reported apart from the others.
std::vector<Image> line_art_pictures(const Options& o) {
    std::vector<Image> images;
    images.push_back(text_black(o.work));
    images.push_back(text_colored(o.work));
    images.push_back(wires(o.work));
    images.push_back(cartoon(o.work));
    for (Image& image : images) {
        image.held_out = true;
        image.line_art = true;
        write_png(image);
    }
    return images;
}

// Skies and soft wallpapers generated here (tuned on by nothing), for the dithering of smooth
// areas alone: the photographs of the other sets have few such areas.
std::vector<Image> soft_pictures(const Options& o) {
    std::vector<Image> images;
    images.push_back(photo_sky(o.work));
    images.push_back(wallpaper(o.work));
    images.push_back(vignette(o.work));
    for (Image& image : images) {
        image.held_out = true;
        image.smooth = true;
        write_png(image);
    }
    return images;
}

const char* set_of(const Image& image) { return image.line_art ? "line-art" : image.held_out ? "held-out" : "tuned"; }

// ---- the reports -----------------------------------------------------------------------------

// reference.tsv: "name colours psnr" a line, as bench/reference_palettes.py writes it.
std::map<std::pair<std::string, int>, double> read_reference(const fs::path& file) {
    std::map<std::pair<std::string, int>, double> reference;
    std::ifstream in(file);
    std::string name;
    int colors = 0;
    double value = 0;
    while (in >> name >> colors >> value) reference[{name, colors}] = value;
    return reference;
}

// Our palette's opaque entries as 5-bit channels, "red green blue" a line, for the reference.
void write_palette(const fs::path& file, const Reduced& reduced) {
    std::ofstream out(file);
    for (std::size_t j = static_cast<std::size_t>(reduced.first_searchable); j < reduced.palette.size(); ++j) {
        const Color15 c = reduced.palette[j];
        out << red_of(c) << ' ' << green_of(c) << ' ' << blue_of(c) << '\n';
    }
}

// The mean and the least of some gaps, and the picture of the least.
struct Gaps {
    double sum = 0, least = 1e9;
    std::string worst;
    int count = 0;
    void add(double gap, const std::string& name) {
        sum += gap;
        ++count;
        if (gap < least) {
            least = gap;
            worst = name;
        }
    }
    double mean() const { return count ? sum / count : 0; }
};

void quality(const Options& o, const std::vector<Image>& images) {
    const auto reference = read_reference(o.work / "reference.tsv");
    if (reference.empty()) {
        std::printf("\n(no %s: run bench/reference_palettes.py --work %s for the reference columns)\n",
                    (o.work / "reference.tsv").c_str(), o.work.c_str());
    }
    for (int colors : {256, 64, 16, 4}) {
        std::printf("\nPSNR at %d colours, dB (shown 15-bit colours against the 8-bit originals)\n", colors);
        std::printf("%-18s %-8s %8s %8s %8s %8s %8s %8s %8s\n", "picture", "set", "ours", "pngquant", "ours-pq",
                    "ref", "ours-ref", "pq-ref", "rounding");
        Gaps versus_pq, ours_gap, tuned_gap, held_gap, pq_gap;
        for (const Image& image : images) {
            const Reduced reduced = reduce(image, colors, Dither::none);
            write_palette(o.work / (image.name + "-ours-" + std::to_string(colors) + ".txt"), reduced);
            const double ours = psnr(image, shown_of(reduced));
            const double theirs = psnr(image, pngquant_shown(o.pngquant, image, colors, o.work));
            const double rounding = psnr(image, rounded(image));
            versus_pq.add(ours - theirs, image.name);
            const auto found = reference.find({image.name, colors});
            std::printf("%-18s %-8s %8.2f %8.2f %+8.2f", image.name.c_str(), set_of(image), ours,
                        theirs, ours - theirs);
            if (found != reference.end()) {
                const double ref = found->second;
                std::printf(" %8.2f %+8.2f %+8.2f", ref, ours - ref, theirs - ref);
                ours_gap.add(ours - ref, image.name);
                (image.held_out ? held_gap : tuned_gap).add(ours - ref, image.name);
                pq_gap.add(theirs - ref, image.name);
            } else {
                std::printf(" %8s %8s %8s", "-", "-", "-");
            }
            std::printf(" %8.2f\n", rounding);
        }
        std::printf("mean ours-pq %+.2f dB; least %+.2f dB (%s)\n", versus_pq.mean(), versus_pq.least,
                    versus_pq.worst.c_str());
        if (ours_gap.count > 0) {
            std::printf("ours-ref: mean %+.2f dB (aim >= %.1f: %s; tuned %+.2f, held out %+.2f); worst %+.2f dB, %s "
                        "(aim >= %.1f: %s)\n",
                        ours_gap.mean(), AIM_GAP_MEAN_DB, verdict(ours_gap.mean() >= AIM_GAP_MEAN_DB), tuned_gap.mean(),
                        held_gap.mean(), ours_gap.least, ours_gap.worst.c_str(), AIM_GAP_EACH_DB,
                        verdict(ours_gap.least >= AIM_GAP_EACH_DB));
            std::printf("pq-ref:   mean %+.2f dB; worst %+.2f dB, %s\n", pq_gap.mean(), pq_gap.least, pq_gap.worst.c_str());
        }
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

// ---- dithering -------------------------------------------------------------------------------

// SSIM as scikit-image's structural_similarity computes it with channel_axis=-1 and
// data_range=255 (its defaults otherwise): on each of red, green and blue apart, a 7x7 uniform
// window, sample variances (49 / 48), K1 0.01 and K2 0.03, the mean over the windows that lie
// wholly inside the picture, then the mean of the three channels. Transparent pixels are black
// in both pictures. bench/ssim_check.py computes the same with scikit-image from the PNGs
// compared_png leaves, to check this one.
constexpr int SSIM_WINDOW = 7;

std::vector<double> channel_plane(const Image& image, const Shown* shown, int channel) {
    std::vector<double> plane(image.pixels());
    for (std::size_t i = 0; i < image.pixels(); ++i)
        plane[i] = !image.opaque(i) ? 0.0 : shown ? (*shown)[i][channel] : original_rgb(image, i)[channel];
    return plane;
}

// Sums of each SSIM_WINDOW x SSIM_WINDOW window wholly inside a w x h plane, by rows of
// (w - 6) then (h - 6) windows.
std::vector<double> window_sums(const std::vector<double>& plane, std::uint32_t w, std::uint32_t h) {
    const std::uint32_t ow = w - SSIM_WINDOW + 1, oh = h - SSIM_WINDOW + 1;
    std::vector<double> across(std::size_t{ow} * h), sums(std::size_t{ow} * oh);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < ow; ++x) {
            double s = 0;
            for (int k = 0; k < SSIM_WINDOW; ++k) s += plane[std::size_t{y} * w + x + k];
            across[std::size_t{y} * ow + x] = s;
        }
    for (std::uint32_t y = 0; y < oh; ++y)
        for (std::uint32_t x = 0; x < ow; ++x) {
            double s = 0;
            for (int k = 0; k < SSIM_WINDOW; ++k) s += across[(std::size_t{y} + k) * ow + x];
            sums[std::size_t{y} * ow + x] = s;
        }
    return sums;
}

double ssim(const Image& image, const Shown& shown) {
    const std::uint32_t w = image.width, h = image.height;
    if (w < SSIM_WINDOW || h < SSIM_WINDOW) return 0;
    constexpr double n = SSIM_WINDOW * SSIM_WINDOW, covariance_norm = n / (n - 1);
    constexpr double c1 = (0.01 * PEAK) * (0.01 * PEAK), c2 = (0.03 * PEAK) * (0.03 * PEAK);
    double total = 0;
    for (int channel = 0; channel < 3; ++channel) {
        const std::vector<double> a = channel_plane(image, nullptr, channel), b = channel_plane(image, &shown, channel);
        std::vector<double> aa(a.size()), bb(a.size()), ab(a.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            aa[i] = a[i] * a[i];
            bb[i] = b[i] * b[i];
            ab[i] = a[i] * b[i];
        }
        const std::vector<double> sa = window_sums(a, w, h), sb = window_sums(b, w, h), saa = window_sums(aa, w, h),
                                  sbb = window_sums(bb, w, h), sab = window_sums(ab, w, h);
        double sum = 0;
        for (std::size_t i = 0; i < sa.size(); ++i) {
            const double ua = sa[i] / n, ub = sb[i] / n;
            const double va = covariance_norm * (saa[i] / n - ua * ua), vb = covariance_norm * (sbb[i] / n - ub * ub);
            const double vab = covariance_norm * (sab[i] / n - ua * ub);
            sum += (2 * ua * ub + c1) * (2 * vab + c2) / ((ua * ua + ub * ub + c1) * (va + vb + c2));
        }
        total += sum / static_cast<double>(sa.size());
    }
    return total / 3;
}

// The shown result as an RGB PNG, transparent pixels black (`shown` null: the original).
void compared_png(const Image& image, const Shown* shown, const fs::path& file) {
    std::vector<std::uint8_t> rgb(3 * image.pixels());
    for (int channel = 0; channel < 3; ++channel) {
        const std::vector<double> plane = channel_plane(image, shown, channel);
        for (std::size_t i = 0; i < plane.size(); ++i) rgb[3 * i + channel] = static_cast<std::uint8_t>(plane[i]);
    }
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&png, file.c_str(), 0, rgb.data(), 0, nullptr)) {
        std::fprintf(stderr, "cannot write %s: %s\n", file.c_str(), png.message);
        std::exit(1);
    }
}

// pngquant at its default speed with its own dithering, rounded to 5 bits.
Shown pngquant_dithered(const std::string& pngquant, const Image& image, int colors, const fs::path& work) {
    const fs::path out = work / (image.name + "-pngquant-fs-" + std::to_string(colors) + ".png");
    run_seconds({pngquant, "--force", "--output", out.string(), std::to_string(colors), "--", image.file.string()});
    const std::optional<Image> quantized = read_png(out);
    if (!quantized || quantized->pixels() != image.pixels()) {
        std::fprintf(stderr, "cannot read pngquant's %s\n", out.c_str());
        std::exit(1);
    }
    return rounded(*quantized);
}

// pngquant told the output has 5 bits a channel (--posterize 3), with its dithering: it then
// dithers between the 5-bit levels themselves.
Shown pngquant_posterized(const std::string& pngquant, const Image& image, int colors, const fs::path& work) {
    const fs::path out = work / (image.name + "-pngquant-p3-" + std::to_string(colors) + ".png");
    run_seconds({pngquant, "--posterize", "3", "--force", "--output", out.string(), std::to_string(colors), "--",
                 image.file.string()});
    const std::optional<Image> quantized = read_png(out);
    if (!quantized || quantized->pixels() != image.pixels()) {
        std::fprintf(stderr, "cannot read pngquant's %s\n", out.c_str());
        std::exit(1);
    }
    return rounded(*quantized);
}

// A pixel of a smooth area: each channel's range over it and its four neighbours in the
// original, summed, at most SMOOTH_AREA_ACTIVITY (as the mapping's calm areas).
constexpr int SMOOTH_AREA_ACTIVITY = 20;
// "No band wider than a few pixels": the widest run of one entry allowed in smooth areas.
constexpr std::uint32_t AIM_WIDEST_BAND = 8;

bool smooth_at(const Image& image, std::uint32_t x, std::uint32_t y) {
    const std::array<int, 3> c = original_rgb(image, std::size_t{y} * image.width + x);
    std::array<int, 3> lo = c, hi = c;
    const auto take = [&](std::uint32_t nx, std::uint32_t ny) {
        const std::size_t i = std::size_t{ny} * image.width + nx;
        if (!image.opaque(i)) return;
        const std::array<int, 3> n = original_rgb(image, i);
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], n[k]);
            hi[k] = std::max(hi[k], n[k]);
        }
    };
    if (x > 0) take(x - 1, y);
    if (x + 1 < image.width) take(x + 1, y);
    if (y > 0) take(x, y - 1);
    if (y + 1 < image.height) take(x, y + 1);
    return hi[0] - lo[0] + hi[1] - lo[1] + hi[2] - lo[2] <= SMOOTH_AREA_ACTIVITY;
}

// The original's mean over the 3x3 pixels around (x, y), clamped at the edges, per channel.
std::array<double, 3> box_mean(const Image& image, std::uint32_t x, std::uint32_t y) {
    std::array<double, 3> sum{};
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const auto nx = static_cast<std::uint32_t>(std::clamp<std::int64_t>(std::int64_t{x} + dx, 0, image.width - 1));
            const auto ny = static_cast<std::uint32_t>(std::clamp<std::int64_t>(std::int64_t{y} + dy, 0, image.height - 1));
            const std::array<int, 3> o = original_rgb(image, std::size_t{ny} * image.width + nx);
            for (int k = 0; k < 3; ++k) sum[k] += o[k] / 9.0;
        }
    return sum;
}

// The widest run along a row of one shown colour (one entry) over opaque pixels of smooth
// areas, across which the original slopes by half a 5-bit level or more: its mean around the
// run's first pixel and around its last differ by at least BAND_SLOPE on some channel. Along a
// band (a row of a sky graded from top to bottom) the original keeps its colour and one entry
// may run any width; dithered rightly, a colour near a level takes the other level seldom, and
// a run of one entry then spans a slope of up to about half a level.
constexpr double BAND_SLOPE = 255.0 / 31 / 2;
std::uint32_t widest_band(const Image& image, const Shown& shown) {
    std::uint32_t widest = 0;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        std::uint32_t run = 0, start = 0;
        for (std::uint32_t x = 0; x <= image.width; ++x) {
            const std::size_t i = std::size_t{y} * image.width + x;
            const bool inside = x < image.width && image.opaque(i) && smooth_at(image, x, y);
            if (inside && run > 0 && shown[i] == shown[i - 1]) {
                ++run;
                continue;
            }
            if (run > widest) {
                const std::array<double, 3> a = box_mean(image, start, y), b = box_mean(image, x - 1, y);
                bool sloped = false;
                for (int k = 0; k < 3; ++k) sloped = sloped || std::abs(a[k] - b[k]) >= BAND_SLOPE;
                if (sloped) widest = run;
            }
            run = inside ? 1 : 0;
            start = x;
        }
    }
    return widest;
}

// A crop of the shown result, the middle 96 x 64 pixels (or less) magnified 4 times, where a
// band or a pattern is seen at once.
void crop_png(const Image& image, const Shown& shown, const fs::path& file) {
    constexpr std::uint32_t crop_w = 96, crop_h = 64, zoom = 4;
    const std::uint32_t w = std::min(crop_w, image.width), h = std::min(crop_h, image.height);
    const std::uint32_t x0 = (image.width - w) / 2, y0 = (image.height - h) / 2;
    std::vector<std::uint8_t> rgb(3 * std::size_t{w} * zoom * h * zoom);
    for (std::uint32_t y = 0; y < h * zoom; ++y)
        for (std::uint32_t x = 0; x < w * zoom; ++x) {
            const std::size_t i = std::size_t{y0 + y / zoom} * image.width + x0 + x / zoom;
            for (int c = 0; c < 3; ++c)
                rgb[3 * (std::size_t{y} * w * zoom + x) + c] = static_cast<std::uint8_t>(image.opaque(i) ? shown[i][c] : 0);
        }
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = w * zoom;
    png.height = h * zoom;
    png.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&png, file.c_str(), 0, rgb.data(), 0, nullptr)) {
        std::fprintf(stderr, "cannot write %s: %s\n", file.c_str(), png.message);
        std::exit(1);
    }
}

// How often an aim held, over the tuned pictures and over those held out.
struct Tally {
    int tuned = 0, tuned_of = 0, held = 0, held_of = 0;
    void add(const Image& image, bool met) {
        (image.held_out ? held : tuned) += met;
        ++(image.held_out ? held_of : tuned_of);
    }
    int met() const { return tuned + held; }
    int of() const { return tuned_of + held_of; }
};

void print_tally(const char* what, const Tally& t, const char* aim, bool met) {
    std::printf("  %-44s %2d of %2d (tuned %d of %d, held out %d of %d); aim %s: %s\n", what, t.met(), t.of(),
                t.tuned, t.tuned_of, t.held, t.held_of, aim, verdict(met));
}

void dithering(const Options& o, const std::vector<Image>& images, const char* title) {
    constexpr double SSIM_SHARE_AIM = 0.8;
    constexpr int MODES = 5;
    std::printf("\nDithering%s: SSIM (scikit-image's, per channel, 7x7 window, range 255) and PSNR after a 3x3 box\n"
                "blur of original and result (dB), for no dithering, --dither, --dither=ordered, pngquant\n"
                "with its dithering (default speed, rounded to 5 bits) and the same told of 5 bits a channel\n"
                "(--posterize 3)\n",
                title);
    for (int colors : {256, 64, 16, 4}) {
        std::printf("\n%d colours\n%-18s %-8s | %7s %7s %7s %7s %7s | %7s %7s %7s %7s %7s\n", colors, "picture", "set",
                    "none", "diff", "ordered", "pq-fs", "pq-p3", "none", "diff", "ordered", "pq-fs", "pq-p3");
        std::printf("%-27s | %-39s | %s\n", "", "SSIM", "blurred PSNR");
        Tally blur_lead, ssim_reached, ordered_kept, smooth_blur, smooth_band;
        double ordered_gain = 0, least_gain = INFINITY;
        std::string least_at;
        std::vector<std::string> smooth_lines;
        for (const Image& image : images) {
            const std::string at = std::to_string(colors);
            const Reduced plain = reduce(image, colors, Dither::none);
            write_palette(o.work / (image.name + "-ours-" + at + ".txt"), plain);
            const Shown shown[MODES] = {shown_of(plain),
                                        shown_of(reduce(image, colors, Dither::diffusion)),
                                        shown_of(reduce(image, colors, Dither::ordered)),
                                        pngquant_dithered(o.pngquant, image, colors, o.work),
                                        pngquant_posterized(o.pngquant, image, colors, o.work)};
            const char* const names[MODES] = {"none", "diffusion", "ordered", "pngquant-fs", "pngquant-p3"};
            double s[MODES], b[MODES];
            for (int m = 0; m < MODES; ++m) {
                s[m] = ssim(image, shown[m]);
                b[m] = blurred_psnr(image, shown[m]);
                compared_png(image, &shown[m], o.work / (image.name + "-shown-" + names[m] + "-" + at + ".png"));
            }
            compared_png(image, nullptr, o.work / (image.name + "-shown-original.png"));
            std::printf("%-18s %-8s | %7.4f %7.4f %7.4f %7.4f %7.4f | %7.2f %7.2f %7.2f %7.2f %7.2f\n", image.name.c_str(),
                        set_of(image), s[0], s[1], s[2], s[3], s[4], b[0], b[1], b[2], b[3], b[4]);
            // The smooth pictures are held to the aims of smooth areas below; pq-fs, rounded
            // after its dithering, bands there, which SSIM prefers to the noise of any dithering.
            if (!image.smooth) {
                blur_lead.add(image, b[1] > b[3]);
                ssim_reached.add(image, s[1] >= s[3]);
            }
            ordered_kept.add(image, b[2] >= b[0]);
            ordered_gain += b[2] - b[0];
            if (b[2] - b[0] < least_gain) {
                least_gain = b[2] - b[0];
                least_at = image.name;
            }
            if (!image.smooth) continue;
            std::uint32_t band[MODES];
            for (int m = 0; m < MODES; ++m) {
                band[m] = widest_band(image, shown[m]);
                crop_png(image, shown[m], o.work / (image.name + "-crop-" + names[m] + "-" + at + ".png"));
            }
            crop_png(image, rounded(image), o.work / (image.name + "-crop-rounded.png"));
            smooth_blur.add(image, b[1] >= b[4]);
            smooth_band.add(image, band[1] <= AIM_WIDEST_BAND);
            char line[200];
            std::snprintf(line, sizeof line, "  %-18s | %7u %7u %7u %7u %7u | %+7.2f %+7.2f", image.name.c_str(), band[0],
                          band[1], band[2], band[3], band[4], b[1] - b[4], b[2] - b[4]);
            smooth_lines.push_back(line);
        }
        const bool aimed = colors == 256 || colors == 16;
        print_tally("--dither blurred PSNR ahead of pq-fs (not smooth)", blur_lead, "all",
                    blur_lead.met() == blur_lead.of());
        print_tally("--dither SSIM at least pq-fs's (not smooth)", ssim_reached, aimed ? "80%" : "80% (at 256 and 16)",
                    ssim_reached.met() >= SSIM_SHARE_AIM * ssim_reached.of());
        print_tally("--dither=ordered blurred PSNR at least none's", ordered_kept, "all",
                    ordered_kept.met() == ordered_kept.of());
        std::printf("  --dither=ordered over none after the blur: mean %+.2f dB, least %+.2f dB (%s)\n",
                    ordered_gain / static_cast<double>(images.size()), least_gain, least_at.c_str());
        if (smooth_lines.empty()) continue;
        std::printf("  smooth areas: the widest run of one entry along a row (pixels), and blurred PSNR against pq-p3\n"
                    "  %-18s | %7s %7s %7s %7s %7s | %7s %7s\n",
                    "picture", "none", "diff", "ordered", "pq-fs", "pq-p3", "diff", "ordered");
        for (const std::string& line : smooth_lines) std::printf("%s\n", line.c_str());
        const bool smooth_aimed = colors == 256 || colors == 64;
        print_tally("--dither blurred PSNR at least pq-p3's (smooth)", smooth_blur,
                    smooth_aimed ? "all" : "all (at 256 and 64)", smooth_blur.met() == smooth_blur.of());
        char band_aim[64];
        std::snprintf(band_aim, sizeof band_aim, "all <= %u px%s", AIM_WIDEST_BAND, smooth_aimed ? "" : " (at 256 and 64)");
        print_tally("--dither widest band (smooth)", smooth_band, band_aim, smooth_band.met() == smooth_band.of());
    }
}

// ---- the colour choice as the eye judges it ---------------------------------------------------

// CIE L*a*b* (D65) of an 8-bit sRGB colour, as the colour choice measures it
// (color/perceptual.hpp, whose CIEDE2000 the figures below take too).
Lab lab_of(const std::array<int, 3>& rgb) {
    return paltex::lab_of({static_cast<double>(rgb[0]), static_cast<double>(rgb[1]), static_cast<double>(rgb[2])});
}

// Keys of 24-bit colours.
std::uint32_t key_of(const std::array<int, 3>& rgb) {
    return static_cast<std::uint32_t>(rgb[0] << 16 | rgb[1] << 8 | rgb[2]);
}
std::array<int, 3> rgb_of_key(std::uint32_t key) {
    return {static_cast<int>(key >> 16), static_cast<int>(key >> 8 & 0xFF), static_cast<int>(key & 0xFF)};
}

// The mean CIEDE2000 of the shown colours against the originals over the opaque pixels; each
// pair of colours measured once.
double mean_ciede2000(const Image& image, const Shown& shown) {
    std::map<std::pair<std::uint32_t, std::uint32_t>, double> measured;
    double total = 0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < image.pixels(); ++i) {
        if (!image.opaque(i)) continue;
        const std::array<int, 3> o = original_rgb(image, i);
        const auto pair = std::make_pair(key_of(o), key_of(shown[i]));
        auto found = measured.find(pair);
        if (found == measured.end()) found = measured.emplace(pair, ciede2000(lab_of(o), lab_of(shown[i]))).first;
        total += found->second;
        ++count;
    }
    return count ? total / static_cast<double>(count) : 0;
}

// The picture's opaque 24-bit colours and their pixel counts.
std::map<std::uint32_t, std::size_t> colour_counts(const Image& image) {
    std::map<std::uint32_t, std::size_t> counts;
    for (std::size_t i = 0; i < image.pixels(); ++i)
        if (image.opaque(i)) ++counts[key_of(original_rgb(image, i))];
    return counts;
}

// A plain median cut, the yardstick of the small palettes: the opaque colours in boxes, the box
// of the widest channel range (more than one colour) cut at the median pixel along that
// channel, until there are `entries` boxes; each entry the box's mean rounded to the nearest
// shown levels; every pixel its nearest entry by the shown squared error.
Shown median_cut(const Image& image, int colors) {
    const std::map<std::uint32_t, std::size_t> counts = colour_counts(image);
    bool transparent = false;
    for (std::size_t i = 0; i < image.pixels(); ++i) transparent = transparent || !image.opaque(i);
    const std::size_t entries = static_cast<std::size_t>(colors - (transparent ? 1 : 0));
    struct Colour {
        std::array<int, 3> rgb;
        std::size_t count;
    };
    std::vector<Colour> colours;
    for (const auto& [key, count] : counts) colours.push_back({rgb_of_key(key), count});
    std::vector<std::pair<std::size_t, std::size_t>> boxes{{0, colours.size()}};  // [first, end)
    const auto range = [&](const std::pair<std::size_t, std::size_t>& box, int& axis) {
        int widest = -1;
        for (int c = 0; c < 3; ++c) {
            int lo = 255, hi = 0;
            for (std::size_t k = box.first; k < box.second; ++k) {
                lo = std::min(lo, colours[k].rgb[c]);
                hi = std::max(hi, colours[k].rgb[c]);
            }
            if (hi - lo > widest) {
                widest = hi - lo;
                axis = c;
            }
        }
        return box.second - box.first > 1 ? widest : -1;
    };
    while (boxes.size() < entries) {
        int best = 0, best_axis = 0;
        std::size_t at = boxes.size();
        for (std::size_t b = 0; b < boxes.size(); ++b) {
            int axis = 0;
            const int r = range(boxes[b], axis);
            if (r > best) {
                best = r;
                best_axis = axis;
                at = b;
            }
        }
        if (at == boxes.size()) break;
        auto [first, end] = boxes[at];
        std::sort(colours.begin() + static_cast<std::ptrdiff_t>(first), colours.begin() + static_cast<std::ptrdiff_t>(end),
                  [&](const Colour& a, const Colour& b) { return a.rgb[best_axis] < b.rgb[best_axis]; });
        std::size_t total = 0, half = 0, cut = first + 1;
        for (std::size_t k = first; k < end; ++k) total += colours[k].count;
        for (std::size_t k = first; k + 1 < end; ++k) {
            half += colours[k].count;
            cut = k + 1;
            if (2 * half >= total) break;
        }
        boxes[at] = {first, cut};
        boxes.push_back({cut, end});
    }
    std::vector<std::array<int, 3>> palette;
    for (const auto& [first, end] : boxes) {
        std::array<double, 3> sum{};
        double n = 0;
        for (std::size_t k = first; k < end; ++k) {
            for (int c = 0; c < 3; ++c) sum[c] += static_cast<double>(colours[k].rgb[c] * colours[k].count);
            n += static_cast<double>(colours[k].count);
        }
        std::array<int, 3> entry{};
        for (int c = 0; c < 3; ++c) {
            int nearest = 0;
            for (int v = 1; v < 32; ++v)
                if (std::abs(shown_channel(v) - sum[c] / n) < std::abs(shown_channel(nearest) - sum[c] / n)) nearest = v;
            entry[c] = shown_channel(nearest);
        }
        palette.push_back(entry);
    }
    Shown shown(image.pixels());
    std::map<std::uint32_t, std::array<int, 3>> answer;
    for (std::size_t i = 0; i < image.pixels(); ++i) {
        const std::array<int, 3> o = original_rgb(image, i);
        auto found = answer.find(key_of(o));
        if (found == answer.end()) {
            std::array<int, 3> best = palette.empty() ? o : palette[0];
            int least = std::numeric_limits<int>::max();
            for (const auto& p : palette) {
                const int d = (p[0] - o[0]) * (p[0] - o[0]) + (p[1] - o[1]) * (p[1] - o[1]) + (p[2] - o[2]) * (p[2] - o[2]);
                if (d < least) {
                    least = d;
                    best = p;
                }
            }
            found = answer.emplace(key_of(o), best).first;
        }
        shown[i] = found->second;
    }
    return shown;
}

// A colour that matters: one covering at least this share of the opaque pixels whose nearest
// other such colour is at least this far (CIEDE2000).
constexpr double MATTERS_SHARE = 0.005;
constexpr double MATTERS_APART = 10.0;

// The colours that matter of a picture.
std::vector<std::uint32_t> colours_that_matter(const Image& image) {
    const std::map<std::uint32_t, std::size_t> counts = colour_counts(image);
    std::size_t opaque = 0;
    for (const auto& [key, count] : counts) opaque += count;
    std::vector<std::uint32_t> large;
    for (const auto& [key, count] : counts)
        if (static_cast<double>(count) >= MATTERS_SHARE * static_cast<double>(opaque)) large.push_back(key);
    std::vector<std::uint32_t> apart;
    for (const std::uint32_t a : large) {
        double nearest = INFINITY;
        for (const std::uint32_t b : large)
            if (a != b) nearest = std::min(nearest, ciede2000(lab_of(rgb_of_key(a)), lab_of(rgb_of_key(b))));
        if (nearest >= MATTERS_APART) apart.push_back(a);
    }
    return apart;
}

// The worst over `colours` of the mean CIEDE2000 of their pixels as shown.
double worst_of_colours(const Image& image, const Shown& shown, const std::vector<std::uint32_t>& colours) {
    std::map<std::uint32_t, std::pair<double, std::size_t>> sums;
    for (const std::uint32_t key : colours) sums[key] = {0, 0};
    for (std::size_t i = 0; i < image.pixels(); ++i) {
        if (!image.opaque(i)) continue;
        const std::array<int, 3> o = original_rgb(image, i);
        const auto found = sums.find(key_of(o));
        if (found == sums.end()) continue;
        found->second.first += ciede2000(lab_of(o), lab_of(shown[i]));
        ++found->second.second;
    }
    double worst = 0;
    for (const auto& [key, sum] : sums) worst = std::max(worst, sum.first / static_cast<double>(sum.second));
    return worst;
}

// The pictures of few flat colours (pixel art, sprites, a logo), where the colours that matter
// are judged.
bool art_picture(const Image& image) {
    return image.name == "sprites" || image.name == "pixel_art" || image.name == "tiles" || image.name == "logo" ||
           image.name.starts_with("scene");
}

void choice(const Options& o, const std::vector<Image>& images) {
    constexpr double BEST_SHARE_AIM = 0.9, MATTERS_SHARE_AIM = 0.8, SSIM_SHARE_AIM = 0.8;
    const auto reference = read_reference(o.work / "reference.tsv");
    std::printf("\nThe colour choice as the eye judges it: mean CIEDE2000 over the opaque pixels (lower is better)\n"
                "for ours, pngquant (--nofs, rounded to 5 bits) and a plain median cut (rounded to the shown\n"
                "levels, nearest entry); ours-ref is our PSNR less the reference's (dB)\n");
    for (int colors : {64, 16}) {
        if (o.part == "structure") break;
        std::printf("\n%d colours\n%-18s %-8s %8s %8s %8s %-9s %8s %8s\n", colors, "picture", "set", "ours", "pngquant",
                    "mcut", "best", "psnr", "ours-ref");
        Tally best;
        Gaps tuned_gap, held_gap, all_gap;
        for (const Image& image : images) {
            const Reduced reduced = reduce(image, colors, Dither::none);
            write_palette(o.work / (image.name + "-ours-" + std::to_string(colors) + ".txt"), reduced);
            const Shown ours = shown_of(reduced);
            const double d[3] = {mean_ciede2000(image, ours),
                                 mean_ciede2000(image, pngquant_shown(o.pngquant, image, colors, o.work)),
                                 mean_ciede2000(image, median_cut(image, colors))};
            const char* const names[] = {"ours", "pngquant", "mcut"};
            const int least = static_cast<int>(std::min_element(d, d + 3) - d);
            const bool ours_best = d[0] <= d[1] && d[0] <= d[2];
            best.add(image, ours_best);
            const double p = psnr(image, ours);
            std::printf("%-18s %-8s %8.3f %8.3f %8.3f %-9s %8.2f", image.name.c_str(), set_of(image), d[0], d[1], d[2],
                        ours_best ? "ours" : names[least], p);
            const auto found = reference.find({image.name, colors});
            if (found != reference.end()) {
                std::printf(" %+8.2f\n", p - found->second);
                all_gap.add(p - found->second, image.name);
                (image.held_out ? held_gap : tuned_gap).add(p - found->second, image.name);
            } else {
                std::printf(" %8s\n", "-");
            }
        }
        print_tally("ours best in mean CIEDE2000", best, "90%", best.met() >= BEST_SHARE_AIM * best.of());
        if (all_gap.count > 0)
            std::printf("  ours-ref: mean %+.3f dB (tuned %+.3f, held out %+.3f); aim >= %.1f: %s; worst %+.2f dB, %s (aim >= %.1f: %s)\n",
                        all_gap.mean(), tuned_gap.mean(), held_gap.mean(), AIM_GAP_MEAN_DB,
                        verdict(all_gap.mean() >= AIM_GAP_MEAN_DB), all_gap.least, all_gap.worst.c_str(), AIM_GAP_EACH_DB,
                        verdict(all_gap.least >= AIM_GAP_EACH_DB));
    }
    if (o.part == "hues") return;
    Tally kept;
    if (o.part != "structure") {
    std::printf("\nThe colours that matter at 16 colours (each covering at least %.1f%% of the pixels, at least %.0f\n"
                "CIEDE2000 from every other such colour): the worst mean CIEDE2000 of one of them as shown\n",
                100 * MATTERS_SHARE, MATTERS_APART);
    std::printf("%-18s %-8s %7s %8s %8s %-6s | %8s %8s (64 colours, no aim)\n", "picture", "set", "colours", "ours",
                "pngquant", "aim", "ours", "pngquant");
    for (const Image& image : images) {
        if (!art_picture(image)) continue;
        const std::vector<std::uint32_t> colours = colours_that_matter(image);
        double ours[2], theirs[2];
        for (int k = 0; k < 2; ++k) {
            const int colors = k == 0 ? 16 : 64;
            ours[k] = worst_of_colours(image, shown_of(reduce(image, colors, Dither::none)), colours);
            theirs[k] = worst_of_colours(image, pngquant_shown(o.pngquant, image, colors, o.work), colours);
        }
        kept.add(image, ours[0] <= theirs[0]);
        std::printf("%-18s %-8s %7zu %8.2f %8.2f %-6s | %8.2f %8.2f\n", image.name.c_str(), set_of(image), colours.size(),
                    ours[0], theirs[0], verdict(ours[0] <= theirs[0]), ours[1], theirs[1]);
    }
    print_tally("worst colour that matters at most pngquant's", kept, "80%", kept.met() >= MATTERS_SHARE_AIM * kept.of());
    }
    std::printf("\nStructure at 4 colours: SSIM (as in the dithering part) of ours, median cut's and pngquant's\n");
    std::printf("%-18s %-8s %8s %8s %8s %-6s %8s %8s\n", "picture", "set", "ours", "mcut", "pngquant", "aim", "psnr",
                "ours-ref");
    Tally reached;
    Gaps gap, tuned_gap, held_gap;
    double ours_sum = 0, cut_sum = 0, pq_sum = 0;
    for (const Image& image : images) {
        const Reduced reduced = reduce(image, 4, Dither::none);
        write_palette(o.work / (image.name + "-ours-4.txt"), reduced);
        const Shown ours = shown_of(reduced);
        const double s[3] = {ssim(image, ours), ssim(image, median_cut(image, 4)),
                             ssim(image, pngquant_shown(o.pngquant, image, 4, o.work))};
        reached.add(image, s[0] >= s[1]);
        ours_sum += s[0];
        cut_sum += s[1];
        pq_sum += s[2];
        const double p = psnr(image, ours);
        std::printf("%-18s %-8s %8.4f %8.4f %8.4f %-6s %8.2f", image.name.c_str(), set_of(image), s[0], s[1], s[2],
                    verdict(s[0] >= s[1]), p);
        const auto found = reference.find({image.name, 4});
        if (found != reference.end()) {
            std::printf(" %+8.2f\n", p - found->second);
            gap.add(p - found->second, image.name);
            (image.held_out ? held_gap : tuned_gap).add(p - found->second, image.name);
        } else {
            std::printf(" %8s\n", "-");
        }
    }
    const double n = static_cast<double>(images.size());
    std::printf("  mean SSIM: ours %.4f, median cut %.4f, pngquant %.4f\n", ours_sum / n, cut_sum / n, pq_sum / n);
    if (gap.count > 0)
        std::printf("  ours-ref: mean %+.3f dB (tuned %+.3f, held out %+.3f); aim >= %.1f: %s; worst %+.2f dB, %s (aim >= %.1f: %s)\n",
                    gap.mean(), tuned_gap.mean(), held_gap.mean(), AIM_GAP_MEAN_DB, verdict(gap.mean() >= AIM_GAP_MEAN_DB),
                    gap.least, gap.worst.c_str(), AIM_GAP_EACH_DB, verdict(gap.least >= AIM_GAP_EACH_DB));
    print_tally("SSIM at 4 colours at least median cut's", reached, "80%", reached.met() >= SSIM_SHARE_AIM * reached.of());
}

}  // namespace

// Pinned colours (--pin): PSNR as shown without pins, with 4 pins of the palette chosen without
// them (the refinement around fixed points should lose nearly nothing), and with black, white,
// pure red and pure blue pinned, which most pictures use little or not at all (the entries left
// for the picture are 4 fewer), at 16 and 64 colours.
void pins(const std::vector<Image>& images) {
    std::printf("\nPinned colours: PSNR (dB) as shown, without pins / 4 of its own entries pinned / "
                "#000000,#FFFFFF,#FF0000,#0000FF pinned\n");
    std::printf("%-18s %7s %8s %8s %8s\n", "picture", "colours", "none", "own4", "bwrb");
    const std::vector<Color15> bwrb = {to_color15(0xFF000000u), to_color15(0xFFFFFFFFu), to_color15(0xFFFF0000u),
                                      to_color15(0xFF0000FFu)};
    for (const Image& image : images) {
        for (const int colors : {16, 64}) {
            const Reduced plain = reduce(image, colors, Dither::none);
            std::vector<Color15> own;
            for (std::size_t j = static_cast<std::size_t>(plain.first_searchable); j < plain.palette.size() && own.size() < 4; j += 3) {
                own.push_back(plain.palette[j]);
            }
            std::reverse(own.begin(), own.end());  // another order than the chosen one
            const double none = psnr(image, shown_of(plain));
            const double with_own = psnr(image, shown_of(reduce(image, colors, Dither::none, own)));
            const double with_bwrb = psnr(image, shown_of(reduce(image, colors, Dither::none, bwrb)));
            std::printf("%-18s %7d %8.2f %8.2f %8.2f\n", image.name.c_str(), colors, none, with_own, with_bwrb);
        }
    }
}

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    fs::create_directories(o.work);
    const std::vector<Image> images = test_pictures(o);
    if (images.empty()) return 1;
    const auto wanted = [&o](const char* part) { return o.part.empty() || o.part == part; };
    if (wanted("quality")) quality(o, images);
    if (wanted("speed")) speed(o, images);
    if (wanted("pins")) pins(images);
    if (wanted("choice") || o.part == "hues" || o.part == "structure") choice(o, images);
    if (wanted("dither")) {
        std::vector<Image> with_soft = images;
        for (Image& image : soft_pictures(o)) with_soft.push_back(std::move(image));
        dithering(o, with_soft, "");
        dithering(o, line_art_pictures(o), " of antialiased line art and text (drawn here, tuned on by nothing)");
    }
    return 0;
}
