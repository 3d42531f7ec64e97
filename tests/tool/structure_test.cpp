// mimex structure: the scanner's view of a file.
#include "json_value.h"
#include "support/temp_dir.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

namespace mimex::test {
namespace {

// The fixture holds two uuencoded files, hello.txt and data.bin, and the test pins the JSON shape
// of a successful scan. The last argument of RunTool is false throughout this suite wherever a
// scan is wanted, because structure refuses an --engine argument with status 2.
TEST(ToolStructure, JsonListsEveryNodeWithItsMarks) {
    ToolRun run = RunTool({"structure", "--json", ToolFixture("uuencode.eml")}, "", false);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Json doc = ParseJson(run.out);
    EXPECT_EQ(doc["file"].text, ToolFixture("uuencode.eml"));
    EXPECT_TRUE(doc["mail"].boolean);
    EXPECT_FALSE(doc.Has("reason"));
    const Json& nodes = doc["nodes"];
    ASSERT_EQ(nodes.type, Json::Type::Array);
    // An assertion that stops the test, since nodes[0], nodes[1] and back() below need these
    // elements to exist.
    ASSERT_GT(nodes.size(), 3u);
    for (const Json& node : nodes.items) {
        // The size and the six names together fix the key set exactly: an added key fails the
        // count, a dropped or renamed one fails Has.
        EXPECT_EQ(node.size(), 6u);
        for (const char* key : {"kind", "offset", "entry", "encoding", "rfc822", "name"})
            EXPECT_TRUE(node.Has(key)) << key;
        EXPECT_EQ(node["kind"].type, Json::Type::String);
        EXPECT_EQ(node["offset"].type, Json::Type::Number);
        EXPECT_EQ(node["entry"].type, Json::Type::Bool);
        EXPECT_EQ(node["rfc822"].type, Json::Type::Bool);
    }
    EXPECT_EQ(nodes[0]["kind"].text, "Header");
    EXPECT_EQ(nodes[0]["offset"].number, 0);
    EXPECT_EQ(nodes.items.back()["kind"].text, "EndOfFile");
    std::vector<std::string> begins;
    for (const Json& node : nodes.items)
        if (node["kind"].text == "UuBegin") {
            EXPECT_TRUE(node["entry"].boolean);
            begins.push_back(node["name"].text);
        }
    EXPECT_EQ(begins, (std::vector<std::string>{"hello.txt", "data.bin"}));
    // A node without a name still has the key, with a JSON null as its value.
    EXPECT_EQ(nodes[1]["name"].type, Json::Type::Null);
}

TEST(ToolStructure, ShowsEncodingsAndTheRfc822Mark) {
    ToolRun run = RunTool({"structure", "--json", ToolFixture("nested.eml")}, "", false);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Held by value, because the parsed document is a temporary that is gone after this statement.
    Json nodes = ParseJson(run.out)["nodes"];
    bool rfc822 = false, base64 = false;
    for (const Json& node : nodes.items) {
        rfc822 = rfc822 || node["rfc822"].boolean;
        // Base64 counts only on a node that is also an entry; the same word on another node would
        // not satisfy the test.
        base64 = base64 || (node["entry"].boolean && node["encoding"].text == "Base64");
    }
    EXPECT_TRUE(rfc822);
    EXPECT_TRUE(base64);

    ToolRun text = RunTool({"structure", ToolFixture("nested.eml")}, "", false);
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_NE(text.out.find("Boundary"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("report.pdf"), std::string::npos) << text.out;
}

// Each refusal names the scanner's reason and the line it stopped on, in
// words on the standard error and as fields of the JSON document.
TEST(ToolStructure, AFailedScanGivesTheReasonAndTheLineAndExitsOne) {
    TempDir dir;
    struct Case {
        std::string path;
        const char* reason;
        // Counted from 1.
        int line;
        int offset;
        const char* words;
    };
    // The files are written while this array is initialised, so they all exist before the loop
    // runs the tool.
    const Case cases[] = {
        {ToolFixture("not-a-mail.bin"), "BinaryData", 1, 0, "line 1 holds a NUL byte"},
        // A multipart mail that ends inside its last part.
        {dir.Write("cut.eml",
                   "From: a@example.org\nMIME-Version: 1.0\n"
                   "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\n"
                   "Content-Type: text/plain\n\nno closing delimiter\n"),
         "BadData", 8, 113,
         "the file ends on line 8 inside a part of the multipart with "
         "boundary \"b\""},
        // The boundary is quoted in the header, the delimiters are not it.
        {dir.Write("open.eml",
                   "From: a@example.org\nMIME-Version: 1.0\n"
                   "Content-Type: multipart/mixed; boundary=\"b b\"\n\npreamble\n"
                   "--b\nno delimiter of \"b b\" anywhere\n"),
         "Unterminated", 7, 98, "the multipart boundary \"b b\" is never closed"},
        {dir.Write("header.eml", "From: a@example.org\nSubject: hi\nno colon here\n\nbody\n"),
         "BadHeader", 3, 32, "line 3 is not a header field"},
        {dir.Write("long.eml", "From: a@example.org\n\n" + std::string(1500, 'x') + "\n"),
         "LineTooLong", 3, 21, "line 3 is longer than 1000 characters"},
    };
    for (const Case& c : cases) {
        ToolRun run = RunTool({"structure", c.path}, "", false);
        EXPECT_EQ(run.exitCode, 1) << c.path;
        EXPECT_NE(run.err.find(c.path + ": not a mail file: " + c.words), std::string::npos)
            << run.err;
        // The closing parenthesis and newline in the pattern require the reason to end its line of
        // the message.
        EXPECT_NE(run.err.find(std::string("(") + c.reason + ")\n"), std::string::npos) << run.err;

        ToolRun json = RunTool({"structure", "--json", c.path}, "", false);
        EXPECT_EQ(json.exitCode, 1) << c.path;
        Json doc = ParseJson(json.out);
        // A failed scan still prints a whole JSON document on the standard output, and nodes stays
        // an array there; its length is not checked.
        EXPECT_FALSE(doc["mail"].boolean);
        EXPECT_EQ(doc["reason"].text, c.reason);
        EXPECT_EQ(doc["line"].number, c.line) << c.path;
        EXPECT_EQ(doc["offset"].number, c.offset) << c.path;
        EXPECT_EQ(doc["nodes"].type, Json::Type::Array);
    }
    ToolRun missing = RunTool({"structure", dir.File("nothing")}, "", false);
    // A file that cannot be opened gives the same status as a failed scan, so only the message
    // tells them apart.
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("cannot open the file"), std::string::npos);
}

// Several files: one JSON document each, one a line, in order; the text
// form heads each table with the file's name; the status is the worst.
TEST(ToolStructure, SeveralFilesGiveOneDocumentEachInOrder) {
    // The bad file stands in the middle, which shows that the tool goes on after a failure and
    // that a later success does not reset the status to 0.
    const std::vector<std::string> files = {
        ToolFixture("single.eml"), ToolFixture("not-a-mail.bin"), ToolFixture("multipart.eml")};
    std::vector<std::string> args = {"structure", "--json"};
    args.insert(args.end(), files.begin(), files.end());
    ToolRun run = RunTool(args, "", false);
    EXPECT_EQ(run.exitCode, 1);
    std::vector<std::string> lines;
    // Only text ended by a newline becomes a line: "A\nB\n" gives two, and the search from
    // position 4 then ends the loop. A last document without its newline would make the count
    // below fail.
    for (size_t start = 0, end; (end = run.out.find('\n', start)) != std::string::npos;
         start = end + 1)
        lines.push_back(run.out.substr(start, end - start));
    ASSERT_EQ(lines.size(), files.size()) << run.out;
    for (size_t i = 0; i < files.size(); ++i) {
        Json doc = ParseJson(lines[i]);
        EXPECT_EQ(doc["file"].text, files[i]);
        EXPECT_EQ(doc["mail"].boolean, i != 1);
    }

    // Drops "--json", which sits right after the subcommand, and leaves the same files for the
    // text form.
    args.erase(args.begin() + 1);
    ToolRun text = RunTool(args, "", false);
    EXPECT_EQ(text.exitCode, 1);
    size_t at = 0;
    for (const std::string& file : files) {
        // Each search starts at the previous match, so tables in another order fail. After one
        // miss, at is npos and the searches that follow miss too.
        at = text.out.find(file + ":\n      offset  kind", at);
        EXPECT_NE(at, std::string::npos) << text.out;
    }
}

// The structure is the built-in scanner's: an engine to load cannot change
// it, so naming one is refused rather than ignored.
TEST(ToolStructure, RefusesAnEngineItWouldNotUse) {
    // Here the last argument is true, so RunTool puts --engine and its path after the subcommand.
    // Status 2 sets this refusal apart from the 1 of a failed scan.
    ToolRun run = RunTool({"structure", ToolFixture("single.eml")}, "", true);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("--engine does not apply"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace mimex::test
