// mimex as a filter in mail delivery: one message with its envelope line,
// parts that stay although they cannot be decoded, the failure policy and
// its exit statuses, and a closed standard output.
#include "json_value.h"
#include "support/temp_dir.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

namespace mimex::test {
namespace {

const char kEnvelope[] = "From alice@example.org  Fri Jan  1 00:00:00 2027\n";

// examples/report.eml after an envelope line, with a quoted ">From " line
// in its text and the empty line a mailbox leaves after a message.
std::string DeliveredMail() {
    std::string mail = ReadFile(std::string(MIMEX_SOURCE_DIR) + "/examples/report.eml");
    const std::string text = "Hello Bob, the report";
    size_t at = mail.find(text);
    EXPECT_NE(at, std::string::npos);
    mail.replace(at, text.size(), ">From Bob, the report");
    return kEnvelope + mail + "\n";
}

std::vector<std::string> Names(const std::string& path) {
    ToolRun run = RunTool({"list", "--json", path});
    std::vector<std::string> names;
    for (const Json& part : ParseJson(run.out)["children"].items) names.push_back(part["name"].text);
    return names;
}

TEST(ToolFilter, OneMessageWithItsEnvelopeIsOneMailForEveryCommand) {
    TempDir dir;
    const std::string delivered = DeliveredMail();
    const std::string mail = dir.Write("delivered", delivered);

    ToolRun list = RunTool({"list", mail});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(list.out.find(mail + ": 2 parts\n"), 0u) << list.out;

    // -o -, -o FILE and --in-place write the same bytes: the envelope line
    // and the quoting as they were, the message rewritten.
    ToolRun piped = RunToolWithInput({"strip", "--remove", "*.pdf", "-o", "-", "-"}, delivered);
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(piped.out.find(kEnvelope), 0u) << piped.out;
    EXPECT_NE(piped.out.find("\n>From Bob, the report"), std::string::npos) << piped.out;
    EXPECT_EQ(piped.out.find("report.pdf"), std::string::npos) << piped.out;
    EXPECT_EQ(piped.out.substr(piped.out.size() - 2), "\n\n");

    ToolRun file = RunTool({"strip", "--remove", "*.pdf", "-o", dir.File("out"), mail});
    ASSERT_EQ(file.exitCode, 0) << file.err;
    EXPECT_EQ(ReadFile(dir.File("out")), piped.out);
    ToolRun inPlace = RunTool({"strip", "--remove", "*.pdf", "--in-place", mail});
    ASSERT_EQ(inPlace.exitCode, 0) << inPlace.err;
    EXPECT_EQ(ReadFile(mail), piped.out);
    EXPECT_EQ(Names(mail), std::vector<std::string>{"notes.txt"});

    // Nothing to change: the bytes as they came.
    ToolRun same = RunToolWithInput({"strip", "--remove", "*.zip", "-o", "-", "-"}, delivered);
    EXPECT_EQ(same.exitCode, 0) << same.err;
    EXPECT_EQ(same.out, delivered);

    ToolRun replaced = RunToolWithInput({"replace", "--name", "notes.txt", "--with",
                                         ToolFixture("payload-hello.txt"), "-o", "-", "-"},
                                        delivered);
    ASSERT_EQ(replaced.exitCode, 0) << replaced.err;
    EXPECT_EQ(replaced.out.find(kEnvelope), 0u) << replaced.out;

    // Two messages are a mailbox, which is not rewritten.
    ToolRun box = RunToolWithInput({"strip", "--remove", "*.pdf", "-o", dir.File("box"), "-"},
                                   delivered + delivered);
    EXPECT_EQ(box.exitCode, 1);
    EXPECT_NE(box.err.find("an mbox mailbox"), std::string::npos) << box.err;
    EXPECT_FALSE(FileExists(dir.File("box")));
}

}  // namespace
}  // namespace mimex::test
