// mimex structure: the scanner's view of a file.
#include "json_value.h"
#include "support/temp_dir.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

namespace mimex::test {
namespace {

TEST(ToolStructure, JsonListsEveryNodeWithItsMarks) {
    ToolRun run = RunTool({"structure", "--json", ToolFixture("uuencode.eml")}, "", false);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Json nodes = ParseJson(run.out);
    ASSERT_EQ(nodes.type, Json::Type::Array);
    ASSERT_GT(nodes.size(), 3u);
    for (const Json& node : nodes.items) {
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
    EXPECT_EQ(nodes[1]["name"].type, Json::Type::Null);
}

TEST(ToolStructure, ShowsEncodingsAndTheRfc822Mark) {
    ToolRun run = RunTool({"structure", "--json", ToolFixture("nested.eml")}, "", false);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Json nodes = ParseJson(run.out);
    bool rfc822 = false, base64 = false;
    for (const Json& node : nodes.items) {
        rfc822 = rfc822 || node["rfc822"].boolean;
        base64 = base64 || (node["entry"].boolean && node["encoding"].text == "Base64");
    }
    EXPECT_TRUE(rfc822);
    EXPECT_TRUE(base64);

    ToolRun text = RunTool({"structure", ToolFixture("nested.eml")}, "", false);
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_NE(text.out.find("Boundary"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("report.pdf"), std::string::npos) << text.out;
}

TEST(ToolStructure, AFailedScanGivesTheReasonAndExitOne) {
    TempDir dir;
    // A multipart mail that ends inside its last part.
    std::string cut = dir.Write("cut.eml",
                                "From: a@example.org\nMIME-Version: 1.0\n"
                                "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\n"
                                "Content-Type: text/plain\n\nno closing delimiter\n");
    struct Case {
        std::string path;
        const char* reason;
    };
    for (const Case& c : {Case{ToolFixture("not-a-mail.bin"), "(BinaryData)"}, Case{cut, "(BadData)"}}) {
        for (bool json : {false, true}) {
            std::vector<std::string> args = {"structure"};
            if (json) args.push_back("--json");
            args.push_back(c.path);
            ToolRun run = RunTool(args, "", false);
            EXPECT_EQ(run.exitCode, 1) << c.path;
            EXPECT_NE(run.err.find(c.path + ": not a mail file: "), std::string::npos) << run.err;
            EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
            if (json) {
                EXPECT_EQ(ParseJson(run.out).type, Json::Type::Array);
            }
        }
    }
    ToolRun missing = RunTool({"structure", dir.File("nothing")}, "", false);
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("cannot open the file"), std::string::npos);
}

// The structure is the built-in scanner's: an engine to load cannot change
// it, so naming one is refused rather than ignored.
TEST(ToolStructure, RefusesAnEngineItWouldNotUse) {
    ToolRun run = RunTool({"structure", ToolFixture("single.eml")}, "", true);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("--engine does not apply"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace mimex::test
