/*
 * Checks the property list of an item: names match without regard to ASCII case, and setting a
 * name again replaces its entry. The tests change the list through SetProperty and RemoveProperty
 * and then compare the whole content, order included, by way of Entries. Properties() gives them
 * the list itself, whose positions the item's own calls do not show.
 */
#include "items/child_item.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mimex {
namespace {

// The list as (name, value) pairs in list order.
std::vector<std::pair<std::string, int32_t>> Entries(const ChildItem& item) {
    std::vector<std::pair<std::string, int32_t>> entries;
    // At returns null past the last entry, which ends the loop without asking for the count.
    for (size_t i = 0; const ItemProperty* p = item.Properties().At(i); ++i)
        entries.emplace_back(p->name, p->value);
    return entries;
}

using Entry = std::pair<std::string, int32_t>;

TEST(Properties, NamesCompareWithoutCaseAndStayUnique) {
    ChildItem item;
    ASSERT_EQ(item.SetProperty("Size", 5), S_OK);
    int32_t value = 0;
    EXPECT_EQ(item.GetProperty("SIZE", &value), S_OK);
    EXPECT_EQ(value, 5);

    // The new entry brings its own spelling, so the list now shows "size" and not "Size".
    ASSERT_EQ(item.SetProperty("size", 7), S_OK);
    EXPECT_EQ(Entries(item), (std::vector<Entry>{{"size", 7}}));
    EXPECT_EQ(static_cast<IItemInfo&>(item).GetProperty("sIzE", &value), S_OK);
    EXPECT_EQ(value, 7);
}

TEST(Properties, ListKeepsInsertionOrderAndSettingAgainMovesToTheEnd) {
    ChildItem item;
    item.SetProperty("a", 1);
    item.SetProperty("b", 2);
    item.SetProperty("c", 3);
    EXPECT_EQ(Entries(item), (std::vector<Entry>{{"a", 1}, {"b", 2}, {"c", 3}}));
    // Setting "A" drops "a" from the front and appends the new entry behind "c".
    item.SetProperty("A", 4);
    EXPECT_EQ(Entries(item), (std::vector<Entry>{{"b", 2}, {"c", 3}, {"A", 4}}));
    // The removals take the middle entry, then the first, then the last one left. Adding "d"
    // afterwards shows that an emptied list can be filled again.
    EXPECT_EQ(item.RemoveProperty("C"), S_OK);
    EXPECT_EQ(Entries(item), (std::vector<Entry>{{"b", 2}, {"A", 4}}));
    EXPECT_EQ(item.RemoveProperty("b"), S_OK);
    EXPECT_EQ(item.RemoveProperty("a"), S_OK);
    EXPECT_EQ(Entries(item), (std::vector<Entry>{}));
    item.SetProperty("d", 5);
    EXPECT_EQ(Entries(item), (std::vector<Entry>{{"d", 5}}));
}

TEST(Properties, AbsentNames) {
    ChildItem item;
    item.SetProperty("present", 1);
    // Starts at 99 to show that a failed lookup writes 0 to the output.
    int32_t value = 99;
    EXPECT_EQ(item.GetProperty("absent", &value), ERR_NOT_FOUND);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(item.RemoveProperty("absent"), S_OK);
    EXPECT_EQ(Entries(item), (std::vector<Entry>{{"present", 1}}));
    // Only ASCII letters fold: these are two names.
    item.SetProperty("\xC9t\xC9", 1);
    // The two bytes are capital and small e-acute in CP1252. Folding them by locale would merge
    // the names and leave 2 entries instead of 3.
    item.SetProperty("\xE9t\xE9", 2);
    EXPECT_EQ(item.Properties().Count(), 3u);
    // A prefix is not the name.
    EXPECT_EQ(item.GetProperty("pres", &value), ERR_NOT_FOUND);
    EXPECT_EQ(item.GetProperty("presentx", &value), ERR_NOT_FOUND);
}

TEST(Properties, EmptyNameIsAName) {
    ChildItem item;
    EXPECT_EQ(item.SetProperty("", -3), S_OK);
    int32_t value = 0;
    EXPECT_EQ(item.GetProperty("", &value), S_OK);
    EXPECT_EQ(value, -3);
    EXPECT_EQ(item.GetProperty("x", &value), ERR_NOT_FOUND);
    EXPECT_EQ(item.RemoveProperty(""), S_OK);
    EXPECT_EQ(item.Properties().Count(), 0u);
}

TEST(Properties, NullNamesAreRefused) {
    ChildItem item;
    item.SetProperty("x", 1);
    int32_t value = 5;
    EXPECT_EQ(item.GetProperty(nullptr, &value), ERR_INVALID_ARG);
    EXPECT_EQ(item.GetProperty("x", nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(item.SetProperty(nullptr, 2), ERR_INVALID_ARG);
    EXPECT_EQ(item.RemoveProperty(nullptr), ERR_INVALID_ARG);
    // Unlike a lookup that finds nothing, a refused call leaves the output alone.
    EXPECT_EQ(value, 5);
    EXPECT_EQ(Entries(item), (std::vector<Entry>{{"x", 1}}));
}

TEST(Properties, ManyEntriesAreFreedWithTheItem) {
    // Run under the leak checker: every entry must go with the item.
    auto* item = new ChildItem;
    // Each name lives in a temporary string that is gone after the call, so the list must keep its
    // own copy of the text.
    for (int i = 0; i < 1000; ++i) item->SetProperty(("property-number-" + std::to_string(i)).c_str(), i);
    EXPECT_EQ(item->Properties().Count(), 1000u);
    int32_t value = 0;
    EXPECT_EQ(item->GetProperty("PROPERTY-NUMBER-999", &value), S_OK);
    EXPECT_EQ(value, 999);
    delete item;
}

}  // namespace
}  // namespace mimex
