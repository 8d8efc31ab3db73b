// The one failure type of paltex and tpl2png.
//
// A failure carries the reason it was refused (one of REASONS, below), the exact text the user
// sees (a whole line, newline included) and the process exit status. It is raised where the
// fault is found; only the programs' `main` prints it and turns it into the exit status.
//
// The text is a lead and a body: the lead is paltex's "Error : ", a program's name and ": "
// ("tpl2png: ", for a line that program's own code words), or nothing (a body said alone, such
// as "cannot read NAME"). paltex prints the whole text, what(); tpl2png puts its own name
// before every body.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace paltex {

// Exit status of a command line that cannot be run.
inline constexpr int USAGE_ERROR_STATUS = 2;

// Why a picture, a texture, a palette file or a run was refused. The numbers are the C API's
// paltex_reason (api/paltex.h) and never change: a new reason takes the next number.
enum class Reason : int {
    none = 0,                 // nothing was refused
    too_many_colors = 1,      // more colours than a texture or the palette given holds
    not_in_palette = 2,       // colours the forced palette does not hold (--exact)
    no_palette_of_its_own = 3,  // --keep-palette of a picture that has no palette
    transparent_entry = 4,    // a transparent entry that cannot be entry 0, or none where one is needed
    damaged = 5,              // bytes that break the rules of their kind
    truncated = 6,            // a file that ends before its data does
    unknown_kind = 7,         // not a kind of file paltex reads
    too_large = 8,            // more pixels than paltex takes, or than the memory budget holds
    no_memory = 9,            // not enough memory
    bad_options = 10,         // options that cannot go together or out of their range
    no_pixels = 11,           // a picture or texture of width or height 0
    cannot_read = 12,         // a file that cannot be opened or read
    cannot_write = 13,        // an output that cannot be made or written
    file_changed = 14,        // a file that changed while it was read
    output_clash = 15,        // an output that would replace an input, another output or a file kept
    not_a_palette = 16,       // a file that holds no palette -fp reads
    frames_differ = 17,       // --keep-palette --frames of frames with different tables
    pins_beyond_colors = 18,  // --pin colours beyond the room --colors leaves
    not_a_texture = 19,       // a picture given where a texture file is read
    too_many_entries = 20,    // a palette kept or given of more entries than the texture holds
};

// A reason's name (as the Python and JavaScript packages name it) and its short message.
struct ReasonRow {
    Reason reason;
    const char* name;
    const char* message;
};

// Every reason, in order of its number.
extern const ReasonRow REASONS[21];

// The reason of a number; nothing for a number no reason has.
const ReasonRow* reason_row(int number) noexcept;

// The short message of `number`'s reason; "unknown reason" for a number no reason has.
const char* reason_message(int number) noexcept;

class Error : public std::runtime_error {
public:
    // A line in paltex's words: "Error : " and the body.
    Error(Reason reason, std::string body, int status = 1) : Error(reason, "Error : ", std::move(body), status) {}

    // A body said alone, without "Error : ".
    static Error plain(Reason reason, std::string body, int status = 1) {
        return Error(reason, "", std::move(body), status);
    }
    // A line a program's own code words, after its name: "tpl2png: " and the body.
    static Error of_program(Reason reason, std::string_view program, std::string body, int status = 1) {
        return Error(reason, std::string(program) + ": ", std::move(body), status);
    }

    Reason reason() const noexcept { return reason_; }
    int status() const noexcept { return status_; }
    // The text without its lead.
    const std::string& body() const noexcept { return body_; }
    // The same failure with another body (a fact added to it), its lead kept.
    Error with_body(std::string body) const { return Error(reason_, lead_, std::move(body), status_); }

private:
    Error(Reason reason, std::string lead, std::string body, int status)
        : std::runtime_error(lead + body), reason_(reason), status_(status), lead_(std::move(lead)),
          body_(std::move(body)) {}

    Reason reason_;
    int status_;
    std::string lead_;
    std::string body_;
};

// printf-style formatting of a message into a std::string. On Windows the C99 printf of
// MinGW-w64 (__USE_MINGW_ANSI_STDIO), so that %zu and %llu mean what they mean elsewhere.
#ifdef _WIN32
[[gnu::format(gnu_printf, 1, 2)]] std::string format(const char* fmt, ...);
#else
[[gnu::format(printf, 1, 2)]] std::string format(const char* fmt, ...);
#endif

}  // namespace paltex
