// Replies whose handling once lost data or let an exception reach the host:
// a replacement named by the child's own work file, and memory running out
// while the first change is recorded.
#include "driver/driver_fixture.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

// The test program's allocator can be told to fail the next allocation.  It
// serves the plug-in too: the library takes operator new from the program.
namespace {

std::atomic<bool> failNextAllocation{false};

void* Allocate(std::size_t size) {
    if (failNextAllocation.exchange(false)) return nullptr;
    return std::malloc(size != 0 ? size : 1);
}

}  // namespace

void* operator new(std::size_t size) {
    void* memory = Allocate(size);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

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

using ProcessReview = DriverTest;

TEST_F(ProcessReview, ReplacementNamedByTheChildsOwnWorkFileIsWrittenNotLost) {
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

TEST_F(ProcessReview, OutOfMemoryWhileTheFirstChangeIsRecordedIsAStatusNotAnException) {
    HostItem& container = Container("mail.eml", kTwoAttachments);
    container.valueC = 1;
    // The next allocation after the host's answer is the document's copy of
    // the output path.
    ChildAction deleteIt{.reply = 3};
    deleteIt.before = [](IItem*) { failNextAllocation = true; };
    processor.script = {deleteIt};

    ProcessResult result;
    EXPECT_NO_THROW(result = Run(container));
    failNextAllocation = false;
    EXPECT_EQ(result.status, ERR_CHANGE_FAILED);
    EXPECT_EQ(result.recognised, 1);
    EXPECT_EQ(result.declined, 0);
    EXPECT_EQ(result.reply, 0);
    // No change was recorded: the output file that could not be given to the
    // document is not left behind (the fixture checks the work directory).
    EXPECT_STREQ(result.rebuiltPath, "");
    ASSERT_EQ(processor.seen.size(), 1u);
    EXPECT_FALSE(FileExists(processor.seen[0].path));
}

}  // namespace
}  // namespace mimex::test
