// Races that another user of the machine can run against mimex working as
// root: the owner of a mail's directory, or of an extract's destination,
// swaps names while the mail is processed.  The swap runs as that user, at
// a chosen call of mimex's (the fault injector's hook), so that it comes
// at the same point in every run; nothing of root's may change.
#include "support/temp_dir.h"
#include "tool_runner.h"

#include "mimex/fs/leftovers.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#ifdef MIMEX_FAULT_SHIM

namespace mimex::test {
namespace {

// The other user: an id with no account behind it.
constexpr uid_t kOther = 61234;

struct Hook {
    std::string call;     // the class of calls (see tests/fault/fault_shim.cpp)
    std::string match;    // a text in the call's path
    long n;               // the Nth such call
    std::string command;  // for sh -c, the call's path as $1, run as kOther
};

// fault: settings of the fault injector's (MIMEX_FAULT_...=...), if any;
// engine: the plug-in loaded.
ToolRun RunWithHook(const Hook& hook, const std::vector<std::string>& args,
                    const std::vector<std::string>& fault = {},
                    const std::string& engine = MIMEX_ENGINE_PATH) {
    std::vector<std::string> argv = {"/usr/bin/env",
                                     std::string("LD_PRELOAD=") + MIMEX_FAULT_SHIM,
                                     "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0",
                                     "MIMEX_HOOK_CALL=" + hook.call,
                                     "MIMEX_HOOK_MATCH=" + hook.match,
                                     "MIMEX_HOOK_N=" + std::to_string(hook.n),
                                     "MIMEX_HOOK_RUN=" + hook.command,
                                     "MIMEX_HOOK_UID=" + std::to_string(kOther),
                                     "MIMEX_HOOK_GID=" + std::to_string(kOther)};
    argv.insert(argv.end(), fault.begin(), fault.end());
    argv.insert(argv.end(), {ToolPath(), args[0], "--engine", engine});
    argv.insert(argv.end(), args.begin() + 1, args.end());
    return RunProgram(argv);
}

// A file of root's, in a directory of root's that the other user can
// reach but not change, and what it is before the run.
struct RootFile {
    std::string path;
    struct stat before = {};
    std::string content;

    explicit RootFile(const TempDir& top) {
        std::string directory = top.File("root");
        ::mkdir(directory.c_str(), 0755);
        path = directory + "/secret";
        WriteFile(path, "root's own bytes\n");
        ::chmod(path.c_str(), 0600);
        ::stat(path.c_str(), &before);
        content = ReadFile(path);
    }
    // Fails the test when anything of it changed.
    void ExpectUnchanged(const ToolRun& run) const {
        struct stat now = {};
        ASSERT_EQ(::stat(path.c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, before.st_ino) << "replaced\n" << run.err;
        EXPECT_EQ(now.st_mode, before.st_mode) << "mode changed\n" << run.err;
        EXPECT_EQ(now.st_uid, before.st_uid) << run.err;
        EXPECT_EQ(now.st_gid, before.st_gid) << run.err;
        EXPECT_EQ(ReadFile(path), content) << "content changed\n" << run.err;
    }
};

// The names in a directory, sorted; none when it cannot be read.
std::vector<std::string> Entries(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* directory = ::opendir(path.c_str())) {
        while (const dirent* entry = ::readdir(directory))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        ::closedir(directory);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A directory of the other user's.
std::string OthersDirectory(const TempDir& top, const std::string& name) {
    std::string path = top.File(name);
    ::mkdir(path.c_str(), 0755);
    EXPECT_EQ(::chown(path.c_str(), kOther, kOther), 0);
    return path;
}

class RaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the races need root, which can act as another user";
        // The other user must reach the directories below.
        ::chmod(top_.path().c_str(), 0755);
    }
    TempDir top_;
};

// --in-place over a mail in a directory of its owner's: while the mail is
// processed (at the open of the copy of the new content that a replaced
// part gets), the owner puts a link to a file of root's in its place.  The
// name no longer leads to the file that was processed: nothing is written,
// exit 3.
TEST_F(RaceTest, InPlaceNeverWritesWhereALinkSwappedInDuringTheRunLeads) {
    RootFile secret(top_);
    std::string users = OthersDirectory(top_, "user");
    std::string mail = CopyFixture("multipart.eml", users, "m.eml");
    ASSERT_EQ(::chown(mail.c_str(), kOther, kOther), 0);
    std::string payload = top_.Write("payload.txt", "new\n");
    Hook swap{"open", "/with-", 1,
              "rm -f '" + mail + "' && ln -s '" + secret.path + "' '" + mail + "'"};
    ToolRun run = RunWithHook(
        swap, {"replace", "--name", "*", "--with", payload, "--in-place", "-j", "1", mail});
    secret.ExpectUnchanged(run);
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_NE(run.err.find("was replaced by another file while it was processed"),
              std::string::npos)
        << run.err;
    // The link is left as the user made it, and nothing of ours is left.
    char target[4096] = {};
    ASSERT_GT(::readlink(mail.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), secret.path);
    EXPECT_EQ(Entries(users), std::vector<std::string>{"m.eml"});
}

// extract -d into a directory that another user owns, or into a directory
// of root's that sits in one of theirs: when the first decoded part is
// looked at, they rename the work directory (or the destination) away, put
// one of their own in its place and a link to a file of root's where the
// work file was.
TEST_F(RaceTest, ExtractNeverChangesAFileThatASwappedInLinkLeadsTo) {
    struct Case {
        const char* what;
        bool destinationIsTheirs;
    };
    for (const Case& c : {Case{"a destination of theirs", true},
                          Case{"a destination of root's in a directory of theirs", false}}) {
        SCOPED_TRACE(c.what);
        TempDir top;
        ::chmod(top.path().c_str(), 0755);
        RootFile secret(top);
        std::string parent = OthersDirectory(top, "user");
        std::string out = parent + "/out";
        if (c.destinationIsTheirs)
            OthersDirectory(top, "user/out");
        else
            ::mkdir(out.c_str(), 0755);
        // $1 is the work file the tool looks at; every work directory the
        // user can reach is swapped for one of theirs.
        std::string attack =
            "name=$(basename \"$1\"); cd '" + parent + "' || exit 0; " +
            (c.destinationIsTheirs ? std::string()
                                   : std::string("mv out out.gone && mkdir out && "
                                                 "for w in out.gone/.mimex-*; do "
                                                 "mkdir \"out/${w#out.gone/}\"; done; ")) +
            "for w in out/.mimex-*; do [ -d \"$w\" ] || continue; "
            "[ -O \"$w\" ] || mv \"$w\" \"$w.gone\"; mkdir -p \"$w\"; "
            "ln -s '" + secret.path + "' \"$w/$name\"; done; exit 0";
        Hook swap{"stat", "/TM", 1, attack};
        // An engine that makes its own work files, in the work directory
        // (with the work-file extension extract makes none there).
        ToolRun run = RunWithHook(swap, {"extract", "-j", "1", "-d", out,
                                         ToolFixture("multipart.eml")},
                                  {}, MIMEX_ENGINE_WITHOUT_WORK_FILES);
        secret.ExpectUnchanged(run);
        // Whatever was written, nothing in the destination leads to it.
        for (const std::string& directory : {out, parent + "/out.gone"}) {
            for (const std::string& name : Entries(directory)) {
                std::string path = directory + "/" + name;
                struct stat info;
                if (::stat(path.c_str(), &info) != 0) continue;
                EXPECT_FALSE(info.st_ino == secret.before.st_ino) << path << "\n" << run.err;
            }
        }
    }
}

// Without /proc/self/fd the work directory can be given to the engine
// only by its name.  In a destination of root's that sits in a directory
// of another user's, that user can rename the destination away and put one
// of theirs, with work directories of theirs, under its name: the engine
// would then write the next parts where they read them.  The work
// directory goes to $TMPDIR instead; in a destination that only root can
// change, it stays there.
TEST_F(RaceTest, WithoutProcTheWorkDirectoryIsNeverReachedByANameOthersCanChange) {
    struct Case {
        const char* what;
        bool underTheirs;
    };
    for (const Case& c : {Case{"a destination in a directory of theirs", true},
                          Case{"a destination in a directory of root's", false}}) {
        SCOPED_TRACE(c.what);
        TempDir top;
        ::chmod(top.path().c_str(), 0755);
        const std::string notes = OthersDirectory(top, "notes");
        std::string parent = top.File("root");
        if (c.underTheirs)
            parent = OthersDirectory(top, "user");
        else
            ASSERT_EQ(::mkdir(parent.c_str(), 0755), 0);
        const std::string out = parent + "/out";
        ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
        // $1 is the first work file the tool looks at.
        std::string command = "printf '%s' \"$1\" > '" + notes + "/seen'";
        if (c.underTheirs)
            command += "; cd '" + parent +
                       "' && mv out out.gone && mkdir out && "
                       "for w in out.gone/.mimex-*; do mkdir \"out/${w#out.gone/}\"; done";
        Hook look{"stat", "/TM", 1, command + "; exit 0"};
        // An engine that makes its own work files, in the work directory
        // (with the work-file extension extract makes none there).
        ToolRun run = RunWithHook(
            look, {"extract", "-j", "1", "-d", out, ToolFixture("multipart.eml")},
            {"MIMEX_FAULT_CALL=stat", "MIMEX_FAULT_MATCH=/proc/self/fd/", "MIMEX_FAULT_N=1",
             "MIMEX_FAULT_MODE=from", "MIMEX_FAULT_ERRNO=ENOENT"},
            MIMEX_ENGINE_WITHOUT_WORK_FILES);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const std::string seen = ReadFile(notes + "/seen");
        EXPECT_EQ(seen.rfind(out + "/.mimex-", 0) == 0, !c.underTheirs) << seen;
        // Every part went where -d led when the run began.
        const std::string written = c.underTheirs ? parent + "/out.gone" : out;
        EXPECT_EQ(Entries(written), (std::vector<std::string>{"notes.txt", "report.pdf"}))
            << run.err;
        if (c.underTheirs) {
            for (const std::string& name : Entries(out))
                EXPECT_EQ(Entries(out + "/" + name), std::vector<std::string>{}) << name;
        }
    }
}

// extract --per-mail into a destination of another user's: a directory of
// theirs under a mail's name, put there between the making of the mail's
// directory and its opening, or there before with --force, is never
// written into; the mail's parts go into a directory of root's under the
// next name.
TEST_F(RaceTest, PerMailPartsNeverGoIntoADirectoryOfAnotherUsers) {
    struct Case {
        const char* what;
        bool force;  // theirs is there before, else swapped in during the run
    };
    for (const Case& c : {Case{"swapped in between mkdir and open", false},
                          Case{"there before, with --force", true}}) {
        SCOPED_TRACE(c.what);
        TempDir top;
        ::chmod(top.path().c_str(), 0755);
        const std::string out = OthersDirectory(top, "out");
        // The mail's directory is named "mail.eml": the input's own path
        // does not hold that text, so the hook waits for the directory.
        const std::string mail = CopyFixture("multipart.eml", top.path(), "mail..eml");
        Hook swap{"", "", 1, ""};
        std::vector<std::string> args = {"extract", "--per-mail", "-j", "1", "-d", out, mail};
        if (c.force) {
            OthersDirectory(top, "out/mail.eml");
            args.insert(args.begin() + 1, "--force");
        } else {
            swap = Hook{"open", "mail.eml", 1,
                        "cd '" + out + "' && mv mail.eml mail.eml.gone && mkdir mail.eml"};
        }
        ToolRun run = RunWithHook(swap, args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(Entries(out + "/mail.eml"), std::vector<std::string>{}) << run.err;
        const std::string own = out + "/mail-1.eml";
        EXPECT_EQ(Entries(own), (std::vector<std::string>{"notes.txt", "report.pdf"})) << run.err;
        struct stat info = {};
        EXPECT_TRUE(::stat(own.c_str(), &info) == 0 && info.st_uid == 0) << own;
        EXPECT_NE(run.out.find("-> " + own + "/report.pdf"), std::string::npos) << run.out;
    }
}

// The new content of replace is read once, before any mail: its owner
// changing it once the first part took its copy changes no part.
TEST_F(RaceTest, TheNewContentIsWhatTheFileHeldWhenTheRunBegan) {
    std::string users = OthersDirectory(top_, "user");
    std::string payload = users + "/payload.txt";
    WriteFile(payload, "new\n");
    ASSERT_EQ(::chown(payload.c_str(), kOther, kOther), 0);
    std::string first = CopyFixture("multipart.eml", top_.path(), "a.eml");
    std::string second = CopyFixture("multipart.eml", top_.path(), "b.eml");
    Hook change{"open", "/with-", 1, "printf 'changed\\n' > '" + payload + "'"};
    ToolRun run = RunWithHook(change, {"replace", "--name", "report.pdf", "--with", payload,
                                       "--in-place", "-j", "1", first, second});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(ReadFile(payload), "changed\n") << "the change was made";
    for (const std::string& mail : {first, second}) {
        TempDir out;
        ToolRun extract = RunTool({"extract", "-d", out.path(), mail});
        ASSERT_EQ(extract.exitCode, 0) << extract.err;
        EXPECT_EQ(ReadFile(out.File("report.pdf")), "new\n") << mail;
    }
}

// extract -r looks into each part it wrote: the attached mail is read
// again to find its parts.  In a destination of another user's, they swap
// the part's name for a link to a mail of root's just before that read:
// nothing of root's mail may reach the destination.
TEST_F(RaceTest, ExtractRecursiveNeverLooksIntoAMailALinkSwappedInLeadsTo) {
    const std::string roots = top_.File("root");
    ASSERT_EQ(::mkdir(roots.c_str(), 0755), 0);
    const std::string secret = roots + "/secret.eml";
    WriteFile(secret,
              "From: a@example.com\nSubject: s\nMIME-Version: 1.0\n"
              "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\n"
              "Content-Type: text/plain\n\nbody\n--b\n"
              "Content-Type: application/octet-stream; name=\"secret.txt\"\n"
              "Content-Disposition: attachment; filename=\"secret.txt\"\n\n"
              "root's secret\n--b--\n");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    const std::string out = OthersDirectory(top_, "out");
    Hook swap{"open", out + "/forward.eml", 1,
              "cd '" + out + "' && ln -s '" + secret + "' swapped && mv -f swapped forward.eml"};
    ToolRun run = RunWithHook(
        swap, {"extract", "-r", "-j", "1", "-d", out, ToolFixture("attached-mail.eml")});
    for (const std::string& name : Entries(out)) {
        EXPECT_EQ(name.find("secret"), std::string::npos) << name << "\n" << run.err;
        struct stat info;
        const std::string path = out + "/" + name;
        if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            EXPECT_EQ(ReadFile(path).find("root's secret"), std::string::npos) << path;
        }
    }
    EXPECT_EQ(run.out.find("secret.txt"), std::string::npos) << run.out;
}

// A stale temporary beside a mail that --in-place replaces is removed by
// name: just before it goes, the owner of the directory puts a directory
// of root's that sits there under that name.  Only the name is removed
// (or nothing): what the directory holds stays.
TEST_F(RaceTest, AStaleTemporarySwappedForADirectoryOfRootsTakesNothingWithIt) {
    std::string users = OthersDirectory(top_, "user");
    const std::string roots = users + "/roots";
    ASSERT_EQ(::mkdir(roots.c_str(), 0755), 0);
    WriteFile(roots + "/kept", "root's own bytes\n");
    const std::string mail = CopyFixture("multipart.eml", users, "m.eml");
    ASSERT_EQ(::chown(mail.c_str(), kOther, kOther), 0);
    // A temporary as a killed run of a process that is gone left it.
    const std::string tag = tool::ProcessTag();
    pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    int status;
    ::waitpid(dead, &status, 0);
    const std::string stale = ".m.eml.mimex-" + tag.substr(0, tag.find('-')) + "-" +
                              std::to_string(dead) + "-abcDEF";
    WriteFile(users + "/" + stale, "half a mail");
    Hook swap{"unlink", stale, 1,
              "cd '" + users + "' && rm -f '" + stale + "' && mv roots '" + stale + "'"};
    ToolRun run = RunWithHook(swap, {"strip", "--remove", "*.pdf", "--in-place", "-j", "1", mail});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFile(users + "/" + stale + "/kept"), "root's own bytes\n") << run.err;
}

}  // namespace
}  // namespace mimex::test

#endif  // MIMEX_FAULT_SHIM
