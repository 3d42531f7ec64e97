// mimex strip and replace: the rebuilt mail is written where asked, only
// when complete, and takes apart again to what was asked for.
#include "json_value.h"
#include "support/temp_dir.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace mimex::test {
namespace {

// The names of the parts of a mail (recursively), from mimex list --json.
std::vector<std::string> PartNames(const std::string& mail) {
    // The -r flag makes the document include the parts of attached mails as nested children, which
    // the walk below depends on.
    ToolRun run = RunTool({"list", "-r", "--json", mail});
    // A fatal ASSERT cannot be used here, because it returns without a value and this function
    // returns a vector. After a failure the parsing therefore still goes on.
    EXPECT_EQ(run.exitCode, 0) << mail << "\n" << run.err;
    std::vector<std::string> names;
    // The lambda calls itself through the variable walk, so it needs a named std::function type
    // and captures that variable by reference.
    std::function<void(const Json&)> walk = [&](const Json& parts) {
        for (const Json& part : parts.items) {
            // A name is added before the names of its children. The attached-mail fixture gives
            // forward.eml, then deep.txt from inside it, then notes.txt.
            names.push_back(part["name"].text);
            walk(part["children"]);
        }
    };
    // The walk starts at the children, so the mail's own entry is not among the names.
    walk(ParseJson(run.out)["children"]);
    return names;
}

TEST(ToolStrip, RemovedPartsAreGoneAndTheOthersExtractUnchanged) {
    TempDir dir;
    std::string out = dir.File("out.eml");
    // The bytes are read before the run so that the comparison below can show that writing to
    // another file leaves the input as it was.
    std::string original = ReadFile(ToolFixture("multipart.eml"));
    // The pattern is in upper case while the part is called report.pdf, so this also covers
    // matching without regard to case.
    ToolRun run = RunTool({"strip", "--remove", "*.PDF", "-o", out, ToolFixture("multipart.eml")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("removed 1 part (1 'report.pdf'), wrote " + out), std::string::npos)
        << run.out;
    EXPECT_EQ(ReadFile(ToolFixture("multipart.eml")), original);
    EXPECT_EQ(PartNames(out), std::vector<std::string>{"notes.txt"});

    TempDir extracted;
    ASSERT_EQ(RunTool({"extract", "-d", extracted.path(), out}).exitCode, 0);
    // Comparing the extracted payload shows that the kept part survived the rebuild with its
    // content, not only its name.
    EXPECT_EQ(ReadFile(extracted.File("notes.txt")), ReadFile(ToolFixture("payload-notes.txt")));
}

TEST(ToolStrip, KeepPatternsProtectPartsAndOnlyKeepRemovesTheRest) {
    TempDir dir;
    struct Case {
        std::vector<std::string> patterns;
        std::vector<std::string> left;
    };
    // The fixture holds report.pdf and notes.txt. A keep pattern wins over a remove pattern, and
    // keep patterns alone remove whatever they do not match. Several remove patterns add up. In
    // "[nr]*.txt" the set allows both first letters, but the ending rules out report.pdf, so only
    // notes.txt goes.
    const Case cases[] = {
        {{"--remove", "*"}, {}},
        {{"--remove", "*", "--keep", "notes.*"}, {"notes.txt"}},
        {{"--keep", "*.pdf"}, {"report.pdf"}},
        {{"--remove", "report.pdf", "--remove", "notes.txt"}, {}},
        {{"--remove", "[nr]*.txt"}, {"report.pdf"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case writes a file of its own, out0.eml, out1.eml and so on, so that no case meets
        // the result of an earlier one.
        std::string out = dir.File("out" + std::to_string(n++) + ".eml");
        std::vector<std::string> args = {"strip"};
        args.insert(args.end(), c.patterns.begin(), c.patterns.end());
        args.insert(args.end(), {"-o", out, ToolFixture("multipart.eml")});
        ToolRun run = RunTool(args);
        // Success is required even where nothing is left: a mail stripped of all its parts is
        // still a valid result.
        ASSERT_EQ(run.exitCode, 0) << run.err;
        ToolRun list = RunTool({"list", "--json", out});
        std::vector<std::string> left;
        Json doc = ParseJson(list.out);
        for (const Json& part : doc["children"].items) left.push_back(part["name"].text);
        EXPECT_EQ(left, c.left) << c.patterns[1];
    }
}

TEST(ToolStrip, InPlaceReplacesTheOriginalAndKeepsItsMode) {
    TempDir dir;
    std::string mail = CopyFixture("attached-mail.eml", dir.path(), "mail.eml");
    // A mode of 0640 differs from the usual 0644 of a new file and from the 0600 of a private
    // temporary file, so it can hardly come about by chance.
    ASSERT_EQ(::chmod(mail.c_str(), 0640), 0);
    ToolRun run = RunTool({"strip", "--remove", "notes.txt", "--in-place", mail});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(PartNames(mail), (std::vector<std::string>{"forward.eml", "deep.txt"}));
    struct stat info;
    ASSERT_EQ(::stat(mail.c_str(), &info), 0);
    // st_mode also holds the file type; the mask leaves just the permission bits for the
    // comparison.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    // Nothing is left beside it.
    EXPECT_EQ(dir.List(), std::vector<std::string>{"mail.eml"});
}

TEST(ToolStrip, RecursionStripsAttachedMailsInsideTheOuterMail) {
    TempDir dir;
    std::string out = dir.File("out.eml");
    ToolRun run = RunTool({"strip", "-r", "--remove", "deep.txt", "-o", out,
                           ToolFixture("attached-mail.eml")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The index 1.1 means the first part inside part 1, so the summary shows that the removal took
    // place within the attached mail.
    EXPECT_NE(run.out.find("1.1 'deep.txt'"), std::string::npos) << run.out;
    EXPECT_EQ(PartNames(out), (std::vector<std::string>{"forward.eml", "notes.txt"}));

    // The attached mail is still a mail, with its text but without the file.
    TempDir extracted;
    // Extracting without -r writes the attached mail out as one file, which can then be listed as
    // a mail in its own right.
    ASSERT_EQ(RunTool({"extract", "-d", extracted.path(), out}).exitCode, 0);
    std::string forward = extracted.File("forward.eml");
    ToolRun inner = RunTool({"list", "--json", forward});
    EXPECT_EQ(inner.exitCode, 0) << inner.err;
    Json doc = ParseJson(inner.out);
    EXPECT_TRUE(doc["recognised"].boolean);
    EXPECT_EQ(doc["children"].size(), 0u);
    EXPECT_NE(ReadFile(forward).find("I carry a file."), std::string::npos);
    EXPECT_EQ(ReadFile(extracted.File("notes.txt")), ReadFile(ToolFixture("payload-notes.txt")));

    // Without -r the attached mail is left alone.
    std::string flat = dir.File("flat.eml");
    ASSERT_EQ(RunTool({"strip", "--remove", "deep.txt", "-o", flat, ToolFixture("attached-mail.eml")})
                  .exitCode,
              0);
    // At the top level nothing is called deep.txt, so the output must equal the input byte for
    // byte and not merely have the same parts.
    EXPECT_EQ(ReadFile(flat), ReadFile(ToolFixture("attached-mail.eml")));
}

TEST(ToolStrip, NothingMatchedCopiesToOutputAndLeavesInPlaceAlone) {
    TempDir dir;
    std::string out = dir.File("out.eml");
    ToolRun run = RunTool({"strip", "--remove", "*.exe", "-o", out, ToolFixture("multipart.eml")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFile(out), ReadFile(ToolFixture("multipart.eml")));

    std::string mail = CopyFixture("multipart.eml", dir.path(), "mail.eml");
    struct stat before, after;
    ASSERT_EQ(::stat(mail.c_str(), &before), 0);
    ToolRun inPlace = RunTool({"strip", "--remove", "*.exe", "--in-place", mail});
    ASSERT_EQ(inPlace.exitCode, 0) << inPlace.err;
    ASSERT_EQ(::stat(mail.c_str(), &after), 0);
    // Putting a new file in the place of the old one would give the path another inode. The same
    // number shows that the mail was not swapped for an identical copy.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_NE(inPlace.out.find("nothing removed, unchanged"), std::string::npos) << inPlace.out;
}

TEST(ToolStrip, NotAMailFileWritesNothing) {
    TempDir dir;
    std::string out = dir.File("out.eml");
    ToolRun run = RunTool({"strip", "--remove", "*", "-o", out, ToolFixture("not-a-mail.bin")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("not a mail file"), std::string::npos) << run.err;
    // The refusal must come without an output file, not even an empty one.
    EXPECT_FALSE(FileExists(out));

    std::string mail = CopyFixture("not-a-mail.bin", dir.path());
    ToolRun inPlace = RunTool({"strip", "--remove", "*", "--in-place", mail});
    EXPECT_EQ(inPlace.exitCode, 1);
    // With --in-place the refused file is also the destination, so its bytes have to be the same
    // as before.
    EXPECT_EQ(ReadFile(mail), ReadFile(ToolFixture("not-a-mail.bin")));
}

TEST(ToolStrip, FailureToWriteTheOutputKeepsTheOriginal) {
    TempDir dir;
    // The parent directories do not exist, and strip is expected to report that instead of
    // creating them.
    ToolRun run = RunTool({"strip", "--remove", "*", "-o", dir.File("no/such/dir/out.eml"),
                           ToolFixture("multipart.eml")});
    // This status differs from the 1 given for an input that is no mail.
    EXPECT_EQ(run.exitCode, 3);  // the destination cannot be written
    EXPECT_NE(run.err.find("cannot create a file beside"), std::string::npos) << run.err;
}

TEST(ToolStrip, StandardOutputGetsTheMailAndTheSummaryGoesToStandardError) {
    ToolRun run = RunTool({"strip", "--remove", "report.pdf", "-o", "-", ToolFixture("multipart.eml")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // rfind with position 0 can match only at the very start, so nothing may be printed ahead of
    // the mail.
    EXPECT_EQ(run.out.rfind("From: Alice", 0), 0u);
    // This covers two things at once: the part is gone from the mail, and the summary, which names
    // removed parts, has not been mixed into it.
    EXPECT_EQ(run.out.find("report.pdf"), std::string::npos);
    EXPECT_NE(run.err.find("removed 1 part"), std::string::npos) << run.err;
}

TEST(ToolReplace, ReplacedPartsCarryTheNewContentNameAndType) {
    TempDir dir;
    std::string out = dir.File("out.eml");
    ToolRun run = RunTool({"replace", "--name", "REPORT.*", "--with", ToolFixture("payload-hello.txt"),
                           "--new-name", "hello.txt", "--new-type", "text/plain", "-o", out,
                           ToolFixture("multipart.eml")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("replaced 1 part (1 'report.pdf')"), std::string::npos) << run.out;
    // The new part takes the position of the old one, so hello.txt comes before notes.txt.
    EXPECT_EQ(PartNames(out), (std::vector<std::string>{"hello.txt", "notes.txt"}));
    // The new type and the new name must both reach the header of the rebuilt part.
    EXPECT_NE(ReadFile(out).find("Content-Type: text/plain; name=\"hello.txt\""), std::string::npos);

    TempDir extracted;
    ASSERT_EQ(RunTool({"extract", "-d", extracted.path(), out}).exitCode, 0);
    EXPECT_EQ(ReadFile(extracted.File("hello.txt")), ReadFile(ToolFixture("payload-hello.txt")));
    EXPECT_EQ(ReadFile(extracted.File("notes.txt")), ReadFile(ToolFixture("payload-notes.txt")));
    // The file given with --with is the user's: it stays.
    EXPECT_TRUE(FileExists(ToolFixture("payload-hello.txt")));
}

TEST(ToolReplace, EveryMatchGetsItsOwnCopyAndKeepsItsNameByDefault) {
    TempDir dir;
    std::string mail = CopyFixture("hostile.eml", dir.path(), "mail.eml");
    // Without --new-name the parts keep their names. The fixture has two parts called dup.txt, and
    // both match.
    ToolRun run = RunTool({"replace", "--name", "dup.txt", "--with", ToolFixture("payload-data.bin"),
                           "--in-place", mail});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    TempDir extracted;
    ASSERT_EQ(RunTool({"extract", "-d", extracted.path(), mail}).exitCode, 0);
    EXPECT_EQ(ReadFile(extracted.File("dup.txt")), ReadFile(ToolFixture("payload-data.bin")));
    // Extraction numbers the second dup.txt, so both replaced parts can be checked separately.
    EXPECT_EQ(ReadFile(extracted.File("dup-1.txt")), ReadFile(ToolFixture("payload-data.bin")));
    // This part did not match the pattern and must still have its old content.
    EXPECT_EQ(ReadFile(extracted.File("x")), ReadFile(ToolFixture("payload-hello.txt")));
}

TEST(ToolReplace, RecursionReplacesInsideAttachedMails) {
    TempDir dir;
    std::string out = dir.File("out.eml");
    ToolRun run = RunTool({"replace", "-r", "--name", "deep.txt", "--with",
                           ToolFixture("payload-inner.txt"), "--new-name", "new.txt", "-o", out,
                           ToolFixture("attached-mail.eml")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The replacement stands where deep.txt was, below forward.eml and ahead of notes.txt, so the
    // outer mail keeps its structure.
    EXPECT_EQ(PartNames(out), (std::vector<std::string>{"forward.eml", "new.txt", "notes.txt"}));
    TempDir extracted;
    // The -r flag is needed here as well, since new.txt lies inside the attached mail.
    ASSERT_EQ(RunTool({"extract", "-r", "-d", extracted.path(), out}).exitCode, 0);
    EXPECT_EQ(ReadFile(extracted.File("new.txt")), ReadFile(ToolFixture("payload-inner.txt")));
}

}  // namespace
}  // namespace mimex::test
