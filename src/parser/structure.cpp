#include "parser/structure.h"

#include "parser/line_reader.h"
#include "platform/large_block.h"

#include <cstddef>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define MIMEX_POISON_ARENA 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MIMEX_POISON_ARENA 1
#endif
#endif
#ifndef MIMEX_POISON_ARENA
#define MIMEX_POISON_ARENA 0
#endif
#if MIMEX_POISON_ARENA
#include <sanitizer/asan_interface.h>
#endif

namespace mimex {

namespace {

// Under AddressSanitizer the room of a chunk not yet given out, and the
// padding between records, is poisoned: a read past a node, a record or a
// text is caught even where the chunk goes on.
void Poison([[maybe_unused]] void* at, [[maybe_unused]] size_t size) {
#if MIMEX_POISON_ARENA
    ASAN_POISON_MEMORY_REGION(at, size);
#endif
}
void Unpoison([[maybe_unused]] void* at, [[maybe_unused]] size_t size) {
#if MIMEX_POISON_ARENA
    ASAN_UNPOISON_MEMORY_REGION(at, size);
#endif
}

}  // namespace

// Nodes, and the texts and records hanging from them, live in chunks that
// go all at once: a list of many short header lines costs one allocation
// per chunk, not per node, and nothing is released one by one.  Chunks grow
// geometrically, so that a small mail takes one small chunk from the heap
// while a list of millions of nodes lives in a few large blocks from the
// system, backed by huge pages where the system offers them.
class NodeArena {
public:
    NodeArena() = default;
    ~NodeArena() {
        Release(chunks_);
        Release(large_);
    }
    NodeArena(const NodeArena&) = delete;
    NodeArena& operator=(const NodeArena&) = delete;

    // size bytes at a multiple of align (a power of two, at most that of
    // any record), or null when memory runs out.  Records are packed to
    // their own alignment: a list of millions of nodes loses no room
    // between them.
    void* Allocate(size_t size, size_t align) {
        // A large record gets a block of its own, so that the current
        // chunk's free room is not given up for it.
        if (size > kFirstChunkBytes / 4) {
            Chunk* own = NewChunk(size, large_);
            if (own == nullptr) return nullptr;
            large_ = own;
            return own->Bytes();
        }
        size_t at = 0;
        if (!Fit(size, align, at)) return nullptr;
        used_ = at + size;
        Unpoison(chunks_->Bytes() + at, size);
        return chunks_->Bytes() + at;
    }

    // As many records of size bytes (at most a quarter of the first chunk)
    // as the current chunk still has room for, at least one, in bytes; null
    // when memory runs out.  A run of nodes is written into it without a
    // call each, and GiveBack returns what the run did not use.
    void* AllocateRest(size_t size, size_t align, size_t& bytes) {
        size_t at = 0;
        if (!Fit(size, align, at)) return nullptr;
        bytes = (chunks_->bytes - at) / size * size;
        used_ = at + bytes;
        Unpoison(chunks_->Bytes() + at, bytes);
        return chunks_->Bytes() + at;
    }
    // The last bytes given out by AllocateRest, with nothing given out
    // since.
    void GiveBack(size_t bytes) {
        used_ -= bytes;
        Poison(chunks_->Bytes() + used_, bytes);
    }

private:
    static constexpr size_t kFirstChunkBytes = 16 * 1024;
    static constexpr size_t kLastChunkBytes = 64 * 1024 * 1024;

    struct alignas(std::max_align_t) Chunk {
        Chunk* previous;
        size_t bytes;     // room after the header
        bool fromSystem;  // a large block of the platform, not of the heap
        unsigned char* Bytes() { return reinterpret_cast<unsigned char*>(this + 1); }
    };

    // Each chunk doubles the room of the one before, up to the last size.
    // Once whole blocks come from the system, the header is counted into
    // the block so that the block stays a multiple of the huge-page size.
    // Where size bytes at align fit into the current chunk, which is a new
    // one when the last has no room for them; false when memory runs out.
    bool Fit(size_t size, size_t align, size_t& at) {
        at = (used_ + align - 1) & ~(align - 1);
        if (chunks_ == nullptr || at > chunks_->bytes || size > chunks_->bytes - at) {
            size_t bytes = chunks_ == nullptr ? kFirstChunkBytes : NextChunkBytes(*chunks_);
            Chunk* fresh = NewChunk(bytes, chunks_);
            if (fresh == nullptr) return false;
            Poison(fresh->Bytes(), fresh->bytes);
            chunks_ = fresh;
            at = 0;
        }
        return true;
    }

    static size_t NextChunkBytes(const Chunk& current) {
        size_t total = sizeof(Chunk) + current.bytes;
        size_t next = total < kLastChunkBytes ? total * 2 : kLastChunkBytes;
        if (next >= platform::kLargeBlockMinimum) next &= ~(platform::kLargeBlockMinimum - 1);
        return next - sizeof(Chunk);
    }

    static Chunk* NewChunk(size_t bytes, Chunk* previous) {
        size_t total = sizeof(Chunk) + bytes;
        bool fromSystem = total >= platform::kLargeBlockMinimum;
        void* memory = fromSystem ? platform::AllocateLargeBlock(total)
                                  : ::operator new(total, std::nothrow);
        return memory != nullptr ? new (memory) Chunk{previous, bytes, fromSystem} : nullptr;
    }
    static void Release(Chunk* chunk) {
        while (chunk != nullptr) {
            Chunk* previous = chunk->previous;
            Unpoison(chunk->Bytes(), chunk->bytes);
            if (chunk->fromSystem)
                platform::ReleaseLargeBlock(chunk, sizeof(Chunk) + chunk->bytes);
            else
                ::operator delete(chunk);
            chunk = previous;
        }
    }

    Chunk* chunks_ = nullptr;  // the current chunk first
    size_t used_ = 0;          // bytes given out of the current chunk
    Chunk* large_ = nullptr;   // blocks of large records
};

namespace {

NodeArena* ArenaOf(MimeStructure& s) {
    if (s.arena == nullptr) s.arena.reset(new (std::nothrow) NodeArena);
    return s.arena.get();
}

// A new record of type T in the structure's arena, or null.
template <typename T>
T* NewRecord(MimeStructure& s) {
    NodeArena* arena = ArenaOf(s);
    void* memory = arena != nullptr ? arena->Allocate(sizeof(T), alignof(T)) : nullptr;
    return memory != nullptr ? new (memory) T{} : nullptr;
}

// Copies at most size - 1 characters of text (or nothing for null) and
// terminates; the text need not be terminated within the bound.
void CopyBounded(char* field, size_t size, const char* text) {
    size_t length = text != nullptr ? strnlen(text, size - 1) : 0;
    std::memcpy(field, text != nullptr ? text : "", length);
    field[length] = '\0';
}

}  // namespace

MimeStructure::MimeStructure() = default;
MimeStructure::~MimeStructure() { FreeStructure(*this); }

char* StoreText(MimeStructure& s, const char* text) {
    size_t length = std::strlen(text);
    NodeArena* arena = ArenaOf(s);
    auto* copy = static_cast<char*>(arena != nullptr ? arena->Allocate(length + 1, 1) : nullptr);
    if (copy != nullptr) std::memcpy(copy, text, length + 1);
    return copy;
}

Outcome SetReplacement(MimeStructure& s, PartNode* entry, const char* path, const char* newName,
                       const char* newType) {
    EntryRecord* record = entry->record();
    if (record == nullptr) return MimeError::BadState;  // no entry: nothing can be recorded on it
    record->replacementPath = StoreText(s, path);
    if (record->replacementPath == nullptr) return MimeError::NoMemory;
    if (record->replacement == nullptr) {
        record->replacement = NewRecord<NodeReplacement>(s);
        if (record->replacement == nullptr) {
            record->replacementPath = nullptr;
            return MimeError::NoMemory;
        }
    }
    record->replaced = true;
    CopyBounded(record->replacement->newName, sizeof record->replacement->newName, newName);
    CopyBounded(record->replacement->newType, sizeof record->replacement->newType, newType);
    return Outcome::Ok();
}

void InitStructure(MimeStructure& s) {
    s.flags = static_cast<uint32_t>(StructureFlag::NoHeaderYet);
    s.first = nullptr;
    s.appendLink = &s.first;
    s.currentEntry = nullptr;
    s.boundaryTop = nullptr;
    s.spareBoundaries = nullptr;
    s.arena.reset();
}

Outcome AppendNode(MimeStructure& s, NodeKind kind, Offset offset, EntryLink link) {
    if (!PartNode::Holds(kind, offset)) return MimeError::TooLarge;
    PartNode* node = link == EntryLink::None ? NewRecord<PartNode>(s) : NewRecord<EntryNode>(s);
    if (node == nullptr) return MimeError::NoMemory;
    *s.appendLink = node;
    node->word_ =
        static_cast<uint64_t>(offset) | static_cast<uint64_t>(kind) << PartNode::kKindShift |
        (link != EntryLink::None ? PartNode::kHasRecord : 0) |
        (link == EntryLink::Linked ? PartNode::kLinked : 0);
    if (link == EntryLink::Linked) {
        if (s.currentEntry != nullptr) s.currentEntry->record()->nextEntry = node;
        s.currentEntry = node;
    }
    s.appendLink = &node->next;
    return Outcome::Ok();
}

PlainNodeRun::~PlainNodeRun() {
    if (next_ != end_)
        s_.arena->GiveBack(static_cast<size_t>(end_ - next_) * sizeof(PartNode));
}

bool PlainNodeRun::Refill() {
    NodeArena* arena = ArenaOf(s_);
    size_t bytes = 0;
    void* room =
        arena != nullptr ? arena->AllocateRest(sizeof(PartNode), alignof(PartNode), bytes) : nullptr;
    if (room == nullptr) return false;
    next_ = static_cast<PartNode*>(room);
    end_ = next_ + bytes / sizeof(PartNode);
    return true;
}

void SetEntryEncoding(MimeStructure& s, TransferEncoding encoding) {
    if (s.currentEntry != nullptr) s.currentEntry->record()->encoding = encoding;
}

TransferEncoding GetEntryEncoding(const MimeStructure& s) {
    return s.currentEntry != nullptr ? s.currentEntry->record()->encoding : TransferEncoding::None;
}

void SetEntryRfc822(MimeStructure& s, bool rfc822) {
    if (s.currentEntry != nullptr) s.currentEntry->record()->isRfc822 = rfc822;
}

bool IsEntryRfc822(const MimeStructure& s) {
    return s.currentEntry != nullptr && s.currentEntry->record()->isRfc822;
}

bool EntryTakesName(const MimeStructure& s, NameOrigin origin) {
    if (s.currentEntry == nullptr) return false;
    const EntryRecord& record = *s.currentEntry->record();
    return record.name == nullptr ||
           (origin == NameOrigin::Disposition && record.nameOrigin == NameOrigin::ContentType);
}

Outcome SetEntryName(MimeStructure& s, const char* name, NameOrigin origin,
                     std::optional<int32_t> literalCharset) {
    if (!EntryTakesName(s, origin)) return Outcome::Ok();
    EntryRecord& record = *s.currentEntry->record();
    // An empty filename takes no name's place.
    if (record.name != nullptr && name[0] == '\0') return Outcome::Ok();
    char* copy = StoreText(s, name);
    if (copy == nullptr) return MimeError::NoMemory;
    record.name = copy;
    record.nameOrigin = origin;
    record.nameIsLiteral = literalCharset.has_value();
    record.charset = literalCharset.value_or(0);
    return Outcome::Ok();
}

Outcome PushBoundary(MimeStructure& s, const char* text) {
    if (std::strlen(text) > static_cast<size_t>(kMaxBoundary)) return MimeError::BadHeader;
    BoundaryEntry* entry = s.spareBoundaries;
    if (entry != nullptr)
        s.spareBoundaries = entry->below;
    else
        entry = NewRecord<BoundaryEntry>(s);
    if (entry == nullptr) return MimeError::NoMemory;
    std::strcpy(entry->text, text);
    TrimTrailingSpace(entry->text);
    entry->below = s.boundaryTop;
    s.boundaryTop = entry;
    return Outcome::Ok();
}

void PopBoundary(MimeStructure& s) {
    BoundaryEntry* top = s.boundaryTop;
    if (top == nullptr) return;
    s.boundaryTop = top->below;
    top->below = s.spareBoundaries;
    s.spareBoundaries = top;
}

// The delimiter is "--" and the boundary; the close delimiter adds "--".
bool ClosesBoundary(MimeStructure& s, const char* line) {
    const BoundaryEntry* top = s.boundaryTop;
    if (top == nullptr) return false;
    size_t length = std::strlen(top->text);
    if (line[0] != '-' || line[1] != '-' || std::strncmp(line + 2, top->text, length) != 0 ||
        std::strcmp(line + 2 + length, "--") != 0)
        return false;
    PopBoundary(s);
    return true;
}

bool MatchesBoundary(const MimeStructure& s, const char* line) {
    const BoundaryEntry* top = s.boundaryTop;
    return top != nullptr && line[0] == '-' && line[1] == '-' && std::strcmp(line + 2, top->text) == 0;
}

void FreeStructure(MimeStructure& s) { InitStructure(s); }

}  // namespace mimex
