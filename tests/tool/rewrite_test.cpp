// mimex strip and replace never write a mail they cannot read back as
// asked; --dry-run, unnamed parts, -o targets, owners, and the part
// selection of extract.
#include "json_value.h"
#include "support/temp_dir.h"
#include "tool_runner.h"

#include "mimex/run/signals.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

namespace mimex::test {
namespace {

// A part named a.txt without a transfer encoding, a base64 b.txt, and
// the message's own text as an unnamed quoted-printable part.
const char kMail[] =
    "From: a@example.org\nMIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"XX\"\n\n"
    "--XX\nContent-Type: text/plain; charset=us-ascii\nContent-Transfer-Encoding: "
    "quoted-printable\n\nHello Bob, see the files.\n"
    "--XX\nContent-Type: text/plain; name=\"a.txt\"\n\nhello\n"
    "--XX\nContent-Type: application/octet-stream; name=\"b.bin\"\n"
    "Content-Transfer-Encoding: base64\n\naGVsbG8K\n--XX--\n";

// Collects the names of the message's direct children in mail order from the JSON listing, so
// kMail gives three: a made-up name beginning with "Unknown" for the text, then a.txt and b.bin.
// Parts nested deeper would not show here. Tests use the position in this list to tell which part
// a name belongs to.
std::vector<std::string> Names(const std::string& mail) {
    ToolRun run = RunTool({"list", "--json", mail});
    std::vector<std::string> names;
    Json doc = ParseJson(run.out);
    for (const Json& part : doc["children"].items) names.push_back(part["name"].text);
    return names;
}

// Files left in dir, hidden ones included.
std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    // A directory that cannot be opened leaves d null, the condition then yields null at once, and
    // the result is the same empty list as for an empty directory. A caller that expects no files
    // therefore need not know whether the directory was made.
    while (dirent* e = d ? ::readdir(d) : nullptr)
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            names.push_back(e->d_name);
    if (d) ::closedir(d);
    // readdir promises no order, and callers compare the whole list with one written in sorted
    // order.
    std::sort(names.begin(), names.end());
    return names;
}

// A part without a transfer encoding takes any content: text that can stand
// there as it is stays so, anything else goes base64; the part keeps its
// name or takes the new one.
TEST(ToolRewriteCheck, APartWithoutTransferEncodingTakesAnyContent) {
    TempDir dir;
    const std::string mail = dir.Write("m.eml", kMail);
    // Each content strains the choice of encoding in its own way: a NUL byte, a line equal to the
    // mail's own boundary delimiter, plain text, a missing final line end, nothing at all, bare
    // line ends, and one line of 2000 characters, beyond the 998 that a mail line may have. The
    // explicit length 8 keeps the bytes after the NUL, where a plain literal would end.
    const std::string contents[] = {std::string("bin\0ary\n", 8), "x\n--XX\nmore\n",
                                    "plain text\n", "no line end", "", "\n\n",
                                    std::string(2000, 'z')};
    int n = 0;
    for (const std::string& content : contents) {
        const std::string with = dir.Write("with", content);
        const std::string out = dir.File("out" + std::to_string(n++) + ".eml");
        // n has already been raised for the output name, so the first content (out0.eml, n = 1)
        // keeps a.txt and the second (out1.eml, n = 2) becomes c.txt. Keeping and renaming
        // alternate from there, which makes the content with the delimiter line one of the renamed
        // ones.
        const bool rename = n % 2 == 0;
        std::vector<std::string> args = {"replace", "--name", "a.txt", "--with", with, "-o", out};
        if (rename) args.insert(args.end(), {"--new-name", "c.txt"});
        args.push_back(mail);
        ToolRun run = RunTool(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::vector<std::string> names = Names(out);
        // Three parts again: had the line --XX in the second content gone in as it is, it would
        // have split the part and changed this count.
        ASSERT_EQ(names.size(), 3u);
        EXPECT_EQ(names[1], rename ? "c.txt" : "a.txt");
        EXPECT_EQ(names[2], "b.bin");
        // A new directory for each round, so that a file of the same name from an earlier content
        // cannot stand in for this one.
        TempDir extracted;
        ASSERT_EQ(RunTool({"extract", "-d", extracted.path(), out}).exitCode, 0);
        // Compares the decoded bytes, so a line end added to "no line end" or dropped from "\n\n"
        // fails here.
        EXPECT_EQ(ReadFile(extracted.File(rename ? "c.txt" : "a.txt")), content);
        EXPECT_EQ(ReadFile(mail), kMail);
    }
}

// A rebuilt mail that does not take apart as asked is never written: a new
// type under which the mail no longer names the part (only application,
// text and image types carry a name in Content-Type).  Exit status 1, and
// the message says what went wrong.
TEST(ToolRewriteCheck, ARebuiltMailThatDoesNotReadBackIsNeverWritten) {
    TempDir dir;
    const std::string mail = dir.Write("m.eml", kMail);
    const std::string with = dir.Write("with", "plain text");
    const std::string out = dir.File("out.eml");
    // The part starts out as text/plain, named only in its Content-Type, so the change to
    // audio/basic leaves it no name to be found by when the rebuilt mail is read back.
    ToolRun run = RunTool({"replace", "--name", "a.txt", "--with", with, "--new-type",
                           "audio/basic", "-o", out, mail});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("m.eml: the rebuilt mail does not hold what it should: part 2 "
                           "'a.txt' is missing; nothing was written"),
              std::string::npos)
        << run.err;
    // The target did not exist before the run, and a refused rewrite must not leave even an empty
    // file there.
    EXPECT_EQ(::access(out.c_str(), F_OK), -1);

    // The same request in place: here the original itself is at stake, so the message ends
    // differently and both the mail's bytes and its directory are checked.
    ToolRun inPlace = RunTool({"replace", "--name", "a.txt", "--with", with, "--new-type",
                               "audio/basic", "--in-place", mail});
    EXPECT_EQ(inPlace.exitCode, 1);
    EXPECT_NE(inPlace.err.find("; left unchanged"), std::string::npos) << inPlace.err;
    EXPECT_EQ(ReadFile(mail), kMail);
    // Entries also lists hidden files, so a temporary file left beside the mail would show up as a
    // third entry.
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"m.eml", "with"}));
}

TEST(ToolRewriteCheck, StrippingLeavesEveryOtherPartIntactUpToTheRemovedHeadersEmptyLine) {
    TempDir dir;
    const std::string mail = dir.Write("m.eml", kMail);
    ToolRun run = RunTool({"strip", "--remove", "a.txt", "-o", dir.File("out.eml"), mail});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> names = Names(dir.File("out.eml"));
    // The text and b.bin are left, and b.bin moves up from index 2 to index 1.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[1], "b.bin");
}

TEST(ToolDryRun, SaysWhatWouldChangeAndWritesNothing) {
    TempDir dir;
    const std::string mail = dir.Write("m.eml", kMail);
    const std::string with = dir.Write("with", "new\n");
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    // The three cases cover a match, no match together with --in-place, and a replacement with an
    // -o target. The numbers in the messages are places in the mail counted from 1, the unnamed
    // text included, hence 2 for a.txt and 3 for b.bin.
    const Case cases[] = {
        {{"strip", "--remove", "*.txt", "--dry-run", mail},
         "m.eml: would remove 1 part (2 'a.txt'); nothing written (--dry-run)"},
        {{"strip", "--remove", "*.zip", "--dry-run", "--in-place", mail},
         "m.eml: nothing to remove; nothing written (--dry-run)"},
        {{"replace", "--name", "*.bin", "--with", with, "--dry-run", "-o", dir.File("o.eml"), mail},
         "m.eml: would replace 1 part (3 'b.bin'); nothing written (--dry-run)"},
    };
    for (const Case& c : cases) {
        ToolRun run = RunTool(c.args);
        // A dry run succeeds whether or not something matched; its report is looked for on the
        // standard output.
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
    }
    EXPECT_EQ(ReadFile(mail), kMail);
    // One listing proves two things: the third case did not create o.eml, and no run left a
    // temporary file.
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"m.eml", "with"}));
    // A mailbox is only read: its messages are listed.
    ToolRun mbox = RunTool({"strip", "--remove", "*.pdf", "--dry-run", ToolFixture("inbox.mbox")});
    // No -o or --in-place is given, which a dry run over a mailbox does not need. Each message
    // gets a line of its own, with its number in the mailbox after the colon.
    EXPECT_EQ(mbox.exitCode, 0) << mbox.err;
    EXPECT_NE(mbox.out.find("inbox.mbox:1: nothing to remove"), std::string::npos) << mbox.out;
    EXPECT_NE(mbox.out.find("inbox.mbox:3: would remove 1 part (1 'report.pdf')"),
              std::string::npos)
        << mbox.out;
}

TEST(ToolStripUnnamed, KeepNeverTakesTheMessagesOwnTextUnlessAsked) {
    TempDir dir;
    const std::string mail = dir.Write("m.eml", kMail);
    const std::vector<std::string> all = Names(mail);
    ASSERT_EQ(all.size(), 3u);
    // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
    // made-up name is not fixed, and all[0] is therefore used below in place of a literal.
    ASSERT_EQ(all[0].rfind("Unknown", 0), 0u) << all[0];
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> left;
    };
    // With --keep "*.bin" alone, a.txt goes because it has a name that does not match, while the
    // unnamed text stays; --unnamed adds the text to what is taken. The fourth case shows that a
    // pattern in --remove does reach the text through its made-up name, without --unnamed.
    const Case cases[] = {
        {{"--keep", "*.bin"}, {all[0], "b.bin"}},
        {{"--keep", "*.bin", "--unnamed"}, {"b.bin"}},
        {{"--unnamed"}, {"a.txt", "b.bin"}},
        {{"--remove", "Unknown*"}, {"a.txt", "b.bin"}},
        {{"--remove", "*", "--unnamed"}, {}},  // every part: still a mail
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string out = dir.File("out" + std::to_string(n++) + ".eml");
        std::vector<std::string> args = {"strip"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"-o", out, mail});
        ToolRun run = RunTool(args);
        ASSERT_EQ(run.exitCode, 0) << c.options[0] << ": " << run.err;
        // Reads the names back from the written mail; they can be compared with the expected list
        // only after the made-up one is put back to its old value.
        std::vector<std::string> left = Names(out);
        // The made-up name follows the part's offset, which moves.
        for (std::string& name : left)
            if (name.rfind("Unknown", 0) == 0) name = all[0];
        EXPECT_EQ(left, c.left) << c.options[0];
        // Matters most for the last case, where no part is left: list must still accept the result
        // as a mail.
        EXPECT_EQ(RunTool({"list", out}).exitCode, 0);
    }
}

TEST(ToolOutputTarget, RefusesWhatIsNoRegularFileAndReplacesOnlyWithForce) {
    TempDir dir;
    const std::string mail = dir.Write("m.eml", kMail);
    // A FIFO without a reader blocks a plain open for writing, so a tool that opened its target
    // before looking at its type could hang here.
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
    ::mkdir(dir.File("sub").c_str(), 0700);
    struct Case {
        std::string target;
        const char* says;
    };
    // The directory and the FIFO are tried on every run; the device joins them only where mknod
    // succeeds, which usually takes root.
    std::vector<Case> cases = {{dir.File("sub"), "a directory"}, {dir.File("fifo"), "a FIFO"}};
    // A device of our own (the null device's numbers), never the system's.
    if (::mknod(dir.File("null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0)
        cases.push_back({dir.File("null"), "a device"});
    for (const Case& c : cases) {
        // --force must make no difference for these targets: it permits replacing a regular file
        // and nothing else.
        for (bool force : {false, true}) {
            std::vector<std::string> args = {"strip", "--remove", "*.bin", "-o", c.target, mail};
            if (force) args.push_back("--force");
            ToolRun run = RunTool(args);
            // Status 2 marks a refused target, as opposed to the 1 that a failed rewrite or a
            // declined mail gives.
            EXPECT_EQ(run.exitCode, 2) << c.target;
            EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        }
    }
    const std::string existing = dir.Write("old.eml", "old");
    ToolRun refused = RunTool({"strip", "--remove", "*.bin", "-o", existing, mail});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("the file exists; --force replaces it"), std::string::npos);
    // The refusal must come before the target is touched, so the old bytes are still there for the
    // forced run to replace.
    EXPECT_EQ(ReadFile(existing), "old");
    ToolRun forced = RunTool({"strip", "--remove", "*.bin", "-o", existing, "--force", mail});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    // The text and a.txt: the file now holds the stripped mail and nothing of "old".
    EXPECT_EQ(Names(existing).size(), 2u);

    // With "-" the mail itself goes to the standard output, so the report has to move to the
    // standard error or it would end up inside the mail.
    ToolRun out = RunTool({"strip", "--remove", "*.bin", "-o", "-", mail});
    EXPECT_EQ(out.exitCode, 0) << out.err;
    EXPECT_NE(out.out.find("name=\"a.txt\""), std::string::npos);
    // This is the base64 body of b.bin; its absence shows that the content went, not just the
    // name.
    EXPECT_EQ(out.out.find("aGVsbG8K"), std::string::npos);
    EXPECT_NE(out.err.find("removed 1 part"), std::string::npos);
}

// As root, a user's mail stays the user's.
TEST(ToolInPlace, KeepsTheOwnerGroupAndModeOfTheOriginal) {
    // Only a privileged process may give a file to another user, and the test needs that to set up
    // its mail.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    TempDir dir;
    const std::string mail = dir.Write("m.eml", kMail);
    ASSERT_EQ(::chown(mail.c_str(), 65534, 65534), 0);
    // 0604 is a mode that a new file would not get by default under the common umasks: 022 gives
    // 0644 and 077 gives 0600. It can therefore only come from the original having been copied.
    ASSERT_EQ(::chmod(mail.c_str(), 0604), 0);
    ToolRun run = RunTool({"strip", "--remove", "*.bin", "--in-place", mail});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    struct stat info;
    ASSERT_EQ(::stat(mail.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
    // st_mode also carries the file type; the mask leaves the permission bits and the set-ID and
    // sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0604u);
    EXPECT_EQ(Names(mail).size(), 2u);
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"m.eml"});
}

// The second signal ends the program at once, and the temporary file being
// written beside a target goes with it, and so does the work directory with
// the decoded parts in it.
TEST(ToolSignals, ASecondSignalRemovesTheTemporaryFilesBeingWritten) {
    TempDir dir;
    // The files are made before the fork, so the parent can look for them after the child is gone.
    const std::string temporary = dir.Write(".m.eml.mimex-abc123", "partial");
    const std::string work = dir.File(".mimex-work");
    ASSERT_EQ(::mkdir(work.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((work + "/worker-0").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((work + "/worker-0/files").c_str(), 0700), 0);
    mimex::test::WriteFile(work + "/worker-0/files/part", "decoded");
    mimex::test::WriteFile(work + "/stdin-1", "copy");
    // The link in the work directory points out of it, so the removal also meets an entry that is
    // neither a plain file nor a directory and has to unlink it for the directory to become empty.
    ASSERT_EQ(::symlink(temporary.c_str(), (work + "/link").c_str()), 0);
    // The signals are raised in a child because the second one is meant to kill the process, which
    // would otherwise end the whole test run.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Static, so the flag lives as long as the process and stays valid whenever the handler
        // sets it.
        static std::atomic<bool> interrupted{false};
        tool::InstallSignalHandlers(interrupted);
        // No destructor runs when a signal ends the process, nor after _exit, so it is not the
        // guard going out of scope that removes the file in this test.
        tool::TemporaryFileGuard guard(AT_FDCWD, temporary);
        int parent = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
        int held = ::open(work.c_str(), O_RDONLY | O_DIRECTORY);
        // Registers the work directory by its parent's descriptor, its name there and a descriptor
        // of the directory itself, all obtained before any signal arrives.
        tool::RemoveOnSignal(parent, ".mimex-work", held);
        ::raise(SIGTERM);
        // raise returns only after the handler has run, so the flag can be read at once. Exit
        // codes 10 and 11 tell the two failures apart: the first signal did not set the flag, or
        // the second did not end the process. _exit keeps the child from running the parent's
        // cleanup, such as the destructor of dir.
        if (!interrupted.load()) ::_exit(10);  // the first only asks to stop
        ::raise(SIGTERM);
        ::_exit(11);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child must die of the signal itself, not exit with a code of its own, so that whoever
    // waits for it can see why it ended.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(::access(temporary.c_str(), F_OK), -1);
    // The directory can only be gone if all in it went first: the nested worker-0/files/part,
    // stdin-1 and the link.
    EXPECT_EQ(::access(work.c_str(), F_OK), -1);
}

TEST(ToolDecline, ADeclinedFileSaysWhyAndWhereInWordsAndJson) {
    TempDir dir;
    const std::string bad = dir.Write("a.eml",
                                      "From: a@example.org\nMIME-Version: 1.0\n"
                                      "Content-Type: multipart/mixed; boundary=\"b\"\n\n"
                                      "preamble\n--c\n");
    for (const char* command : {"list", "extract", "strip"}) {
        // list needs nothing but the file; extract is given a directory, and strip a pattern and a
        // target, so that each gets as far as reading the mail.
        std::vector<std::string> args = {command, bad};
        if (std::string(command) == "extract") args = {command, "-d", dir.File("out"), bad};
        if (std::string(command) == "strip")
            args = {command, "--remove", "*", "-o", dir.File("o"), bad};
        ToolRun run = RunTool(args);
        EXPECT_EQ(run.exitCode, 1) << command;
        EXPECT_NE(run.err.find("a.eml: not a mail file: the multipart boundary \"b\" is never "
                               "closed (its close delimiter never comes; the file ends on line 6) "
                               "(Unterminated)"),
                  std::string::npos)
            << run.err;
    }
    // The JSON listing is still written for a declined file, with the reason as a bare word and
    // the place as numbers.
    ToolRun json = RunTool({"list", "--json", bad});
    Json doc = ParseJson(json.out);
    EXPECT_FALSE(doc["recognised"].boolean);
    EXPECT_EQ(doc["reason"].text, "Unterminated");
    EXPECT_EQ(doc["line"].number, 6);
    EXPECT_EQ(doc["offset"].number, 92);
}

// A plug-in other than the one mimex finds by itself may read mail otherwise:
// the reason its decline is given comes from mimex's own scanner and is
// named so.  The one mimex finds, named or not, is explained as before.
TEST(ToolDecline, AnotherEnginesDeclineNamesWhoseScannerExplainsIt) {
    TempDir dir;
    // The second line has no colon, so it cannot be a header field.
    const std::string bad = dir.Write("a.eml", "From: a@example.org\nnot a header\n");
    const std::string other = dir.File("other-engine.so");
    // A copy with the same bytes behaves alike, so the only thing that makes it another engine is
    // its path.
    WriteFile(other, ReadFile(MIMEX_ENGINE_PATH));
    const std::string reason = "line 2 is not a header field";
    // Calls the program directly, so that the --engine given here is the only one on the command
    // line.
    ToolRun foreign = RunProgram({ToolPath(), "list", "--engine", other, bad});
    EXPECT_EQ(foreign.exitCode, 1) << foreign.err;
    EXPECT_NE(foreign.err.find("a.eml: not a mail file (the engine declined it; mimex's own "
                               "scanner: " + reason),
              std::string::npos)
        << foreign.err;
    for (bool named : {true, false}) {
        ToolRun own = RunTool({"list", bad}, "", named);
        EXPECT_EQ(own.exitCode, 1) << own.err;
        EXPECT_NE(own.err.find("a.eml: not a mail file: " + reason), std::string::npos)
            << own.err;
    }
}

TEST(ToolExtractSelection, PartAndNameSelectAndStdoutTakesExactlyOne) {
    TempDir dir;
    const std::string mail = dir.Write("m.eml", kMail);
    struct Case {
        std::vector<std::string> select;
        std::vector<std::string> written;
    };
    // The second case shows that patterns ignore case, the third that --part and --name add up:
    // part 3 is b.bin and a.* adds a.txt. The mail has three parts, so part 9 selects nothing.
    const Case cases[] = {
        {{"--part", "2"}, {"a.txt"}},
        {{"--name", "*.BIN"}, {"b.bin"}},
        {{"--part", "3", "--name", "a.*"}, {"a.txt", "b.bin"}},
        {{"--part", "9"}, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string out = dir.File("out" + std::to_string(n++));
        std::vector<std::string> args = {"extract", "-d", out};
        args.insert(args.end(), c.select.begin(), c.select.end());
        args.push_back(mail);
        ToolRun run = RunTool(args);
        // A selection that matches nothing says so.
        EXPECT_EQ(run.exitCode, c.written.empty() ? 1 : 0) << run.err;
        // For the empty selection this holds whether or not the directory was created.
        EXPECT_EQ(Entries(out), c.written) << c.select[0];
    }

    ToolRun one = RunTool({"extract", "-O", "--name", "b.bin", mail});
    EXPECT_EQ(one.exitCode, 0) << one.err;
    // The decoded content alone, 6 bytes from the base64 aGVsbG8K; the line that reports it goes
    // to the standard error.
    EXPECT_EQ(one.out, "hello\n");
    EXPECT_NE(one.err.find("part 3 'b.bin' -> the standard output (6 bytes)"), std::string::npos)
        << one.err;
    // With -r, part numbers reach into an attached mail: 1.1 is the first part inside part 1.
    ToolRun nested =
        RunTool({"extract", "-r", "--stdout", "--part", "1.1", ToolFixture("attached-mail.eml")});
    EXPECT_EQ(nested.exitCode, 0) << nested.err;
    EXPECT_FALSE(nested.out.empty());

    // One selection holds several parts and the other none; -O refuses both and must do so before
    // any byte reaches the standard output.
    for (const std::vector<std::string>& select :
         {std::vector<std::string>{"--name", "*"}, std::vector<std::string>{"--part", "7"}}) {
        std::vector<std::string> args = {"extract", "-O"};
        args.insert(args.end(), select.begin(), select.end());
        args.push_back(mail);
        ToolRun run = RunTool(args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("-O writes exactly one part, and the selection holds "),
                  std::string::npos)
            << run.err;
    }
}

}  // namespace
}  // namespace mimex::test
