/*
 * Exercises the attributes of a single ChildItem: what a new item reports, which values the
 * setters accept, and what the getters write. Each test builds its own item, so no state passes
 * between them. A recurring pattern is to preset an output to a value the getter should not give,
 * call it, and check both status and output, which tells a written result from an untouched one.
 * Rejected input is followed by a read, to show that the previous value survived.
 */
#include "items/child_item.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace mimex {
namespace {

// The getter takes no length, so the buffer must have the full KOV_PATH_SIZE. Filling it with 'x'
// keeps a getter that writes nothing, or forgets the terminator, from passing as one that returned
// an empty name.
std::string NameOf(IItem& item) {
    char name[KOV_PATH_SIZE];
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(item.GetName(name), S_OK);
    return name;
}

std::string PathOf(IItemInfo& item) {
    char path[KOV_PATH_SIZE];
    std::memset(path, 'x', sizeof path);
    EXPECT_EQ(item.GetPath(path), S_OK);
    return path;
}

TEST(ChildItem, NewItemHasTheInitialValues) {
    ChildItem child;
    IItemInfo& info = child;
    EXPECT_EQ(NameOf(child), "");
    EXPECT_EQ(PathOf(info), "");

    int32_t charset = -1;
    EXPECT_EQ(child.GetCharset(&charset), S_OK);
    EXPECT_EQ(charset, 130);

    // Starts as a non-null pointer, so the null checked below must have been written by GetParent.
    IItemInfo* parent = &info;
    EXPECT_EQ(child.GetParent(&parent), S_OK);
    EXPECT_EQ(parent, nullptr);

    int32_t depth = -1, hasParent = -1;
    EXPECT_EQ(child.GetDepth(&depth), S_OK);
    EXPECT_EQ(depth, 0);
    depth = -1;
    EXPECT_EQ(child.GetNesting(&hasParent, &depth), S_OK);
    EXPECT_EQ(hasParent, 0);
    EXPECT_EQ(depth, 0);

    uint32_t value = 9;
    EXPECT_EQ(info.GetTypeCode(&value), S_OK);
    EXPECT_EQ(value, 0u);
    // The pointers name the interface's virtual methods, so calling them through info still runs
    // ChildItem's own versions.
    for (auto get : {&IItemCommon::GetValueA, &IItemCommon::GetValueB, &IItemCommon::GetValueC}) {
        value = 9;
        EXPECT_EQ((info.*get)(&value), S_OK);
        EXPECT_EQ(value, 0u);
    }

    // An unset range is reported twice, by the status and by -1 in the output. Starting from 0
    // proves that the output is written even though the call returns an error.
    int64_t range = 0;
    EXPECT_EQ(info.GetRangeA(&range), ERR_VALUE_NOT_SET);
    EXPECT_EQ(range, -1);
    range = 0;
    EXPECT_EQ(info.GetRangeB(&range), ERR_VALUE_NOT_SET);
    EXPECT_EQ(range, -1);

    char* buffer = nullptr;
    ASSERT_EQ(child.GetNewNameBuffer(&buffer), S_OK);
    EXPECT_STREQ(buffer, "");
    ASSERT_EQ(child.GetNewTypeBuffer(&buffer), S_OK);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(child.Properties().Count(), 0u);
}

TEST(ChildItem, TextsMustFitTheirFields) {
    // Pairs a setter with the getter that reads the same field, so one loop can put the four text
    // fields through the same steps. The lambdas capture nothing, which lets them convert to plain
    // function pointers.
    struct Case {
        const char* what;
        KovStatus (*set)(ChildItem&, const char*);
        std::string (*get)(ChildItem&);
        // Counts characters without the terminator: 259 fills a field of 260 bytes, 63 one of 64.
        size_t longest;
    } cases[] = {
        {"name", [](ChildItem& c, const char* t) { return c.SetName(t); },
         [](ChildItem& c) { return NameOf(c); }, 259},
        {"path", [](ChildItem& c, const char* t) { return c.SetPath(t); },
         [](ChildItem& c) { return PathOf(c); }, 259},
        {"new name", [](ChildItem& c, const char* t) { return c.SetNewName(t, false); },
         [](ChildItem& c) {
             char* b = nullptr;
             c.GetNewNameBuffer(&b);
             return std::string(b);
         },
         259},
        {"new type", [](ChildItem& c, const char* t) { return c.SetNewType(t, false); },
         [](ChildItem& c) {
             char* b = nullptr;
             c.GetNewTypeBuffer(&b);
             return std::string(b);
         },
         63},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChildItem child;
        std::string fits(c.longest, 'n');
        // Uses a different letter from the text that fits, so even a partly copied rejected text
        // would show in the next read.
        std::string tooLong(c.longest + 1, 'm');
        EXPECT_EQ(c.set(child, fits.c_str()), S_OK);
        EXPECT_EQ(c.get(child), fits);
        EXPECT_EQ(c.set(child, tooLong.c_str()), ERR_INVALID_ARG);
        EXPECT_EQ(c.get(child), fits);
        std::string huge(100000, 'h');
        EXPECT_EQ(c.set(child, huge.c_str()), ERR_INVALID_ARG);
        // A short text after one that filled the field must end at its own terminator, with none
        // of the old 'n' characters behind it.
        EXPECT_EQ(c.set(child, "short"), S_OK);
        EXPECT_EQ(c.get(child), "short");
        EXPECT_EQ(c.set(child, ""), S_OK);
        EXPECT_EQ(c.get(child), "");
    }

    ChildItem child;
    child.SetName("kept");
    child.SetPath("kept");
    // Null is an error for name and path, whereas SetNewName and SetNewType take it as a request
    // to clear.
    EXPECT_EQ(child.SetName(nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(child.SetPath(nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(NameOf(child), "kept");
    EXPECT_EQ(PathOf(child), "kept");
}

// The accepted indices run from 0 to 272, and 273 is the first one refused. After the three
// accepted values the item holds 150, and the four refused ones must leave it there.
TEST(ChildItem, CharsetMustBeAnIndexOfTheTable) {
    ChildItem child;
    struct Case {
        int32_t value;
        KovStatus status;
    } cases[] = {{272, S_OK}, {0, S_OK}, {150, S_OK}, {273, ERR_INVALID_ARG},
                 {-1, ERR_INVALID_ARG}, {INT32_MIN, ERR_INVALID_ARG}, {INT32_MAX, ERR_INVALID_ARG}};
    // Follows what the item should hold, beginning with the charset of a new item.
    int32_t expected = 130;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(child.SetCharset(c.value), c.status);
        if (c.status == S_OK) expected = c.value;
        int32_t charset = -7;
        EXPECT_EQ(static_cast<IItemInfo&>(child).GetCharset(&charset), S_OK);
        EXPECT_EQ(charset, expected);
    }
}

// Here -1 is the mark for "not set" and the other values are ordinary, negative ones included. The
// two values with one half all ones and the other zero catch a test for -1 that looks at just 32
// of the 64 bits.
TEST(ChildItem, RangesReportTheUnsetValue) {
    ChildItem child;
    IItemInfo& info = child;
    struct Case {
        int64_t value;
        KovStatus status;
    } cases[] = {
        {0x00000000FFFFFFFFll, S_OK},
        {-1, ERR_VALUE_NOT_SET},
        {0, S_OK},
        {static_cast<int64_t>(0xFFFFFFFF00000000ull), S_OK},
        {INT64_MIN, S_OK},
        {INT64_MAX, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        child.SetRangeA(c.value);
        // Range B is set when A is not and the other way round, so a shared field or a mixed-up
        // getter would fail.
        child.SetRangeB(c.value == -1 ? 5 : -1);
        int64_t a = 0, b = 0;
        EXPECT_EQ(info.GetRangeA(&a), c.status);
        EXPECT_EQ(a, c.value);
        EXPECT_EQ(info.GetRangeB(&b), c.value == -1 ? S_OK : ERR_VALUE_NOT_SET);
        EXPECT_EQ(b, c.value == -1 ? 5 : -1);
    }
}

// The four values differ, so a setter that wrote into a neighbour's field would be noticed.
TEST(ChildItem, SettersReachTheMatchingGetters) {
    ChildItem child;
    IItemInfo& info = child;
    EXPECT_EQ(child.SetValueA(1), S_OK);
    EXPECT_EQ(child.SetValueB(2), S_OK);
    EXPECT_EQ(child.SetValueC(0xFFFFFFFFu), S_OK);
    EXPECT_EQ(child.SetTypeCode(13), S_OK);
    uint32_t a = 0, b = 0, c = 0, type = 0;
    info.GetValueA(&a);
    info.GetValueB(&b);
    info.GetValueC(&c);
    info.GetTypeCode(&type);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    EXPECT_EQ(c, 0xFFFFFFFFu);
    EXPECT_EQ(type, 13u);

    ChildItem parent;
    EXPECT_EQ(child.SetParent(&parent), S_OK);
    IItemInfo* got = nullptr;
    info.GetParent(&got);
    // The item keeps the address it was given, not a copy of the parent, so the parent has to
    // outlive its use through the child. The cast compares both as pointers to the same base.
    EXPECT_EQ(got, static_cast<IItemInfo*>(&parent));
    EXPECT_EQ(child.SetParent(nullptr), S_OK);
    info.GetParent(&got);
    EXPECT_EQ(got, nullptr);
}

TEST(ChildItem, NullOutPointersAreRefused) {
    ChildItem child;
    IItemInfo& info = child;
    EXPECT_EQ(child.GetName(nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(child.GetCharset(nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(child.GetParent(nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(child.GetDepth(nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(child.GetPath(nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(child.GetValueA(nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(child.GetValueB(nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(child.GetValueC(nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(child.GetNewNameBuffer(nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(child.GetNewTypeBuffer(nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(info.GetTypeCode(nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(info.GetRangeA(nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(info.GetRangeB(nullptr), ERR_INVALID_ARG);

    // The valid cell must keep its 7: both pointers are checked before either is written.
    int32_t cell = 7;
    EXPECT_EQ(child.GetNesting(nullptr, &cell), ERR_INVALID_ARG);
    EXPECT_EQ(child.GetNesting(&cell, nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(cell, 7);
}

TEST(ChildItem, BuffersGiveAccessToTheReplacementFields) {
    ChildItem child;
    char* name = nullptr;
    char* type = nullptr;
    ASSERT_EQ(child.GetNewNameBuffer(&name), S_OK);
    ASSERT_EQ(static_cast<IItemInfo&>(child).GetNewTypeBuffer(&type), S_OK);
    ASSERT_NE(name, type);

    // A processor may write straight into them ...
    std::strcpy(name, "written.txt");
    std::strcpy(type, "text/plain");
    char* again = nullptr;
    child.GetNewNameBuffer(&again);
    EXPECT_EQ(again, name);
    EXPECT_STREQ(again, "written.txt");

    // ... and the setters write into the same places, also from themselves.
    EXPECT_EQ(child.SetNewName(name, false), S_OK);
    EXPECT_STREQ(name, "written.txt");
    // The pointer fetched earlier sees the new text without being asked for again, as the buffer
    // does not move.
    EXPECT_EQ(child.SetNewName("b.bin", false), S_OK);
    EXPECT_STREQ(name, "b.bin");
    EXPECT_EQ(child.SetNewType(nullptr, false), S_OK);
    EXPECT_STREQ(type, "");
}

}  // namespace
}  // namespace mimex
