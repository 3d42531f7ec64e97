// The structure list: one node for every significant line or position of a
// container, in file order, with the entries chained through the same nodes,
// and the stack of open multipart boundaries.
#pragma once

#include "mimeengine.h"
#include "parser/outcome.h"

#include <cstdint>
#include <memory>
#include <new>
#include <optional>

namespace mimex {

enum class NodeKind : uint8_t {
    None = 0,
    Preamble = 1,
    Header = 2,
    ContentType = 3,
    ContentTransferEncoding = 4,
    ContentDisposition = 5,
    MimeVersion = 6,
    Continuation = 7,  // a classifier result only; never stored
    HeaderEnd = 8,
    Boundary = 9,
    CloseBoundary = 10,
    UuBegin = 11,
    EndOfFile = 12,
    Body = 13,
    UuEnd = 14,
    NonHeader = 15,
};

enum class TransferEncoding : uint8_t {
    None = 0,
    QuotedPrintable = 1,
    Base64 = 2,
    UUEncode = 3,
    EightBit = 4,
    SevenBit = 5,
};

// The enumerator's name ("ContentType", "Base64", "BadHeader"), for tools
// that show a list; "Unknown" for a value outside the enumeration.
[[nodiscard]] const char* NodeKindName(NodeKind kind);
[[nodiscard]] const char* TransferEncodingName(TransferEncoding encoding);
[[nodiscard]] const char* MimeErrorName(MimeError error);

enum class StructureFlag : uint32_t {
    NoHeaderYet = 1,
    MultipartSeen = 4,
    HeaderEndSeen = 8,
};

// Byte offsets into a container.  64-bit, so that containers past 4 GiB are
// described exactly.
using Offset = int64_t;
// End of a byte range that no node closes: the decoders stop at the end of
// the container.
inline constexpr uint64_t kOpenEnd = UINT64_MAX;

inline constexpr int kNameSize = KOV_PATH_SIZE;     // names and paths with terminator
inline constexpr int kNewTypeSize = KOV_TYPE_SIZE;  // content types with terminator
inline constexpr int kMaxBoundary = 70;   // boundary parameter characters

// The new name and content type recorded with replacement content.  Kept out
// of the entry's record, since only replaced entries have them.
struct NodeReplacement {
    char newName[kNameSize];
    char newType[kNewTypeSize];
};

struct PartNode;
struct MimeStructure;

// How a node stands to the entries.  Fixed when the node is appended.
enum class EntryLink : uint8_t {
    None = 0,        // no entry: the node carries no record
    Linked = 1,      // an entry, in the chain of entries
    RecordOnly = 2,  // carries a record but stays out of the chain
};

// The field an entry's name came from, for the one rule that lets a later
// name take the place of an earlier one: a Content-Disposition filename is
// the name, whichever field comes first, as mail readers show it.
enum class NameOrigin : uint8_t {
    None = 0,  // a uuencode begin line, or set by hand
    ContentType = 1,
    Disposition = 2,
};

// What the scanner, the naming and the host's replies record on an entry.
// Kept out of the node itself, since most nodes of a list are header fields
// that are no entry and never carry any of it.
struct EntryRecord {
    // The unit's transfer encoding.
    TransferEncoding encoding = TransferEncoding::None;
    bool isRfc822 = false;  // declared message/rfc822
    bool deleted = false;
    bool replaced = false;
    NameOrigin nameOrigin = NameOrigin::None;
    // The name is text as it stands (the bytes of an RFC 2231 value) and
    // charset is the one its parameter declared: naming decodes no encoded
    // words in it and keeps the charset.  (These two fill the record's
    // padding: it is no larger for them.)
    bool nameIsLiteral = false;
    int32_t charset = 0;                     // CharsetIndex of the decoded name
    char* name = nullptr;                    // raw name of the unit, or null
    char* replacementPath = nullptr;         // file replacing the unit's content
    NodeReplacement* replacement = nullptr;  // new name and type, or null
    PartNode* nextEntry = nullptr;           // entry chain

    const char* NewName() const { return replacement ? replacement->newName : ""; }
    const char* NewType() const { return replacement ? replacement->newType : ""; }
};
// One record for every entry, walked by the scan, the naming and the rebuild.
static_assert(sizeof(EntryRecord) <= 48, "the flags share the padding before charset");

// Largest position a node holds: 2^56 - 1 bytes, far past any file.
inline constexpr Offset kMaxNodeOffset = (Offset{1} << 56) - 1;

// Nodes and everything they point to (records, names, replacement paths)
// live in the structure's arena and go with it.
//
// A list holds one node for every header field, millions for a large
// header-only file, so a node is packed into one word and the link: the
// offset in the low 56 bits, the kind in the next 6, and the link in the top
// two: one bit for a record, one for the chain.
struct PartNode {
    NodeKind kind() const { return static_cast<NodeKind>((word_ >> kKindShift) & kKindMask); }
    Offset offset() const { return static_cast<Offset>(word_ & kOffsetMask); }
    EntryLink link() const {
        if ((word_ & kLinked) != 0) return EntryLink::Linked;
        return HasRecord() ? EntryLink::RecordOnly : EntryLink::None;
    }

    // Both take what a node can hold (kind below 64, offset from 0 to
    // kMaxNodeOffset); AppendNode refuses anything else.
    void SetKind(NodeKind kind) {
        uint64_t bits = (static_cast<uint64_t>(kind) & kKindMask) << kKindShift;
        word_ = (word_ & ~(kKindMask << kKindShift)) | bits;
    }
    void SetOffset(Offset offset) {
        word_ = (word_ & ~kOffsetMask) | (static_cast<uint64_t>(offset) & kOffsetMask);
    }
    static bool Holds(NodeKind kind, Offset offset) {
        return static_cast<uint64_t>(kind) <= kKindMask && offset >= 0 && offset <= kMaxNodeOffset;
    }

    // The record of a node appended as Linked or RecordOnly; null on any other.
    EntryRecord* record();
    const EntryRecord* record() const;

    PartNode* next = nullptr;  // file order

private:
    friend Outcome AppendNode(MimeStructure&, NodeKind, Offset, EntryLink);
    friend class PlainNodeRun;

    static constexpr uint64_t kOffsetMask = static_cast<uint64_t>(kMaxNodeOffset);
    static constexpr int kKindShift = 56;
    static constexpr uint64_t kKindMask = 0x3f;
    static constexpr uint64_t kHasRecord = uint64_t{1} << 62;
    static constexpr uint64_t kLinked = uint64_t{1} << 63;

    bool HasRecord() const { return (word_ & kHasRecord) != 0; }

    uint64_t word_ = 0;
};

// A node appended as an entry: the record follows the node in one block, so
// that a node that is no entry carries nothing for it, not even a pointer.
struct EntryNode : PartNode {
    EntryRecord entry;
};

inline EntryRecord* PartNode::record() {
    return HasRecord() ? &static_cast<EntryNode*>(this)->entry : nullptr;
}
inline const EntryRecord* PartNode::record() const {
    return HasRecord() ? &static_cast<const EntryNode*>(this)->entry : nullptr;
}

// A list holds a node for every header field: what an entry alone needs
// stays out of the node, which is one word and the link.
static_assert(sizeof(PartNode) <= 16, "a node is its word and its link");

// Where an entry's content ends: the next entry of the chain (the end of the
// file is the last), or null when none follows.  An entry's span is the entry
// and every node before that one; classification, decoding and the rebuild
// all stop there.
[[nodiscard]] inline const PartNode* EntryContentEnd(const PartNode* entry) {
    if (entry->link() == EntryLink::Linked) return entry->record()->nextEntry;
    const PartNode* node = entry->next;
    while (node != nullptr && node->link() != EntryLink::Linked) node = node->next;
    return node;
}
[[nodiscard]] inline PartNode* EntryContentEnd(PartNode* entry) {
    return const_cast<PartNode*>(EntryContentEnd(static_cast<const PartNode*>(entry)));
}
// The first node of the given kind in the entry's span, or null.
[[nodiscard]] inline const PartNode* FindInSpan(const PartNode* entry, NodeKind kind) {
    const PartNode* const end = EntryContentEnd(entry);
    for (const PartNode* node = entry; node != end; node = node->next)
        if (node->kind() == kind) return node;
    return nullptr;
}
[[nodiscard]] inline PartNode* FindInSpan(PartNode* entry, NodeKind kind) {
    return const_cast<PartNode*>(FindInSpan(static_cast<const PartNode*>(entry), kind));
}

struct BoundaryEntry {
    char text[kMaxBoundary + 1];
    BoundaryEntry* below;
};

class NodeArena;

// The list and its boundary stack.  It owns its nodes, their texts and the
// boundary entries, all in its arena, and releases them when it is freed or
// destroyed.
struct MimeStructure {
    uint32_t flags = 0;
    PartNode* first = nullptr;
    PartNode** appendLink = &first;
    PartNode* currentEntry = nullptr;
    BoundaryEntry* boundaryTop = nullptr;
    // Popped boundary entries, for the next pushes: the stack takes no more
    // room than its deepest nesting.
    BoundaryEntry* spareBoundaries = nullptr;
    std::unique_ptr<NodeArena> arena;  // storage of the nodes, texts and boundaries

    MimeStructure();
    ~MimeStructure();
    MimeStructure(const MimeStructure&) = delete;
    MimeStructure& operator=(const MimeStructure&) = delete;
};

inline bool HasFlag(const MimeStructure& s, StructureFlag f) {
    return (s.flags & static_cast<uint32_t>(f)) != 0;
}
inline void SetFlag(MimeStructure& s, StructureFlag f) { s.flags |= static_cast<uint32_t>(f); }
inline void ClearFlag(MimeStructure& s, StructureFlag f) { s.flags &= ~static_cast<uint32_t>(f); }

// An empty structure; whatever it held is released.
void InitStructure(MimeStructure& s);
// Appends a node; a Linked one becomes the current entry.  Fails with
// TooLarge for what a node cannot hold (PartNode::Holds), NoMemory when
// memory runs out; the list is then as it was.
Outcome AppendNode(MimeStructure& s, NodeKind kind, Offset offset,
                   EntryLink link = EntryLink::None);
// Appends nodes that are no entry, as AppendNode(s, kind, offset) does, but
// straight into the arena's room: a header-only file appends a node for
// every short line, and a call and an allocation apiece would be most of
// what its scan costs.  While a run is open nothing else may be appended to
// or allocated in the structure; the run gives back the room it did not use
// when it ends.
class PlainNodeRun {
public:
    explicit PlainNodeRun(MimeStructure& s) : s_(s) {}
    ~PlainNodeRun();
    PlainNodeRun(const PlainNodeRun&) = delete;
    PlainNodeRun& operator=(const PlainNodeRun&) = delete;

    // Fails as AppendNode does (TooLarge, NoMemory), the list as it was.
    Outcome Append(NodeKind kind, Offset offset) {
        if (!PartNode::Holds(kind, offset)) return MimeError::TooLarge;
        if (next_ == end_ && !Refill()) return MimeError::NoMemory;
        PartNode* node = new (next_++) PartNode;
        node->word_ = static_cast<uint64_t>(offset) |
                      static_cast<uint64_t>(kind) << PartNode::kKindShift;
        *s_.appendLink = node;
        s_.appendLink = &node->next;
        return Outcome::Ok();
    }

private:
    // Room for more nodes in the arena; false when memory runs out.
    bool Refill();

    MimeStructure& s_;
    PartNode* next_ = nullptr;  // the room not used yet
    PartNode* end_ = nullptr;
};

// The setters change nothing and the getters give None and false without a
// current entry.
void SetEntryEncoding(MimeStructure& s, TransferEncoding encoding);
[[nodiscard]] TransferEncoding GetEntryEncoding(const MimeStructure& s);
void SetEntryRfc822(MimeStructure& s, bool rfc822);
// Whether the current entry is declared message/rfc822.
[[nodiscard]] bool IsEntryRfc822(const MimeStructure& s);
// Whether a name from origin may still name the current entry: it has none
// yet, or a Content-Type name that a Content-Disposition filename replaces.
[[nodiscard]] bool EntryTakesName(const MimeStructure& s, NameOrigin origin);
// Names the current entry: the first name found for it stays, deliberately,
// but for a filename of a Content-Disposition (not empty), which takes the
// place of a Content-Type name (EntryTakesName; pinned by
// Structure.AFilenameTakesThePlaceOfAContentTypeName).  literalCharset, when given, marks the
// name as literal text in that charset (see EntryRecord::nameIsLiteral).
// Fails with NoMemory when memory runs out (the entry keeps what it had);
// a name that may not take the entry's place is no failure.
Outcome SetEntryName(MimeStructure& s, const char* name, NameOrigin origin = NameOrigin::None,
                     std::optional<int32_t> literalCharset = std::nullopt);
// Opens a boundary (trailing blanks removed) as the innermost.  Fails with
// BadHeader for one longer than kMaxBoundary, NoMemory.
Outcome PushBoundary(MimeStructure& s, const char* text);
// Closes the innermost boundary; nothing when none is open.
void PopBoundary(MimeStructure& s);
// Whether line is the close delimiter of the innermost boundary, which is
// then popped.
[[nodiscard]] bool ClosesBoundary(MimeStructure& s, const char* line);
// Whether line is the delimiter of the innermost boundary.
[[nodiscard]] bool MatchesBoundary(const MimeStructure& s, const char* line);
// Releases everything the structure owns and leaves it as InitStructure does.
void FreeStructure(MimeStructure& s);

// A copy of text in the structure's arena, or null when memory runs out.
[[nodiscard]] char* StoreText(MimeStructure& s, const char* text);

// Records that the file at path replaces the entry's content, with a new
// name and content type (null for none; cut to kNameSize and kNewTypeSize
// with their terminators).  Fails with BadState for a node that is no entry
// and NoMemory when memory runs out: the entry then has no replacement path
// and is not marked.
Outcome SetReplacement(MimeStructure& s, PartNode* entry, const char* path, const char* newName,
                       const char* newType);

}  // namespace mimex
