// Helpers of the scanner tests: a mail made of its lines, scanned from memory
// (or from a file), and the structure list described node by node.
#pragma once

#include "parser/scanner.h"
#include "support/content_stream.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace mimex::test {

// One node as the tests describe it.  offset is a line index of the
// fixture (the start of that line; the line count is the file's size);
// isEntry is the number of the node's EntryLink (0 none, 1 linked).
struct ExpectedNode {
    NodeKind kind;
    int line;
    int isEntry = 0;
    TransferEncoding encoding = TransferEncoding::None;
    int isRfc822 = 0;
    const char* name = nullptr;
};

struct ActualNode {
    NodeKind kind;
    Offset offset;
    int isEntry;
    TransferEncoding encoding;
    int isRfc822;
    std::string name;  // "(null)" when the node has none
    bool operator==(const ActualNode&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const ActualNode& n) {
    return out << "{kind " << static_cast<int>(n.kind) << ", offset " << n.offset << ", entry "
               << n.isEntry << ", encoding " << static_cast<int>(n.encoding) << ", rfc822 "
               << n.isRfc822 << ", name " << n.name << "}";
}

struct ScanResult {
    int result = -1;
    MimeError reason = MimeError::None;
    std::vector<ActualNode> nodes;
    std::vector<NodeKind> entries;  // kinds along the entry chain
};

// A node's entry record; the values a new entry has for a node that is no
// entry.
inline const EntryRecord& RecordOf(const PartNode* node) {
    static const EntryRecord none{};
    return node->record() != nullptr ? *node->record() : none;
}

// Scans content; the structure is checked for its invariants and released.
inline ScanResult Scan(const std::string& content, Source source = Source::Memory) {
    ContentStream input(content, source);
    EXPECT_TRUE(input.opened());
    FileStream& stream = input.stream();
    MimeStructure structure{};
    ScanResult out;
    const Outcome scanned = ScanStructure(stream, structure);
    out.result = scanned ? 0 : 1;
    out.reason = scanned.reason();
    Offset previous = 0;
    std::vector<const PartNode*> flagged;
    for (const PartNode* n = structure.first; n != nullptr; n = n->next) {
        const EntryRecord& record = RecordOf(n);
        out.nodes.push_back({n->kind(), n->offset(), static_cast<int>(n->link()), record.encoding,
                             record.isRfc822,
                             record.name ? record.name : "(null)"});
        EXPECT_GE(n->offset(), previous) << "offsets never decrease";
        previous = n->offset();
        if (n->link() == EntryLink::Linked) flagged.push_back(n);
    }
    const PartNode* head = flagged.empty() ? nullptr : flagged.front();
    std::vector<const PartNode*> chain;
    for (const PartNode* e = head; e != nullptr; e = e->record()->nextEntry) {
        chain.push_back(e);
        out.entries.push_back(e->kind());
    }
    EXPECT_EQ(chain, flagged) << "the entry chain visits exactly the entries";
    EXPECT_EQ(structure.currentEntry, flagged.empty() ? nullptr : flagged.back());
    if (out.result == 0) {
        EXPECT_EQ(structure.first, head) << "a scanned list begins with its first entry";
        EXPECT_EQ(out.nodes.back().kind, NodeKind::EndOfFile);
        EXPECT_EQ(out.nodes.back().offset, static_cast<Offset>(content.size()));
        EXPECT_EQ(structure.boundaryTop, nullptr);
    }
    FreeStructure(structure);
    return out;
}

inline std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line;
    return text;
}

// The expected nodes with their line indices turned into offsets.
inline std::vector<ActualNode> Expand(const std::vector<std::string>& lines,
                                      const std::vector<ExpectedNode>& expected) {
    std::vector<Offset> starts{0};
    for (const std::string& line : lines) starts.push_back(starts.back() + Offset(line.size()));
    std::vector<ActualNode> nodes;
    for (const ExpectedNode& e : expected)
        nodes.push_back({e.kind, starts.at(static_cast<size_t>(e.line)), e.isEntry, e.encoding,
                         e.isRfc822, e.name ? e.name : "(null)"});
    return nodes;
}

}  // namespace mimex::test
