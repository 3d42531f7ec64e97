// A file that the host hands over with reply 2 is the engine's from then on:
// the rebuild removes it, and so does the reply when its change cannot be
// made, whether the output file cannot be made or the change cannot be
// recorded for want of memory.  The engine here is the one linked into the
// test program, whose allocations the failing allocator reaches.
#include "driver/driver_fixture.h"
#include "driver/mime_document.h"
#include "support/failing_allocator.h"

#include <cstdio>
#include <string>

namespace mimex::test {
namespace {

// The mail with `padding` more header lines at its top: each is one node of
// the structure list, so that some count leaves the list's memory full just
// before a change is recorded.
std::string PaddedMail(int padding) {
    std::string mail;
    for (int i = 0; i < padding; ++i) mail += "X-Pad: " + std::to_string(i) + "\r\n";
    return mail + kTwoAttachments;
}

// Answers the first child (a.txt) with `first`; hands over a new host file
// for the second with reply 2, the next allocation after its answer failing.
class HandingOverProcessor final : public IChildProcessor {
public:
    HandingOverProcessor(std::string hostFile, uint16_t first)
        : hostFile_(std::move(hostFile)), first_(first) {}

    KovStatus ProcessChild(IItem*, IExtractionSink*, uint16_t* reply, char* path) override {
        *reply = 0;
        if (calls_++ == 0) {
            *reply = first_;
            if (first_ != static_cast<uint16_t>(ReplyCode::ReplaceWithFile)) return S_OK;
        }
        WriteFile(hostFile_, "new content");
        std::snprintf(path, KOV_PATH_SIZE, "%s", hostFile_.c_str());
        *reply = static_cast<uint16_t>(ReplyCode::ReplaceWithFile);
        FailAllocationAfter(0);
        return S_OK;
    }

private:
    std::string hostFile_;
    uint16_t first_;
    int calls_ = 0;
};

class HandedOverFile : public DriverTest {
protected:
    IKovEngine* NewEngine() override {
        IKovEngine* created = nullptr;
        return KovNewMimeEngine(&created) == S_OK ? created : nullptr;
    }
    void DeleteEngine(IKovEngine* old) override { KovDeleteMimeEngine(old); }

    ProcessResult RunHandingOver(HostItem& container, uint16_t first) {
        HandingOverProcessor handing(hostFile, first);
        ProcessResult result = RunProcess(engine, handing, container, sink);
        FailAllocationAfter(-1);
        if (result.rebuiltPath[0] != '\0') hostOwned.insert(result.rebuiltPath);
        return result;
    }

    std::string hostFile = host.File("handed.bin");
};

// The reply 2 is the first change: the output file, which needs a buffer,
// cannot be made.
TEST_F(HandedOverFile, GoesWhenTheOutputFileCannotBeMade) {
    HostItem& container = Container("mail.eml", kTwoAttachments);
    container.valueC = 1;
    ProcessResult result =
        RunHandingOver(container, static_cast<uint16_t>(ReplyCode::ReplaceWithFile));
    EXPECT_EQ(result.status, ERR_TEMP_FILE);
    EXPECT_EQ(result.reply, 0);
    EXPECT_STREQ(result.rebuiltPath, "");
    EXPECT_FALSE(FileExists(hostFile));
}

// The first child removed makes the output file; the reply 2 after it needs
// memory only where the list's memory is full.  Every padding is tried up to
// well past the first block of the list's memory; in each run the host's file
// is gone when Process returns, with the rebuild or at once.
TEST_F(HandedOverFile, GoesWhenItsChangeCannotBeRecorded) {
    // The paddings at which recording the change needs memory, found with
    // the document alone (much faster than whole Process runs).
    std::vector<int> full;
    const std::string probe = host.File("probe.eml");
    for (int padding = 0; padding < 3000 && full.size() < 4; ++padding) {
        WriteFile(probe, PaddedMail(padding));
        MimeDocument document;
        ASSERT_EQ(document.Open(probe.c_str()), MimeDocument::OpenResult::Mail);
        PartNode* first = nullptr;
        PartNode* second = nullptr;
        ASSERT_EQ(document.FirstEntry(&first), S_OK);
        ASSERT_EQ(document.NextEntry(first, &second), S_OK);
        ASSERT_EQ(document.MarkDeleted(first), S_OK);
        FailAllocationAfter(0);
        const KovStatus recorded = document.MarkReplaced(second, hostFile.c_str(), "", "");
        FailAllocationAfter(-1);
        if (recorded != S_OK) full.push_back(padding);
    }
    ASSERT_FALSE(full.empty()) << "no padding fills the list's memory";

    bool changeFailed = false;
    for (int padding : full) {
        SCOPED_TRACE("padding " + std::to_string(padding));
        HostItem& container = Container("mail" + std::to_string(padding) + ".eml",
                                        PaddedMail(padding));
        container.valueC = 1;
        ProcessResult result =
            RunHandingOver(container, static_cast<uint16_t>(ReplyCode::Delete));
        EXPECT_FALSE(FileExists(hostFile));
        if (result.status == ERR_CHANGE_FAILED) {
            changeFailed = true;
            // The removal of a.txt was recorded and is written all the same.
            EXPECT_EQ(result.reply, 2);
            EXPECT_NE(result.rebuiltPath[0], '\0');
        }
    }
    EXPECT_TRUE(changeFailed) << "the change was recorded at every padding";
}

}  // namespace
}  // namespace mimex::test
