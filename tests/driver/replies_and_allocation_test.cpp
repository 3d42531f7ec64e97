// Replies whose handling once lost data or let an exception reach the host
// (a replacement named by the child's own work file, memory running out while
// the first change is recorded), and a new name passed up from a grandchild
// while the engine is re-entered.
#include "driver/driver_fixture.h"
#include "support/failing_allocator.h"
#include "support/mail_builder.h"

#include <cctype>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace mimex::test {

namespace {

// Answers every child through a function of the test.
class LambdaProcessor final : public IChildProcessor {
public:
    std::function<KovStatus(IItem*, uint16_t*, char*)> answer;
    KovStatus ProcessChild(IItem* child, IExtractionSink*, uint16_t* reply, char* path) override {
        return answer(child, reply, path);
    }
};

using ProcessReplies = DriverTest;

TEST_F(ProcessReplies, ReplacementNamedByTheChildsOwnWorkFileIsWrittenNotLost) {
    HostItem& container = Container("mail.eml", kTwoAttachments);
    container.valueC = 1;
    LambdaProcessor own;
    int calls = 0;
    own.answer = [&](IItem* child, uint16_t* reply, char* path) {
        *reply = 0;
        if (calls++ == 0) {
            // The host rewrites the child's file and names that same file as
            // the replacement.
            child->GetPath(path);
            WriteFile(path, "changed");
            *reply = static_cast<uint16_t>(ReplyCode::ReplaceWithFile);
        }
        return S_OK;
    };
    ProcessResult result = RunProcess(engine, own, container, sink);
    if (result.rebuiltPath[0] != '\0') hostOwned.insert(result.rebuiltPath);
    ASSERT_EQ(result.status, S_OK);
    EXPECT_EQ(result.reply, 2);

    // The rebuilt mail carries the new content in place of a.txt.
    HostItem rebuilt(result.rebuiltPath, "rebuilt.eml", nullptr);
    ProcessResult again = RunProcess(engine, processor, rebuilt, sink);
    ASSERT_EQ(again.status, S_OK);
    ASSERT_EQ(processor.seen.size(), 2u);
    EXPECT_EQ(processor.seen[0].name, "a.txt");
    EXPECT_EQ(processor.seen[0].content, "changed");
    EXPECT_EQ(processor.seen[1].content, "PDF");
}

// Other spellings of one file's path, as a host may hand the child's own
// work file back.
std::vector<std::string> SpellingsOf(const std::string& path) {
    const size_t slash = path.find_last_of(kSeparator);
    const std::string dir = path.substr(0, slash), base = path.substr(slash + 1);
#ifdef _WIN32
    std::string upper = path, forward = path;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : forward)
        if (c == '\\') c = '/';
    return {upper, forward, path + ".", dir + "\\.\\" + base};
#else
    return {dir + "/./" + base, dir + "//" + base};
#endif
}

TEST_F(ProcessReplies, TheChildsOwnWorkFileIsKnownHoweverItsPathIsSpelled) {
    HostItem& container = Container("mail.eml", kTwoAttachments);
    container.valueC = 1;
    // The spellings of the first child's path, one a run.
    for (size_t spelling = 0;; ++spelling) {
        LambdaProcessor own;
        bool more = false;
        std::string handed;
        int calls = 0;
        own.answer = [&](IItem* child, uint16_t* reply, char* path) {
            *reply = 0;
            if (calls++ == 0) {
                char work[KOV_PATH_SIZE];
                child->GetPath(work);
                WriteFile(work, "changed");
                std::vector<std::string> spellings = SpellingsOf(work);
                more = spelling + 1 < spellings.size();
                handed = spellings[spelling];
                std::snprintf(path, KOV_PATH_SIZE, "%s", handed.c_str());
                *reply = static_cast<uint16_t>(ReplyCode::ReplaceWithFile);
            }
            return S_OK;
        };
        ProcessResult result = RunProcess(engine, own, container, sink);
        if (result.rebuiltPath[0] != '\0') hostOwned.insert(result.rebuiltPath);
        SCOPED_TRACE(handed);
        ASSERT_EQ(result.status, S_OK);
        ASSERT_EQ(result.reply, 2);

        HostItem rebuilt(result.rebuiltPath, "rebuilt.eml", nullptr);
        ScriptedProcessor reader(log, host.path());
        ProcessResult again = RunProcess(engine, reader, rebuilt, sink);
        ASSERT_EQ(again.status, S_OK);
        ASSERT_EQ(reader.seen.size(), 2u);
        EXPECT_EQ(reader.seen[0].content, "changed");
        // The work file went with the rebuild; only rebuilt mails are left.
        for (const std::string& name : work.List())
            EXPECT_EQ(hostOwned.count(work.File(name)), 1u) << "left: " << name;
        if (!more) break;
    }
}

TEST_F(ProcessReplies, OutOfMemoryWhileTheFirstChangeIsRecordedIsAStatusNotAnException) {
#ifdef _WIN32
    // The DLL carries its own operator new, which a program cannot replace.
    GTEST_SKIP() << "the test program's allocator does not reach into the DLL";
#endif
    if (MIMEX_PLUGIN_OWN_RUNTIME)
        GTEST_SKIP() << "the plug-in carries its own C++ run-time, whose operator new the test "
                        "program cannot replace (the sanitizer builds share it and run this)";
    HostItem& container = Container("mail.eml", kTwoAttachments);
    container.valueC = 1;
    // The next allocation after the host's answer is the buffer of the
    // output file, which then is not made.
    ChildAction deleteIt{.reply = 3};
    deleteIt.before = [](IItem*) { FailAllocationAfter(0); };
    processor.script = {deleteIt};

    ProcessResult result;
    EXPECT_NO_THROW(result = Run(container));
    FailAllocationAfter(-1);
    EXPECT_TRUE(result.status == ERR_TEMP_FILE || result.status == ERR_CHANGE_FAILED)
        << result.status;
    EXPECT_EQ(result.recognised, 1);
    EXPECT_EQ(result.declined, 0);
    EXPECT_EQ(result.reply, 0);
    // No change was recorded: the output file that could not be given to the
    // document is not left behind (the fixture checks the work directory).
    EXPECT_STREQ(result.rebuiltPath, "");
    ASSERT_EQ(processor.seen.size(), 1u);
    EXPECT_FALSE(FileExists(processor.seen[0].path));
}

TEST_F(ProcessReplies, NameSetOnAGrandchildReachesTheInnerMailOnly) {
    std::string inner = MultipartMail({{"deep.bin", "deep content"}}, "in");
    std::string outer = MultipartMail({{"inner.eml", inner}}, "out");
    HostItem& container = Container("outer.eml", outer);
    container.valueC = 1;

    // Asked from inside the nested call, the grandchild's ancestry runs
    // through the outer call's child item to the host's container.
    int32_t hasParent = -1;
    int32_t depth = -1;
    ChildAction grandchild{.reply = 1, .newName = "renamed.bin"};
    grandchild.before = [&](IItem* child) { child->GetNesting(&hasParent, &depth); };
    processor.script = {ChildAction{.reply = 2, .nestedEngine = engine}, grandchild};
    ProcessResult result = Run(container);
    ASSERT_EQ(result.status, S_OK);
    ASSERT_EQ(processor.nestedReply, std::vector<uint16_t>{2});
    EXPECT_EQ(result.reply, 2);
    // deep.bin -> inner.eml (valueA 1, inherited) -> outer.eml (valueA 0),
    // which has no parent.
    EXPECT_EQ(hasParent, 0);
    EXPECT_EQ(depth, 0);
    // Propagation stops at the parent, the inner mail's child item.
    EXPECT_STREQ(container.newName, "");

    ScriptedProcessor again(log, host.path());
    again.script = {ChildAction{.nestedEngine = engine}};
    HostItem rebuilt(result.rebuiltPath, "rebuilt.eml", nullptr);
    ProcessResult second = RunProcess(engine, again, rebuilt, sink);
    ASSERT_EQ(second.status, S_OK);
    ASSERT_EQ(again.seen.size(), 2u);
    EXPECT_EQ(again.seen[0].name, "inner.eml");
    EXPECT_EQ(again.seen[1].name, "renamed.bin");
    EXPECT_EQ(again.seen[1].content, "deep content");
}

}  // namespace
}  // namespace mimex::test
