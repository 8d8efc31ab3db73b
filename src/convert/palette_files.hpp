// Palette files made by art tools, read for -fp: one small reader a format, each giving the
// file's entries in file order as Pixel32 words (an entry with alpha below ALPHA_THRESHOLD is
// a transparent one), told by content, not by name:
//
//   PNG        the PNG signature. Colour type 3: its palette in order, the alpha of tRNS
//              included. Any other: its colours in order of first appearance, top row first,
//              each row left to right (a strip or grid of swatches), as 5-bit colour words;
//              transparent pixels, where there are any, give a transparent entry 0 in front.
//   GIMP       a first line "GIMP Palette"; then "Name:" and "Columns:" lines, comments
//              ("#") and blank lines, which are skipped, and one entry a line: red, green,
//              blue from 0 to 255, white space between, a name after them (GIMP, Inkscape).
//   JASC-PAL   "JASC-PAL", "0100", the count of entries, then that many lines of red, green,
//              blue (and an optional alpha) from 0 to 255 (Paint Shop Pro, Aseprite).
//   ACT        Adobe's colour table, 768 bytes: 256 entries of red, green, blue; or 772, with
//              the count of entries in use (1 to 256) and the transparent index, 0xFFFF for
//              none, big-endian at bytes 768 and 770. A file of either size that is a texture
//              of exactly its layout's length, or a hex list, is taken as that.
//   hex        one colour a line as six hexadecimal digits RRGGBB, a "#" before them allowed,
//              blank lines skipped (Lospec's .hex).
//
// The text kinds (GIMP, JASC-PAL, hex) may begin with a byte-order mark: UTF-8's is skipped,
// and UTF-16 of either byte order is read as the same text; text behind a mark of none of these
// kinds is refused (but for UTF-16 little-endian, whose mark begins like an 8-bit texture). The
// readers take their lines one at a time and stop at the entry past 256, the rest unread.
//
// Anything else is a texture file, read as it always was (forced_palette.hpp). A damaged file
// is refused with a message that names it and the line or the byte where it goes wrong.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "color/color.hpp"
#include "color/palette.hpp"

namespace paltex {

// How the files begin and how long Adobe's are: what a writer of these files writes too.
inline constexpr std::string_view GIMP_PALETTE_MAGIC = "GIMP Palette";
inline constexpr std::string_view JASC_PALETTE_MAGIC = "JASC-PAL";
inline constexpr std::string_view JASC_PALETTE_VERSION = "0100";
inline constexpr std::size_t ACT_SIZE = 768;             // 256 entries of 3 bytes
inline constexpr std::size_t ACT_WITH_COUNT_SIZE = 772;  // and the count and transparent index
inline constexpr std::uint16_t ACT_NO_TRANSPARENT = 0xFFFF;

// The entries of the art tool's palette file held in `file`, named `name` in messages;
// nothing when the file is of none of these kinds. Throws Error for a damaged file and for
// one of no entries or more than 256.
std::optional<std::vector<Pixel32>> read_art_palette(std::span<const std::uint8_t> file, std::string_view name);

// The kinds of palette file that claim `file`, in the order read_art_palette tries them (the
// first reads it): "PNG", "GIMP", "JASC-PAL", "GIF", "ASE", "ACT", "TGA", "ACO", "no palette"
// (a picture that holds none), "hex". For the tests of that order.
std::vector<std::string_view> palette_kinds_claiming(std::span<const std::uint8_t> file);

// The first transparent entry behind entry 0, which the texture format cannot have: entry 0
// is the only one that stands for transparency. Nothing when there is none.
std::optional<int> misplaced_transparent_entry(std::span<const Pixel32> entries);

// The line that refuses a palette whose entry `entry` (not 0) is transparent, after "Error : ".
std::string misplaced_transparent_message(const std::string& name, int entry);

// The palette of `entries` (1 to 256, none transparent behind entry 0): each word rounded as
// paltex rounds, entry 0 the transparent entry when it is transparent or `zero_transparent`
// says so.
Palette palette_of_entries(std::span<const Pixel32> entries, bool zero_transparent);

}  // namespace paltex
