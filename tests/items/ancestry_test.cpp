/*
 * Checks what an item reports about its ancestors and how far a new name or type spreads upwards.
 * The parents are either other ChildItems, linked into a Chain, or a FailingHostItem that refuses
 * chosen calls. The Ancestry tests read depth and nesting, which come from following parent
 * pointers at the time of the call, so links and valueA must be set first. The Propagation tests
 * write through one item and then read the buffers of the items above it, to see where the change
 * stopped.
 */
#include "items/child_item.h"
#include "failing_host_item.h"

#include <gtest/gtest.h>

#include <string>

namespace mimex {
namespace {

using test::FailingHostItem;

IItemInfo* InfoOf(ChildItem& item) { return &item; }

// Returns a copy of the text, so a result already taken does not change when a later setter writes
// into the same buffer.
std::string NewNameOf(IItemInfo& item) {
    char* buffer = nullptr;
    item.GetNewNameBuffer(&buffer);
    return buffer;
}

std::string NewTypeOf(IItemInfo& item) {
    char* buffer = nullptr;
    item.GetNewTypeBuffer(&buffer);
    return buffer;
}

// item -> p1 -> p2 -> root; every valueA starts nonzero.
struct Chain {
    // The links are plain addresses of sibling members, so a Chain has to stay where it was built:
    // a copy would still point into the first one.
    ChildItem item, p1, p2, root;
    Chain() {
        item.SetParent(InfoOf(p1));
        p1.SetParent(InfoOf(p2));
        p2.SetParent(InfoOf(root));
        // With no zero among the ancestors, nesting is counted from the item itself, which gives
        // {1, 2} for this chain until a test sets a zero.
        for (ChildItem* i : {&item, &p1, &p2, &root}) i->SetValueA(1);
    }
};

// Both cells start at -1, which no test expects, so a cell that GetNesting leaves unwritten shows
// up in the comparison.
std::pair<int32_t, int32_t> Nesting(IItemInfo& item) {
    int32_t hasParent = -1, depth = -1;
    EXPECT_EQ(item.GetNesting(&hasParent, &depth), S_OK);
    return {hasParent, depth};
}

TEST(Ancestry, DepthCountsEveryAncestor) {
    Chain chain;
    int32_t depth = -1;
    EXPECT_EQ(chain.item.GetDepth(&depth), S_OK);
    EXPECT_EQ(depth, 3);
    EXPECT_EQ(InfoOf(chain.p1)->GetDepth(&depth), S_OK);
    EXPECT_EQ(depth, 2);
    EXPECT_EQ(chain.root.GetDepth(&depth), S_OK);
    EXPECT_EQ(depth, 0);

    // A child whose parent is a container without parent.
    FailingHostItem container;
    ChildItem child;
    child.SetParent(container.Info());
    EXPECT_EQ(child.GetDepth(&depth), S_OK);
    EXPECT_EQ(depth, 1);
}

// The container does have a parent, and a walk that reached it would give 2. The container itself
// is still counted, and its E_FAIL ends the walk without becoming the child's status.
TEST(Ancestry, AncestorThatCannotNameItsParentEndsTheChain) {
    FailingHostItem container;
    ChildItem top, child;
    container.SetParent(InfoOf(top));
    container.failGetParent = true;
    child.SetParent(container.Info());
    int32_t depth = -1;
    EXPECT_EQ(child.GetDepth(&depth), S_OK);
    EXPECT_EQ(depth, 1);
}

// X is the topmost ancestor whose valueA is 0, or the item itself if there is none, and P is the
// parent of X. The first number tells whether P exists, the second is the depth of P. With only p1
// zero, P is p2, which has just root above it, so the result is {1, 1}. With root zero there is no
// P and both numbers are 0.
TEST(Ancestry, NestingStartsAboveTheTopmostAncestorWithValueAZero) {
    struct Case {
        const char* zeroes;  // which of p1, p2, root have valueA 0
        bool p1, p2, root;
        std::pair<int32_t, int32_t> expected;
    } cases[] = {
        {"only p2", false, true, false, {1, 0}},  // X = p2, P = root
        {"none", false, false, false, {1, 2}},    // X = item, P = p1
        {"only p1", true, false, false, {1, 1}},  // X = p1, P = p2
        {"p1 and p2", true, true, false, {1, 0}}, // topmost: p2
        {"root", false, false, true, {0, 0}},     // X = root, no parent
        {"p1 and root", true, false, true, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zeroes);
        Chain chain;
        chain.p1.SetValueA(c.p1 ? 0 : 1);
        chain.p2.SetValueA(c.p2 ? 0 : 1);
        chain.root.SetValueA(c.root ? 0 : 1);
        EXPECT_EQ(Nesting(chain.item), c.expected);
    }

    // The item's own valueA does not count.
    Chain chain;
    chain.item.SetValueA(0);
    EXPECT_EQ(Nesting(chain.item), (std::pair<int32_t, int32_t>{1, 2}));

    ChildItem alone;
    EXPECT_EQ(Nesting(alone), (std::pair<int32_t, int32_t>{0, 0}));
}

TEST(Ancestry, NestingTreatsAnAncestorWithoutValueAsNonzero) {
    // item -> host (GetValueA fails) -> root
    ChildItem item, root;
    FailingHostItem host;
    host.SetParent(InfoOf(root));
    // The stored zero would make host the X and root the P, giving {1, 0}. Because the getter
    // fails, the zero is not seen: X stays item, P is host, and its depth is 1.
    host.SetValueA(0);
    host.failGetValueA = true;
    root.SetValueA(1);
    item.SetParent(host.Info());
    EXPECT_EQ(Nesting(item), (std::pair<int32_t, int32_t>{1, 1}));
}

TEST(Propagation, ReachesTheParentOnly) {
    Chain chain;
    // p2 gets texts of its own, so a propagation that went one level too far would overwrite them.
    chain.p2.SetNewName("top.txt", false);
    chain.p2.SetNewType("top/type", false);

    EXPECT_EQ(chain.item.SetNewName("new.txt", true), S_OK);
    EXPECT_EQ(chain.item.SetNewType("text/plain", true), S_OK);
    EXPECT_EQ(NewNameOf(chain.item), "new.txt");
    EXPECT_EQ(NewNameOf(chain.p1), "new.txt");
    EXPECT_EQ(NewNameOf(chain.p2), "top.txt");
    EXPECT_EQ(NewTypeOf(chain.item), "text/plain");
    EXPECT_EQ(NewTypeOf(chain.p1), "text/plain");
    EXPECT_EQ(NewTypeOf(chain.p2), "top/type");

    // Clearing with propagation clears both, and again stops at the parent.
    chain.p2.SetNewName("top.txt", false);
    EXPECT_EQ(chain.item.SetNewName(nullptr, true), S_OK);
    EXPECT_EQ(chain.item.SetNewType(nullptr, true), S_OK);
    EXPECT_EQ(NewNameOf(chain.item), "");
    EXPECT_EQ(NewNameOf(chain.p1), "");
    EXPECT_EQ(NewTypeOf(chain.p1), "");
    EXPECT_EQ(NewNameOf(chain.p2), "top.txt");
}

TEST(Propagation, WithoutTheFlagOrWithoutParentOnlyTheItemChanges) {
    Chain chain;
    EXPECT_EQ(chain.item.SetNewName("own.txt", false), S_OK);
    EXPECT_EQ(chain.item.SetNewType("own/type", false), S_OK);
    EXPECT_EQ(NewNameOf(chain.p1), "");
    EXPECT_EQ(NewTypeOf(chain.p1), "");
    // A name in p1 makes the next check meaningful: clearing the item without the flag must leave
    // this text standing.
    chain.p1.SetNewName("p1.txt", false);
    EXPECT_EQ(chain.item.SetNewName(nullptr, false), S_OK);
    EXPECT_EQ(NewNameOf(chain.p1), "p1.txt");

    ChildItem alone;
    EXPECT_EQ(alone.SetNewName("a.txt", true), S_OK);
    EXPECT_EQ(alone.SetNewType("a/b", true), S_OK);
    EXPECT_EQ(NewNameOf(alone), "a.txt");
    EXPECT_EQ(alone.SetNewName(nullptr, true), S_OK);
    EXPECT_EQ(NewNameOf(alone), "");
}

TEST(Propagation, TooLongTextChangesNeitherItemNorParent) {
    Chain chain;
    chain.item.SetNewName("old.txt", true);
    chain.item.SetNewType("old/type", true);
    // Each text is one character over the longest that fits, 259 for a name and 63 for a type. The
    // item rejects it before the parent is touched, so the two cannot end up with different texts.
    std::string name(260, 'n'), type(64, 't');
    EXPECT_EQ(chain.item.SetNewName(name.c_str(), true), ERR_INVALID_ARG);
    EXPECT_EQ(chain.item.SetNewType(type.c_str(), true), ERR_INVALID_ARG);
    EXPECT_EQ(NewNameOf(chain.item), "old.txt");
    EXPECT_EQ(NewNameOf(chain.p1), "old.txt");
    EXPECT_EQ(NewTypeOf(chain.item), "old/type");
    EXPECT_EQ(NewTypeOf(chain.p1), "old/type");
}

// The item is written as well as the parent asked, and a refusal does not roll the item back. A
// caller that gets an error here must therefore expect the item to hold the new text.
TEST(Propagation, ParentRefusalIsReturnedButTheItemIsStillSet) {
    FailingHostItem host;
    host.refuseNewValues = ERR_NOT_FOUND;
    ChildItem child;
    child.SetParent(host.Info());
    EXPECT_EQ(child.SetNewName("x.txt", true), ERR_NOT_FOUND);
    EXPECT_EQ(child.SetNewType("x/y", true), ERR_NOT_FOUND);
    EXPECT_EQ(NewNameOf(child), "x.txt");
    EXPECT_EQ(NewTypeOf(child), "x/y");
    // Clearing ignores the parent's answer.
    EXPECT_EQ(child.SetNewName(nullptr, true), S_OK);
    EXPECT_EQ(NewNameOf(child), "");

    // The parent is called with propagation off, so a grandparent is never
    // reached, whatever the parent could tell of it.
    FailingHostItem lost;
    lost.failGetParent = true;
    ChildItem grandchild;
    grandchild.SetParent(lost.Info());
    lost.SetParent(host.Info());
    // The host accepts values again, so its empty name at the end means that it was not called,
    // not that it refused.
    host.refuseNewValues = S_OK;
    int calls = lost.setNewNameCalls;
    EXPECT_EQ(grandchild.SetNewName("g.txt", true), S_OK);
    EXPECT_EQ(lost.setNewNameCalls, calls + 1);
    EXPECT_EQ(NewNameOf(host), "");  // stops at the parent
}

}  // namespace
}  // namespace mimex
