/*
 * Checks how the extension filter judges an item's name against a list ended by a null pointer.
 * The verdict arrives through the output cell, while the status is S_OK for a match and a mismatch
 * alike.
 */
#include "engine/engine_probe.h"
#include "items/child_item.h"

#include <gtest/gtest.h>

namespace mimex {
namespace {

using test::ProbeEngine;

const char* const kMailExtensions[] = {".MME", ".MIME", ".UUE", ".MIM", nullptr};

int32_t Matches(ProbeEngine& engine, const char* name) {
    // The cell starts at -1, which is neither verdict, so a call that leaves it unwritten fails
    // the caller's comparison.
    ChildItem item;
    EXPECT_EQ(item.SetName(name), S_OK);
    int32_t matches = -1;
    EXPECT_EQ(engine.MatchesExtensionFilter(&item, kMailExtensions, &matches), S_OK);
    return matches;
}

TEST(ExtensionFilter, OnlyTheListedExtensionsPassWhenOn) {
    // Case is ignored and the whole last extension must match: a.b.mim passes, x.mimex and
    // x.mim.txt do not. A dot before a slash of either kind belongs to a directory.
    struct Case {
        const char* name;
        int32_t matches;
    } cases[] = {
        {"MAIL.Mime", 1}, {"x.mme", 1},      {"x.UUE", 1},       {"a.b.mim", 1},
        {"mail.eml", 0},  {"README", 0},     {"x.mimex", 0},     {"x.mim.txt", 0},
        {"x.", 0},        {"", 0},           {"dir.mme/inbox", 0}, {"dir.mme\\inbox", 0},
        {"x.M\xC9ME", 0},
    };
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
    // The filter is never set here, so this also fixes that a new engine starts with it off.
    ProbeEngine engine;
    for (const char* name : {"mail.eml", "README", "", "MAIL.MIME"}) EXPECT_EQ(Matches(engine, name), 1);
}

TEST(ExtensionFilter, NullArgumentsAreRefused) {
    ProbeEngine engine;
    engine.SetExtensionFilter(1);
    ChildItem item;
    // The 7 must survive all three calls: a refused call leaves the cell untouched.
    int32_t matches = 7;
    EXPECT_EQ(engine.MatchesExtensionFilter(nullptr, kMailExtensions, &matches), ERR_INVALID_ARG);
    EXPECT_EQ(engine.MatchesExtensionFilter(&item, nullptr, &matches), ERR_INVALID_ARG);
    EXPECT_EQ(engine.MatchesExtensionFilter(&item, kMailExtensions, nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(matches, 7);
}

TEST(ExtensionFilter, AnEmptyListMatchesNothing) {
    ProbeEngine engine;
    engine.SetExtensionFilter(1);
    ChildItem item;
    item.SetName("a.mme");
    const char* const empty[] = {nullptr};
    int32_t matches = -1;
    EXPECT_EQ(engine.MatchesExtensionFilter(&item, empty, &matches), S_OK);
    EXPECT_EQ(matches, 0);
}

}  // namespace
}  // namespace mimex
