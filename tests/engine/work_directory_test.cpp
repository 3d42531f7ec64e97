/*
 * Follows an engine's work directory from the SetWorkDirectory call to the stored path and on to
 * the files made there. A given path is stored as it stands, null asks the system for its
 * temporary directory, and an empty path stands for the current one. A refused path leaves the
 * stored directory empty rather than keeping the earlier one, which is why several tests set a
 * good directory first. One test has threads with engines of their own meet on the same new
 * directory, and the last covers the filter value and the reserved operations.
 */
#include "engine/engine_probe.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mimex {
namespace {

using test::ProbeEngine;
using test::ScopedEnv;
using test::TempDir;

TEST(WorkDirectory, StartsEmptyWithFilterOff) {
    ProbeEngine engine;
    EXPECT_EQ(engine.WorkDirectory(), "");
    EXPECT_EQ(engine.Filter(), 0);
}

TEST(WorkDirectory, NullTakesTheTemporaryDirectoryWithTrailingSeparator) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX: TMPDIR and /tmp; the Windows form is in tests/win32";
#else
    TempDir tmp;
    std::string withSlash = tmp.path() + "/";
    // The result ends in one slash: it is added when TMPDIR lacks it and not doubled when TMPDIR
    // has it. An unset and an empty TMPDIR both fall back to /tmp/.
    struct Case {
        const char* tmpdir;  // null: unset
        std::string expected;
    } cases[] = {
        {tmp.path().c_str(), withSlash},
        {withSlash.c_str(), withSlash},
        {nullptr, "/tmp/"},
        {"", "/tmp/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tmpdir ? c.tmpdir : "(unset)");
        ScopedEnv env("TMPDIR", c.tmpdir);
        ProbeEngine engine;
        EXPECT_EQ(engine.SetWorkDirectory(nullptr), S_OK);
        EXPECT_EQ(engine.WorkDirectory(), c.expected);
    }
#endif
}

TEST(WorkDirectory, TemporaryDirectoryThatDoesNotFitGivesEmptyDirectory) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX: TMPDIR; Windows cannot make directories of 258 characters through its ANSI calls";
#else
    // 258 characters and the added separator and terminator need 260 bytes;
    // one more does not fit, which counts as a failed system query.
    TempDir tmp;
    std::string fits = test::MakeDirectoryOfLength(tmp.path(), 258);
    std::string tooLong = test::MakeDirectoryOfLength(tmp.path(), 259);
    {
        ScopedEnv env("TMPDIR", fits.c_str());
        ProbeEngine engine;
        EXPECT_EQ(engine.SetWorkDirectory(nullptr), S_OK);
        EXPECT_EQ(engine.WorkDirectory(), fits + "/");
    }
    {
        ScopedEnv env("TMPDIR", tooLong.c_str());
        ProbeEngine engine;
        // A good directory goes in first, so the empty result below shows that the null call
        // cleared it. The call still answers S_OK, unlike a refused path, which gives
        // ERR_TEMP_DIR.
        ASSERT_EQ(engine.SetWorkDirectory(tmp.path().c_str()), S_OK);
        EXPECT_EQ(engine.SetWorkDirectory(nullptr), S_OK);
        EXPECT_EQ(engine.WorkDirectory(), "");
    }
#endif
}

TEST(WorkDirectory, EmptyPathMeansTheCurrentDirectory) {
    TempDir tmp;
    test::ScopedCwd cwd(tmp.path());
    ProbeEngine engine;
    ASSERT_EQ(engine.SetWorkDirectory(tmp.path().c_str()), S_OK);
    EXPECT_EQ(engine.SetWorkDirectory(""), S_OK);
    EXPECT_EQ(engine.WorkDirectory(), "");

    char path[KOV_PATH_SIZE];
    ASSERT_EQ(test::MakeClosedWorkFile(engine, nullptr, path), S_OK);
    std::string name = path;
    // The name stands alone, with no directory or ./ before it: two fixed letters, two prefix
    // letters and four hex digits make 8 characters.
    EXPECT_EQ(name.find('/'), std::string::npos) << name;
    EXPECT_EQ(name.substr(0, 4), "TM" + engine.Prefix());
    EXPECT_EQ(name.size(), 8u);
    EXPECT_TRUE(test::FileExists(tmp.File(name)));
}

TEST(WorkDirectory, NoWorkDirectoryMeansTheCurrentDirectory) {
    TempDir tmp;
    test::ScopedCwd cwd(tmp.path());
    ProbeEngine engine;
    char path[KOV_PATH_SIZE];
    ASSERT_EQ(test::MakeClosedWorkFile(engine, ".txt", path), S_OK);
    EXPECT_EQ(tmp.List(), std::vector<std::string>{path});
}

TEST(WorkDirectory, ExistingFileIsRefusedAndClearsTheEarlierDirectory) {
    TempDir tmp;
    std::string file = tmp.Write("plain", "x");
    ProbeEngine engine;
    ASSERT_EQ(engine.SetWorkDirectory(tmp.path().c_str()), S_OK);
    ASSERT_EQ(engine.WorkDirectory(), tmp.path());

    EXPECT_EQ(engine.SetWorkDirectory(file.c_str()), ERR_TEMP_DIR);
    EXPECT_EQ(engine.WorkDirectory(), "");
    EXPECT_EQ(test::ReadFile(file), "x");
}

TEST(WorkDirectory, MissingDirectoryIsCreatedPrivate) {
    TempDir tmp;
#ifndef _WIN32
    // With no umask the mode below is the one asked for. Under a umask of 077 a request for 0777
    // would also end as 0700 and hide the difference.
    test::ScopedUmask umask(0);
#endif
    std::string dir = tmp.File("work");
    ProbeEngine engine;
    EXPECT_EQ(engine.SetWorkDirectory(dir.c_str()), S_OK);
    EXPECT_EQ(engine.WorkDirectory(), dir);
    EXPECT_TRUE(test::IsDirectory(dir));
#ifndef _WIN32
    // Windows has no permission bits: a directory takes its parent's rules.
    EXPECT_EQ(test::Mode(dir), 0700);
#endif

    // Setting it again finds the directory that is now there.
    EXPECT_EQ(engine.SetWorkDirectory(dir.c_str()), S_OK);
}

TEST(WorkDirectory, MissingParentIsRefused) {
    TempDir tmp;
    std::string dir = tmp.File(std::string("a") + test::kSeparator + "b");
    ProbeEngine engine;
    ASSERT_EQ(engine.SetWorkDirectory(tmp.path().c_str()), S_OK);
    EXPECT_EQ(engine.SetWorkDirectory(dir.c_str()), ERR_TEMP_DIR);
    EXPECT_EQ(engine.WorkDirectory(), "");
    // Just the last component is created, so a missing parent is not made on the way.
    EXPECT_FALSE(test::FileExists(tmp.File("a")));
}

TEST(WorkDirectory, PathMustFitTheBufferWithItsTerminator) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows cannot make directories of 259 and 260 characters through its ANSI calls";
#else
    TempDir tmp;
    // 259 characters and the terminator fill the 260 bytes; 260 characters would need 261. A given
    // path gets no separator added, so it may be one character longer than the 258 that fit from
    // TMPDIR.
    std::string longest = test::MakeDirectoryOfLength(tmp.path(), 259);
    std::string existingTooLong = test::MakeDirectoryOfLength(tmp.path(), 260);
    ASSERT_EQ(existingTooLong.size(), 260u);
    ASSERT_TRUE(test::IsDirectory(existingTooLong));
    ProbeEngine engine;

    EXPECT_EQ(engine.SetWorkDirectory(longest.c_str()), S_OK);
    EXPECT_EQ(engine.WorkDirectory(), longest);

    // Refused even though the directory exists: it cannot be stored whole.
    EXPECT_EQ(engine.SetWorkDirectory(existingTooLong.c_str()), ERR_TEMP_DIR);
    EXPECT_EQ(engine.WorkDirectory(), "");

    // A missing directory of that length is not created either, nor is a
    // shortened form of it.
    std::string missing = longest + "x";
    std::string veryLong = tmp.path() + "/" + std::string(3000, 'z');
    // missing cut to 259 characters would be longest, which exists, so storing a cut path would
    // give S_OK here.
    EXPECT_EQ(engine.SetWorkDirectory(missing.c_str()), ERR_TEMP_DIR);
    EXPECT_EQ(engine.SetWorkDirectory(veryLong.c_str()), ERR_TEMP_DIR);
    EXPECT_FALSE(test::FileExists(missing));
    EXPECT_EQ(engine.WorkDirectory(), "");
#endif
}

// Lets a group of threads go on together, round after round.  (std::barrier
// hangs in the mingw-w64 run-time under Wine.)
class StartLine {
public:
    explicit StartLine(int threads) : threads_(threads) {}
    void ArriveAndWait() {
        std::unique_lock<std::mutex> hold(mutex_);
        // The round is noted before waiting because waiting_ cannot tell a sleeper that its round
        // is over: it is back at 0 and may already be counting arrivals for the next round.
        const long round = round_;
        // The last to arrive does not sleep. It resets the count and moves the round on under the
        // lock, then wakes the rest.
        if (++waiting_ == threads_) {
            waiting_ = 0;
            ++round_;
            changed_.notify_all();
            return;
        }
        // The condition also sends a thread back to sleep after a spurious wake-up.
        changed_.wait(hold, [&] { return round_ != round; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    const int threads_;
    int waiting_ = 0;
    long round_ = 0;
};

// Scanning threads that start together set the same new directory at the
// same moment: every engine must get it, whichever of them made it.
TEST(WorkDirectory, EnginesSettingOneNewDirectoryAtOnceAllGetIt) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    TempDir tmp;
    std::vector<std::string> dirs;
    for (int round = 0; round < kRounds; ++round)
        dirs.push_back(tmp.File("work" + std::to_string(round)));

    StartLine start(kThreads);
    std::atomic<int> failures{0};
    std::atomic<int> failedRounds{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The body uses no ASSERT and does not leave early: a thread missing from one round would
        // keep the other seven waiting for good.
        threads.emplace_back([&] {
            ProbeEngine engine;
            for (int round = 0; round < kRounds; ++round) {
                start.ArriveAndWait();
                const bool ok = engine.SetWorkDirectory(dirs[round].c_str()) == S_OK &&
                                engine.WorkDirectory() == dirs[round];
                // fetch_add returns the earlier count, so one thread alone sees 0 and records its
                // round.
                if (!ok && failures.fetch_add(1) == 0) failedRounds.store(round);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0) << "first failure in round " << failedRounds.load() << " of "
                                  << kRounds << ", " << kThreads << " engines";
    for (const std::string& dir : dirs) EXPECT_TRUE(test::IsDirectory(dir)) << dir;
}

TEST(EngineSwitches, AnyNonzeroFilterValueIsStoredAndTheReservedOperationsChangeNothing) {
    TempDir tmp;
    ProbeEngine engine;
    ASSERT_EQ(engine.SetWorkDirectory(tmp.path().c_str()), S_OK);
    for (int32_t value : {2, -1, 1, 0, INT32_MIN}) {
        EXPECT_EQ(engine.SetExtensionFilter(value), S_OK);
        EXPECT_EQ(engine.Filter(), value);
    }
    // 7 differs from the values passed to the reserved operations, so a call that stored its
    // argument as the filter would show.
    engine.SetExtensionFilter(7);
    uint32_t counter = engine.Counter();
    for (int32_t value : {0, 1, -1, INT32_MAX}) {
        EXPECT_EQ(engine.ReservedA(value), S_OK);
        EXPECT_EQ(engine.ReservedB(value), S_OK);
    }
    EXPECT_EQ(engine.Filter(), 7);
    EXPECT_EQ(engine.Counter(), counter);
    EXPECT_EQ(engine.WorkDirectory(), tmp.path());
}

}  // namespace
}  // namespace mimex
