// Structure lists built by hand for the classification and naming tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser/structure.h"

namespace mimex::test {

class ListBuilder {
public:
    ListBuilder() { InitStructure(s_); }
    ~ListBuilder() { FreeStructure(s_); }
    ListBuilder(const ListBuilder&) = delete;
    ListBuilder& operator=(const ListBuilder&) = delete;

    // Appends a node; entries (isEntry 1) become the current entry.
    PartNode* Add(NodeKind kind, Offset offset = 0, int isEntry = 0) {
        MimeError reason = MimeError::None;
        EXPECT_EQ(AppendNode(s_, kind, offset, isEntry, reason), 0);
        PartNode* node = s_.first;
        while (node->next != nullptr) node = node->next;
        nodes_.push_back(node);
        return node;
    }
    PartNode* Entry(NodeKind kind, Offset offset = 0) { return Add(kind, offset, 1); }
    // Annotations of the current entry, as the scanner makes them.
    void Name(const std::string& name) { EXPECT_EQ(SetEntryName(s_, name.c_str()), 0); }
    void Encoding(TransferEncoding encoding) { SetEntryEncoding(s_, encoding); }

    PartNode* First() const { return s_.first; }
    PartNode* operator[](size_t i) const { return nodes_.at(i); }
    MimeStructure& Structure() { return s_; }

private:
    MimeStructure s_{};
    std::vector<PartNode*> nodes_;
};

}  // namespace mimex::test
