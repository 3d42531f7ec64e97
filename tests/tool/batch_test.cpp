// Many files in one run: directories and Maildirs as inputs, parallel jobs
// on one engine, and a broken mail that never stops the batch.
#include "json_value.h"
#include "support/temp_dir.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace mimex::test {
namespace {

// Runs the same arguments with one job and with eight and compares both streams byte for byte, so
// output that depended on which job finished first would fail here.
TEST(ToolBatch, ParallelJobsGiveTheSameOutputInTheSameOrder) {
    TempDir dir;
    const char* mails[] = {"single.eml", "multipart.eml", "uuencode.eml", "not-a-mail.bin",
                           "attached-mail.eml", "encoded-names.eml", "broken.eml"};
    std::vector<std::string> args = {"list", "-r", "--json"};
    for (int copy = 0; copy < 12; ++copy)
        for (const char* mail : mails) {
            char name[64];
            // The copy number makes each name unique, as in "00-single.eml" and "11-single.eml";
            // without it the copies would land on the same path.
            std::snprintf(name, sizeof name, "%02d-%s", copy, mail);
            args.push_back(CopyFixture(mail, dir.path(), name));
        }
    std::vector<std::string> serial = args, parallel = args;
    // Position 1 is just after the command word, so the option goes before -r and the files. The
    // inserts change the two copies and leave args as it was, which the count below relies on.
    serial.insert(serial.begin() + 1, {"-j", "1"});
    parallel.insert(parallel.begin() + 1, {"-j", "8"});
    ToolRun one = RunTool(serial);
    ToolRun many = RunTool(parallel);
    EXPECT_EQ(one.exitCode, 1);
    EXPECT_EQ(many.exitCode, 1);
    EXPECT_EQ(one.out, many.out);
    EXPECT_EQ(one.err, many.err);
    std::vector<Json> documents = ParseJsonLines(many.out);
    // The three entries that are not files are "list", "-r" and "--json". 12 copies of 7 mails
    // make 84 files, so 87 - 3 = 84 documents are expected, one for each file even when it is not
    // recognised.
    ASSERT_EQ(documents.size(), args.size() - 3);
    size_t recognised = 0;
    for (const Json& doc : documents) recognised += doc["recognised"].boolean ? 1 : 0;
    // Six of the seven mails count as recognised, which makes 72 of the 84 documents.
    EXPECT_EQ(recognised, 12u * 6u);
}

TEST(ToolBatch, ABrokenPartIsReportedAndTheOtherPartsAreStillExtracted) {
    TempDir out;
    ToolRun run = RunTool({"extract", "-d", out.path(), ToolFixture("broken.eml"),
                           ToolFixture("single.eml")});
    // The broken part sets the status for the whole run, although the second mail is still
    // processed after it.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(ToolFixture("broken.eml") +
                           ": part 2 'broken.bin': the part could not be decoded (malformed, or a read or "
                           "write failed) "
                           "(status 0x80040228)"),
              std::string::npos)
        << run.err;
    // broken.bin is missing from the list, so a failed part leaves no partial file behind. Both
    // mails extract into one directory, and a second data.bin is stored as data-1.bin instead of
    // overwriting the first.
    EXPECT_EQ(out.List(), (std::vector<std::string>{"data-1.bin", "data.bin", "notes.txt"}));
}

// Here the part to be removed is the one that cannot be decoded, so the rewrite is refused. The
// next test covers the opposite case, where the broken part stays and the rewrite succeeds.
TEST(ToolBatch, ABrokenPartToRemoveLeavesAnInPlaceMailUntouched) {
    TempDir dir;
    std::string mail = CopyFixture("broken.eml", dir.path());
    ToolRun run = RunTool({"strip", "--remove", "broken.bin", "--in-place", mail});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("left unchanged"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(mail), ReadFile(ToolFixture("broken.eml")));
    // The mail is the only entry, so the refused rewrite has left no work file beside it.
    EXPECT_EQ(dir.List(), std::vector<std::string>{"broken.eml"});
}

// A rewrite needs only the parts it changes: a broken part that stays is
// kept byte for byte, and the check of the rebuilt mail accepts it failing
// the same way again.
TEST(ToolBatch, ABrokenPartThatStaysIsKeptAsItStands) {
    TempDir dir;
    const std::string before = ReadFile(ToolFixture("broken.eml"));
    // The whole part, from its boundary line to the end of its body, exactly as it must reappear.
    // The '!' characters are outside the base64 alphabet.
    const std::string broken = "--brk-b\nContent-Type: application/octet-stream; name=\"broken.bin\"\n"
                               "Content-Transfer-Encoding: base64\n\nSGVsbG8g!!!!ZnJvbQ==\n";
    // Checks the fixture first, so that a changed fixture fails here and is not mistaken for a
    // rewrite that damaged the part.
    ASSERT_NE(before.find(broken), std::string::npos);
    for (const std::vector<std::string>& change :
         {std::vector<std::string>{"strip", "--remove", "notes.txt"},
          std::vector<std::string>{"replace", "--name", "data.bin", "--with",
                                   ToolFixture("payload-hello.txt")}}) {
        // The round before has rewritten the mail in place, so each change starts from a new copy.
        std::string mail = CopyFixture("broken.eml", dir.path());
        std::vector<std::string> args = change;
        args.insert(args.end(), {"--in-place", mail});
        ToolRun run = RunTool(args);
        // The broken part is only reported on the error stream; it does not turn a successful
        // rewrite into status 1.
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.err.find("part 2 'broken.bin': the part could not be decoded"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("kept as it stands"), std::string::npos) << run.err;
        const std::string after = ReadFile(mail);
        // Without this check, a tool that left the mail alone would pass the search for the broken
        // part below.
        EXPECT_NE(after, before);
        EXPECT_NE(after.find(broken), std::string::npos) << after;
    }
}

TEST(ToolBatch, DirectoriesAndMaildirsAreInputs) {
    TempDir root;
    std::string maildir = root.File("Maildir");
    // mkdir makes one level at a time, so parents must come before their children; the empty entry
    // is the Maildir itself.
    for (const char* sub : {"", "/cur", "/new", "/tmp", "/.Sent", "/.Sent/cur", "/.Sent/new"})
        ASSERT_EQ(::mkdir((maildir + sub).c_str(), 0700), 0);
    CopyFixture("single.eml", maildir + "/cur", "1.host:2,S");
    CopyFixture("multipart.eml", maildir + "/new", "2.host");
    CopyFixture("uuencode.eml", maildir + "/tmp", "3.host");  // still being delivered
    CopyFixture("encoded-names.eml", maildir + "/.Sent/cur", "4.host:2,S");
    // A file whose name starts with a dot must not be taken for a mail: neither listing below
    // includes it.
    WriteFile(maildir + "/cur/.hidden", "not a mail");

    // A Maildir by itself: the mails in cur/ and new/.
    ToolRun flat = RunTool({"list", "--json", maildir});
    ASSERT_EQ(flat.exitCode, 0) << flat.err;
    std::vector<Json> documents = ParseJsonLines(flat.out);
    ASSERT_EQ(documents.size(), 2u) << flat.out;
    EXPECT_EQ(documents[0]["file"].text, maildir + "/cur/1.host:2,S");
    EXPECT_EQ(documents[1]["file"].text, maildir + "/new/2.host");

    // With -r everything below it, its folders included, but not tmp/.
    ToolRun deep = RunTool({"list", "-r", "--json", maildir + "/"});
    ASSERT_EQ(deep.exitCode, 0) << deep.err;
    std::vector<std::string> files;
    for (const Json& doc : ParseJsonLines(deep.out)) files.push_back(doc["file"].text);
    // The paths are in sorted order, and '.' sorts before letters, so .Sent comes first. The
    // argument ended in a slash, yet the reported paths must not contain a double one.
    EXPECT_EQ(files, (std::vector<std::string>{maildir + "/.Sent/cur/4.host:2,S",
                                               maildir + "/cur/1.host:2,S",
                                               maildir + "/new/2.host"}));

    // A plain directory: its files, sorted.
    ToolRun plain = RunTool({"list", "--json", maildir + "/cur"});
    EXPECT_EQ(ParseJsonLines(plain.out).size(), 1u);
}

// What a folder holds besides plain files: links are followed to regular
// files only, and pipes, sockets and links to folders are left out.
TEST(ToolBatch, FoldersYieldRegularFilesAndLinksToThem) {
    TempDir root;
    std::string folder = root.File("in");
    std::string elsewhere = root.File("elsewhere");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    CopyFixture("single.eml", folder, "a.eml");
    std::string target = CopyFixture("multipart.eml", elsewhere, "b.eml");
    CopyFixture("uuencode.eml", elsewhere, "c.eml");
    // This link leads to a regular file, so it is listed under its own path and not under that of
    // its target.
    ASSERT_EQ(::symlink(target.c_str(), (folder + "/b-link").c_str()), 0);
    // If this link were followed, b.eml and c.eml would turn up in the recursive listing.
    ASSERT_EQ(::symlink(elsewhere.c_str(), (folder + "/folder-link").c_str()), 0);
    ASSERT_EQ(::symlink((folder + "/gone").c_str(), (folder + "/dangling").c_str()), 0);
    // Opening a pipe for reading normally blocks until a writer appears, so a tool that tried to
    // read this one could hang.
    ASSERT_EQ(::mkfifo((folder + "/pipe").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((folder + "/sub").c_str(), 0700), 0);
    CopyFixture("encoded-names.eml", folder + "/sub", "d.eml");

    for (const char* recursive : {"", "-r"}) {
        std::vector<std::string> args = {"list", "--json"};
        // The empty string stands for the run without -r and must not be passed on as an argument.
        if (*recursive) args.push_back(recursive);
        args.push_back(folder);
        ToolRun run = RunTool(args);
        // Entries that are left out do not count as failures, so the status stays 0.
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::vector<std::string> files;
        for (const Json& doc : ParseJsonLines(run.out)) files.push_back(doc["file"].text);
        std::vector<std::string> expected = {folder + "/a.eml", folder + "/b-link"};
        if (*recursive) expected.push_back(folder + "/sub/d.eml");
        EXPECT_EQ(files, expected) << recursive;
    }
}

TEST(ToolBatch, InPlaceWorksOnManyFiles) {
    TempDir dir;
    std::vector<std::string> args = {"strip", "-j", "4", "--remove", "*.pdf", "--in-place"};
    for (int i = 0; i < 8; ++i)
        args.push_back(CopyFixture("multipart.eml", dir.path(), "m" + std::to_string(i) + ".eml"));
    ToolRun run = RunTool(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The first six arguments are the command and its options; the mails start at index 6.
    for (size_t i = 6; i < args.size(); ++i) {
        ToolRun list = RunTool({"list", "--json", args[i]});
        Json doc = ParseJson(list.out);
        ASSERT_EQ(doc["children"].size(), 1u) << args[i];
        EXPECT_EQ(doc["children"][0]["name"].text, "notes.txt");
    }
    // Eight mails and nothing else: the parallel rewrites left no work files in the directory they
    // share.
    EXPECT_EQ(dir.List().size(), 8u);
}

TEST(ToolBatch, PathsLongerThanTheEngineBuffersAreHandedOverAnyway) {
    TempDir dir;
    std::string deep = dir.path();
    for (char c : std::string("abc")) {
        // Each level adds 101 characters, so three levels and "/mail.eml" come to 312 before the
        // temporary directory's own path is counted. Single names stay at 100 characters; it is
        // the whole path that is long.
        deep += "/" + std::string(100, c);
        ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
    }
    std::string mail = CopyFixture("multipart.eml", deep, "mail.eml");
    ASSERT_GT(mail.size(), 300u);
    ToolRun list = RunTool({"list", "--json", mail});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(ParseJson(list.out)["children"].size(), 2u);
    ToolRun strip = RunTool({"strip", "--remove", "*.pdf", "--in-place", mail});
    ASSERT_EQ(strip.exitCode, 0) << strip.err;
    // Lists the mail again after the rewrite, so the long path is tested for writing as well as
    // for reading: two parts before, one after.
    EXPECT_EQ(ParseJson(RunTool({"list", "--json", mail}).out)["children"].size(), 1u);
}

}  // namespace
}  // namespace mimex::test
