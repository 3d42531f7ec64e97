// What happens when memory runs out: the property list and the engine's
// factory report it instead of failing the host.
#include "engine/engine_base.h"
#include "items/child_item.h"
#include "support/failing_allocator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mimex {
namespace {

using Entry = std::pair<std::string, int32_t>;

std::vector<Entry> Entries(const ChildItem& item) {
    std::vector<Entry> entries;
    for (size_t i = 0; const ItemProperty* p = item.Properties().At(i); ++i)
        entries.emplace_back(p->name, p->value);
    return entries;
}

TEST(AllocationFailure, PropertyIsReportedAndTheOldEntryStaysRemoved) {
    const std::string longName(64, 'L');  // needs a separate allocation for its text
    for (int succeeding : {0, 1}) {
        SCOPED_TRACE(succeeding);
        ChildItem item;
        ASSERT_EQ(item.SetProperty("keep", 1), S_OK);
        ASSERT_EQ(item.SetProperty(longName.c_str(), 2), S_OK);

        test::FailAllocationAfter(succeeding);
        KovStatus status = item.SetProperty(longName.c_str(), 3);
        test::FailAllocationAfter(-1);

        EXPECT_EQ(status, ERR_OUT_OF_MEMORY);
        EXPECT_EQ(Entries(item), (std::vector<Entry>{{"keep", 1}}));
        EXPECT_EQ(item.SetProperty(longName.c_str(), 4), S_OK);
        EXPECT_EQ(item.Properties().Count(), 2u);
    }
}

TEST(AllocationFailure, EngineCreationReportsOutOfMemory) {
    IKovEngine* engine = reinterpret_cast<IKovEngine*>(&engine);  // anything but null
    test::FailAllocationAfter(0);
    KovStatus status = KovNewMimeEngine(&engine);
    test::FailAllocationAfter(-1);
    EXPECT_EQ(status, ERR_OUT_OF_MEMORY);
    EXPECT_EQ(engine, nullptr);

    ASSERT_EQ(KovNewMimeEngine(&engine), S_OK);
    EXPECT_NE(engine, nullptr);
    KovDeleteMimeEngine(engine);
}

}  // namespace
}  // namespace mimex
