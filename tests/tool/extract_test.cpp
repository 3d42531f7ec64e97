// mimex extract: decoded parts written under safe, unique names.
#include "support/mail_builder.h"
#include "support/temp_dir.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

namespace mimex::test {
namespace {

// The longest name extract writes, in bytes.
constexpr size_t kMaxSafeNameForTest = 240;

// An ASSERT in a helper leaves only the helper: when the file is missing, ReadFile is not reached,
// but the calling test goes on to its next check.
void ExpectSameBytes(const std::string& path, const std::string& payload) {
    ASSERT_TRUE(FileExists(path)) << path;
    EXPECT_EQ(ReadFile(path), ReadFile(ToolFixture(payload))) << path;
}

TEST(ToolExtract, WritesEveryPartDecodedExactly) {
    struct Case {
        const char* mail;
        std::vector<std::pair<const char*, const char*>> files;  // written name, payload
    };
    const Case cases[] = {
        {"single.eml", {{"data.bin", "payload-data.bin"}}},
        {"multipart.eml", {{"report.pdf", "payload-report.pdf"}, {"notes.txt", "payload-notes.txt"}}},
        {"nested.eml", {{"inner.txt", "payload-inner.txt"}, {"report.pdf", "payload-report.pdf"}}},
        {"uuencode.eml", {{"hello.txt", "payload-hello.txt"}, {"data.bin", "payload-data.bin"}}},
        {"crlf.eml", {{"data.bin", "payload-data.bin"}}},
        {"encoded-names.eml",
         {{"caf\xc3\xa9.txt", "payload-notes.txt"},
          {"r\xc3\xa9sum\xc3\xa9.pdf", "payload-report.pdf"},
          {"a b.txt", "payload-hello.txt"}}},
    };
    for (const Case& c : cases) {
        // Each mail gets its own directory. data.bin and report.pdf occur in several cases, and in
        // a shared directory the later ones would find their names taken.
        TempDir out;
        ToolRun run = RunTool({"extract", "-d", out.path(), ToolFixture(c.mail)});
        ASSERT_EQ(run.exitCode, 0) << c.mail << "\n" << run.err;
        // The names within a case are distinct, so this count together with the look-up of each
        // name below proves that no other file was written.
        EXPECT_EQ(out.List().size(), c.files.size()) << c.mail;
        for (const auto& [name, payload] : c.files) {
            ExpectSameBytes(out.File(name), payload);
            // The " (" after the path pins its end, so a longer name that merely begins with the
            // expected one does not match.
            EXPECT_NE(run.out.find(" -> " + out.File(name) + " ("), std::string::npos)
                << c.mail << "\n" << run.out;
        }
    }
}

TEST(ToolExtract, NamesThatLookLikeOthersAreWrittenAsTheyRead) {
    TempDir out;
    ToolRun run = RunTool({"extract", "-d", out.path(), ToolFixture("tricky-names.eml")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // 236 times 'n' and the four bytes of ".pdf" make 240: the limit covers the whole name,
    // extension included.
    std::string longName = std::string(kMaxSafeNameForTest - 4, 'n') + ".pdf";
    // The comparison depends on order, so the expected names stand in byte order; the long name,
    // all 'n', falls between "gpj.exe" and "x.txt".
    EXPECT_EQ(out.List(), (std::vector<std::string>{"ab.txt", "c.pdf", "gpj.exe", longName, "x.txt"}));
    for (const std::string& name : out.List())
        EXPECT_EQ(ReadFile(out.File(name)), ReadFile(ToolFixture("payload-hello.txt"))) << name;

    // On the terminal the controls show as '?', never reorder the line.
    ToolRun list = RunTool({"list", ToolFixture("tricky-names.eml")});
    // The file on disk is plain "gpj.exe", while the listing keeps a '?' where the control stood.
    // The leading space and the line break tie the match to the whole name.
    EXPECT_NE(list.out.find(" ?gpj.exe\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find(" ?x?.txt\n"), std::string::npos) << list.out;
    // These three bytes are U+202E in UTF-8, the right-to-left override, which makes a terminal
    // show the text after it reversed.
    EXPECT_EQ(list.out.find("\xe2\x80\xae"), std::string::npos);
}

TEST(ToolExtract, HostileAndDuplicateNamesStayInsideTheDirectory) {
    TempDir root;
    // The destination is a child of the temporary directory, not that directory itself, so a name
    // that climbs one level up leaves its file where root.List() sees it.
    std::string out = root.File("out");
    ToolRun run = RunTool({"extract", "-d", out, ToolFixture("hostile.eml")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Nothing is written outside the directory, and nothing is hidden.
    std::vector<std::string> rootEntries = root.List();
    EXPECT_EQ(rootEntries, std::vector<std::string>{"out"});
    std::vector<std::string> written;
    for (const char* name :
         {"x", "passwd", "bashrc", "rf", "attachment", "bell_.txt", "dup.txt", "dup-1.txt"}) {
        EXPECT_TRUE(FileExists(out + "/" + name)) << name << "\n" << run.out;
        written.push_back(name);
    }
    // directory_iterator promises no order, so both lists are sorted before they are compared.
    // Comparing them whole also catches an extra file, names with a leading dot included.
    std::sort(written.begin(), written.end());
    std::vector<std::string> actual;
    for (const auto& entry : std::filesystem::directory_iterator(out))
        actual.push_back(entry.path().filename().string());
    std::sort(actual.begin(), actual.end());
    EXPECT_EQ(actual, written);
    // The two parts called dup.txt carry different payloads, so the contents show which one kept
    // the name and which one got the number.
    EXPECT_EQ(ReadFile(out + "/dup.txt"), ReadFile(ToolFixture("payload-hello.txt")));
    EXPECT_EQ(ReadFile(out + "/dup-1.txt"), ReadFile(ToolFixture("payload-notes.txt")));
}

TEST(ToolExtract, NeverOverwritesAnExistingFileUnlessForced) {
    TempDir out;
    WriteFile(out.File("report.pdf"), "mine");
    ToolRun run = RunTool({"extract", "-d", out.path(), ToolFixture("multipart.eml")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFile(out.File("report.pdf")), "mine");
    ExpectSameBytes(out.File("report-1.pdf"), "payload-report.pdf");

    // The directory still holds the first run's files: "mine" in report.pdf, and report-1.pdf.
    // With --force the part takes its own name again, and the absence of report-2.pdf shows that
    // no further number was tried.
    ToolRun forced = RunTool({"extract", "--force", "-d", out.path(), ToolFixture("multipart.eml")});
    ASSERT_EQ(forced.exitCode, 0) << forced.err;
    ExpectSameBytes(out.File("report.pdf"), "payload-report.pdf");
    EXPECT_FALSE(FileExists(out.File("report-2.pdf")));
}

TEST(ToolExtract, RecursionTakesAttachedMailsApartToo) {
    TempDir out;
    // Without -r the attached mail is written as one file, and the part inside it does not appear.
    ToolRun flat = RunTool({"extract", "-d", out.path(), ToolFixture("attached-mail.eml")});
    ASSERT_EQ(flat.exitCode, 0) << flat.err;
    EXPECT_EQ(out.List(), (std::vector<std::string>{"forward.eml", "notes.txt"}));

    TempDir deep;
    ToolRun run = RunTool({"extract", "-r", "-d", deep.path(), ToolFixture("attached-mail.eml")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(deep.List(), (std::vector<std::string>{"deep.txt", "forward.eml", "notes.txt"}));
    ExpectSameBytes(deep.File("forward.eml"), "payload-forward.eml");
    ExpectSameBytes(deep.File("deep.txt"), "payload-deep.txt");
    // The number is a path: the first 1 is the attached mail, the second the part within it.
    EXPECT_NE(run.out.find(" 1.1 in attached mail 1 'forward.eml' -> "), std::string::npos)
        << run.out;
}

TEST(ToolExtract, DefaultsToTheCurrentDirectoryAndQuietPrintsNothing) {
    TempDir cwd;
    // The second argument is the directory the tool runs in; with no -d, the part has to land
    // there.
    ToolRun run = RunTool({"extract", "-q", ToolFixture("single.eml")}, cwd.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "");
    ExpectSameBytes(cwd.File("data.bin"), "payload-data.bin");
}

TEST(ToolExtract, MailsNestedPastTheDepthGuardAreReportedNotFollowed) {
    // Each level is a mail carrying the previous one as a base64 file.
    TempDir dir;
    std::string mail = "From: a@example.org\nSubject: leaf\n"
                       "Content-Type: text/plain; name=\"leaf.txt\"\n"
                       "Content-Transfer-Encoding: base64\n\nbGVhZgo=\n";
    // Eighteen rounds around the leaf make 19 mails. Counting the outermost as level 0, the leaf
    // is at level 18, two past the guard of 16. The index looked for below has 17 ones: one for
    // the part of the outermost mail and one for each of the 16 levels under it.
    for (int level = 0; level < 18; ++level) {
        // The right-hand side is built before the assignment, so Base64 still encodes the previous
        // round's mail. The type is a plain octet-stream, so it does not tell the tool that a mail
        // is inside.
        mail = "From: a@example.org\nSubject: level\n"
               "Content-Type: application/octet-stream; name=\"m.eml\"\n"
               "Content-Transfer-Encoding: base64\n\n" +
               Base64(mail, 76, "\n");
    }
    std::string path = dir.Write("deep.eml", mail);
    ToolRun run = RunTool({"list", "-r", "--json", path});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("nested deeper than 16 levels"), std::string::npos) << run.err;
    // Every level down to the guard was listed.
    EXPECT_NE(run.out.find("\"index\":\"1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1\""), std::string::npos)
        << run.out;
}

TEST(ToolExtract, OutputDirectoryIsCreatedWhenMissing) {
    TempDir root;
    // Three levels are missing, so the parents have to be created as well as the last directory.
    std::string out = root.File("a/b/c");
    ToolRun run = RunTool({"extract", "-d", out, ToolFixture("single.eml")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ExpectSameBytes(out + "/data.bin", "payload-data.bin");
}

}  // namespace
}  // namespace mimex::test
