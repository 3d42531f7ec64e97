#include "parser/structure.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mimex {
namespace {

class Structure : public testing::Test {
protected:
    Structure() { InitStructure(s); }
    ~Structure() override { FreeStructure(s); }

    PartNode* Append(NodeKind kind, Offset offset, int isEntry) {
        MimeError reason = MimeError::None;
        EXPECT_EQ(AppendNode(s, kind, offset, isEntry, reason), 0);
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
    PartNode* n = Append(NodeKind::Header, 5'000'000'000LL, 1);  // past 4 GiB
    EXPECT_EQ(s.first, n);
    EXPECT_EQ(s.currentEntry, n);
    EXPECT_EQ(n->record()->nextEntry, nullptr);
    EXPECT_EQ(n->next, nullptr);
    EXPECT_EQ(n->kind(), NodeKind::Header);
    EXPECT_EQ(n->offset(), 5'000'000'000LL);
    EXPECT_EQ(n->isEntry(), 1);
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

// A list holds a node for every header field: what an entry alone needs
// stays out of the node, which is one word and the link.
TEST_F(Structure, NodesStaySmall) { EXPECT_LE(sizeof(PartNode), 2 * sizeof(Offset)); }

// Kind, offset and both facts of isEntry share one word: each comes back as
// given, at the edges of its bits, and none spills into another.
TEST_F(Structure, NodeFieldsKeepTheirBitsApart) {
    struct Case {
        NodeKind kind;
        Offset offset;
        int isEntry;
    };
    const Case cases[] = {
        {NodeKind::None, 0, 0},
        {NodeKind::NonHeader, kMaxNodeOffset, 1},
        {NodeKind::UuEnd, kMaxNodeOffset, 0},
        {static_cast<NodeKind>(63), 0x00aa'aaaa'aaaa'aaaaLL, 2},
        {NodeKind::Header, 0x0055'5555'5555'5555LL, -1},
        {NodeKind::EndOfFile, 1, INT32_MAX},
        {NodeKind::Body, 5'000'000'000LL, INT32_MIN},
    };
    std::vector<PartNode*> nodes;
    for (const Case& c : cases) nodes.push_back(Append(c.kind, c.offset, c.isEntry));
    for (size_t i = 0; i < nodes.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(nodes[i]->kind(), c.kind);
        EXPECT_EQ(nodes[i]->offset(), c.offset);
        EXPECT_EQ(nodes[i]->isEntry(), c.isEntry);
        EXPECT_EQ(nodes[i]->record() != nullptr, c.isEntry != 0);
        EXPECT_EQ(nodes[i]->next, i + 1 < nodes.size() ? nodes[i + 1] : nullptr);
    }
    EXPECT_EQ(s.currentEntry, nodes[1]);  // the only node appended with 1
    EXPECT_EQ(nodes[1]->record()->nextEntry, nullptr);

    // Changing one field leaves the others as they were.
    nodes[1]->SetOffset(7);
    nodes[1]->SetKind(NodeKind::Boundary);
    EXPECT_EQ(nodes[1]->offset(), 7);
    EXPECT_EQ(nodes[1]->kind(), NodeKind::Boundary);
    EXPECT_EQ(nodes[1]->isEntry(), 1);
}

// A position or kind that a node cannot hold is refused, never wrapped into
// another: the list stays as it was and the reason says why.
TEST_F(Structure, AppendRefusesWhatANodeCannotHold) {
    PartNode* kept = Append(NodeKind::Header, 0, 1);
    struct Case {
        NodeKind kind;
        Offset offset;
    };
    for (const Case& c : {Case{NodeKind::Header, kMaxNodeOffset + 1},
                          Case{NodeKind::EndOfFile, INT64_MAX}, Case{NodeKind::Body, -1},
                          Case{NodeKind::Body, INT64_MIN}, Case{static_cast<NodeKind>(64), 10}}) {
        for (int isEntry : {0, 1, 2}) {
            SCOPED_TRACE(c.offset);
            MimeError reason = MimeError::None;
            EXPECT_EQ(AppendNode(s, c.kind, c.offset, isEntry, reason), 1);
            EXPECT_EQ(reason, MimeError::TooLarge);
            EXPECT_EQ(kept->next, nullptr);
            EXPECT_EQ(s.appendLink, &kept->next);
            EXPECT_EQ(s.currentEntry, kept);
            EXPECT_EQ(kept->record()->nextEntry, nullptr);
        }
    }
}

TEST_F(Structure, EntryChainLinksOnlyIsEntryOne) {
    Append(NodeKind::Preamble, 0, 0);
    EXPECT_EQ(s.currentEntry, nullptr);
    // Without a current entry the setters change nothing and the getters give 0.
    SetEntryEncoding(s, TransferEncoding::Base64);
    SetEntryRfc822(s, 1);
    EXPECT_EQ(SetEntryName(s, "n"), 0);
    EXPECT_EQ(GetEntryEncoding(s), TransferEncoding::None);
    int flag = -1;
    EXPECT_EQ(GetEntryRfc822(s, flag), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(s.first->record(), nullptr);  // no entry: nothing to carry

    PartNode* a = Append(NodeKind::Boundary, 10, 1);
    PartNode* odd = Append(NodeKind::Header, 20, 2);  // stored, not linked
    PartNode* b = Append(NodeKind::Boundary, 30, 1);
    EXPECT_EQ(odd->isEntry(), 2);
    EXPECT_EQ(a->record()->nextEntry, b);
    EXPECT_EQ(odd->record()->nextEntry, nullptr);
    EXPECT_EQ(s.currentEntry, b);
    std::vector<Offset> offsets;
    for (PartNode* n = s.first; n != nullptr; n = n->next) offsets.push_back(n->offset());
    EXPECT_EQ(offsets, (std::vector<Offset>{0, 10, 20, 30}));
}

TEST_F(Structure, AFilenameTakesThePlaceOfAContentTypeName) {
    using O = NameOrigin;
    struct Step {
        const char* name;
        O origin;
        int32_t literalCharset;
    };
    struct Case {
        std::vector<Step> steps;
        const char* kept;
        uint8_t literal;
        int32_t charset;
    };
    const Case cases[] = {
        {{{"type", O::ContentType, -1}, {"file", O::Disposition, -1}}, "file", 0, 0},
        {{{"file", O::Disposition, -1}, {"type", O::ContentType, -1}}, "file", 0, 0},
        {{{"type", O::ContentType, -1}, {"file", O::Disposition, 10}}, "file", 1, 10},
        {{{"type", O::ContentType, 10}, {"file", O::Disposition, -1}}, "file", 0, 0},
        {{{"type", O::ContentType, -1}, {"", O::Disposition, -1}}, "type", 0, 0},
        {{{"", O::ContentType, -1}, {"file", O::Disposition, -1}}, "file", 0, 0},
        {{{"file", O::Disposition, -1}, {"later", O::Disposition, -1}}, "file", 0, 0},
        {{{"type", O::ContentType, 34}, {"later", O::ContentType, -1}}, "type", 1, 34},
        {{{"begin", O::None, -1}, {"file", O::Disposition, -1}}, "begin", 0, 0},
    };
    for (const Case& c : cases) {
        InitStructure(s);
        PartNode* entry = Append(NodeKind::Boundary, 0, 1);
        for (const Step& step : c.steps)
            EXPECT_EQ(SetEntryName(s, step.name, step.origin, step.literalCharset), 0);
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
    PartNode* a = Append(NodeKind::Header, 0, 1);
    SetEntryEncoding(s, TransferEncoding::QuotedPrintable);
    SetEntryRfc822(s, 1);
    EXPECT_EQ(SetEntryName(s, "first"), 0);
    EXPECT_EQ(SetEntryName(s, "second"), 0);  // the first name is kept
    EXPECT_STREQ(a->record()->name, "first");
    EXPECT_EQ(GetEntryEncoding(s), TransferEncoding::QuotedPrintable);
    int flag = 0;
    GetEntryRfc822(s, flag);
    EXPECT_EQ(flag, 1);

    Append(NodeKind::ContentType, 5, 0);  // not an entry: a stays current
    SetEntryEncoding(s, TransferEncoding::Base64);
    EXPECT_EQ(a->record()->encoding, TransferEncoding::Base64);
}

TEST_F(Structure, BoundaryLengthAndTrimming) {
    MimeError reason = MimeError::None;
    EXPECT_EQ(PushBoundary(s, std::string(70, 'b').c_str(), reason), 0);
    EXPECT_EQ(PushBoundary(s, std::string(71, 'b').c_str(), reason), 1);
    EXPECT_EQ(reason, MimeError::BadHeader);
    reason = MimeError::None;
    EXPECT_EQ(PushBoundary(s, (std::string(70, 'b') + " ").c_str(), reason), 1);
    EXPECT_EQ(reason, MimeError::BadHeader);
    EXPECT_EQ(PushBoundary(s, "abc \t", reason), 0);
    EXPECT_STREQ(s.boundaryTop->text, "abc");
    EXPECT_EQ(std::string(s.boundaryTop->below->text), std::string(70, 'b'));
}

TEST_F(Structure, MatchingComparesTheTopExactly) {
    MimeError reason = MimeError::None;
    ASSERT_EQ(PushBoundary(s, "abc", reason), 0);
    EXPECT_EQ(MatchBoundary(s, "--abc"), 1);
    EXPECT_EQ(MatchBoundary(s, "--ABC"), 0);
    EXPECT_EQ(MatchBoundary(s, "--abc--"), 0);
    EXPECT_EQ(MatchBoundary(s, "--ab"), 0);
    EXPECT_EQ(MatchBoundary(s, "-"), 0);
    EXPECT_EQ(MatchBoundary(s, ""), 0);
    EXPECT_EQ(MatchCloseBoundary(s, "--abc"), 0);
    EXPECT_EQ(MatchCloseBoundary(s, "--ABC--"), 0);
    EXPECT_EQ(MatchCloseBoundary(s, "--abc--x"), 0);
    EXPECT_EQ(MatchCloseBoundary(s, "--abc-"), 0);
    EXPECT_EQ(MatchCloseBoundary(s, ""), 0);
    ASSERT_NE(s.boundaryTop, nullptr);
    EXPECT_EQ(MatchCloseBoundary(s, "--abc--"), 1);
    EXPECT_EQ(s.boundaryTop, nullptr);
    EXPECT_EQ(MatchBoundary(s, "--abc"), 0);
    EXPECT_EQ(MatchCloseBoundary(s, "--abc--"), 0);
}

TEST_F(Structure, OnlyTheInnermostBoundaryIsRecognised) {
    MimeError reason = MimeError::None;
    ASSERT_EQ(PushBoundary(s, "outer", reason), 0);
    ASSERT_EQ(PushBoundary(s, "inner", reason), 0);
    EXPECT_EQ(MatchBoundary(s, "--outer"), 0);
    EXPECT_EQ(MatchCloseBoundary(s, "--outer--"), 0);
    EXPECT_EQ(MatchBoundary(s, "--inner"), 1);
    EXPECT_EQ(MatchCloseBoundary(s, "--inner--"), 1);
    EXPECT_EQ(MatchBoundary(s, "--outer"), 1);
    EXPECT_EQ(MatchCloseBoundary(s, "--outer--"), 1);
    EXPECT_EQ(s.boundaryTop, nullptr);
}

TEST_F(Structure, FreeReleasesEverything) {
    FreeStructure(s);  // empty: nothing to do
    EXPECT_EQ(s.first, nullptr);
    EXPECT_EQ(s.boundaryTop, nullptr);

    InitStructure(s);
    MimeError reason = MimeError::None;
    // More nodes than one storage chunk holds, names and boundaries: the
    // sanitizer run checks that all of it is released.
    for (int i = 0; i < 3000; ++i) {
        Append(NodeKind::Header, i, i % 7 == 0 ? 1 : 0);
        SetEntryName(s, "name");
    }
    ASSERT_EQ(SetReplacement(s, s.first, "/tmp/x", "new.txt", nullptr), 0);
    ASSERT_EQ(PushBoundary(s, "a", reason), 0);
    ASSERT_EQ(PushBoundary(s, "b", reason), 0);
    FreeStructure(s);
    EXPECT_EQ(s.first, nullptr);
    EXPECT_EQ(s.boundaryTop, nullptr);
}

TEST(SetReplacement, RecordsPathNameAndTypeCutToTheirFields) {
    MimeStructure s;
    MimeError reason = MimeError::None;
    ASSERT_EQ(AppendNode(s, NodeKind::Header, 0, 1, reason), 0);
    PartNode* entry = s.first;
    EXPECT_STREQ(entry->record()->NewName(), "");
    ASSERT_EQ(SetReplacement(s, entry, "/tmp/first", nullptr, nullptr), 0);
    EXPECT_EQ(entry->record()->replaced, 1);
    EXPECT_STREQ(entry->record()->NewName(), "");
    EXPECT_STREQ(entry->record()->NewType(), "");
    // A second replacement takes the place of the first.
    const std::string longType(100, 't');
    ASSERT_EQ(SetReplacement(s, entry, "/tmp/second", "a.pdf", longType.c_str()), 0);
    EXPECT_STREQ(entry->record()->replacementPath, "/tmp/second");
    EXPECT_STREQ(entry->record()->NewName(), "a.pdf");
    EXPECT_EQ(std::string(entry->record()->NewType()), longType.substr(0, kNewTypeSize - 1));
    // A node that is no entry has no record to take a replacement.
    ASSERT_EQ(AppendNode(s, NodeKind::Body, 10, 0, reason), 0);
    EXPECT_EQ(SetReplacement(s, entry->next, "/tmp/third", nullptr, nullptr), 1);
    EXPECT_EQ(entry->next->record(), nullptr);
    // The destructor releases the nodes and their texts.
}

// Texts of any length share the storage with the nodes, before, between and
// after them; the sanitizer run checks that none overlaps another.
TEST(StoreText, KeepsLongAndShortTextsApart) {
    MimeStructure s;
    MimeError reason = MimeError::None;
    const std::string longText(40000, 'L');
    std::vector<std::pair<const char*, std::string>> stored;
    for (int round = 0; round < 3; ++round) {
        stored.emplace_back(StoreText(s, longText.c_str()), longText);
        for (int i = 0; i < 2000; ++i) {
            ASSERT_EQ(AppendNode(s, NodeKind::Header, i, 0, reason), 0);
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
    MimeError reason = MimeError::None;
    constexpr int kNodes = 300000;  // some 19 MB of nodes
    std::vector<std::pair<const char*, std::string>> stored;
    for (int i = 0; i < kNodes; ++i) {
        ASSERT_EQ(AppendNode(s, NodeKind::Header, i, i % 5000 == 0 ? 1 : 0, reason), 0);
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
        ASSERT_EQ(n->record() != nullptr, n->isEntry() == 1);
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
