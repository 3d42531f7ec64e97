#include "parser/structure.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mimex {
namespace {

using L = EntryLink;

class Structure : public testing::Test {
protected:
    Structure() { InitStructure(s); }
    ~Structure() override { FreeStructure(s); }

    PartNode* Append(NodeKind kind, Offset offset, EntryLink link) {
        EXPECT_EQ(AppendNode(s, kind, offset, link).reason(), MimeError::None);
        PartNode* last = s.first;
        while (last != nullptr && last->next != nullptr) last = last->next;
        return last;
    }

    MimeStructure s{};
};

TEST_F(Structure, Initialised) {
    EXPECT_EQ(s.flags, static_cast<uint32_t>(StructureFlag::NoHeaderYet));
    EXPECT_EQ(s.first, nullptr);
    EXPECT_EQ(s.appendLink, &s.first);
    EXPECT_EQ(s.currentEntry, nullptr);
    EXPECT_EQ(s.boundaryTop, nullptr);
}

TEST_F(Structure, NewNodeFields) {
    PartNode* n = Append(NodeKind::Header, 5'000'000'000LL, L::Linked);  // past 4 GiB
    EXPECT_EQ(s.first, n);
    EXPECT_EQ(s.currentEntry, n);
    EXPECT_EQ(n->record()->nextEntry, nullptr);
    EXPECT_EQ(n->next, nullptr);
    EXPECT_EQ(n->kind(), NodeKind::Header);
    EXPECT_EQ(n->offset(), 5'000'000'000LL);
    EXPECT_EQ(n->link(), L::Linked);
    EXPECT_EQ(n->record()->encoding, TransferEncoding::None);
    EXPECT_EQ(n->record()->isRfc822, 0);
    EXPECT_EQ(n->record()->name, nullptr);
    EXPECT_EQ(n->record()->replacementPath, nullptr);
    EXPECT_EQ(n->record()->replacement, nullptr);
    EXPECT_EQ(n->record()->charset, 0);
    EXPECT_EQ(n->record()->deleted, 0);
    EXPECT_EQ(n->record()->replaced, 0);
    EXPECT_STREQ(n->record()->NewName(), "");
    EXPECT_STREQ(n->record()->NewType(), "");
    EXPECT_EQ(s.appendLink, &n->next);
}

// Kind, offset and the link share one word: each comes back as given, at
// the edges of its bits, and none spills into another.
TEST_F(Structure, NodeFieldsKeepTheirBitsApart) {
    struct Case {
        NodeKind kind;
        Offset offset;
        EntryLink link;
    };
    const Case cases[] = {
        {NodeKind::None, 0, L::None},
        {NodeKind::NonHeader, kMaxNodeOffset, L::Linked},
        {NodeKind::UuEnd, kMaxNodeOffset, L::None},
        {static_cast<NodeKind>(63), 0x00aa'aaaa'aaaa'aaaaLL, L::RecordOnly},
        {NodeKind::Header, 0x0055'5555'5555'5555LL, L::RecordOnly},
        {NodeKind::EndOfFile, 1, L::RecordOnly},
        {NodeKind::Body, 5'000'000'000LL, L::None},
    };
    std::vector<PartNode*> nodes;
    for (const Case& c : cases) nodes.push_back(Append(c.kind, c.offset, c.link));
    for (size_t i = 0; i < nodes.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(nodes[i]->kind(), c.kind);
        EXPECT_EQ(nodes[i]->offset(), c.offset);
        EXPECT_EQ(nodes[i]->link(), c.link);
        EXPECT_EQ(nodes[i]->record() != nullptr, c.link != L::None);
        EXPECT_EQ(nodes[i]->next, i + 1 < nodes.size() ? nodes[i + 1] : nullptr);
    }
    EXPECT_EQ(s.currentEntry, nodes[1]);  // the only linked node
    EXPECT_EQ(nodes[1]->record()->nextEntry, nullptr);

    // Changing one field leaves the others as they were.
    nodes[1]->SetOffset(7);
    nodes[1]->SetKind(NodeKind::Boundary);
    EXPECT_EQ(nodes[1]->offset(), 7);
    EXPECT_EQ(nodes[1]->kind(), NodeKind::Boundary);
    EXPECT_EQ(nodes[1]->link(), L::Linked);
}

// A position or kind that a node cannot hold is refused, never wrapped into
// another: the list stays as it was and the reason says why.
TEST_F(Structure, AppendRefusesWhatANodeCannotHold) {
    PartNode* kept = Append(NodeKind::Header, 0, L::Linked);
    struct Case {
        NodeKind kind;
        Offset offset;
    };
    for (const Case& c : {Case{NodeKind::Header, kMaxNodeOffset + 1},
                          Case{NodeKind::EndOfFile, INT64_MAX}, Case{NodeKind::Body, -1},
                          Case{NodeKind::Body, INT64_MIN}, Case{static_cast<NodeKind>(64), 10}}) {
        for (EntryLink link : {L::None, L::Linked, L::RecordOnly}) {
            SCOPED_TRACE(c.offset);
            EXPECT_EQ(AppendNode(s, c.kind, c.offset, link).reason(), MimeError::TooLarge);
            EXPECT_EQ(kept->next, nullptr);
            EXPECT_EQ(s.appendLink, &kept->next);
            EXPECT_EQ(s.currentEntry, kept);
            EXPECT_EQ(kept->record()->nextEntry, nullptr);
        }
    }
}

// Nodes appended in a run are those AppendNode appends, in file order with
// the nodes before and after the run, across the arena's growth from chunk
// to chunk; the room a run did not use serves what is stored after it.
TEST_F(Structure, ARunOfPlainNodesJoinsTheList) {
    PartNode* entry = Append(NodeKind::Header, 0, L::Linked);
    constexpr Offset kRun = 5000;  // more nodes than the first chunks hold
    {
        PlainNodeRun run(s);
        for (Offset i = 1; i <= kRun; ++i)
            ASSERT_TRUE(run.Append(i % 2 ? NodeKind::Header : NodeKind::NonHeader, i).ok());
        // What a node cannot hold is refused, and the list stays as it was.
        PartNode** link = s.appendLink;
        EXPECT_EQ(run.Append(NodeKind::Header, kMaxNodeOffset + 1).reason(), MimeError::TooLarge);
        EXPECT_EQ(run.Append(NodeKind::Body, -1).reason(), MimeError::TooLarge);
        EXPECT_EQ(s.appendLink, link);
    }
    const char* text = StoreText(s, "after the run");
    PartNode* last = Append(NodeKind::HeaderEnd, kRun + 1, L::None);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "after the run");

    Offset expected = 0;
    for (const PartNode* n = s.first; n != nullptr; n = n->next, ++expected) {
        ASSERT_EQ(n->offset(), expected);
        if (n == entry || n == last) continue;
        ASSERT_EQ(n->kind(), expected % 2 ? NodeKind::Header : NodeKind::NonHeader);
        ASSERT_EQ(n->link(), L::None);
        ASSERT_EQ(n->record(), nullptr);
    }
    EXPECT_EQ(expected, kRun + 2);
    EXPECT_EQ(last->kind(), NodeKind::HeaderEnd);
    EXPECT_EQ(s.appendLink, &last->next);
    EXPECT_EQ(s.currentEntry, entry);
    EXPECT_EQ(entry->record()->nextEntry, nullptr);
}

TEST_F(Structure, EntryChainLinksOnlyLinkedNodes) {
    Append(NodeKind::Preamble, 0, L::None);
    EXPECT_EQ(s.currentEntry, nullptr);
    // Without a current entry the setters change nothing and the getters
    // give None and false.
    SetEntryEncoding(s, TransferEncoding::Base64);
    SetEntryRfc822(s, true);
    EXPECT_TRUE(SetEntryName(s, "n").ok());
    EXPECT_EQ(GetEntryEncoding(s), TransferEncoding::None);
    EXPECT_FALSE(IsEntryRfc822(s));
    EXPECT_EQ(s.first->record(), nullptr);  // no entry: nothing to carry

    PartNode* a = Append(NodeKind::Boundary, 10, L::Linked);
    PartNode* odd = Append(NodeKind::Header, 20, L::RecordOnly);  // stored, not linked
    PartNode* b = Append(NodeKind::Boundary, 30, L::Linked);
    EXPECT_EQ(odd->link(), L::RecordOnly);
    EXPECT_EQ(a->record()->nextEntry, b);
    EXPECT_EQ(odd->record()->nextEntry, nullptr);
    EXPECT_EQ(s.currentEntry, b);
    std::vector<Offset> offsets;
    for (PartNode* n = s.first; n != nullptr; n = n->next) offsets.push_back(n->offset());
    EXPECT_EQ(offsets, (std::vector<Offset>{0, 10, 20, 30}));
}

// An entry's content ends at the next node of the chain, whatever the node
// it is asked for: linked, carrying a record only, or no entry at all.
TEST_F(Structure, AnEntrysContentEndsAtTheNextLinkedNode) {
    PartNode* top = Append(NodeKind::Header, 0, L::Linked);
    PartNode* field = Append(NodeKind::ContentType, 10, L::None);
    PartNode* part = Append(NodeKind::Boundary, 20, L::Linked);
    PartNode* odd = Append(NodeKind::Header, 30, L::RecordOnly);
    PartNode* body = Append(NodeKind::Body, 40, L::None);
    PartNode* next = Append(NodeKind::Boundary, 50, L::Linked);
    PartNode* end = Append(NodeKind::EndOfFile, 60, L::Linked);
    struct Case {
        const PartNode* entry;
        const PartNode* contentEnd;
    } cases[] = {
        {top, part}, {field, part}, {part, next}, {odd, next}, {body, next}, {next, end},
        {end, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry->offset());
        EXPECT_EQ(EntryContentEnd(c.entry), c.contentEnd);
    }
    // The chain and the span agree on every linked entry.
    for (const PartNode* e = top; e != nullptr; e = e->record()->nextEntry)
        EXPECT_EQ(EntryContentEnd(e), e->record()->nextEntry);
}

TEST_F(Structure, AFilenameTakesThePlaceOfAContentTypeName) {
    using O = NameOrigin;
    struct Step {
        const char* name;
        O origin;
        std::optional<int32_t> literalCharset;
    };
    struct Case {
        std::vector<Step> steps;
        const char* kept;
        uint8_t literal;
        int32_t charset;
    };
    const Case cases[] = {
        {{{"type", O::ContentType, std::nullopt}, {"file", O::Disposition, std::nullopt}}, "file", 0, 0},
        {{{"file", O::Disposition, std::nullopt}, {"type", O::ContentType, std::nullopt}}, "file", 0, 0},
        {{{"type", O::ContentType, std::nullopt}, {"file", O::Disposition, 10}}, "file", 1, 10},
        {{{"type", O::ContentType, 10}, {"file", O::Disposition, std::nullopt}}, "file", 0, 0},
        {{{"type", O::ContentType, std::nullopt}, {"", O::Disposition, std::nullopt}}, "type", 0, 0},
        {{{"", O::ContentType, std::nullopt}, {"file", O::Disposition, std::nullopt}}, "file", 0, 0},
        {{{"file", O::Disposition, std::nullopt}, {"later", O::Disposition, std::nullopt}}, "file", 0, 0},
        {{{"type", O::ContentType, 34}, {"later", O::ContentType, std::nullopt}}, "type", 1, 34},
        {{{"begin", O::None, std::nullopt}, {"file", O::Disposition, std::nullopt}}, "begin", 0, 0},
    };
    for (const Case& c : cases) {
        InitStructure(s);
        PartNode* entry = Append(NodeKind::Boundary, 0, L::Linked);
        for (const Step& step : c.steps)
            EXPECT_TRUE(SetEntryName(s, step.name, step.origin, step.literalCharset).ok());
        EXPECT_STREQ(entry->record()->name, c.kept);
        EXPECT_EQ(entry->record()->nameIsLiteral, c.literal) << c.kept;
        EXPECT_EQ(entry->record()->charset, c.charset) << c.kept;
        FreeStructure(s);
    }
}

TEST_F(Structure, EntryRecordsStaySmall) {
    // The name's origin and literal mark live in padding.
    EXPECT_LE(sizeof(EntryRecord), 16 + 4 * sizeof(void*));
}

TEST_F(Structure, SettersWorkOnTheCurrentEntry) {
    PartNode* a = Append(NodeKind::Header, 0, L::Linked);
    SetEntryEncoding(s, TransferEncoding::QuotedPrintable);
    SetEntryRfc822(s, true);
    EXPECT_TRUE(SetEntryName(s, "first").ok());
    EXPECT_TRUE(SetEntryName(s, "second").ok());  // the first name is kept
    EXPECT_STREQ(a->record()->name, "first");
    EXPECT_EQ(GetEntryEncoding(s), TransferEncoding::QuotedPrintable);
    EXPECT_TRUE(IsEntryRfc822(s));

    Append(NodeKind::ContentType, 5, L::None);  // not an entry: a stays current
    SetEntryEncoding(s, TransferEncoding::Base64);
    EXPECT_EQ(a->record()->encoding, TransferEncoding::Base64);
}

TEST_F(Structure, BoundaryLengthAndTrimming) {
    EXPECT_TRUE(PushBoundary(s, std::string(70, 'b').c_str()).ok());
    EXPECT_EQ(PushBoundary(s, std::string(71, 'b').c_str()).reason(), MimeError::BadHeader);
    EXPECT_EQ(PushBoundary(s, (std::string(70, 'b') + " ").c_str()).reason(), MimeError::BadHeader);
    EXPECT_TRUE(PushBoundary(s, "abc \t").ok());
    EXPECT_STREQ(s.boundaryTop->text, "abc");
    EXPECT_EQ(std::string(s.boundaryTop->below->text), std::string(70, 'b'));
}

TEST_F(Structure, MatchingComparesTheTopExactly) {
    ASSERT_TRUE(PushBoundary(s, "abc").ok());
    EXPECT_TRUE(MatchesBoundary(s, "--abc"));
    EXPECT_FALSE(MatchesBoundary(s, "--ABC"));
    EXPECT_FALSE(MatchesBoundary(s, "--abc--"));
    EXPECT_FALSE(MatchesBoundary(s, "--ab"));
    EXPECT_FALSE(MatchesBoundary(s, "-"));
    EXPECT_FALSE(MatchesBoundary(s, ""));
    EXPECT_FALSE(ClosesBoundary(s, "--abc"));
    EXPECT_FALSE(ClosesBoundary(s, "--ABC--"));
    EXPECT_FALSE(ClosesBoundary(s, "--abc--x"));
    EXPECT_FALSE(ClosesBoundary(s, "--abc-"));
    EXPECT_FALSE(ClosesBoundary(s, ""));
    ASSERT_NE(s.boundaryTop, nullptr);
    EXPECT_TRUE(ClosesBoundary(s, "--abc--"));
    EXPECT_EQ(s.boundaryTop, nullptr);
    EXPECT_FALSE(MatchesBoundary(s, "--abc"));
    EXPECT_FALSE(ClosesBoundary(s, "--abc--"));
}

TEST_F(Structure, OnlyTheInnermostBoundaryIsRecognised) {
    ASSERT_TRUE(PushBoundary(s, "outer").ok());
    ASSERT_TRUE(PushBoundary(s, "inner").ok());
    EXPECT_FALSE(MatchesBoundary(s, "--outer"));
    EXPECT_FALSE(ClosesBoundary(s, "--outer--"));
    EXPECT_TRUE(MatchesBoundary(s, "--inner"));
    EXPECT_TRUE(ClosesBoundary(s, "--inner--"));
    EXPECT_TRUE(MatchesBoundary(s, "--outer"));
    EXPECT_TRUE(ClosesBoundary(s, "--outer--"));
    EXPECT_EQ(s.boundaryTop, nullptr);
}

// Closed boundaries are kept for the next pushes: the stack takes the room of
// its deepest nesting, however many multiparts a file has.
TEST_F(Structure, APoppedBoundaryEntryServesTheNextPush) {
    ASSERT_TRUE(PushBoundary(s, "a").ok());
    const BoundaryEntry* first = s.boundaryTop;
    PopBoundary(s);
    EXPECT_EQ(s.boundaryTop, nullptr);
    ASSERT_TRUE(PushBoundary(s, "b").ok());
    EXPECT_EQ(s.boundaryTop, first);
    EXPECT_STREQ(s.boundaryTop->text, "b");
    EXPECT_EQ(s.boundaryTop->below, nullptr);
    PopBoundary(s);
    PopBoundary(s);  // none open: nothing happens
    EXPECT_EQ(s.boundaryTop, nullptr);
}

TEST_F(Structure, FreeReleasesEverything) {
    FreeStructure(s);  // empty: nothing to do
    EXPECT_EQ(s.first, nullptr);
    EXPECT_EQ(s.boundaryTop, nullptr);

    InitStructure(s);
    // More nodes than one storage chunk holds, names and boundaries: the
    // sanitizer run checks that all of it is released.
    for (int i = 0; i < 3000; ++i) {
        Append(NodeKind::Header, i, i % 7 == 0 ? L::Linked : L::None);
        ASSERT_TRUE(SetEntryName(s, "name").ok());
    }
    ASSERT_TRUE(SetReplacement(s, s.first, "/tmp/x", "new.txt", nullptr).ok());
    ASSERT_TRUE(PushBoundary(s, "a").ok());
    ASSERT_TRUE(PushBoundary(s, "b").ok());
    FreeStructure(s);
    EXPECT_EQ(s.first, nullptr);
    EXPECT_EQ(s.boundaryTop, nullptr);
}

TEST(SetReplacement, RecordsPathNameAndTypeCutToTheirFields) {
    MimeStructure s;
    ASSERT_TRUE(AppendNode(s, NodeKind::Header, 0, L::Linked).ok());
    PartNode* entry = s.first;
    EXPECT_STREQ(entry->record()->NewName(), "");
    ASSERT_TRUE(SetReplacement(s, entry, "/tmp/first", nullptr, nullptr).ok());
    EXPECT_EQ(entry->record()->replaced, 1);
    EXPECT_STREQ(entry->record()->NewName(), "");
    EXPECT_STREQ(entry->record()->NewType(), "");
    // A second replacement takes the place of the first.
    const std::string longType(100, 't');
    ASSERT_TRUE(SetReplacement(s, entry, "/tmp/second", "a.pdf", longType.c_str()).ok());
    EXPECT_STREQ(entry->record()->replacementPath, "/tmp/second");
    EXPECT_STREQ(entry->record()->NewName(), "a.pdf");
    EXPECT_EQ(std::string(entry->record()->NewType()), longType.substr(0, kNewTypeSize - 1));
    // A node that is no entry has no record to take a replacement.
    ASSERT_TRUE(AppendNode(s, NodeKind::Body, 10).ok());
    EXPECT_EQ(SetReplacement(s, entry->next, "/tmp/third", nullptr, nullptr).reason(),
              MimeError::BadState);
    EXPECT_EQ(entry->next->record(), nullptr);
    // The destructor releases the nodes and their texts.
}

// Texts of any length share the storage with the nodes, before, between and
// after them; the sanitizer run checks that none overlaps another.
TEST(StoreText, KeepsLongAndShortTextsApart) {
    MimeStructure s;
    const std::string longText(40000, 'L');
    std::vector<std::pair<const char*, std::string>> stored;
    for (int round = 0; round < 3; ++round) {
        stored.emplace_back(StoreText(s, longText.c_str()), longText);
        for (int i = 0; i < 2000; ++i) {
            ASSERT_TRUE(AppendNode(s, NodeKind::Header, i).ok());
            if (i % 100 == 0) {
                std::string text = std::to_string(round) + ":" + std::to_string(i);
                stored.emplace_back(StoreText(s, text.c_str()), text);
            }
        }
    }
    for (const auto& [copy, text] : stored) {
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy, text);
    }
}

// A list of many nodes grows from small heap chunks into large blocks of
// the system; nodes and texts keep their places across every change.
TEST(StoreText, NodesAndTextsSurviveTheGrowthIntoLargeBlocks) {
    MimeStructure s;
    constexpr int kNodes = 300000;  // some 19 MB of nodes
    std::vector<std::pair<const char*, std::string>> stored;
    for (int i = 0; i < kNodes; ++i) {
        ASSERT_TRUE(AppendNode(s, NodeKind::Header, i, i % 5000 == 0 ? L::Linked : L::None).ok());
        if (i % 5000 == 0) {
            std::string text = "text " + std::to_string(i);
            stored.emplace_back(StoreText(s, text.c_str()), text);
        }
    }
    Offset expected = 0;
    for (const PartNode* n = s.first; n != nullptr; n = n->next, ++expected) {
        ASSERT_EQ(n->offset(), expected);
        ASSERT_EQ(n->kind(), NodeKind::Header);
        // Only entries have a record, and no name was set on any.
        ASSERT_EQ(n->record() != nullptr, n->link() == L::Linked);
        if (n->record() != nullptr) {
            ASSERT_EQ(n->record()->name, nullptr);
        }
    }
    EXPECT_EQ(expected, kNodes);
    for (const auto& [copy, text] : stored) {
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy, text);
    }
}

#if defined(__SANITIZE_ADDRESS__)
// The arena's room that is not given out is poisoned: a read just past a
// stored text is caught, although the chunk goes on after it.
TEST(NodeArenaDeathTest, AReadPastAStoredTextIsCaught) {
    MimeStructure s;
    const char* text = StoreText(s, "abc");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(static_cast<const volatile char*>(text)[3], '\0');
    EXPECT_DEATH(static_cast<void>(static_cast<const volatile char*>(text)[4]), "use-after-poison");
}

// The room a run of nodes took and did not use is poisoned again when the
// run ends.
TEST(NodeArenaDeathTest, AReadPastTheLastNodeOfARunIsCaught) {
    MimeStructure s;
    {
        PlainNodeRun run(s);
        ASSERT_TRUE(run.Append(NodeKind::Header, 0).ok());
    }
    const auto* past = reinterpret_cast<const volatile unsigned char*>(s.first + 1);
    EXPECT_DEATH(static_cast<void>(*past), "use-after-poison");
}
#endif

// Tools show enumerators by these names; a value from a damaged or newer
// list must not index past them.
TEST(EnumeratorNames, NameEveryValueAndMarkTheRest) {
    EXPECT_STREQ(NodeKindName(NodeKind::ContentTransferEncoding), "ContentTransferEncoding");
    EXPECT_STREQ(NodeKindName(NodeKind::NonHeader), "NonHeader");
    EXPECT_STREQ(NodeKindName(static_cast<NodeKind>(16)), "Unknown");
    EXPECT_STREQ(TransferEncodingName(TransferEncoding::UUEncode), "UUEncode");
    EXPECT_STREQ(TransferEncodingName(static_cast<TransferEncoding>(6)), "Unknown");
    EXPECT_STREQ(MimeErrorName(MimeError::WriteFailed), "WriteFailed");
    EXPECT_STREQ(MimeErrorName(MimeError::TooLarge), "TooLarge");
    EXPECT_STREQ(MimeErrorName(static_cast<MimeError>(12)), "Unknown");
}

}  // namespace
}  // namespace mimex
