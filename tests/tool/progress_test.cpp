// The progress line: throttled, informative, and only on a terminal.
#include "mimex/run/progress.h"

#include "support/temp_dir.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <chrono>

namespace mimex::tool {
namespace {

using namespace std::chrono_literals;
using Clock = ProgressLine::Clock;

// The search resumes one character after each hit, so overlapping matches count too. An absent
// text gives 0.
size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

TEST(ProgressLine, WaitsASecondThenRedrawsAtMostFourTimesASecond) {
    // Update takes the time as an argument, so an arbitrary fixed start lets ten seconds pass
    // without any sleeping.
    const Clock::time_point start{};
    ProgressLine line(true, 5000, start);
    EXPECT_EQ(line.Update(10, 20, start + 999ms), "");
    EXPECT_EQ(line.Clear(), "");  // nothing shown yet

    // A file finishing every millisecond for ten seconds.
    size_t draws = 0;
    std::string last;
    for (int ms = 1000; ms < 11000; ++ms) {
        std::string text = line.Update(static_cast<size_t>(ms / 10), static_cast<uint64_t>(ms),
                                       start + std::chrono::milliseconds(ms));
        if (!text.empty()) {
            ++draws;
            last = text;
        }
    }
    // One draw at 1000 ms, then one every 250 ms up to 10750 ms: 9750 / 250 + 1 = 40.
    EXPECT_EQ(draws, 40u);
    // The last draw falls at 10750 ms: 10750 / 10 = 1075 files, and 1075 files in 10.75 s make 100
    // files/s.
    EXPECT_EQ(last, "\rmimex: 1075 of 5000 files, 10750 parts, 100 files/s\033[K");
    EXPECT_EQ(line.Clear(), "\r\033[K");
    // The first Clear left nothing on the screen, so a second one has nothing to erase.
    EXPECT_EQ(line.Clear(), "");
}

TEST(ProgressLine, DisabledNeverDraws) {
    const Clock::time_point start{};
    ProgressLine line(false, 3, start);
    // The times run to 9 s, well past the one-second wait, so only the false flag can keep the
    // line silent.
    for (int s = 0; s < 10; ++s) EXPECT_EQ(line.Update(1, 1, start + std::chrono::seconds(s)), "");
    EXPECT_EQ(line.Clear(), "");
}

// A batch that takes a while: the progress line shows on a terminal only,
// never more often than the throttle allows, and never with -q.
TEST(ToolProgress, OnlyOnATerminalAndNeverWhenQuiet) {
    mimex::test::TempDir dir;
    const std::string mail = mimex::test::ReadFile(mimex::test::ToolFixture("multipart.eml"));
    for (int i = 0; i < 1500; ++i) mimex::test::WriteFile(dir.File("m" + std::to_string(i)), mail);

    auto started = Clock::now();
    mimex::test::ToolRun shown = mimex::test::RunToolOnTerminal({"list", "-j", "2", dir.path()});
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    size_t draws = Count(shown.err, "files/s");
    // The first draw plus four a second: a run of 2.6 s may show at most 1 + 10 = 11.
    EXPECT_LE(draws, 1 + static_cast<size_t>(seconds * 4)) << seconds << " s";
    // A fast machine can finish before the first draw is due, so a draw is demanded only well past
    // one second.
    if (seconds > 1.5) {
        EXPECT_GE(draws, 1u) << seconds << " s";
        EXPECT_NE(shown.err.find(" of 1500 files, "), std::string::npos)
            << shown.err.substr(0, 400);
    }
    // The line is cleared away at the end.
    if (draws > 0) {
        // A redraw has its text between the carriage return and the erase code, so the two side by
        // side after the last draw can only come from Clear.
        EXPECT_NE(shown.err.find("\r\033[K", shown.err.rfind("files/s")), std::string::npos);
    }

    mimex::test::ToolRun quiet =
        mimex::test::RunToolOnTerminal({"list", "-q", "-j", "2", dir.path()});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(Count(quiet.err, "files/s"), 0u);
    mimex::test::ToolRun piped = mimex::test::RunTool({"list", "-j", "2", dir.path()});
    EXPECT_EQ(Count(piped.err, "files/s"), 0u);
    // Not even a clearing sequence may reach a standard error that is not a terminal.
    EXPECT_TRUE(piped.err.empty()) << piped.err.substr(0, 400);
}

}  // namespace
}  // namespace mimex::tool
