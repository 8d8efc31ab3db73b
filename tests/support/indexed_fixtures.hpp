// The indexed pictures of tests/data as Pillow reads them (indexed_pictures.txt, written by
// make_fixtures.sh): a line of the file's name, its sides, its transparent entry (-1: none) and
// its entries as RRGGBB, then a line of its indices, top row first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "color/color.hpp"

namespace paltex::test {

struct IndexedFixture {
    std::string name;
    std::uint32_t width = 0, height = 0;
    int transparent = -1;
    std::vector<Color15> entries;  // each entry's colour word
    std::vector<unsigned> indices;
};

inline std::vector<IndexedFixture> indexed_fixtures(const std::filesystem::path& list_file) {
    std::vector<IndexedFixture> fixtures;
    std::ifstream list(list_file);
    std::string header, pixels;
    while (std::getline(list, header) && std::getline(list, pixels)) {
        IndexedFixture fixture;
        std::istringstream head(header);
        head >> fixture.name >> fixture.width >> fixture.height >> fixture.transparent;
        for (std::string hex; head >> hex;) {
            fixture.entries.push_back(to_color15(0xFF000000u | static_cast<Pixel32>(std::stoul(hex, nullptr, 16))));
        }
        std::istringstream rest(pixels);
        for (unsigned index; rest >> index;) fixture.indices.push_back(index);
        fixtures.push_back(std::move(fixture));
    }
    return fixtures;
}

}  // namespace paltex::test
