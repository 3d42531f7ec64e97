// A child that is itself a mail file, processed as a container in its turn
// with the engine re-entered from inside ProcessChild.
#include "driver/driver_fixture.h"
#include "support/mail_builder.h"

#include <algorithm>

namespace mimex::test {
namespace {

using NestedProcess = DriverTest;

TEST_F(NestedProcess, AttachedMailIsProcessedAsAContainerInItsTurn) {
    std::string inner = MultipartMail({{"deep.bin", "deep content"}}, "in");
    std::string outer = MultipartMail({{"inner.eml", inner}, {"after.txt", "after"}}, "out");
    HostItem& container = Container("outer.eml", outer);
    processor.script = {ChildAction{.nestedEngine = engine}};
    ProcessResult result = Run(container);
    ASSERT_EQ(result.status, S_OK);
    ASSERT_EQ(processor.nestedStatus, std::vector<KovStatus>{S_OK});
    ASSERT_EQ(processor.seen.size(), 3u);
    EXPECT_EQ(processor.seen[0].name, "inner.eml");
    EXPECT_EQ(processor.seen[0].content, inner);
    EXPECT_EQ(processor.seen[1].name, "deep.bin");
    EXPECT_EQ(processor.seen[1].content, "deep content");
    EXPECT_EQ(processor.seen[1].depth, 2);  // deep.bin -> inner.eml -> outer.eml
    EXPECT_EQ(processor.seen[2].name, "after.txt");
    EXPECT_EQ(processor.seen[2].content, "after");
    std::vector<std::string> lines = log.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "OnObjectBegin inner.eml proceed=1"),
              lines.end());
}

TEST_F(NestedProcess, RebuiltInnerMailReplacesTheAttachment) {
    std::string inner = MultipartMail({{"virus.exe", "MZ bad"}, {"keep.txt", "good"}}, "in");
    std::string outer = MultipartMail({{"inner.eml", inner}}, "out");
    HostItem& container = Container("outer.eml", outer);
    container.valueC = 1;
    // The inner container may change because the child inherits valueC.
    processor.script = {ChildAction{.reply = 2, .nestedEngine = engine},
                        ChildAction{.reply = 3}};
    ProcessResult result = Run(container);
    ASSERT_EQ(result.status, S_OK);
    ASSERT_EQ(processor.nestedReply, std::vector<uint16_t>{2});
    EXPECT_EQ(result.reply, 2);
    // The nested rebuilt file was handed over and consumed by the outer rebuild.
    ASSERT_EQ(processor.handedFiles.size(), 1u);
    EXPECT_FALSE(FileExists(processor.handedFiles[0]));

    // Processing the outer rebuilt mail again shows the inner mail without
    // the removed attachment.
    ScriptedProcessor again(log, host.path());
    again.script = {ChildAction{.nestedEngine = engine}};
    HostItem rebuilt(result.rebuiltPath, "rebuilt.eml", nullptr);
    ProcessResult second = RunProcess(engine, again, rebuilt, sink);
    ASSERT_EQ(second.status, S_OK);
    ASSERT_EQ(again.seen.size(), 2u);
    EXPECT_EQ(again.seen[0].name, "inner.eml");
    EXPECT_EQ(again.seen[1].name, "keep.txt");
    EXPECT_EQ(again.seen[1].content, "good");
}

}  // namespace
}  // namespace mimex::test
