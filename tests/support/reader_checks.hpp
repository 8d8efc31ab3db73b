// What the tests of the picture readers share.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error.hpp"
#include "image/picture.hpp"

namespace paltex::test {

// The pixels of a picture, top row first.
inline std::vector<Pixel32> pixels_of(const Picture& picture) {
    std::vector<Pixel32> pixels;
    for (std::uint32_t y = 0; y < picture.height(); ++y) {
        for (std::uint32_t x = 0; x < picture.width(); ++x) pixels.push_back(picture.pixel(x, y));
    }
    return pixels;
}

// The message `read()` is refused with, its status checked to be 1; "(accepted)" when it
// reads the file.
template <class Read>
std::string refusal_of(Read read) {
    try {
        read();
    } catch (const Error& error) {
        EXPECT_EQ(error.status(), 1);
        return error.what();
    }
    return "(accepted)";
}

}  // namespace paltex::test
