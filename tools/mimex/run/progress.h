// The progress line of a long run on a terminal: files done of the total,
// parts handed over, and the rate.  It appears once a run has taken a
// second and is redrawn at most four times a second, however fast files
// finish.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace mimex::tool {

class ProgressLine {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr auto kDelay = std::chrono::seconds(1);
    static constexpr auto kRedraw = std::chrono::milliseconds(250);

    // enabled: standard error is a terminal and the run is not quiet.
    ProgressLine(bool enabled, size_t totalFiles, Clock::time_point start);

    // The line to draw now, or "" when it is not yet time to redraw.
    std::string Update(size_t filesDone, uint64_t parts, Clock::time_point now);
    // More files to count in the total, as a run takes them.
    void AddFiles(size_t count) { total_ += count; }
    // What takes the line off the terminal before other output, "" when it
    // is not shown.
    std::string Clear();

private:
    bool enabled_;
    size_t total_;
    Clock::time_point start_;
    Clock::time_point lastDraw_;
    bool drawn_ = false;  // ever
    bool shown_ = false;  // now on the terminal
};

}  // namespace mimex::tool
