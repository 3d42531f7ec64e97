#include "decode/entry.h"

#include <cstring>

#include "decode/decoders.h"

namespace mimex {

namespace {

// The first node of the given kind in the entry's span, or null.
PartNode* FindInSpan(PartNode* entry, NodeKind kind) {
    PartNode* const end = EntryContentEnd(entry);
    for (PartNode* node = entry; node != end; node = node->next)
        if (node->kind() == kind) return node;
    return nullptr;
}

}  // namespace

int ClassifyEntry(PartNode* node, char* name, size_t capacity, int& found, int& decoder,
                  PartNode*& nextCursor) {
    if (name != nullptr && capacity > 0) name[0] = '\0';
    found = 0;
    nextCursor = nullptr;
    if (node == nullptr || node->link() == EntryLink::None || node->kind() == NodeKind::EndOfFile)
        return 0;

    // An empty name leaves the entry nameless.  A name too long for the
    // buffer is a name all the same (the display name is shortened to fit);
    // only the buffer stays empty.
    bool named = false;
    if (node->record()->name != nullptr) {
        size_t length = std::strlen(node->record()->name);
        named = length > 0;
        if (name != nullptr && length < capacity)
            std::memcpy(name, node->record()->name, length + 1);
    }

    // The first begin line or body in the span decides.
    PartNode* const end = EntryContentEnd(node);
    PartNode* walk = node;
    for (;;) {
        if (walk->kind() == NodeKind::UuBegin) {
            found = 1;
            decoder = static_cast<int>(TransferEncoding::UUEncode);
            nextCursor = end;
            return 0;
        }
        if (walk->kind() == NodeKind::Body) {
            // The entry carries the part's encoding, not the body node.
            switch (node->record()->encoding) {
                case TransferEncoding::Base64:
                case TransferEncoding::QuotedPrintable:
                    found = 1;
                    decoder = static_cast<int>(node->record()->encoding);
                    break;
                case TransferEncoding::EightBit:
                case TransferEncoding::SevenBit:
                case TransferEncoding::None:
                    // Plain bodies are files only when they are named.
                    if (named) {
                        found = 1;
                        decoder = static_cast<int>(
                            node->record()->encoding == TransferEncoding::EightBit
                                ? TransferEncoding::EightBit
                                : TransferEncoding::SevenBit);
                    }
                    break;
                default:
                    // x-uuencode: its blocks are entries of their own.
                    break;
            }
            nextCursor = end;
            return 0;
        }
        walk = walk->next;
        if (walk == end) {
            nextCursor = walk;
            return 0;
        }
    }
}

int DecodeEntry(FileStream& container, PartNode* entry, const DecodeTarget& output,
                MimeError& reason) {
    // Only entries begin a unit.
    if (entry == nullptr || entry->record() == nullptr) return 1;
    TransferEncoding encoding = entry->record()->encoding;
    if (encoding == TransferEncoding::None) {
        if (entry->kind() == NodeKind::UuBegin) {
            entry->record()->encoding = TransferEncoding::UUEncode;
            encoding = TransferEncoding::UUEncode;
        } else {
            encoding = TransferEncoding::SevenBit;
        }
    }
    switch (encoding) {
        case TransferEncoding::QuotedPrintable:
        case TransferEncoding::Base64:
        case TransferEncoding::EightBit:
        case TransferEncoding::SevenBit: {
            PartNode* body = FindInSpan(entry, NodeKind::Body);
            if (body == nullptr) return 1;
            uint64_t start = static_cast<uint64_t>(body->offset());
            uint64_t end =
                body->next != nullptr ? static_cast<uint64_t>(body->next->offset()) : kOpenEnd;
            if (encoding == TransferEncoding::QuotedPrintable)
                return DecodeQuotedPrintableRange(container, start, end, output, reason);
            if (encoding == TransferEncoding::Base64)
                return DecodeBase64Range(container, start, end, output, reason);
            return CopyRawRange(container, start, end, output, reason);
        }
        case TransferEncoding::UUEncode: {
            PartNode* begin = FindInSpan(entry, NodeKind::UuBegin);
            if (begin == nullptr) return 1;
            return DecodeUuencodeBlock(container, static_cast<uint64_t>(begin->offset()), output,
                                       reason);
        }
        default:
            return 1;
    }
}

}  // namespace mimex
