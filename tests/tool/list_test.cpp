// mimex list: what the engine hands over, as text and as JSON.
#include "json_value.h"
#include "support/temp_dir.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

namespace mimex::test {
namespace {

// Runs the tool's list command on fixture mails and checks its exit status, messages and output.
// The JSON tests parse standard output, one document per line, and look up parts in the tree; the
// text tests search for exact lines. An ExpectedPart is one row of the table for the JSON test:
// Part finds the entry by its dotted index, and the fields are then compared one by one. Exit
// status and document count are mostly asserted first, so that a failed run shows its error output
// instead of a parse exception.
struct ExpectedPart {
    const char* index;
    const char* name;
    const char* charset;
    int charsetIndex;
    const char* payload;  // fixture whose size the part has
};

// Returns a reference into the document, or to the shared null value when the part is absent, so
// the document must outlive it. For "2.1" it takes item 1 of the top children, then item 0 of that
// part's children.
const Json& Part(const Json& document, const std::string& index) {
    // Walks "2.1" down the tree.
    const Json* level = &document["children"];
    const Json* found = nullptr;
    size_t start = 0;
    while (start <= index.size()) {
        size_t dot = index.find('.', start);
        // For the last number dot is npos, and substr cuts the huge length down to what is left.
        size_t n = std::stoul(index.substr(start, dot - start));
        // Indexes count from 1, the array from 0. A part that is not there gives a null value, so
        // the caller's comparisons fail without a crash.
        found = &(*level)[n - 1];
        level = &(*found)["children"];
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return *found;
}

TEST(ToolList, JsonDescribesEveryPartOfEachKindOfMail) {
    struct Case {
        const char* mail;
        bool recursive;
        std::vector<ExpectedPart> parts;
        // Counts the top level only: attached-mail.eml has three expected parts but two here,
        // since 1.1 lies inside 1.
        size_t topCount;
    };
    const Case cases[] = {
        {"single.eml", false, {{"1", "data.bin", "US-ASCII", 0, "payload-data.bin"}}, 1},
        {"multipart.eml",
         false,
         {{"1", "report.pdf", "US-ASCII", 0, "payload-report.pdf"},
          {"2", "notes.txt", "US-ASCII", 0, "payload-notes.txt"}},
         2},
        // An embedded message/rfc822 part is taken apart in place: its parts
        // are parts of the outer mail.
        {"nested.eml",
         false,
         {{"1", "inner.txt", "US-ASCII", 0, "payload-inner.txt"},
          {"2", "report.pdf", "US-ASCII", 0, "payload-report.pdf"}},
         2},
        // A mail attached as a file is one part, and with -r a container.
        {"attached-mail.eml",
         true,
         {{"1", "forward.eml", "US-ASCII", 0, "payload-forward.eml"},
          {"1.1", "deep.txt", "US-ASCII", 0, "payload-deep.txt"},
          {"2", "notes.txt", "US-ASCII", 0, "payload-notes.txt"}},
         2},
        {"uuencode.eml",
         false,
         {{"1", "hello.txt", "US-ASCII", 0, "payload-hello.txt"},
          {"2", "data.bin", "US-ASCII", 0, "payload-data.bin"}},
         2},
        {"encoded-names.eml",
         false,
         {{"1", "caf\xc3\xa9.txt", "ISO-8859-1", 34, "payload-notes.txt"},
          {"2", "r\xc3\xa9sum\xc3\xa9.pdf", "UTF-8", 10, "payload-report.pdf"},
          {"3", "a b.txt", "WINDOWS-1252", 131, "payload-hello.txt"}},
         3},
        {"crlf.eml", false, {{"1", "data.bin", "US-ASCII", 0, "payload-data.bin"}}, 1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"list", "--json"};
        if (c.recursive) args.push_back("-r");
        args.push_back(ToolFixture(c.mail));
        ToolRun run = RunTool(args);
        ASSERT_EQ(run.exitCode, 0) << c.mail << "\n" << run.err;
        std::vector<Json> documents = ParseJsonLines(run.out);
        ASSERT_EQ(documents.size(), 1u) << c.mail;
        // Points into documents, which lives until the end of this round of the loop.
        const Json& doc = documents[0];
        EXPECT_EQ(doc["file"].text, ToolFixture(c.mail));
        EXPECT_EQ(doc["result"].text, "0x00000000");
        EXPECT_TRUE(doc["recognised"].boolean) << c.mail;
        EXPECT_FALSE(doc["declined"].boolean) << c.mail;
        EXPECT_EQ(doc["children"].size(), c.topCount) << c.mail;
        for (const ExpectedPart& expected : c.parts) {
            const Json& part = Part(doc, expected.index);
            std::string where = std::string(c.mail) + " part " + expected.index;
            EXPECT_EQ(part["index"].text, expected.index) << where;
            EXPECT_EQ(part["name"].text, expected.name) << where;
            EXPECT_EQ(part["charset"].text, expected.charset) << where;
            EXPECT_EQ(part["charsetIndex"].number, expected.charsetIndex) << where;
            // The expected size is read from the payload fixture, so the table need not change
            // when a fixture's length does.
            EXPECT_EQ(part["size"].number,
                      static_cast<int64_t>(ReadFile(ToolFixture(expected.payload)).size()))
                << where;
            // The type is checked because size() is 0 for a missing value as well; a leaf must
            // still print an empty array.
            EXPECT_EQ(part["children"].type, Json::Type::Array) << where;
        }
    }
}

TEST(ToolList, WithoutRecursionAnAttachedMailIsALeaf) {
    ToolRun run = RunTool({"list", "--json", ToolFixture("attached-mail.eml")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Json doc = ParseJson(run.out);
    EXPECT_EQ(doc["children"][0]["name"].text, "forward.eml");
    EXPECT_EQ(doc["children"][0]["children"].size(), 0u);
}

// The heading counts top-level parts only, so it says 2 although 1.1 is listed too. The spaces are
// part of the check: the sizes 500 and 29 must end in the same column however long the index is.
TEST(ToolList, TextShowsIndexSizeCharsetAndName) {
    ToolRun run = RunTool({"list", "-r", ToolFixture("attached-mail.eml")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find(ToolFixture("attached-mail.eml") + ": 2 parts\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("  1               500  US-ASCII       forward.eml\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("  1.1              29  US-ASCII       deep.txt\n"), std::string::npos)
        << run.out;
}

// Text output shows a question mark for the bell character, while JSON keeps it as an escape that
// the reader turns back into the same byte. Listing leaves "../../x" as it stands in the JSON.
TEST(ToolList, ControlCharactersInNamesNeverReachTheTerminal) {
    ToolRun text = RunTool({"list", ToolFixture("hostile.eml")});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_EQ(text.out.find('\a'), std::string::npos);
    EXPECT_NE(text.out.find("bell?.txt"), std::string::npos) << text.out;

    ToolRun json = RunTool({"list", "--json", ToolFixture("hostile.eml")});
    Json doc = ParseJson(json.out);
    EXPECT_EQ(doc["children"][5]["name"].text, "bell\a.txt");
    EXPECT_NE(json.out.find("bell\\u0007.txt"), std::string::npos);
    EXPECT_EQ(doc["children"][0]["name"].text, "../../x");
}

TEST(ToolList, AFileThatIsNotMailIsReportedButTheBatchGoesOn) {
    TempDir dir;
    ToolRun run = RunTool({"list", "--json", ToolFixture("not-a-mail.bin"), dir.File("missing.eml"),
                           ToolFixture("single.eml")});
    // One bad file is enough for status 1, even though the last mail is listed in full.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(ToolFixture("not-a-mail.bin") + ": not a mail file"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(dir.File("missing.eml") + ": cannot read it: No such file"),
              std::string::npos)
        << run.err;
    std::vector<Json> documents = ParseJsonLines(run.out);
    // Three files but two documents: the missing file gets only an error message, so documents[1]
    // belongs to single.eml.
    ASSERT_EQ(documents.size(), 2u) << run.out;
    EXPECT_FALSE(documents[0]["recognised"].boolean);
    EXPECT_TRUE(documents[0]["declined"].boolean);
    EXPECT_EQ(documents[0]["children"].size(), 0u);
    EXPECT_EQ(documents[1]["children"][0]["name"].text, "data.bin");
}

// Both flags are true here, and the status is 0. A file that is no mail differs in recognised,
// which is false, and in its status of 1.
TEST(ToolList, AMailWithoutPartsIsRecognisedAndDeclined) {
    TempDir dir;
    std::string plain = dir.Write("plain.eml",
                                  "From: a@example.org\nSubject: hi\n\nJust text, no files.\n");
    ToolRun run = RunTool({"list", "--json", plain});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    Json doc = ParseJson(run.out);
    EXPECT_TRUE(doc["recognised"].boolean);
    EXPECT_TRUE(doc["declined"].boolean);
    EXPECT_EQ(doc["children"].size(), 0u);
}

TEST(ToolList, ExtensionFilterSkipsOtherNamesQuietly) {
    TempDir dir;
    // Both copies hold the same bytes, so only the extension can make the difference; upper case
    // shows that the filter ignores case.
    std::string mime = CopyFixture("single.eml", dir.path(), "mail.MIME");
    std::string eml = CopyFixture("single.eml", dir.path(), "mail.eml");
    ToolRun run = RunTool({"list", "--filter", "--json", mime, eml});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<Json> documents = ParseJsonLines(run.out);
    ASSERT_EQ(documents.size(), 2u);
    EXPECT_EQ(documents[0]["children"].size(), 1u);
    // A skipped file still gets its document, which keeps the output in step with the arguments,
    // and it does not change the exit status.
    EXPECT_FALSE(documents[1]["recognised"].boolean);
    EXPECT_NE(run.err.find("skipped"), std::string::npos) << run.err;
}

TEST(ToolList, WithoutEngineOptionTheEngineBesideTheProgramIsLoaded) {
    ToolRun run = RunTool({"list", "--json", ToolFixture("single.eml")}, "", false);
    // Asserted before parsing, because the reader throws on empty output and would hide the
    // message in run.err.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ParseJson(run.out)["children"][0]["name"].text, "data.bin");
}

TEST(ToolList, WorkDirectoryIsPrivateAndRemoved) {
    TempDir work;
    ToolRun run = RunTool({"list", "-r", "--work-dir", work.path(), ToolFixture("attached-mail.eml"),
                           ToolFixture("uuencode.eml")});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Looked at after the tool has exited, so whatever the run made below the given directory must
    // be gone by then, also for the mail inside a mail that -r opens.
    EXPECT_TRUE(work.List().empty());
}

}  // namespace
}  // namespace mimex::test
