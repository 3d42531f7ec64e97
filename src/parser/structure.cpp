#include "parser/structure.h"

#include "parser/line_reader.h"

#include <cstring>
#include <new>

namespace mimex {

// Nodes live in chunks so that a list of many short header lines costs one
// allocation per chunk, not per node.
struct NodeArena {
    static constexpr int kChunkNodes = 1024;
    struct Chunk {
        Chunk* previous;
        PartNode nodes[kChunkNodes];
    };
    Chunk* chunk = nullptr;
    int used = kChunkNodes;

    PartNode* Allocate() {
        if (used == kChunkNodes) {
            auto* fresh = new (std::nothrow) Chunk;
            if (fresh == nullptr) return nullptr;
            fresh->previous = chunk;
            chunk = fresh;
            used = 0;
        }
        PartNode* node = &chunk->nodes[used++];
        std::memset(static_cast<void*>(node), 0, sizeof *node);
        return node;
    }

    ~NodeArena() {
        while (chunk != nullptr) {
            Chunk* previous = chunk->previous;
            delete chunk;
            chunk = previous;
        }
    }
};

char* CopyText(const char* text) {
    size_t length = std::strlen(text);
    char* copy = new (std::nothrow) char[length + 1];
    if (copy != nullptr) std::memcpy(copy, text, length + 1);
    return copy;
}

void InitStructure(MimeStructure& s) {
    s.flags = static_cast<uint32_t>(StructureFlag::NoHeaderYet);
    s.first = nullptr;
    s.appendLink = &s.first;
    s.currentEntry = nullptr;
    s.boundaryTop = nullptr;
    s.arena = nullptr;
}

int AppendNode(MimeStructure& s, NodeKind kind, Offset offset, int isEntry, MimeError& reason) {
    if (s.arena == nullptr) {
        s.arena = new (std::nothrow) NodeArena;
        if (s.arena == nullptr) {
            reason = MimeError::NoMemory;
            return 1;
        }
    }
    PartNode* node = s.arena->Allocate();
    if (node == nullptr) {
        reason = MimeError::NoMemory;
        return 1;
    }
    *s.appendLink = node;
    if (isEntry == 1) {
        if (s.currentEntry != nullptr) s.currentEntry->nextEntry = node;
        s.currentEntry = node;
    }
    node->kind = kind;
    node->offset = offset;
    node->isEntry = isEntry;
    node->wordEncoding = 'Q';
    s.appendLink = &node->next;
    return 0;
}

int SetEntryEncoding(MimeStructure& s, TransferEncoding encoding) {
    if (s.currentEntry != nullptr) s.currentEntry->encoding = encoding;
    return 0;
}

TransferEncoding GetEntryEncoding(const MimeStructure& s) {
    return s.currentEntry != nullptr ? s.currentEntry->encoding : TransferEncoding::None;
}

int SetEntryRfc822(MimeStructure& s, int flag) {
    if (s.currentEntry != nullptr) s.currentEntry->isRfc822 = static_cast<uint8_t>(flag);
    return 0;
}

int GetEntryRfc822(const MimeStructure& s, int& flag) {
    flag = s.currentEntry != nullptr ? s.currentEntry->isRfc822 : 0;
    return 0;
}

int SetEntryName(MimeStructure& s, const char* name) {
    if (s.currentEntry == nullptr || s.currentEntry->name != nullptr) return 0;
    char* copy = CopyText(name);
    if (copy == nullptr) return 1;
    s.currentEntry->name = copy;
    return 0;
}

int PushBoundary(MimeStructure& s, const char* text, MimeError& reason) {
    if (std::strlen(text) > static_cast<size_t>(kMaxBoundary)) {
        reason = MimeError::BadHeader;
        return 1;
    }
    auto* entry = new (std::nothrow) BoundaryEntry{};
    if (entry == nullptr) {
        reason = MimeError::NoMemory;
        return 1;
    }
    std::strcpy(entry->text, text);
    TrimTrailingSpace(entry->text);
    entry->below = s.boundaryTop;
    s.boundaryTop = entry;
    return 0;
}

// The delimiter is "--" and the boundary; the close delimiter adds "--".
int MatchCloseBoundary(MimeStructure& s, const char* line) {
    BoundaryEntry* top = s.boundaryTop;
    if (top == nullptr) return 0;
    size_t length = std::strlen(top->text);
    if (line[0] != '-' || line[1] != '-' || std::strncmp(line + 2, top->text, length) != 0 ||
        std::strcmp(line + 2 + length, "--") != 0)
        return 0;
    s.boundaryTop = top->below;
    delete top;
    return 1;
}

int MatchBoundary(const MimeStructure& s, const char* line) {
    const BoundaryEntry* top = s.boundaryTop;
    if (top == nullptr) return 0;
    return line[0] == '-' && line[1] == '-' && std::strcmp(line + 2, top->text) == 0 ? 1 : 0;
}

int FreeStructure(MimeStructure& s) {
    for (PartNode* node = s.first; node != nullptr; node = node->next) {
        delete[] node->name;
        delete[] node->replacementPath;
        delete node->replacement;
    }
    s.first = nullptr;
    s.appendLink = &s.first;
    s.currentEntry = nullptr;
    delete s.arena;
    s.arena = nullptr;
    while (s.boundaryTop != nullptr) {
        BoundaryEntry* below = s.boundaryTop->below;
        delete s.boundaryTop;
        s.boundaryTop = below;
    }
    return 0;
}

}  // namespace mimex
