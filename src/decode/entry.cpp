/*
 * Decides which entries of the structure list can be extracted, and runs the matching decoder for
 * one of them. ClassifyEntry only reads the nodes and hands back the place where the search goes
 * on; DecodeEntry turns node offsets into a byte range of the container and passes the output on.
 * Both take the encoding from the entry's record, not from the body node.
 */
#include "decode/entry.h"

#include "decode/decoders.h"

namespace mimex {

bool ClassifyEntry(PartNode* node, PartNode*& nextCursor) {
    nextCursor = nullptr;
    // Comes before the record is read below; these early returns leave the cursor null, which ends
    // the search.
    if (node == nullptr || node->link() == EntryLink::None || node->kind() == NodeKind::EndOfFile)
        return false;

    // An empty name leaves the entry nameless; a name of any length names it.
    const char* name = node->record()->name;
    const bool named = name != nullptr && name[0] != '\0';

    // The first begin line or body in the span decides.
    PartNode* const end = EntryContentEnd(node);
    PartNode* walk = node;
    // The entry itself is tested before any comparison with end, since it can be the begin line. A
    // null end works too: walk is compared with it before the next dereference.
    for (;;) {
        if (walk->kind() == NodeKind::UuBegin) {
            nextCursor = end;
            return true;
        }
        if (walk->kind() == NodeKind::Body) {
            nextCursor = end;
            // The entry carries the part's encoding, not the body node.
            switch (node->record()->encoding) {
                case TransferEncoding::Base64:
                case TransferEncoding::QuotedPrintable: return true;
                case TransferEncoding::EightBit:
                case TransferEncoding::SevenBit:
                case TransferEncoding::None:
                    // Plain bodies are files only when they are named.
                    return named;
                default:
                    // x-uuencode: its blocks are entries of their own.
                    return false;
            }
        }
        walk = walk->next;
        if (walk == end) {
            nextCursor = walk;
            return false;
        }
    }
}

Outcome DecodeEntry(FileStream& container, PartNode* entry, const DecodeTarget& output) {
    // Only entries begin a unit.
    if (entry == nullptr || entry->record() == nullptr) return MimeError::BadState;
    TransferEncoding encoding = entry->record()->encoding;
    if (encoding == TransferEncoding::None) {
        // Stored before decoding, so the record keeps UUEncode even when the decoder then fails.
        // For other entries SevenBit stays local and the record still says None.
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
            if (body == nullptr) return MimeError::BadState;
            uint64_t start = static_cast<uint64_t>(body->offset());
            // The body runs to the next node of the list: offsets 500 and 900 give the 400 bytes
            // 500 to 899.
            uint64_t end =
                body->next != nullptr ? static_cast<uint64_t>(body->next->offset()) : kOpenEnd;
            if (encoding == TransferEncoding::QuotedPrintable)
                return DecodeQuotedPrintableRange(container, start, end, output);
            if (encoding == TransferEncoding::Base64)
                return DecodeBase64Range(container, start, end, output);
            return CopyRawRange(container, start, end, output);
        }
        case TransferEncoding::UUEncode: {
            PartNode* begin = FindInSpan(entry, NodeKind::UuBegin);
            if (begin == nullptr) return MimeError::BadState;
            return DecodeUuencodeBlock(container, static_cast<uint64_t>(begin->offset()), output);
        }
        // None never gets here, as it was replaced above.
        default:
            return MimeError::BadState;
    }
}

}  // namespace mimex
