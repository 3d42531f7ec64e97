// mimex on a machine that other users share: what a killed run left is
// removed by the next (and nothing else), a file we may not read says so,
// -o onto a symbolic link writes a new file of our own, and a link of
// another user's does not lead --in-place to a file that is not theirs.
#include "support/temp_dir.h"
#include "tool_runner.h"

#include "mimex/fs/leftovers.h"
#include "mimex/fs/work_directory.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace mimex::test {
namespace {

constexpr uid_t kOther = 61234;  // a user id with no account

std::vector<std::string> Hidden(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* directory = ::opendir(path.c_str())) {
        while (const dirent* entry = ::readdir(directory))
            if (std::strstr(entry->d_name, "mimex-")) names.emplace_back(entry->d_name);
        ::closedir(directory);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The id of a process that has ended.
pid_t DeadProcess() {
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status;
    ::waitpid(child, &status, 0);
    return child;
}

// A tagged name as a run of process pid on this machine makes it.
std::string Tagged(const std::string& prefix, pid_t pid) {
    std::string key = tool::ProcessTag().substr(0, tool::ProcessTag().find('-'));
    return prefix + key + "-" + std::to_string(pid) + "-abcDEF";
}

// A run killed with SIGKILL while it reads a mail from a pipe leaves its
// work directory (with the copy in it) in the destination; the next run
// into that destination removes it.
TEST(ToolLeftovers, WhatAKilledRunLeftIsRemovedByTheNextRun) {
    TempDir dir;
    const std::string out = dir.File("out");
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(pipe[0], STDIN_FILENO);
        ::close(pipe[1]);
        ::execl(ToolPath().c_str(), "mimex", "extract", "--engine", MIMEX_ENGINE_PATH, "-d",
                out.c_str(), "-", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipe[0]);
    std::string mail = ReadFile(ToolFixture("multipart.eml"));
    ASSERT_EQ(::write(pipe[1], mail.data(), 100), 100);
    // Until the work directory is there, with the copy being written.
    for (int wait = 0; wait < 500 && Hidden(out).empty(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(Hidden(out).size(), 1u);
    ::kill(child, SIGKILL);
    int status;
    ::waitpid(child, &status, 0);
    ::close(pipe[1]);
    ASSERT_EQ(Hidden(out).size(), 1u) << "SIGKILL leaves it";

    ToolRun next = RunTool({"extract", "-d", out, ToolFixture("single.eml")});
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(Hidden(out), std::vector<std::string>{});
}

// The second SIGTERM ends a run that waits on its standard input at once,
// and its work directory, with the copy being written, goes with it.
TEST(ToolLeftovers, ASecondSignalTakesTheWorkDirectoryWithIt) {
#if defined(__SANITIZE_THREAD__)
    // Its runtime holds a signal back until the blocking read that it
    // interrupts returns, which it never does here.
    GTEST_SKIP() << "ThreadSanitizer delays signals that arrive in a blocking read";
#endif
    TempDir dir;
    const std::string out = dir.File("out");
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(pipe[0], STDIN_FILENO);
        ::close(pipe[1]);
        ::execl(ToolPath().c_str(), "mimex", "extract", "--engine", MIMEX_ENGINE_PATH, "-d",
                out.c_str(), "-", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipe[0]);
    std::string mail = ReadFile(ToolFixture("multipart.eml"));
    ASSERT_EQ(::write(pipe[1], mail.data(), 100), 100);
    for (int wait = 0; wait < 500 && Hidden(out).empty(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(Hidden(out).size(), 1u);
    ::kill(child, SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(child, SIGTERM);
    int status = 0;
    pid_t ended = 0;
    for (int wait = 0; wait < 1000 && ended == 0; ++wait) {
        ended = ::waitpid(child, &status, WNOHANG);
        if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        ADD_FAILURE() << "the second signal did not end the run";
    }
    ::close(pipe[1]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(Hidden(out), std::vector<std::string>{});
}

// Only what carries the id of a process that is gone, is ours and is what
// its name says (a directory, a regular file) is removed.
TEST(ToolLeftovers, OnlyOurOwnOfProcessesThatAreGoneAreRemoved) {
    TempDir dir;
    const pid_t dead = DeadProcess();
    const std::string staleWork = Tagged(".mimex-", dead);
    const std::string staleTemporary = Tagged(".m.eml.mimex-", dead);
    const std::string liveWork = Tagged(".mimex-", ::getpid());
    const std::string linkName = Tagged(".l.eml.mimex-", dead);
    const std::string foreignKey = ".mimex-00000000-" + std::to_string(dead) + "-abcDEF";
    ASSERT_EQ(::mkdir(dir.File(staleWork).c_str(), 0700), 0);
    WriteFile(dir.File(staleWork) + "/TM1234.pdf", "decoded part");
    ASSERT_EQ(::mkdir(dir.File(staleWork + "/worker-0").c_str(), 0700), 0);
    WriteFile(dir.File(staleWork) + "/worker-0/x", "x");
    WriteFile(dir.File(staleTemporary), "half a mail");
    ASSERT_EQ(::mkdir(dir.File(liveWork).c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(dir.File(foreignKey).c_str(), 0700), 0);
    std::string kept = dir.Write("kept", "not ours to remove");
    ASSERT_EQ(::symlink(kept.c_str(), dir.File(linkName).c_str()), 0);
    std::vector<std::string> expected = {foreignKey, liveWork, linkName};
    if (::geteuid() == 0) {
        const std::string others = Tagged(".mimex-", DeadProcess());
        ASSERT_EQ(::mkdir(dir.File(others).c_str(), 0700), 0);
        ASSERT_EQ(::chown(dir.File(others).c_str(), kOther, kOther), 0);
        expected.push_back(others);
    }
    std::sort(expected.begin(), expected.end());

    ToolRun run = RunTool({"extract", "-d", dir.path(), ToolFixture("single.eml")});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Hidden(dir.path()), expected);
    EXPECT_EQ(ReadFile(kept), "not ours to remove");

    // A temporary beside a file that --in-place replaces goes the same way.
    const std::string mail = CopyFixture("multipart.eml", dir.path(), "m.eml");
    WriteFile(dir.File(staleTemporary), "half a mail");
    run = RunTool({"strip", "--remove", "*.pdf", "--in-place", mail});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_FALSE(FileExists(dir.File(staleTemporary)));
}

// The work directory is removed through its descriptor: one that whoever
// can rename entries in its base put under its name meanwhile keeps what
// it holds, and the directory that was made is emptied wherever it went.
TEST(ToolLeftovers, TheWorkDirectoryRemovedIsTheOneMadeWhateverHasItsName) {
    TempDir dir;
    std::string made;
    {
        tool::WorkDirectory work;
        std::string error;
        ASSERT_TRUE(work.Make(dir.path(), "mimex-", error)) << error;
        WriteFile(work.path() + "/TM1234.pdf", "decoded part");
        std::vector<std::string> names = Hidden(dir.path());
        ASSERT_EQ(names.size(), 1u);
        made = dir.File(names[0]);
        ASSERT_EQ(::rename(made.c_str(), dir.File("moved").c_str()), 0);
        ASSERT_EQ(::mkdir(made.c_str(), 0755), 0);
        WriteFile(made + "/theirs", "not ours to remove");
    }
    EXPECT_EQ(ReadFile(made + "/theirs"), "not ours to remove");
    EXPECT_FALSE(FileExists(dir.File("moved") + "/TM1234.pdf"));
}

// --in-place follows links at the mail's name as open would, each target
// read from the directory of its link, and rewrites the file they lead to;
// a link that leads nowhere, or round in a loop, says so.
TEST(ToolInPlace, LinksAtTheMailsNameLeadToTheFileRewritten) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.File("a").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(dir.File("b").c_str(), 0700), 0);
    const std::string mail = CopyFixture("multipart.eml", dir.File("b"), "m.eml");
    // first -> a/second -> ../b/m.eml, both relative to where they are.
    ASSERT_EQ(::symlink("../b/m.eml", dir.File("a/second").c_str()), 0);
    ASSERT_EQ(::symlink("a/second", dir.File("first").c_str()), 0);
    ASSERT_EQ(::symlink("gone.eml", dir.File("dangling").c_str()), 0);
    ASSERT_EQ(::symlink("loop", dir.File("loop").c_str()), 0);
    struct Case {
        const char* name;
        int exitCode;
        const char* message;  // in the standard error, "" for none
    } cases[] = {
        {"first", 0, ""},
        {"dangling", 1, "dangling: cannot read it: No such file or directory"},
        {"loop", 1, "loop: cannot read it: Too many levels of symbolic links"},
    };
    for (const Case& c : cases) {
        ToolRun run = RunTool({"strip", "--remove", "*.pdf", "--in-place", dir.File(c.name)});
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    EXPECT_NE(ReadFile(mail), ReadFile(ToolFixture("multipart.eml")));
    struct stat info;
    ASSERT_EQ(::lstat(dir.File("first").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    ASSERT_EQ(::lstat(dir.File("a/second").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
}

// The path given to the engine is the directory's own only where no other
// user can move it or a directory above it; else the descriptor's.
TEST(ToolWorkDirectory, ItsPathIsTheDescriptorsWhereOthersCanMoveItsBase) {
    TempDir dir;
    struct Case {
        const char* base;
        mode_t mode;
        bool descriptor;  // whether the path must be /proc/self/fd/N
    } cases[] = {{"private", 0700, false}, {"sticky", 01777, false}, {"open", 0777, true}};
    for (const Case& c : cases) {
        const std::string base = dir.File(c.base);
        ASSERT_EQ(::mkdir(base.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(base.c_str(), c.mode), 0);
        tool::WorkDirectory work;
        std::string error;
        ASSERT_TRUE(work.Make(base, "mimex-", error)) << error;
        const bool descriptor = work.path().rfind("/proc/self/fd/", 0) == 0;
        if (!c.descriptor && descriptor)
            GTEST_SKIP() << dir.path() << " lies below a directory that others can change";
        EXPECT_EQ(descriptor, c.descriptor) << c.base << ": " << work.path();
        char real[4096];
        ASSERT_NE(::realpath(base.c_str(), real), nullptr);
        if (!descriptor) {
            EXPECT_EQ(work.path().rfind(std::string(real) + "/mimex-", 0), 0u);
        }
        WriteFile(work.path() + "/part", "reached");
        EXPECT_EQ(Hidden(base).size(), 1u) << c.base;
    }
}

// Made through a descriptor, the work directory goes into the directory
// held, wherever its path leads by now.
TEST(ToolWorkDirectory, MadeThroughADescriptorItGoesIntoTheDirectoryHeld) {
    TempDir dir;
    const std::string held = dir.File("held");
    ASSERT_EQ(::mkdir(held.c_str(), 0700), 0);
    int fd = ::open(held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::rename(held.c_str(), dir.File("moved").c_str()), 0);
    ASSERT_EQ(::mkdir(held.c_str(), 0700), 0);
    {
        tool::WorkDirectory work;
        std::string error;
        ASSERT_TRUE(work.Make(fd, held, ".mimex-", error)) << error;
        EXPECT_TRUE(Hidden(held).empty());
        EXPECT_EQ(Hidden(dir.File("moved")).size(), 1u);
    }
    EXPECT_TRUE(Hidden(dir.File("moved")).empty());
}

// -o onto a symbolic link with --force replaces the link by a new file,
// with the mode that the umask gives, and leaves the file it led to alone.
TEST(ToolOutput, ForcedOntoALinkWritesANewFileOfTheUmasksMode) {
    TempDir dir;
    const std::string elsewhere = dir.Write("elsewhere", "keep me");
    ASSERT_EQ(::chmod(elsewhere.c_str(), 0600), 0);
    const std::string link = dir.File("out.eml");
    ASSERT_EQ(::symlink(elsewhere.c_str(), link.c_str()), 0);
    ToolRun run = RunProgram({"/bin/sh", "-c", "umask 027 && exec \"$@\"", "sh", ToolPath(),
                              "strip", "--engine", MIMEX_ENGINE_PATH, "--remove", "*.pdf", "-o",
                              link, "--force", ToolFixture("multipart.eml")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    struct stat info;
    ASSERT_EQ(::lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadFile(elsewhere), "keep me");
    ASSERT_EQ(::stat(elsewhere.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

class OtherUserTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
        if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv";
        ::chmod(top_.path().c_str(), 0755);
    }
    // Runs mimex as the other user.
    ToolRun RunAsOther(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(kOther),
                                         "--regid=" + std::to_string(kOther), "--clear-groups",
                                         ToolPath(), args[0], "--engine", MIMEX_ENGINE_PATH};
        argv.insert(argv.end(), args.begin() + 1, args.end());
        return RunProgram(argv);
    }
    TempDir top_;
};

// A file we may not read is said to be one, in words and in JSON, never
// "not a mail file", with and without the look for a mailbox.
TEST_F(OtherUserTest, AFileWeMayNotReadSaysSo) {
    const std::string mail = CopyFixture("multipart.eml", top_.path(), "m.eml");
    ASSERT_EQ(::chmod(mail.c_str(), 0600), 0);
    for (const char* mbox : {"--mbox", "--no-mbox"}) {
        ToolRun run = RunAsOther({"list", "--json", mbox, mail});
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_NE(run.err.find("m.eml: cannot read the file: Permission denied"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.find("not a mail file"), std::string::npos) << run.err;
        EXPECT_NE(run.out.find("\"reason\":\"Unreadable\",\"why\":\"cannot read the file: "
                               "Permission denied\""),
                  std::string::npos)
            << run.out;
    }
}

// As root, --in-place does not follow a symbolic link of another user's
// to a file of root's; a link of theirs to a file of theirs is followed.
TEST_F(OtherUserTest, InPlaceFollowsALinkOfAnotherUserOnlyToAFileOfTheirs) {
    const std::string secret = CopyFixture("multipart.eml", top_.path(), "secret.eml");
    const std::string theirs = CopyFixture("multipart.eml", top_.path(), "theirs.eml");
    ASSERT_EQ(::chown(theirs.c_str(), kOther, kOther), 0);
    for (const std::string& target : {secret, theirs}) {
        const std::string link = top_.File("link.eml");
        ::unlink(link.c_str());
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
        ASSERT_EQ(::lchown(link.c_str(), kOther, kOther), 0);
        ToolRun run = RunTool({"strip", "--remove", "*.pdf", "--in-place", link});
        if (target == secret) {
            EXPECT_EQ(run.exitCode, 1) << run.err;
            EXPECT_NE(run.err.find("symbolic link of another user's"), std::string::npos)
                << run.err;
            EXPECT_EQ(ReadFile(secret), ReadFile(ToolFixture("multipart.eml")));
        } else {
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_NE(ReadFile(theirs), ReadFile(ToolFixture("multipart.eml")));
            struct stat info;
            ASSERT_EQ(::stat(theirs.c_str(), &info), 0);
            EXPECT_EQ(info.st_uid, kOther);
        }
    }
}

// A symbolic link of another user's on the way to -d or to a mail that
// --in-place replaces, put there to lead root into a directory of root's,
// is not followed; one of ours, or one of theirs to a directory of theirs,
// is.
TEST_F(OtherUserTest, ALinkOfAnotherUserOnThePathIsFollowedOnlyIntoTheirOwn) {
    const std::string rootsDir = top_.File("roots");
    ASSERT_EQ(::mkdir(rootsDir.c_str(), 0755), 0);
    const std::string rootsMail = CopyFixture("multipart.eml", rootsDir, "m.eml");
    const std::string theirsDir = top_.File("theirs");
    ASSERT_EQ(::mkdir(theirsDir.c_str(), 0755), 0);
    ASSERT_EQ(::chown(theirsDir.c_str(), kOther, kOther), 0);
    const std::string theirsMail = CopyFixture("multipart.eml", theirsDir, "m.eml");
    ASSERT_EQ(::chown(theirsMail.c_str(), kOther, kOther), 0);
    const std::string users = top_.File("user");
    ASSERT_EQ(::mkdir(users.c_str(), 0755), 0);
    ASSERT_EQ(::chown(users.c_str(), kOther, kOther), 0);
    auto theirLink = [&](const std::string& name, const std::string& target) {
        std::string link = users + "/" + name;
        EXPECT_EQ(::symlink(target.c_str(), link.c_str()), 0);
        EXPECT_EQ(::lchown(link.c_str(), kOther, kOther), 0);
        return link;
    };
    const std::string toRoots = theirLink("to-roots", rootsDir);
    const std::string toTheirs = theirLink("to-theirs", theirsDir);

    ToolRun refused = RunTool({"strip", "--remove", "*.pdf", "--in-place", toRoots + "/m.eml"});
    EXPECT_EQ(refused.exitCode, 1) << refused.err;
    EXPECT_NE(refused.err.find("symbolic link on its path is another user's"), std::string::npos)
        << refused.err;
    EXPECT_EQ(ReadFile(rootsMail), ReadFile(ToolFixture("multipart.eml")));
    ToolRun extract = RunTool({"extract", "-d", toRoots + "/out", ToolFixture("multipart.eml")});
    EXPECT_EQ(extract.exitCode, 3) << extract.err;
    EXPECT_FALSE(FileExists(rootsDir + "/out"));
    // Nor is anything made on the way that such a link names.
    const std::string toNew = theirLink("to-new", rootsDir + "/new/deeper");
    ToolRun made = RunTool({"extract", "-d", toNew + "/out", ToolFixture("multipart.eml")});
    EXPECT_EQ(made.exitCode, 3) << made.err;
    EXPECT_NE(made.err.find("symbolic link on its path is another user's"), std::string::npos)
        << made.err;
    EXPECT_FALSE(FileExists(rootsDir + "/new"));

    ToolRun followed = RunTool({"strip", "--remove", "*.pdf", "--in-place", toTheirs + "/m.eml"});
    EXPECT_EQ(followed.exitCode, 0) << followed.err;
    EXPECT_NE(ReadFile(theirsMail), ReadFile(ToolFixture("multipart.eml")));
    const std::string ours = top_.File("ours");
    ASSERT_EQ(::symlink(rootsDir.c_str(), ours.c_str()), 0);
    ToolRun oursFollowed = RunTool({"extract", "-d", ours + "/out", ToolFixture("multipart.eml")});
    EXPECT_EQ(oursFollowed.exitCode, 0) << oursFollowed.err;
    EXPECT_TRUE(FileExists(rootsDir + "/out/report.pdf"));
}

// In a directory where another user can rename entries, a directory of
// ours under a stale work directory's name may be one they put there to
// have it emptied: it stays.  A stale temporary goes.
TEST_F(OtherUserTest, InADirectoryOfAnotherUserOnlyStaleTemporariesAreRemoved) {
    const std::string users = top_.File("user");
    ASSERT_EQ(::mkdir(users.c_str(), 0755), 0);
    ASSERT_EQ(::chown(users.c_str(), kOther, kOther), 0);
    const pid_t dead = DeadProcess();
    const std::string work = users + "/" + Tagged(".mimex-", dead);
    ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
    WriteFile(work + "/root's", "root's own bytes");
    const std::string temporary = users + "/" + Tagged(".m.eml.mimex-", dead);
    WriteFile(temporary, "half a mail");
    const std::string mail = CopyFixture("multipart.eml", users, "m.eml");
    ToolRun run = RunTool({"strip", "--remove", "*.pdf", "--in-place", mail});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_FALSE(FileExists(temporary));
    EXPECT_EQ(ReadFile(work + "/root's"), "root's own bytes");
}

// extract into a directory that another user can write: the work
// directory is not made there, and the parts are copies of our own.
TEST_F(OtherUserTest, ExtractIntoADirectoryOfAnotherUserMakesNoWorkDirectoryThere) {
    const std::string out = top_.File("out");
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    ASSERT_EQ(::chown(out.c_str(), kOther, kOther), 0);
    ToolRun run = RunTool({"extract", "-d", out, ToolFixture("multipart.eml")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Hidden(out), std::vector<std::string>{});
    struct stat info;
    ASSERT_EQ(::stat((out + "/report.pdf").c_str(), &info), 0);
    EXPECT_EQ(info.st_nlink, 1u);
    EXPECT_EQ(info.st_uid, 0u);
}

}  // namespace
}  // namespace mimex::test
