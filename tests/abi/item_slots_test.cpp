// The item and engine operations by position: every slot of the child
// item's two interfaces, and the engine's configuration slots, are called by
// number and checked by their effects.
#include "abi/slots.h"
#include "engine/engine_base.h"
#include "items/child_item.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace mimex {
namespace {

using test::CallSlot;

// IItem: 0 to 16 common, then the setters.
enum ItemSlot : size_t {
    // The numbers follow from the order of the names: the common group runs from 0 to 16
    // (kSetNewType), and the setters from 17 to 26 (kSetRangeB). A name added or moved inside a
    // group shifts the slots after it.
    kGetName = 0, kGetCharset, kGetParent, kGetDepth, kGetPath, kGetValueA, kGetNesting,
    kGetValueB, kGetValueC, kGetProperty, kSetProperty, kRemoveProperty, kConvertName,
    kGetNewNameBuffer, kSetNewName, kGetNewTypeBuffer, kSetNewType,
    kSetName = 17, kSetCharset, kSetParent, kSetPath, kSetValueA, kSetValueB, kSetValueC,
    kSetTypeCode, kSetRangeA, kSetRangeB,
};
// IItemInfo: 0 to 16 common, then three getters.
enum InfoSlot : size_t { kGetTypeCode = 17, kGetRangeA, kGetRangeB };

TEST(ItemSlots, TheTwoInterfacesSitInTheObjectInOrder) {
    ChildItem child;
    void* object = &child;
    void* item = static_cast<IItem*>(&child);
    // The cast to the interface has to come before the conversion to void*. It moves the address
    // to that interface's own table pointer, which a plain void* to the child would miss.
    void* info = static_cast<IItemInfo*>(&child);
    EXPECT_EQ(item, object);
    // The second interface starts one pointer after the first, so the IItem part holds its table
    // pointer and nothing else.
    EXPECT_EQ(static_cast<char*>(info) - static_cast<char*>(item),
              static_cast<std::ptrdiff_t>(sizeof(void*)));
    EXPECT_NE(test::TableOf(item), test::TableOf(info));
}

// Values go in through IItem's setters and are read back through both interfaces, which shows that
// the two tables work on the same child.
TEST(ItemSlots, SettersOfOneSideAreSeenThroughTheOther) {
    ChildItem parent;
    parent.SetValueA(1);  // so that the nesting starts at the child's parent
    ChildItem child;
    void* item = static_cast<IItem*>(&child);
    void* info = static_cast<IItemInfo*>(&child);
    // The parent travels as void*, so no pointer adjustment happens on the way; the IItemInfo
    // address must be taken here, and the same address is expected back.
    void* parentInfo = static_cast<IItemInfo*>(&parent);

    // The extra parentheses keep the macro from splitting the template arguments at their comma.
    // Those arguments are spelled out because they form the function type used for the call.
    ASSERT_EQ((CallSlot<int32_t, const char*>(item, kSetName, "name.txt")), S_OK);
    ASSERT_EQ((CallSlot<int32_t, int32_t>(item, kSetCharset, 150)), S_OK);
    ASSERT_EQ((CallSlot<int32_t, void*>(item, kSetParent, parentInfo)), S_OK);
    ASSERT_EQ((CallSlot<int32_t, const char*>(item, kSetPath, "/work/TMAB0001.txt")), S_OK);
    ASSERT_EQ((CallSlot<int32_t, uint32_t>(item, kSetValueA, 5u)), S_OK);
    ASSERT_EQ((CallSlot<int32_t, uint32_t>(item, kSetValueB, 6u)), S_OK);
    ASSERT_EQ((CallSlot<int32_t, uint32_t>(item, kSetValueC, 7u)), S_OK);
    ASSERT_EQ((CallSlot<int32_t, uint32_t>(item, kSetTypeCode, 13u)), S_OK);
    ASSERT_EQ((CallSlot<int32_t, int64_t>(item, kSetRangeA, int64_t{42})), S_OK);
    ASSERT_EQ((CallSlot<int32_t, int64_t>(item, kSetRangeB, int64_t{-1})), S_OK);

    uint32_t type = 0;
    EXPECT_EQ((CallSlot<int32_t, uint32_t*>(info, kGetTypeCode, &type)), S_OK);
    EXPECT_EQ(type, 13u);
    int64_t range = 0;
    EXPECT_EQ((CallSlot<int32_t, int64_t*>(info, kGetRangeA, &range)), S_OK);
    EXPECT_EQ(range, 42);
    // A stored -1 counts as not set: the setter accepted it, and the getter returns the error yet
    // still writes the value, replacing the 42 left in range.
    EXPECT_EQ((CallSlot<int32_t, int64_t*>(info, kGetRangeB, &range)), ERR_VALUE_NOT_SET);
    EXPECT_EQ(range, -1);

    // The common operations answer the same through either side.
    for (void* side : {item, info}) {
        SCOPED_TRACE(side == item ? "IItem" : "IItemInfo");
        char text[KOV_PATH_SIZE] = {};
        EXPECT_EQ((CallSlot<int32_t, char*>(side, kGetName, text)), S_OK);
        EXPECT_STREQ(text, "name.txt");
        int32_t charset = 0;
        EXPECT_EQ((CallSlot<int32_t, int32_t*>(side, kGetCharset, &charset)), S_OK);
        EXPECT_EQ(charset, 150);
        void* gotParent = nullptr;
        EXPECT_EQ((CallSlot<int32_t, void**>(side, kGetParent, &gotParent)), S_OK);
        EXPECT_EQ(gotParent, parentInfo);
        int32_t depth = -1;
        EXPECT_EQ((CallSlot<int32_t, int32_t*>(side, kGetDepth, &depth)), S_OK);
        EXPECT_EQ(depth, 1);
        EXPECT_EQ((CallSlot<int32_t, char*>(side, kGetPath, text)), S_OK);
        EXPECT_STREQ(text, "/work/TMAB0001.txt");
        uint32_t value = 0;
        EXPECT_EQ((CallSlot<int32_t, uint32_t*>(side, kGetValueA, &value)), S_OK);
        EXPECT_EQ(value, 5u);
        EXPECT_EQ((CallSlot<int32_t, uint32_t*>(side, kGetValueB, &value)), S_OK);
        EXPECT_EQ(value, 6u);
        EXPECT_EQ((CallSlot<int32_t, uint32_t*>(side, kGetValueC, &value)), S_OK);
        EXPECT_EQ(value, 7u);
        int32_t hasParent = -1;
        // Reset because kGetDepth left 1 here; kGetNesting must write its own result, 0 for the
        // same child.
        depth = -1;
        EXPECT_EQ((CallSlot<int32_t, int32_t*, int32_t*>(side, kGetNesting, &hasParent, &depth)),
                  S_OK);
        EXPECT_EQ(hasParent, 1);
        EXPECT_EQ(depth, 0);

        // The property is set as "Size", read as "SIZE" and removed as "size", so names match
        // whatever their case. Removing it also lets the second pass start without it.
        EXPECT_EQ((CallSlot<int32_t, const char*, int32_t>(side, kSetProperty, "Size", 9)), S_OK);
        int32_t property = 0;
        EXPECT_EQ((CallSlot<int32_t, const char*, int32_t*>(side, kGetProperty, "SIZE", &property)),
                  S_OK);
        EXPECT_EQ(property, 9);
        EXPECT_EQ((CallSlot<int32_t, const char*>(side, kRemoveProperty, "size")), S_OK);
        EXPECT_EQ((CallSlot<int32_t, const char*, int32_t*>(side, kGetProperty, "Size", &property)),
                  ERR_NOT_FOUND);

        char converted[8] = {};
        // Byte 82 hex is e-acute in DOS code pages 437 and 850, and E9 hex is the same letter in
        // Windows-1252, so a plain copy would fail the check.
        EXPECT_EQ((CallSlot<int32_t, const char*, char*, uint32_t, int32_t>(
                      side, kConvertName, "\x82", converted, 1u, 1)),
                  S_OK);
        EXPECT_STREQ(converted, "\xE9");

        // Both passes change the same child, so each side uses its own name; with a shared one,
        // the second pass could succeed on the first one's leftover.
        std::string newName = side == item ? "by-item.txt" : "by-info.txt";
        EXPECT_EQ((CallSlot<int32_t, const char*, bool>(side, kSetNewName, newName.c_str(), false)),
                  S_OK);
        char* buffer = nullptr;
        EXPECT_EQ((CallSlot<int32_t, char**>(side, kGetNewNameBuffer, &buffer)), S_OK);
        EXPECT_EQ(buffer, newName);
        EXPECT_EQ((CallSlot<int32_t, const char*, bool>(side, kSetNewType, "a/b", false)), S_OK);
        EXPECT_EQ((CallSlot<int32_t, char**>(side, kGetNewTypeBuffer, &buffer)), S_OK);
        EXPECT_STREQ(buffer, "a/b");
        EXPECT_EQ((CallSlot<int32_t, const char*, bool>(side, kSetNewType, nullptr, false)), S_OK);
        // The buffer pointer is not fetched again: setting a null type empties the text in place,
        // and the pointer obtained earlier sees it.
        EXPECT_STREQ(buffer, "");
    }
}

TEST(EngineSlots, ConfigurationSlotsHaveTheirEffects) {
    test::TempDir tmp;
    IKovEngine* engine = nullptr;
    ASSERT_EQ(KovNewMimeEngine(&engine), S_OK);
    void* object = engine;
    auto* base = static_cast<EngineBase*>(engine);

    ChildItem container;
    container.SetName("letter.eml");
    const char* const list[] = {".MME", nullptr};
    auto matches = [&] { return base->MatchesExtensionFilter(&container, list) ? 1 : 0; };

    EXPECT_EQ(matches(), 1);
    EXPECT_EQ((CallSlot<int32_t, int32_t>(object, 1, 1)), S_OK);
    EXPECT_EQ(matches(), 0);
    // Slots 2 and 3 take a value and leave the filter alone.
    EXPECT_EQ((CallSlot<int32_t, int32_t>(object, 2, 0)), S_OK);
    EXPECT_EQ((CallSlot<int32_t, int32_t>(object, 3, 0)), S_OK);
    EXPECT_EQ(matches(), 0);
    EXPECT_EQ((CallSlot<int32_t, int32_t>(object, 1, 0)), S_OK);
    EXPECT_EQ(matches(), 1);

    // Slot 0 sets the directory in which work files are made.
    EXPECT_EQ((CallSlot<int32_t, const char*>(object, 0, tmp.path().c_str())), S_OK);
    char path[KOV_PATH_SIZE];
    OutputFile file;
    ASSERT_EQ(base->MakeWorkFile(".txt", path, file), S_OK);
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(std::string(path).rfind(tmp.path() + test::kSeparator + "TM", 0), 0u) << path;

    EXPECT_EQ(KovDeleteMimeEngine(engine), S_OK);
}

}  // namespace
}  // namespace mimex
