// extract and list with an engine that lets the tool make the children's
// work files: a selected part is decoded straight into its final name, a
// part nobody reads into nothing at all.  What the user sees must be what
// an engine without the extension gives.
#include "support/temp_dir.h"
#include "tool_runner.h"

#include "mimex/fs/leftovers.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace mimex::test {
namespace {

// Every file under root (relative name → mode and content), hidden ones
// included.
std::map<std::string, std::pair<mode_t, std::string>> Tree(const std::string& root) {
    std::map<std::string, std::pair<mode_t, std::string>> files;
    std::error_code code;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root, code)) {
        struct stat info;
        if (::lstat(entry.path().c_str(), &info) != 0) continue;
        std::string name = std::filesystem::relative(entry.path(), root).string();
        files[name] = {info.st_mode, S_ISREG(info.st_mode) ? ReadFile(entry.path()) : ""};
    }
    return files;
}

// mimex under umask 027 (so that a mode the tool gives is told from the
// default), in cwd, with the engine given.
ToolRun RunWith(const std::string& engine, const std::vector<std::string>& args,
                const std::string& cwd) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "umask 027 && exec \"$0\" \"$@\"",
                                     ToolPath(), args[0], "--engine", engine};
    argv.insert(argv.end(), args.begin() + 1, args.end());
    return RunProgram(argv, cwd);
}

// Runs args in two fresh directories, once with the plug-in (which has the
// extension) and once with one that lacks it; "-d out" names a directory
// of each run's own.
void ExpectTheSameAsWithoutTheExtension(const std::vector<std::string>& args,
                                        const std::string& before = "") {
    TempDir with, without;
    for (const TempDir* dir : {&with, &without}) {
        ::mkdir(dir->File("out").c_str(), 0755);
        if (!before.empty()) dir->Write("out/" + before, "there before\n");
    }
    ToolRun extended = RunWith(MIMEX_ENGINE_PATH, args, with.path());
    ToolRun plain = RunWith(MIMEX_ENGINE_WITHOUT_WORK_FILES, args, without.path());
    std::string what;
    for (const std::string& arg : args) what += " " + arg;
    EXPECT_EQ(extended.exitCode, plain.exitCode) << what << "\n" << extended.err << plain.err;
    EXPECT_EQ(extended.out, plain.out) << what;
    EXPECT_EQ(extended.err, plain.err) << what;
    EXPECT_EQ(Tree(with.path()), Tree(without.path())) << what;
}

TEST(ToolWorkFiles, ExtractGivesTheSameFilesNamesModesAndReportAsWithoutTheExtension) {
    const std::string multipart = ToolFixture("multipart.eml");
    const std::string nested = ToolFixture("nested.eml");
    const std::string broken = ToolFixture("broken.eml");
    const std::string names = ToolFixture("tricky-names.eml");
    const std::string mbox = ToolFixture("inbox.mbox");
    const std::vector<std::vector<std::string>> runs = {
        {"extract", "-d", "out", multipart},
        {"extract", "-d", "out", "--json", multipart, nested, broken},
        // The same names again, and parts that fail among them.
        {"extract", "-d", "out", "-j", "1", multipart, multipart, broken, broken, names, names},
        {"extract", "-d", "out", "-j", "4", multipart, nested, broken, names, multipart, names,
         ToolFixture("uuencode.eml"), ToolFixture("encoded-names.eml"), broken, multipart},
        {"extract", "-d", "out", "--per-mail", "-j", "3", multipart, broken, nested, multipart},
        {"extract", "-d", "out", "-r", "--json", nested, ToolFixture("attached-mail.eml")},
        {"extract", "-d", "out", "--name", "*.txt", multipart, nested, names},
        {"extract", "-d", "out", "--part", "2", "-r", nested, broken},
        {"extract", "-d", "out", mbox, ToolFixture("crlf.eml")},
        {"extract", "-O", "--part", "1", multipart},
        {"list", "--json", multipart, nested, broken, mbox},
        {"list", "-r", nested, ToolFixture("attached-mail.eml")},
    };
    for (const auto& args : runs) ExpectTheSameAsWithoutTheExtension(args);
    // A name already taken gets the next one; --force replaces the file.
    ExpectTheSameAsWithoutTheExtension({"extract", "-d", "out", multipart}, "notes.txt");
    ExpectTheSameAsWithoutTheExtension({"extract", "-d", "out", "--force", multipart},
                                       "notes.txt");
}

TEST(ToolWorkFiles, APartThatFailsToDecodeLeavesNothingAndItsNameGoesToTheNextPart) {
    // Two parts named data.bin: the first cannot be decoded, the second can.
    TempDir mails;
    const std::string mail = mails.Write("twice.eml",
                                         "From: a@example.org\n"
                                         "MIME-Version: 1.0\n"
                                         "Content-Type: multipart/mixed; boundary=\"b\"\n"
                                         "\n"
                                         "--b\n"
                                         "Content-Type: application/octet-stream; name=\"data.bin\"\n"
                                         "Content-Transfer-Encoding: base64\n"
                                         "\n"
                                         "SGVsbG8g!!!!ZnJvbQ==\n"
                                         "--b\n"
                                         "Content-Type: application/octet-stream; name=\"data.bin\"\n"
                                         "Content-Transfer-Encoding: base64\n"
                                         "\n"
                                         "SGVsbG8gZnJvbQ==\n"
                                         "--b--\n");
    TempDir out;
    ToolRun run = RunTool({"extract", "-d", out.path(), mail, ToolFixture("broken.eml")});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    // No file of a failing part, nor a work directory; the part after the
    // failing one has the name.
    EXPECT_EQ(out.List(), (std::vector<std::string>{"data-1.bin", "data.bin", "notes.txt"}));
    EXPECT_EQ(ReadFile(out.File("data.bin")), "Hello from");
    EXPECT_NE(run.out.find("twice.eml: part 2 -> " + out.File("data.bin") + " (10 bytes)"),
              std::string::npos)
        << run.out;
    ExpectTheSameAsWithoutTheExtension({"extract", "-d", "out", mail, ToolFixture("broken.eml")});
}

TEST(ToolWorkFiles, ListMakesNoFileAnywhere) {
    TempDir tmp;
    const std::string mail = ToolFixture("multipart.eml");
    std::vector<std::string> argv = {"/usr/bin/env", "TMPDIR=" + tmp.path(), ToolPath(), "list",
                                     "--engine", MIMEX_ENGINE_PATH, mail, mail};
    ToolRun run = RunProgram(argv);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("2 parts"), std::string::npos) << run.out;
    EXPECT_EQ(tmp.List(), std::vector<std::string>{});
}

// Without a work directory the parts that need one cannot be decoded:
// that is an I/O failure, said as such, never a malformed part.
TEST(ToolWorkFiles, AWorkDirectoryThatCannotBeMadeIsSaidAndExitsThree) {
    TempDir top;
    // An attached mail larger than what a memory file may hold.
    std::string big =
        "From: a@example.com\nSubject: outer\nMIME-Version: 1.0\n"
        "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\n"
        "Content-Type: text/plain\n\nhello\n--b\n"
        "Content-Type: application/octet-stream; name=\"inner.eml\"\n"
        "Content-Disposition: attachment; filename=\"inner.eml\"\n\n"
        "From: b@example.com\nSubject: inner\n\n";
    for (int line = 0; line < 20000; ++line) big += std::string(76, 'x') + "\n";
    big += "--b--\n";
    const std::string bigMail = top.File("big.eml");
    WriteFile(bigMail, big);
    const std::vector<std::vector<std::string>> commands = {
        {"extract", "-O", "--name", "forward.eml", ToolFixture("attached-mail.eml")},
        {"list", "-r", bigMail},
    };
    for (const std::vector<std::string>& command : commands) {
        SCOPED_TRACE(command[0]);
        std::vector<std::string> argv = {"/usr/bin/env", "TMPDIR=/nonexistent", ToolPath(),
                                         command[0], "--engine", MIMEX_ENGINE_PATH};
        argv.insert(argv.end(), command.begin() + 1, command.end());
        ToolRun run = RunProgram(argv);
        EXPECT_EQ(run.exitCode, 3) << run.err;
        EXPECT_NE(run.err.find("cannot open the directory /nonexistent for the work directory"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.find("malformed"), std::string::npos) << run.err;
    }
}

#ifdef MIMEX_FAULT_SHIM

// mimex list -r under the fault injector with settings fault; the
// injector's report goes to report.
ToolRun RunListWithFault(const std::vector<std::string>& fault, const std::string& report,
                         const std::vector<std::string>& mails) {
    TempDir tmp;
    std::vector<std::string> argv = {"/usr/bin/env", std::string("LD_PRELOAD=") + MIMEX_FAULT_SHIM,
                                     "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0",
                                     "TMPDIR=" + tmp.path(), "MIMEX_FAULT_REPORT=" + report};
    argv.insert(argv.end(), fault.begin(), fault.end());
    argv.insert(argv.end(), {ToolPath(), "list", "--engine", MIMEX_ENGINE_PATH, "-r"});
    argv.insert(argv.end(), mails.begin(), mails.end());
    return RunProgram(argv);
}

bool MemoryFileSystemAtDevShm() {
    struct statfs info;
    return ::statfs("/dev/shm", &info) == 0 && info.f_type == TMPFS_MAGIC;
}

// list -r looks into every part as a mail, so each is written; a small one
// on the memory file system, one that may be larger than 1 MiB on the disk.
// Every file made in the tool's memory directory ("/dev/shm/mimex-…") fails
// here (as when it is full): the disk serves, and the listing is what it
// always was.  Only that directory is matched, so the test holds with the
// test's own files on /dev/shm too.
TEST(ToolWorkFiles, ListLooksIntoSmallPartsFromMemoryAndLargeOnesFromTheDisk) {
    if (!MemoryFileSystemAtDevShm()) GTEST_SKIP() << "/dev/shm is no memory file system";
    TempDir dir;
    std::string large = "From: a@example.org\nMIME-Version: 1.0\n"
                        "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\n"
                        "Content-Type: application/octet-stream; name=\"large.bin\"\n"
                        "Content-Transfer-Encoding: base64\n\n";
    for (int line = 0; line < 30000; ++line)
        large += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5\n";
    large += "--b--\n";
    const std::string largeMail = dir.Write("large.eml", large);
    const std::vector<std::string> fault = {"MIMEX_FAULT_CALL=open", "MIMEX_FAULT_MATCH=/dev/shm/mimex-",
                                            "MIMEX_FAULT_N=1", "MIMEX_FAULT_MODE=from",
                                            "MIMEX_FAULT_ERRNO=ENOSPC"};
    struct Case {
        std::string mail;
        bool inMemory;
    };
    for (const Case& c : {Case{largeMail, false}, Case{ToolFixture("nested.eml"), true},
                          Case{ToolFixture("attached-mail.eml"), true}}) {
        ToolRun expected = RunWith(MIMEX_ENGINE_WITHOUT_WORK_FILES, {"list", "-r", c.mail}, "");
        ToolRun run = RunListWithFault(fault, dir.File("report"), {c.mail});
        EXPECT_EQ(run.exitCode, 0) << c.mail << "\n" << run.err;
        EXPECT_EQ(run.out, expected.out) << c.mail;
        EXPECT_EQ(run.err, expected.err) << c.mail;
        EXPECT_NE(ReadFile(dir.File("report")).find(c.inMemory ? "injected 1" : "injected 0"),
                  std::string::npos)
            << c.mail;
    }
}

// The room of a part is taken on the memory file system before it is
// written: when there is none, the part goes to the disk.
TEST(ToolWorkFiles, AFullMemoryFileSystemSendsThePartToTheDisk) {
    if (!MemoryFileSystemAtDevShm()) GTEST_SKIP() << "/dev/shm is no memory file system";
    TempDir dir;
    const std::string mail = ToolFixture("nested.eml");
    ToolRun expected = RunWith(MIMEX_ENGINE_WITHOUT_WORK_FILES, {"list", "-r", mail}, "");
    // The first call that writes is the taking of the first part's room.
    for (const char* mode : {"once", "from"}) {
        ToolRun run = RunListWithFault({"MIMEX_FAULT_CALL=write", "MIMEX_FAULT_N=1",
                                        std::string("MIMEX_FAULT_MODE=") + mode,
                                        "MIMEX_FAULT_ERRNO=ENOSPC"},
                                       dir.File("report"), {mail});
        if (std::string(mode) == "once") {
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(run.out, expected.out);
            EXPECT_EQ(run.err, expected.err);
        } else {
            // Every write failing fails the parts, on the disk as well.
            EXPECT_NE(run.exitCode, 0) << run.out;
        }
        EXPECT_NE(ReadFile(dir.File("report")).find("injected 1"), std::string::npos) << mode;
    }
}

// The other user: an id with no account behind it.
constexpr uid_t kOther = 61234;

// A destination of another user's: while the tool looks at the file of the
// part that failed (to remove it), that user puts a link to a file of
// root's under its name.  The link is neither followed nor removed, and
// root's file stays as it was.
TEST(ToolWorkFiles, ANameSwappedForALinkBeforeTheFailedPartGoesIsNeitherFollowedNorRemoved) {
    if (::geteuid() != 0) GTEST_SKIP() << "the swap needs root, which can act as another user";
    TempDir top;
    ::chmod(top.path().c_str(), 0755);
    const std::string secret = top.File("secret");
    WriteFile(secret, "root's own bytes\n");
    ::chmod(secret.c_str(), 0600);
    const std::string out = top.File("out");
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    ASSERT_EQ(::chown(out.c_str(), kOther, kOther), 0);
    const std::string swap = "rm -f '" + out + "/broken.bin' && ln -s '" + secret + "' '" + out +
                             "/broken.bin'";
    std::vector<std::string> argv = {"/usr/bin/env",
                                     std::string("LD_PRELOAD=") + MIMEX_FAULT_SHIM,
                                     "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0",
                                     "MIMEX_HOOK_CALL=stat",
                                     "MIMEX_HOOK_MATCH=broken.bin",
                                     "MIMEX_HOOK_N=1",
                                     "MIMEX_HOOK_RUN=" + swap,
                                     "MIMEX_HOOK_UID=" + std::to_string(kOther),
                                     "MIMEX_HOOK_GID=" + std::to_string(kOther),
                                     ToolPath(),
                                     "extract",
                                     "--engine",
                                     MIMEX_ENGINE_PATH,
                                     "-d",
                                     out,
                                     ToolFixture("broken.eml")};
    ToolRun run = RunProgram(argv);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    struct stat link;
    ASSERT_EQ(::lstat((out + "/broken.bin").c_str(), &link), 0) << "the link was removed";
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(ReadFile(secret), "root's own bytes\n");
    struct stat info;
    ASSERT_EQ(::stat(secret.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, 0u);
}

// A part is decoded under a hidden name tagged with the run and named once
// whole: a run killed while it makes it leaves nothing under a part's name,
// and what a dead run left is removed by the next.
TEST(ToolWorkFiles, APartOfAKilledRunNeverStaysUnderItsName) {
    TempDir out;
    std::vector<std::string> argv = {"/usr/bin/env", std::string("LD_PRELOAD=") + MIMEX_FAULT_SHIM,
                                     "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0",
                                     "MIMEX_HOOK_CALL=open", "MIMEX_HOOK_MATCH=.report.pdf.mimex-",
                                     "MIMEX_HOOK_RUN=kill -9 $PPID", ToolPath(), "extract",
                                     "--engine", MIMEX_ENGINE_PATH, "-j", "1", "-d", out.path(),
                                     ToolFixture("multipart.eml")};
    ToolRun killed = RunProgram(argv);
    EXPECT_NE(killed.exitCode, 0) << killed.err;
    std::vector<std::string> names = out.List();
    EXPECT_EQ(std::count(names.begin(), names.end(), "report.pdf"), 0) << killed.out;

    // What a dead run left while it decoded a part.
    const std::string tag = tool::ProcessTag();
    pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    int status;
    ::waitpid(dead, &status, 0);
    const std::string stale = ".report.pdf.mimex-" + tag.substr(0, tag.find('-')) + "-" +
                              std::to_string(dead) + "-abcDEF";
    WriteFile(out.File(stale), "half a part");
    ToolRun next = RunTool({"extract", "-d", out.path(), ToolFixture("multipart.eml")});
    EXPECT_EQ(next.exitCode, 0) << next.err;
    names = out.List();
    EXPECT_EQ(std::count(names.begin(), names.end(), stale), 0) << next.out;
    EXPECT_EQ(ReadFile(out.File("report.pdf")).empty(), false);
    for (const std::string& name : names) EXPECT_NE(name[0], '.') << name;
}

#endif  // MIMEX_FAULT_SHIM

}  // namespace
}  // namespace mimex::test
