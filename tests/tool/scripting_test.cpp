// What scripts rely on: the standard input and directories where a mail is
// expected, help that lists what a command takes, a selection that matches
// nothing, nesting past the limit, --with, and the files that mail servers
// keep in a Maildir.
#include "json_value.h"
#include "support/temp_dir.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace mimex::test {
namespace {

// Runs the command line tool on a sample mail and on mails and directories built on the spot, and
// judges it by exit code, standard output and standard error. The codes follow one pattern: 0
// where the work was done, 1 where a mail, a directory or a selection fails, 2 where the command
// line itself is refused. Whatever a test writes goes into a TempDir of its own.
const std::string kReport = std::string(MIMEX_SOURCE_DIR) + "/examples/report.eml";

TEST(ToolScripting, StructureReadsTheStandardInputAndNamesADirectory) {
    ToolRun file = RunTool({"structure", kReport}, "", false);
    const std::string mail = ReadFile(kReport);
    ToolRun piped = RunProgram({ToolPath(), "structure", "-"}, "", &mail);
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    // Compared whole, so the output may not carry the name of its input, which is - in one run and
    // a path in the other.
    EXPECT_EQ(piped.out, file.out);
    TempDir dir;
    ToolRun directory = RunTool({"structure", dir.path()}, "", false);
    EXPECT_EQ(directory.exitCode, 1);
    EXPECT_EQ(directory.err, "mimex: " + dir.path() + ": a directory; structure takes mail files\n");
}

TEST(ToolScripting, EachCommandsHelpListsOnlyTheOptionsItTakes) {
    ToolRun structure = RunTool({"structure", "--help"}, "", false);
    for (const char* option : {"--engine", "--filter", "--work-dir", "--jobs", "--quiet", "--mbox"})
        EXPECT_EQ(structure.out.find(option), std::string::npos) << option;
    // Leaving an option out of the help is not enough, it must be refused too.
    ToolRun engine = RunTool({"structure", "--engine", "x", kReport}, "", false);
    EXPECT_EQ(engine.exitCode, 2);
    // The failure policy belongs to the commands that rewrite.
    EXPECT_EQ(RunTool({"list", "--help"}, "", false).out.find("--on-failure"), std::string::npos);
    // Guards the check above, which would also pass if the option were renamed or the help came
    // out empty.
    EXPECT_NE(RunTool({"strip", "--help"}, "", false).out.find("--on-failure"), std::string::npos);
    EXPECT_EQ(RunTool({"list", "--on-failure", "keep", kReport}).exitCode, 2);
}

TEST(ToolScripting, ASelectionThatMatchesNothingSaysSo) {
    TempDir out;
    for (const std::vector<std::string>& selection :
         {std::vector<std::string>{"--part", "9"}, std::vector<std::string>{"--name", "*.zip"}}) {
        std::vector<std::string> args = {"extract", "-d", out.path()};
        args.insert(args.end(), selection.begin(), selection.end());
        args.push_back(kReport);
        ToolRun run = RunTool(args);
        EXPECT_EQ(run.exitCode, 1) << selection[1];
        EXPECT_NE(run.err.find("no part matches the selection"), std::string::npos) << run.err;
    }
    EXPECT_EQ(out.List(), std::vector<std::string>{});
    // One mail of the run that has it is enough.
    ToolRun some = RunTool({"extract", "-d", out.path(), "--name", "hello.txt", kReport,
                            std::string(MIMEX_SOURCE_DIR) + "/examples/uuencoded.eml"});
    EXPECT_EQ(some.exitCode, 0) << some.err;
}

TEST(ToolScripting, NestingPastTheLimitFails) {
    // 18 mails, each attached to the next as a base64 file.
    std::string mail = ReadFile(kReport);
    // Level 0 wraps the report and level 17 is the outermost. Base64 and its line ends add about
    // 35 percent a pass, so the mail ends up over 200 times its first size: start from a small
    // one.
    for (int level = 0; level < 18; ++level) {
        std::string encoded;
        static const char kAlphabet[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (size_t i = 0; i < mail.size(); i += 3) {
            // Through unsigned char because a plain char may be signed, and a byte above 127 would
            // then set the higher bits too. "Man" gives 0x4D616E, cut into 19, 22, 5 and 46, that
            // is TWFu.
            unsigned v = static_cast<unsigned char>(mail[i]) << 16;
            if (i + 1 < mail.size()) v |= static_cast<unsigned char>(mail[i + 1]) << 8;
            if (i + 2 < mail.size()) v |= static_cast<unsigned char>(mail[i + 2]);
            encoded += kAlphabet[(v >> 18) & 63];
            encoded += kAlphabet[(v >> 12) & 63];
            // Missing bytes count as zero and show as padding: a lone "M" at the end gives TQ==.
            encoded += i + 1 < mail.size() ? kAlphabet[(v >> 6) & 63] : '=';
            encoded += i + 2 < mail.size() ? kAlphabet[v & 63] : '=';
            // 76 characters and the line end make 77, so this holds at sizes 76, 153, 230 and so
            // on. Groups of four hit it exactly, as 76 is a multiple of four.
            if (encoded.size() % 77 == 76) encoded += '\n';
        }
        // No base64 line starts with two hyphens, so the content cannot be taken for a boundary
        // and end the part early.
        std::string b = "=L" + std::to_string(level) + "=";
        mail = "From: a@example.org\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"" +
               b + "\"\n\n--" + b + "\nContent-Type: application/octet-stream; name=\"l" +
               std::to_string(level) + ".eml\"\nContent-Transfer-Encoding: base64\n\n" + encoded +
               "\n--" + b + "--\n";
    }
    TempDir dir;
    ToolRun run = RunTool({"list", "-r", dir.Write("deep.eml", mail)});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("nested deeper than 16 levels"), std::string::npos) << run.err;
}

TEST(ToolScripting, WithTakesAFileOrTheStandardInput) {
    TempDir dir;
    ToolRun directory = RunTool({"replace", "--name", "notes.txt", "--with", dir.path(), "-o",
                                 dir.File("new.eml"), kReport});
    EXPECT_EQ(directory.exitCode, 2);
    EXPECT_NE(directory.err.find("not a regular file"), std::string::npos) << directory.err;
    ToolRun piped = RunToolWithInput(
        {"replace", "--name", "notes.txt", "--with", "-", "-o", dir.File("new.eml"), kReport},
        "new notes\n");
    // Fatal, since the next run reads the new.eml that this one writes.
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    ToolRun part = RunTool({"extract", "-O", "--name", "notes.txt", dir.File("new.eml")});
    EXPECT_EQ(part.out, "new notes\n");
    // Here the new content and the mail both ask for the one standard input, which can be read
    // only once.
    EXPECT_EQ(RunToolWithInput({"replace", "--name", "x", "--with", "-", "-o", dir.File("b"), "-"},
                               "")
                  .exitCode,
              2);
}

TEST(ToolScripting, TheFilesOfMailServersInAMaildirAreNoMail) {
    TempDir root;
    const std::string maildir = root.File("Maildir");
    // Parents come before their children, since mkdir makes one level at a time; the empty entry
    // is the Maildir itself.
    for (const char* sub : {"", "/cur", "/new", "/tmp", "/.Sent", "/.Sent/cur", "/.Sent/new",
                            "/.Sent/tmp"})
        ASSERT_EQ(::mkdir((maildir + sub).c_str(), 0700), 0);
    CopyFixture("single.eml", maildir + "/cur", "1.host:2,S");
    CopyFixture("single.eml", maildir + "/.Sent/new", "2.host");
    for (const char* name :
         {"dovecot-uidlist", "dovecot-uidvalidity", "dovecot.index", "dovecot.index.cache",
          "dovecot.index.log", "dovecot.list.index.log", "dovecot-keywords", "courierimapuiddb",
          "courierimapkeywords", "courierpop3dsizelist", "maildirsize", "subscriptions"})
        WriteFile(maildir + "/" + name, "1 2 3\n");
    WriteFile(maildir + "/.Sent/maildirfolder", "");
    WriteFile(maildir + "/.Sent/dovecot-uidlist", "3 V1 N1\n");
    ToolRun run = RunTool({"list", "-r", "--json", maildir});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> files;
    for (const Json& doc : ParseJsonLines(run.out)) files.push_back(doc["file"].text);
    // The order counts too: .Sent comes before cur, as a dot sorts before letters.
    EXPECT_EQ(files, (std::vector<std::string>{maildir + "/.Sent/new/2.host",
                                               maildir + "/cur/1.host:2,S"}));
    // Outside a Maildir such a name is a file like any other.
    WriteFile(root.File("subscriptions"), "not a mail");
    EXPECT_EQ(RunTool({"list", "-r", root.File("subscriptions")}).exitCode, 1);
}

}  // namespace
}  // namespace mimex::test
