/*
 * Decides when the progress line is due and builds its text, leaving the writing to the caller,
 * who passes in the clock's time and must print what Update and Clear return for shown_ to match
 * the terminal.
 */
#include "run/progress.h"

#include <cstdio>

namespace mimex::tool {

ProgressLine::ProgressLine(bool enabled, size_t totalFiles, Clock::time_point start)
    : enabled_(enabled), total_(totalFiles), start_(start), lastDraw_(start) {}

std::string ProgressLine::Update(size_t filesDone, uint64_t parts, Clock::time_point now) {
    // Clear leaves drawn_ and lastDraw_ alone: drawn at 1.0 s and cleared at 1.1 s, the line
    // returns no sooner than 1.25 s.
    if (!enabled_ || now - start_ < kDelay || (drawn_ && now - lastDraw_ < kRedraw)) return {};
    drawn_ = true;
    shown_ = true;
    lastDraw_ = now;
    double seconds = std::chrono::duration<double>(now - start_).count();
    char line[160];
    std::snprintf(line, sizeof line, "\rmimex: %zu of %zu files, %llu parts, %.0f files/s\033[K",
                  filesDone, total_, static_cast<unsigned long long>(parts),
                  seconds > 0 ? static_cast<double>(filesDone) / seconds : 0.0);
    return line;
}

std::string ProgressLine::Clear() {
    if (!shown_) return {};
    shown_ = false;
    return "\r\033[K";
}

}  // namespace mimex::tool
