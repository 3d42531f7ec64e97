// Builds a container and its structure list side by side, for writer tests
// that do not depend on the scanner: each piece of text becomes one node at
// the offset where the text starts.
#pragma once

#include "parser/structure.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace mimex::test {

class MailBuilder {
public:
    MailBuilder() { InitStructure(structure_); }
    ~MailBuilder() { FreeStructure(structure_); }
    MailBuilder(const MailBuilder&) = delete;
    MailBuilder& operator=(const MailBuilder&) = delete;

    // Appends a node of kind standing at the start of text.  Returns its
    // index for Node().
    size_t Add(NodeKind kind, const std::string& text, int isEntry = 0) {
        MimeError reason = MimeError::None;
        EXPECT_EQ(AppendNode(structure_, kind, static_cast<Offset>(content_.size()), isEntry, reason), 0);
        content_ += text;
        nodes_.push_back(LastNode());
        return nodes_.size() - 1;
    }
    size_t Entry(NodeKind kind, const std::string& text,
                 TransferEncoding encoding = TransferEncoding::None, const char* name = nullptr) {
        size_t index = Add(kind, text, 1);
        SetEntryEncoding(structure_, encoding);
        if (name != nullptr) SetEntryName(structure_, name);
        return index;
    }
    // Closes the list with its end-of-file entry.
    void Finish() { Add(NodeKind::EndOfFile, "", 1); }

    PartNode* Node(size_t index) const { return nodes_.at(index); }
    MimeStructure& Structure() { return structure_; }
    const std::string& Content() const { return content_; }

    // Text of the container from the start of node `from` to the start of
    // node `to` (or the end).
    std::string Text(size_t from, size_t to) const {
        size_t start = static_cast<size_t>(Node(from)->offset);
        size_t end = to < nodes_.size() ? static_cast<size_t>(Node(to)->offset) : content_.size();
        return content_.substr(start, end - start);
    }

    static void MarkReplaced(PartNode* node, const std::string& path, const char* newName = nullptr,
                             const char* newType = nullptr) {
        delete[] node->replacementPath;
        node->replacementPath = CopyText(path.c_str());
        node->replaced = 1;
        if (newName != nullptr || newType != nullptr) {
            if (node->replacement == nullptr) node->replacement = new NodeReplacement{};
            std::snprintf(node->replacement->newName, kNameSize, "%s", newName ? newName : "");
            std::snprintf(node->replacement->newType, kNewTypeSize, "%s", newType ? newType : "");
        }
    }

private:
    PartNode* LastNode() const {
        PartNode* node = structure_.first;
        while (node != nullptr && node->next != nullptr) node = node->next;
        return node;
    }

    MimeStructure structure_{};
    std::string content_;
    std::vector<PartNode*> nodes_;
};

}  // namespace mimex::test
