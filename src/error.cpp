/*
 * Turns reason numbers into their names and messages, and builds message text from printf-style
 * arguments. Lookups go through one constant table indexed by the reason's number, so a message is
 * found without a search. The formatter measures its text first and then writes it into a string
 * of that size.
 */
#include "error.hpp"

#include <cstdarg>
#include <cstdio>

namespace paltex {

// A row's position must equal its reason's number, because reason_row indexes by it: too_large is
// 8 and stands at REASONS[8]. A new reason goes at the end, with the array size raised here and in
// the header.
const ReasonRow REASONS[21] = {
    {Reason::none, "none", "converted"},
    {Reason::too_many_colors, "too_many_colors", "more colours than a texture or the palette given holds"},
    {Reason::not_in_palette, "not_in_palette", "colours the forced palette does not hold"},
    {Reason::no_palette_of_its_own, "no_palette_of_its_own", "the picture has no palette of its own to keep"},
    {Reason::transparent_entry, "transparent_entry", "a transparent entry that cannot be entry 0, or none where one is needed"},
    {Reason::damaged, "damaged", "the file is damaged"},
    {Reason::truncated, "truncated", "the file is truncated"},
    {Reason::unknown_kind, "unknown_kind", "not a kind of file paltex reads"},
    {Reason::too_large, "too_large", "too large"},
    {Reason::no_memory, "no_memory", "not enough memory"},
    {Reason::bad_options, "bad_options", "options that cannot go together or out of their range"},
    {Reason::no_pixels, "no_pixels", "the picture has no pixels"},
    {Reason::cannot_read, "cannot_read", "a file cannot be read"},
    {Reason::cannot_write, "cannot_write", "an output cannot be written"},
    {Reason::file_changed, "file_changed", "a file changed while it was read"},
    {Reason::output_clash, "output_clash", "an output would replace an input, another output or a file kept"},
    {Reason::not_a_palette, "not_a_palette", "the file holds no palette paltex reads"},
    {Reason::frames_differ, "frames_differ", "the frames have different colour tables or transparent entries"},
    {Reason::pins_beyond_colors, "pins_beyond_colors", "more pinned colours than the palette has room for"},
    {Reason::not_a_texture, "not_a_texture", "a picture, not a texture file"},
    {Reason::too_many_entries, "too_many_entries", "a palette of more entries than the texture holds"},
};

const ReasonRow* reason_row(int number) noexcept {
    constexpr int count = static_cast<int>(sizeof REASONS / sizeof REASONS[0]);
    // The number is a plain int that need not match a Reason, so both ends are checked before
    // indexing; 0 to 20 pass.
    if (number < 0 || number >= count) return nullptr;
    return &REASONS[number];
}

const char* reason_message(int number) noexcept {
    const ReasonRow* row = reason_row(number);
    return row != nullptr ? row->message : "unknown reason";
}

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // The measuring call uses up `args`, so the writing call needs a copy taken beforehand.
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    // A negative length, vsnprintf's sign of failure, gives an empty string, as does empty text.
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    // The extra byte is for the terminator, which falls on the string's own: "%d" with 256 has
    // length 3 and is written with a limit of 4.
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, fmt, again);
    va_end(again);
    return text;
}

}  // namespace paltex
