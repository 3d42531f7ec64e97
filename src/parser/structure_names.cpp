/*
 * Turns the parser's node kinds, transfer encodings and error codes into fixed text through three
 * independent switches that share no state; each result is a string literal, so it stays valid for
 * the whole run and the caller must not free it.
 */
#include "parser/structure.h"

namespace mimex {

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// kind added without a name here.
const char* NodeKindName(NodeKind kind) {
    switch (kind) {
    case NodeKind::None: return "None";
    case NodeKind::Preamble: return "Preamble";
    case NodeKind::Header: return "Header";
    case NodeKind::ContentType: return "ContentType";
    case NodeKind::ContentTransferEncoding: return "ContentTransferEncoding";
    case NodeKind::ContentDisposition: return "ContentDisposition";
    case NodeKind::MimeVersion: return "MimeVersion";
    case NodeKind::Continuation: return "Continuation";
    case NodeKind::HeaderEnd: return "HeaderEnd";
    case NodeKind::Boundary: return "Boundary";
    case NodeKind::CloseBoundary: return "CloseBoundary";
    case NodeKind::UuBegin: return "UuBegin";
    case NodeKind::EndOfFile: return "EndOfFile";
    case NodeKind::Body: return "Body";
    case NodeKind::UuEnd: return "UuEnd";
    case NodeKind::NonHeader: return "NonHeader";
    }
    // Reached for a kind with no enumerator: a node's six kind bits hold 0 to 63, so a stored 20
    // passes PartNode::Holds yet ends here.
    return "Unknown";
}

const char* TransferEncodingName(TransferEncoding encoding) {
    switch (encoding) {
    case TransferEncoding::None: return "None";
    case TransferEncoding::QuotedPrintable: return "QuotedPrintable";
    case TransferEncoding::Base64: return "Base64";
    case TransferEncoding::UUEncode: return "UUEncode";
    case TransferEncoding::EightBit: return "EightBit";
    case TransferEncoding::SevenBit: return "SevenBit";
    }
    // An encoding of 6 or more ends here, while 0 gives "None", so the two stay distinct.
    return "Unknown";
}

const char* MimeErrorName(MimeError error) {
    switch (error) {
    case MimeError::None: return "None";
    case MimeError::LineTooLong: return "LineTooLong";
    case MimeError::IoError: return "IoError";
    case MimeError::BinaryData: return "BinaryData";
    case MimeError::NoMemory: return "NoMemory";
    case MimeError::BadHeader: return "BadHeader";
    case MimeError::BadState: return "BadState";
    case MimeError::Unterminated: return "Unterminated";
    case MimeError::BadData: return "BadData";
    case MimeError::CreateFailed: return "CreateFailed";
    case MimeError::WriteFailed: return "WriteFailed";
    case MimeError::TooLarge: return "TooLarge";
    }
    // Keeps the result non-null for a code such as 12, one past TooLarge.
    return "Unknown";
}

}  // namespace mimex
