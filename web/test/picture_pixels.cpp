// The pixels of a picture file as paltex reads it, for the page's test to compare its own PNG
// decoder with: "WIDTH HEIGHT\n" and the pixels, 4 bytes each (red,
// green, blue, alpha), top row first; or paltex's message and status 1.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "error.hpp"
#include "image/read_picture.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: picture_pixels PICTURE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), {}};
    try {
        const paltex::Picture picture = paltex::read_picture(file, argv[1]);
        std::printf("%u %u\n", picture.width(), picture.height());
        for (std::uint32_t y = 0; y < picture.height(); ++y) {
            for (std::uint32_t x = 0; x < picture.width(); ++x) {
                const paltex::Pixel32 p = picture.pixel(x, y);
                const unsigned char rgba[4] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                               static_cast<unsigned char>(p), static_cast<unsigned char>(p >> 24)};
                std::fwrite(rgba, 1, 4, stdout);
            }
        }
        return 0;
    } catch (const paltex::Error& error) {
        std::fputs(error.what(), stdout);
        return 1;
    }
}
