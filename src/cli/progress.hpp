// The progress line of a long run on a terminal: done of total, pictures a second and the time
// left, redrawn in place on standard error and cleared at the end.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

namespace paltex {

// Whether `stream` is a terminal.
bool is_terminal(std::FILE* stream);

// The line's text for `done` of `total` pictures after `seconds`.
std::string progress_text(std::size_t done, std::size_t total, double seconds);

class ProgressLine {
public:
    // Draws nothing at all unless `shown`.
    ProgressLine(std::FILE* stream, std::size_t total, bool shown);
    ~ProgressLine() { clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // `done` pictures are done: the line is drawn for the first, then at most ten times a
    // second, and for the last; at once when it was cleared.
    void show(std::size_t done);
    // Takes the line off the terminal, so that other lines can be printed; the next show
    // draws it again.
    void clear();

private:
    std::FILE* stream_;
    std::size_t total_;
    bool shown_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point drawn_at_{};
    std::size_t drawn_length_ = 0;  // 0: nothing on the terminal
};

}  // namespace paltex
