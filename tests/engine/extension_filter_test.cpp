/*
 * Checks which item names the extension filter lets through. A helper puts the name into a new
 * ChildItem and asks the engine, whose stored filter value decides whether the null-ended list of
 * extensions matters at all.
 */
#include "engine/engine_probe.h"
#include "items/child_item.h"

#include <gtest/gtest.h>

namespace mimex {
namespace {

using test::ProbeEngine;

const char* const kMailExtensions[] = {".MME", ".MIME", ".UUE", ".MIM", nullptr};

int32_t Matches(ProbeEngine& engine, const char* name) {
    ChildItem item;
    EXPECT_EQ(item.SetName(name), S_OK);
    return engine.MatchesExtensionFilter(&item, kMailExtensions) ? 1 : 0;
}

// Case is ignored and just the last extension counts, so x.mim.txt is judged by .txt. A dot in a
// directory part does not count, whichever slash ends that part. The byte 0xC9 is 'I' (0x49) with
// the top bit set and must not pass for it.
TEST(ExtensionFilter, OnlyTheListedExtensionsPassWhenOn) {
    struct Case {
        const char* name;
        int32_t matches;
    } cases[] = {
        {"MAIL.Mime", 1}, {"x.mme", 1},      {"x.UUE", 1},       {"a.b.mim", 1},
        {"mail.eml", 0},  {"README", 0},     {"x.mimex", 0},     {"x.mim.txt", 0},
        {"x.", 0},        {"", 0},           {"dir.mme/inbox", 0}, {"dir.mme\\inbox", 0},
        {"x.M\xC9ME", 0},
    };
    // Nonzero turns the filter on, whether 1, 2 or negative.
    for (int32_t filter : {1, 2, -1}) {
        ProbeEngine engine;
        engine.SetExtensionFilter(filter);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(Matches(engine, c.name), c.matches);
        }
    }
}

TEST(ExtensionFilter, EveryNamePassesWhenOff) {
    ProbeEngine engine;
    // No SetExtensionFilter call comes first: a new engine has the filter off.
    for (const char* name : {"mail.eml", "README", "", "MAIL.MIME"}) EXPECT_EQ(Matches(engine, name), 1);
}

TEST(ExtensionFilter, NullArgumentsMatchNothingWhenOn) {
    ProbeEngine engine;
    engine.SetExtensionFilter(1);
    ChildItem item;
    item.SetName("a.mme");
    EXPECT_FALSE(engine.MatchesExtensionFilter(nullptr, kMailExtensions));
    EXPECT_FALSE(engine.MatchesExtensionFilter(&item, nullptr));
}

TEST(ExtensionFilter, AnEmptyListMatchesNothing) {
    ProbeEngine engine;
    engine.SetExtensionFilter(1);
    ChildItem item;
    item.SetName("a.mme");
    const char* const empty[] = {nullptr};
    EXPECT_FALSE(engine.MatchesExtensionFilter(&item, empty));
}

}  // namespace
}  // namespace mimex
