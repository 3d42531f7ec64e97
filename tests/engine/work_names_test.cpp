/*
 * Pins down how an engine names and creates its work files. A name is the directory, a separator,
 * TM, two letters from the process id and the counter in four hex digits, then a cleaned extension
 * where one is given. The counter starts from a seed of time and engine address and moves on with
 * each attempt, so it holds the number tried last; the tests use this to work out expected names.
 * They also set the counter through the probe, since real seeds differ from run to run. Other
 * tests cover the 260-byte limit, links, failures and threads.
 */
#include "engine/engine_probe.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace mimex {
namespace {

using test::NumberOf;
using test::ProbeEngine;
using test::TempDir;

std::string Hex4(unsigned n) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", n);
    return text;
}

// The name that the counter value n gives in dir.
std::string NameFor(const ProbeEngine& engine, const std::string& dir, unsigned n) {
    return dir + test::kSeparator + "TM" + engine.Prefix() + Hex4(n);
}

// Worked values: the seed is (time + 11 * address) % 65535, each term cut
// to 32 bits; the letters are 'A' + id % 26, then 'A' + id / 26 % 26.
TEST(WorkNames, SeedComesFromTimeAndAddressAndPrefixFromProcessId) {
    // The second case gives 1000 + 11 * 4096 = 46056, which is 0xB3E8. In the last, 11 *
    // 0xFFFFFFFF is cut to 0xFFFFFFF5 and the sum to 0xFFFFFFF4, whose remainder is 0xFFF4; uncut,
    // 12 * 0xFFFFFFFF would leave 0.
    struct SeedCase {
        uint32_t time;
        uintptr_t address;
        uint32_t seed;
    } seeds[] = {
        {0, 0, 0x0000},
        {1000, 0x1000, 0xB3E8},
        {65535, 0, 0x0000},          // the counter never shows FFFF
        {0xFFFFFFFF, 0xFFFFFFFF, 0xFFF4},  // both wrap before the remainder
    };
    for (const SeedCase& c : seeds)
        EXPECT_EQ(EngineBase::WorkNameSeed(c.time, c.address), c.seed) << c.time;
#if UINTPTR_MAX > 0xFFFFFFFFu
    // Only the address's low 32 bits count.
    EXPECT_EQ(EngineBase::WorkNameSeed(1000, (uintptr_t{7} << 32) | 0x1000), 0xB3E8u);
#endif

    // 12345 % 26 is 21, V, and 12345 / 26 = 474 leaves 6, G. The letters repeat after 26 * 26 =
    // 676 ids, so 676 gives AA like 0.
    struct PrefixCase {
        uint32_t processId;
        const char* letters;
    } prefixes[] = {{0, "AA"}, {25, "ZA"}, {27, "BB"}, {12345, "VG"}, {676, "AA"}};
    for (const PrefixCase& c : prefixes) {
        char letters[3];
        EngineBase::WorkNamePrefix(c.processId, letters);
        EXPECT_STREQ(letters, c.letters) << c.processId;
    }

    // A new engine takes its seed at its making, from its own address.
    for (int i = 0; i < 3; ++i) {
        // The engine reads the clock somewhere between these two readings. If the second changes
        // in between, more than one seed can be right, so the loop tries each.
        uint32_t before = static_cast<uint32_t>(std::time(nullptr));
        auto engine = std::make_unique<ProbeEngine>();
        uint32_t after = static_cast<uint32_t>(std::time(nullptr));
        bool matched = false;
        for (uint32_t t = before; t <= after; ++t)
            matched = matched || engine->Counter() ==
                                     EngineBase::WorkNameSeed(t, reinterpret_cast<uintptr_t>(engine.get()));
        EXPECT_TRUE(matched) << engine->Counter();
    }
    char letters[3];
    EngineBase::WorkNamePrefix(static_cast<uint32_t>(::getpid()), letters);
    EXPECT_EQ(ProbeEngine().Prefix(), letters);
}

TEST(WorkNames, CounterAdvancesByAttemptStrideAndWrapsBeforeFFFF) {
    TempDir tmp;
    ProbeEngine engine;
    ASSERT_EQ(engine.SetWorkDirectory(tmp.path().c_str()), S_OK);
    engine.SetPrefix("QZ");
    // The next number is (attempt * 200 + before + 1) % 65535. From 0xFFFE attempt 0 reaches 65535
    // and gives 0, and attempt 1 gives 65735 - 65535 = 200, 0x00C8.
    struct Case {
        uint32_t before;
        uint32_t attempt;
        uint32_t after;
        const char* name;  // after the directory and its separator
    } cases[] = {
        {10, 0, 0x000B, "TMQZ000B"},     {0x000B, 1, 0x00D4, "TMQZ00D4"},
        {0x00D4, 2, 0x0265, "TMQZ0265"}, {0xFFFD, 0, 0xFFFE, "TMQZFFFE"},
        {0xFFFE, 0, 0x0000, "TMQZ0000"}, {0xFFFE, 1, 0x00C8, "TMQZ00C8"},
        {0, 49, 0x2649, "TMQZ2649"},     {0xFF00, 2, 0x0092, "TMQZ0092"},
    };
    char name[KOV_PATH_SIZE];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        engine.Counter() = c.before;
        ASSERT_EQ(engine.FormatWorkName(name, c.attempt), S_OK);
        EXPECT_EQ(engine.Counter(), c.after);
        EXPECT_EQ(name, tmp.path() + test::kSeparator + c.name);
    }

    // A call refused for its null buffer must not use up a number.
    uint32_t counter = engine.Counter();
    EXPECT_EQ(engine.FormatWorkName(nullptr, 0), ERR_INVALID_ARG);
    EXPECT_EQ(engine.Counter(), counter);
}

TEST(WorkNames, SeparatorIsAddedOnlyWhenTheDirectoryDoesNotEndInOne) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX: '/' separates and a backslash is part of a name; the Windows cases are in tests/win32";
#else
    TempDir tmp;
    ASSERT_EQ(::mkdir(tmp.File("back\\").c_str(), 0700), 0);
    struct Case {
        std::string dir;
        std::string expectedStart;
    } cases[] = {
        {tmp.path(), tmp.path() + "/TM"},
        {tmp.path() + "/", tmp.path() + "/TM"},
        // Only '/' separates here; a trailing backslash is part of the name.
        {tmp.File("back\\"), tmp.File("back\\") + "/TM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        ProbeEngine engine;
        ASSERT_EQ(engine.SetWorkDirectory(c.dir.c_str()), S_OK);
        engine.Counter() = 10;
        char name[KOV_PATH_SIZE];
        ASSERT_EQ(engine.FormatWorkName(name, 0), S_OK);
        EXPECT_EQ(name, c.expectedStart + engine.Prefix() + "000B");
    }
#endif
}

TEST(WorkNames, MakesEmptyPrivateFilesWithConsecutiveNumbers) {
    TempDir tmp;
#ifndef _WIN32
    // Without a umask the 0600 below comes from the creation itself; a umask of 077 would turn
    // 0666 into 0600 too.
    test::ScopedUmask umask(0);
#endif
    ProbeEngine engine;
    ASSERT_EQ(engine.SetWorkDirectory(tmp.path().c_str()), S_OK);
    // Three files from here cross the wrap: FFFE, then 0000 in place of FFFF, then 0001.
    engine.Counter() = 0xFFFD;
    char path[KOV_PATH_SIZE];
    std::vector<std::string> made;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(test::MakeClosedWorkFile(engine, nullptr, path), S_OK);
        made.push_back(path);
        EXPECT_EQ(test::ReadFile(path), "");
#ifndef _WIN32
        // Windows has no permission bits: the file takes the directory's rules.
        EXPECT_EQ(test::Mode(path), 0600);
#endif
    }
    EXPECT_EQ(made[0], NameFor(engine, tmp.path(), 0xFFFE));
    EXPECT_EQ(made[1], NameFor(engine, tmp.path(), 0x0000));
    EXPECT_EQ(made[2], NameFor(engine, tmp.path(), 0x0001));
}

TEST(WorkNames, ExtensionIsSanitisedAndCut) {
    TempDir tmp;
    ProbeEngine engine;
    ASSERT_EQ(engine.SetWorkDirectory(tmp.path().c_str()), S_OK);
    std::string longest(300, 'e');
    longest[0] = '.';
    // The limit of 12 characters counts the dot, so longest keeps the dot and 11 letters. Unsafe
    // bytes become one underscore apiece, which leaves the length unchanged, and letter case is
    // kept.
    struct Case {
        std::string extension;
        std::string expectedSuffix;
    } cases[] = {
        {".pdf", ".pdf"},
        {".PDF", ".PDF"},
        {".abcdefghijklmn", ".abcdefghijk"},  // 15 characters cut to 12
        {".d<o>c", ".d_o_c"},
        {".caf\xE9", ".caf_"},
        {".a/b\\c:d|e\"", ".a_b_c_d_e_"},
        {".", "."},
        {"", ""},
        {longest, longest.substr(0, 12)},
    };
    char path[KOV_PATH_SIZE];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension.substr(0, 20));
        ASSERT_EQ(test::MakeClosedWorkFile(engine, c.extension.c_str(), path), S_OK);
        EXPECT_EQ(path, NameFor(engine, tmp.path(), engine.Counter()) + c.expectedSuffix);
        EXPECT_TRUE(test::FileExists(path));
    }
}

TEST(WorkNames, CollisionRetriesSkipAheadAndGiveUpAfterFiftyAttempts) {
    TempDir tmp;
    ProbeEngine engine;
    ASSERT_EQ(engine.SetWorkDirectory(tmp.path().c_str()), S_OK);

    // The numbers one call tries, from a counter of 10.
    std::vector<unsigned> numbers;
    unsigned n = 10;
    for (unsigned attempt = 0; attempt < 51; ++attempt) {
        // The engine's own step, repeated here: n carries over from attempt to attempt, so the
        // gaps add up. The fiftieth number is 10 + 50 + 200 * (0 + 1 + ... + 49) = 245060, and
        // 245060 % 65535 = 48455, 0xBD47.
        n = (attempt * 200 + n + 1) % 65535;
        numbers.push_back(n);
    }
    // Worked values: 10 + 1, then + 201, + 401, ...; the fiftieth wraps.
    ASSERT_EQ(numbers[0], 0x000Bu);
    ASSERT_EQ(numbers[1], 0x00D4u);
    ASSERT_EQ(numbers[2], 0x0265u);
    ASSERT_EQ(numbers[49], 0xBD47u);

    char path[KOV_PATH_SIZE];
    // First name taken: the second attempt is the first number plus 201.
    test::WriteFile(NameFor(engine, tmp.path(), numbers[0]) + ".txt", "taken");
    engine.Counter() = 10;
    ASSERT_EQ(test::MakeClosedWorkFile(engine, ".txt", path), S_OK);
    EXPECT_EQ(path, NameFor(engine, tmp.path(), numbers[1]) + ".txt");
    // The taken file keeps its content: creation must not open and empty a file that exists.
    EXPECT_EQ(test::ReadFile(NameFor(engine, tmp.path(), numbers[0]) + ".txt"), "taken");

    // 49 names taken: the last attempt succeeds.
    TempDir other;
    ASSERT_EQ(engine.SetWorkDirectory(other.path().c_str()), S_OK);
    // These files carry no extension because the call below passes none; a name counts as taken
    // with its extension included.
    for (unsigned i = 0; i < 49; ++i) test::WriteFile(NameFor(engine, other.path(), numbers[i]), "");
    engine.Counter() = 10;
    ASSERT_EQ(test::MakeClosedWorkFile(engine, nullptr, path), S_OK);
    EXPECT_EQ(path, NameFor(engine, other.path(), numbers[49]));

    // All 50 taken: refused after exactly 50 attempts, nothing new created.
    TempDir full;
    ASSERT_EQ(engine.SetWorkDirectory(full.path().c_str()), S_OK);
    for (unsigned i = 0; i < 50; ++i) test::WriteFile(NameFor(engine, full.path(), numbers[i]), "");
    engine.Counter() = 10;
    EXPECT_EQ(test::MakeClosedWorkFile(engine, nullptr, path), ERR_TEMP_FILE);
    // A further attempt would have moved the counter on to 48455 + 10001 = 58456.
    EXPECT_EQ(engine.Counter(), numbers[49]);
    EXPECT_EQ(full.List().size(), 50u);
}

TEST(WorkNames, DanglingLinkCountsAsTakenAndIsNotFollowed) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links need a privilege on Windows, and Wine shows Unix links as their targets";
#else
    TempDir tmp;
    ProbeEngine engine;
    ASSERT_EQ(engine.SetWorkDirectory(tmp.path().c_str()), S_OK);
    engine.Counter() = 10;
    std::string target = tmp.File("target");
    // The link's target does not exist. A check that follows links would call the name free, and a
    // creation that follows them would make the target.
    ASSERT_EQ(::symlink(target.c_str(), NameFor(engine, tmp.path(), 11).c_str()), 0);

    char path[KOV_PATH_SIZE];
    ASSERT_EQ(test::MakeClosedWorkFile(engine, nullptr, path), S_OK);
    EXPECT_EQ(path, NameFor(engine, tmp.path(), 11 + 201));
    EXPECT_FALSE(test::FileExists(target));
#endif
}

TEST(WorkNames, KeptWorkFileIsTheOneCreated) {
    TempDir tmp;
    ProbeEngine engine;
    ASSERT_EQ(engine.SetWorkDirectory(tmp.path().c_str()), S_OK);
    engine.Counter() = 10;
#ifndef _WIN32
    // The name tried first is a dangling link: taken, and not followed.
    std::string target = tmp.File("target");
    ASSERT_EQ(::symlink(target.c_str(), (NameFor(engine, tmp.path(), 11) + ".txt").c_str()), 0);
#else
    // A plain file takes the first name, 11 or 000B, in place of the link.
    tmp.Write("TM" + engine.Prefix() + "000B.txt", "");
#endif

    char path[KOV_PATH_SIZE];
    OutputFile file;
    ASSERT_EQ(engine.MakeWorkFile(".txt", path, file), S_OK);
    EXPECT_EQ(path, NameFor(engine, tmp.path(), 11 + 201) + ".txt");
    ASSERT_TRUE(file.IsOpen());
    // Created empty before anything is written, then written through the
    // descriptor of the creation.
    EXPECT_EQ(test::ReadFile(path), "");
    ASSERT_TRUE(file.WriteAll("abc", 3));
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(test::ReadFile(path), "abc");
#ifndef _WIN32
    EXPECT_FALSE(test::FileExists(target));
#endif

    // A failure leaves the file closed.
    EXPECT_FALSE(file.Adopt(-1));
    // SetWorkDirectory makes this directory, and remove takes it away again while the engine still
    // has it stored, so the creation has nowhere to go.
    std::string gone = tmp.File("gone");
    ASSERT_EQ(engine.SetWorkDirectory(gone.c_str()), S_OK);
    ASSERT_TRUE(std::filesystem::remove(gone));
    EXPECT_EQ(engine.MakeWorkFile(".txt", path, file), ERR_TEMP_FILE);
    EXPECT_FALSE(file.IsOpen());
}

TEST(WorkNames, FailureOtherThanANameTakenStopsAfterOneAttempt) {
    TempDir tmp;
    std::string dir = tmp.File("gone");
    ProbeEngine engine;
    ASSERT_EQ(engine.SetWorkDirectory(dir.c_str()), S_OK);
    ASSERT_TRUE(std::filesystem::remove(dir));
    engine.Counter() = 10;
    char path[KOV_PATH_SIZE];
    EXPECT_EQ(test::MakeClosedWorkFile(engine, ".txt", path), ERR_TEMP_FILE);
    // One attempt takes 10 to 11. A second would have left 212, and repeating cannot help when the
    // directory itself is gone.
    EXPECT_EQ(engine.Counter(), 11u);
    EXPECT_EQ(test::MakeClosedWorkFile(engine, nullptr, nullptr), ERR_INVALID_ARG);
}

// The names must stay inside their 260 bytes whatever the directory's
// length; the bytes after the buffer are watched.
struct GuardedPath {
    // Both members are char arrays, so no padding lies between them and a write one byte past path
    // lands in guard.
    char path[KOV_PATH_SIZE];
    char guard[64];
};

TEST(WorkNames, LongDirectoryNeverOverrunsTheName) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows cannot make directories of 248 characters and more through its ANSI calls";
#else
    TempDir tmp;
    // A name takes 9 characters after the directory: the separator and 8 of its own. 250 + 9 = 259
    // fills the buffer with its terminator, 248 + 9 = 257 leaves two for .p, and 251 + 9 = 260
    // does not fit, so the call fails.
    struct Case {
        size_t dirLength;
        const char* extension;
        KovStatus status;
        std::string suffix;
    } cases[] = {
        {250, nullptr, S_OK, ""},     // exactly 259 characters
        {250, ".pdf", S_OK, ""},      // no room left for the extension
        {248, ".pdf", S_OK, ".p"},    // the extension is cut to fit
        {251, nullptr, ERR_TEMP_FILE, ""},
        {259, ".pdf", ERR_TEMP_FILE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dirLength);
        std::string dir = test::MakeDirectoryOfLength(tmp.path(), c.dirLength);
        ProbeEngine engine;
        ASSERT_EQ(engine.SetWorkDirectory(dir.c_str()), S_OK);
        GuardedPath buffer;
        // The fill is not zero, so a missing terminator in path and a stray zero in guard would
        // both show.
        std::memset(&buffer, 0x5A, sizeof buffer);
        EXPECT_EQ(test::MakeClosedWorkFile(engine, c.extension, buffer.path), c.status);
        for (char g : buffer.guard) ASSERT_EQ(g, 0x5A);
        ASSERT_NE(std::memchr(buffer.path, '\0', sizeof buffer.path), nullptr);
        if (c.status == S_OK) {
            EXPECT_EQ(buffer.path, NameFor(engine, dir, engine.Counter()) + c.suffix);
            EXPECT_TRUE(test::FileExists(buffer.path));
            EXPECT_LE(std::strlen(buffer.path), 259u);
        }
    }
#endif
}

TEST(WorkNames, FindExtensionTakesTheTextFromTheLastDotOfTheLastComponent) {
    ProbeEngine engine;
    // The offset is that of the dot itself, so archive. has a one-character extension at 7. Both
    // slashes end a directory part here, on whatever platform, unlike in the separator test, where
    // POSIX takes '/' alone.
    struct Case {
        const char* name;
        int offset;  // -1: no extension
    } cases[] = {
        {"report.final.pdf", 12},
        {"D:\\old.mail\\readme", -1},
        {"/srv/old.mail/readme", -1},
        {"old.mail/", -1},
        {"archive.", 7},
        {"dir/archive.tar.gz", 15},
        {"notes", -1},
        {"", -1},
        {".profile", 0},
        {"a.b c", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two pointers are compared, not texts: the result must point into the name passed in.
        EXPECT_EQ(engine.FindExtension(c.name), c.offset < 0 ? nullptr : c.name + c.offset);
    }
    EXPECT_EQ(engine.FindExtension(nullptr), nullptr);
}

TEST(WorkNames, SanitizeReplacesUnsafeBytesOnly) {
    ProbeEngine engine;
    // The control bytes 0x01 and 0x1F and the bytes from 0x80 up are replaced along with quote,
    // slashes, colon, angle brackets and bar, while *, ?, space, ~ and 0x7F stay.
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {".d<o>c", ".d_o_c"},
        {".\xE9", "._"},
        {std::string(".\x01\x1F\x80\xFF", 5), ".____"},
        {".\"/:<>\\|", "._______"},
        {".*?. \x7F~", ".*?. \x7F~"},
        {"", ""},
    };
    for (const Case& c : cases) {
        // SanitizeExtension changes the text in place, so it needs a writable copy with a
        // terminator.
        std::vector<char> text(c.in.begin(), c.in.end());
        text.push_back('\0');
        engine.SanitizeExtension(text.data());
        EXPECT_EQ(std::string(text.data()), c.out);
    }
    engine.SanitizeExtension(nullptr);  // nothing to change, and no crash
}

TEST(WorkNames, ThreadsNeverShareANumber) {
    TempDir tmp;
    ProbeEngine engine;
    ASSERT_EQ(engine.SetWorkDirectory(tmp.path().c_str()), S_OK);
    constexpr int kThreads = 8;
    // 8 * 2000 = 16000 numbers stay below the 65535 the counter runs through, so a repeat cannot
    // come from the wrap and must mean that two calls got the same number.
    constexpr int kNames = 2000;
    std::vector<std::vector<std::string>> names(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&engine, &names, t] {
            char name[KOV_PATH_SIZE];
            for (int i = 0; i < kNames; ++i) {
                EXPECT_EQ(engine.FormatWorkName(name, 0), S_OK);
                // Each thread fills its own list, and the outer vector has its full size before
                // the threads start, so the lists need no lock.
                names[t].push_back(name);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::set<std::string> unique;
    for (const auto& list : names) unique.insert(list.begin(), list.end());
    EXPECT_EQ(unique.size(), static_cast<size_t>(kThreads * kNames));
}

}  // namespace
}  // namespace mimex
