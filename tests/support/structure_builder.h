// Structure lists built by hand, for tests that do not depend on the
// scanner.  Nodes are appended either at a given offset (for classification
// and naming, which never read the container) or as pieces of text, each of
// which becomes one node at the offset where the text starts, so that the
// container and its list are built side by side (for the writers).
#pragma once

#include "parser/structure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mimex::test {

class StructureBuilder {
public:
    StructureBuilder() { InitStructure(structure_); }
    StructureBuilder(const StructureBuilder&) = delete;
    StructureBuilder& operator=(const StructureBuilder&) = delete;

    // Appends a node at offset; linked entries become the current entry.
    PartNode* AddAt(NodeKind kind, Offset offset = 0, EntryLink link = EntryLink::None) {
        EXPECT_EQ(AppendNode(structure_, kind, offset, link).reason(), MimeError::None);
        nodes_.push_back(LastNode());
        return nodes_.back();
    }
    PartNode* EntryAt(NodeKind kind, Offset offset = 0) {
        return AddAt(kind, offset, EntryLink::Linked);
    }

    // Appends a node of kind standing at the start of text, which is added
    // to the container.  Returns its index for Node().
    size_t Add(NodeKind kind, const std::string& text, EntryLink link = EntryLink::None) {
        AddAt(kind, static_cast<Offset>(content_.size()), link);
        content_ += text;
        return nodes_.size() - 1;
    }
    size_t Entry(NodeKind kind, const std::string& text,
                 TransferEncoding encoding = TransferEncoding::None, const char* name = nullptr) {
        size_t index = Add(kind, text, EntryLink::Linked);
        Encoding(encoding);
        if (name != nullptr) Name(name);
        return index;
    }
    // Closes the list with its end-of-file entry.
    void Finish() { Add(NodeKind::EndOfFile, "", EntryLink::Linked); }

    // Annotations of the current entry, as the scanner makes them.
    void Name(const std::string& name) { EXPECT_TRUE(SetEntryName(structure_, name.c_str()).ok()); }
    void Encoding(TransferEncoding encoding) { SetEntryEncoding(structure_, encoding); }

    // A reply recorded as the document records it.
    void MarkReplaced(PartNode* node, const std::string& path, const char* newName = nullptr,
                      const char* newType = nullptr) {
        EXPECT_TRUE(SetReplacement(structure_, node, path.c_str(), newName, newType).ok());
    }

    PartNode* First() const { return structure_.first; }
    PartNode* Node(size_t index) const { return nodes_.at(index); }
    PartNode* operator[](size_t index) const { return Node(index); }
    MimeStructure& Structure() { return structure_; }
    const std::string& Content() const { return content_; }

    // Text of the container from the start of node `from` to the start of
    // node `to` (or the end).
    std::string Text(size_t from, size_t to) const {
        size_t start = static_cast<size_t>(Node(from)->offset());
        size_t end = to < nodes_.size() ? static_cast<size_t>(Node(to)->offset()) : content_.size();
        return content_.substr(start, end - start);
    }

private:
    PartNode* LastNode() const {
        PartNode* node = structure_.first;
        while (node != nullptr && node->next != nullptr) node = node->next;
        return node;
    }

    MimeStructure structure_;
    std::string content_;
    std::vector<PartNode*> nodes_;
};

}  // namespace mimex::test
