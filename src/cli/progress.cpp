/*
 * Draws a run's progress over itself on one terminal line and wipes it off again. The elapsed time
 * gives a rate, the rate an estimate, and the length last drawn links show and clear: zero means
 * nothing is there to overwrite.
 */
#include "cli/progress.hpp"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "error.hpp"

namespace paltex {

bool is_terminal(std::FILE* stream) {
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

namespace {

// Rounds to whole seconds before choosing the form, so 59.6 becomes 1:00 and not 60 s; 3725 gives
// 1:02:05.
std::string duration_text(double seconds) {
    const auto whole = static_cast<unsigned long long>(seconds + 0.5);
    if (whole < 60) return format("%llu s", whole);
    if (whole < 3600) return format("%llu:%02llu", whole / 60, whole % 60);
    return format("%llu:%02llu:%02llu", whole / 3600, whole / 60 % 60, whole % 60);
}

}  // namespace

std::string progress_text(std::size_t done, std::size_t total, double seconds) {
    std::string text = format("paltex: %zu of %zu pictures", done, total);
    // Without time or a finished picture there is no rate to divide by.
    if (seconds <= 0 || done == 0) return text;
    const double rate = static_cast<double>(done) / seconds;
    // 30 of 120 done in 10 seconds make a rate of 3, so the 90 left take 30 s.
    text += format(", %.0f a second, %s left", rate, duration_text(static_cast<double>(total - done) / rate).c_str());
    return text;
}

ProgressLine::ProgressLine(std::FILE* stream, std::size_t total, bool shown)
    : stream_(stream), total_(total), shown_(shown) {}

void ProgressLine::show(std::size_t done) {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    // Taken off for other lines, it comes back at once.
    const bool on_terminal = drawn_length_ > 0;
    if (on_terminal && done < total_ && now - drawn_at_ < std::chrono::milliseconds(100)) return;
    const std::string text = progress_text(done, total_, std::chrono::duration<double>(now - start_).count());
    // Spaces over what is left of a longer line before.
    const std::size_t pad = drawn_length_ > text.size() ? drawn_length_ - text.size() : 0;
    std::fprintf(stream_, "\r%s%*s", text.c_str(), static_cast<int>(pad), "");
    // Written again so that the cursor rests behind the text, not behind the spaces.
    if (pad > 0) std::fprintf(stream_, "\r%s", text.c_str());
    std::fflush(stream_);
    drawn_length_ = text.size();
    drawn_at_ = now;
}

void ProgressLine::clear() {
    if (drawn_length_ == 0) return;
    std::fprintf(stream_, "\r%*s\r", static_cast<int>(drawn_length_), "");
    std::fflush(stream_);
    drawn_length_ = 0;
}

}  // namespace paltex
