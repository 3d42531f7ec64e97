#include "rebuild/rebuild_writer.h"

#include "platform/platform.h"
#include "rebuild/encoders.h"
#include "rebuild/header_rewrite.h"

#include <algorithm>
#include <cstring>

namespace mimex {
namespace {

// Only the first block of a range can pass through the header rewrite.
constexpr size_t kRewriteBlock = 1000;

// The range of a node: from its offset to the offset of the node after it.
// Only the end-of-file node, which is last, has no successor; its range is
// empty.
uint64_t RangeStart(const PartNode* node) { return static_cast<uint64_t>(node->offset()); }
uint64_t RangeEnd(const PartNode* node) {
    return static_cast<uint64_t>(node->next != nullptr ? node->next->offset() : node->offset());
}

int WriteText(OutputFile& output, const char* text, MimeError& reason) {
    size_t length = std::strlen(text);
    if (!output.WriteAll(text, length)) {
        reason = MimeError::WriteFailed;
        return 1;
    }
    return 0;
}

// CopyRange, also giving the last byte written (unchanged when nothing was).
int CopyRangeTracked(FileStream& source, OutputFile& output, uint64_t start, uint64_t end,
                     const char* newName, const char* newType, MimeError& reason, int& lastByte) {
    if (end < start) {
        reason = MimeError::BadData;
        return 1;
    }
    if (start > static_cast<uint64_t>(INT64_MAX) || !source.Seek(static_cast<int64_t>(start))) {
        reason = MimeError::IoError;
        return 1;
    }
    uint64_t remaining = end - start;
    if (remaining > 0 && (IsGiven(newName) || IsGiven(newType))) {
        char block[kRewriteBlock + 1];
        size_t n = static_cast<size_t>(std::min<uint64_t>(remaining, kRewriteBlock));
        if (source.Read(block, n) != n) {
            reason = MimeError::IoError;
            return 1;
        }
        block[n] = '\0';
        if (RewriteHeaderParameters(block, n, newName, newType, &output, lastByte,
                                    remaining > n) != 1) {
            reason = MimeError::WriteFailed;
            return 1;
        }
        remaining -= n;
    }
    // The rest goes straight from the stream's buffer to the output.
    while (remaining > 0) {
        if (source.Available() == 0 && !source.Fill()) {
            reason = MimeError::IoError;
            return 1;
        }
        size_t n = static_cast<size_t>(std::min<uint64_t>(remaining, source.Available()));
        if (!output.WriteAll(source.Data(), n)) {
            reason = MimeError::WriteFailed;
            return 1;
        }
        lastByte = source.Data()[n - 1];
        source.Consume(n);
        remaining -= n;
    }
    return 0;
}

int CopyNode(FileStream& container, OutputFile& output, const PartNode* node, const char* newName,
             const char* newType, MimeError& reason) {
    return CopyRange(container, output, RangeStart(node), RangeEnd(node), newName, newType, reason);
}

// Raw replacement content.  Content that does not end with a line feed gets
// a CR LF, so that the delimiter after it still starts a line of its own.
int CopyRawReplacement(FileStream& replacement, OutputFile& output, const char* newName,
                       const char* newType, MimeError& reason) {
    int64_t size = GetStreamSize(replacement);
    // An unknown size copies to the end of the file and then fails.
    uint64_t end = size < 0 ? UINT64_MAX : static_cast<uint64_t>(size);
    int lastByte = -1;
    if (CopyRangeTracked(replacement, output, 0, end, newName, newType, reason, lastByte) != 0)
        return 1;
    if (lastByte >= 0 && lastByte != '\n') return WriteText(output, "\r\n", reason);
    return 0;
}

// One node of a replaced entry, by its kind and the entry's encoding.
// lastByte follows the last byte that the entry's header lines wrote.
int WriteReplacedNode(FileStream& container, OutputFile& output, FileStream* replacement,
                      const PartNode* node, TransferEncoding encoding, const char* name,
                      const char* newName, const char* newType, MimeError& reason,
                      int& lastByte) {
    const bool raw = encoding == TransferEncoding::None;
    const bool uu = encoding == TransferEncoding::UUEncode;
    auto line = [&](const char* text) {
        if (WriteText(output, text, reason) != 0) return 1;
        lastByte = '\n';
        return 0;
    };
    auto copy = [&](const char* rewriteName, const char* rewriteType) {
        return CopyRangeTracked(container, output, RangeStart(node), RangeEnd(node), rewriteName,
                                rewriteType, reason, lastByte);
    };
    switch (node->kind()) {
    case NodeKind::ContentType:
        if (raw) return line("Content-Type: text/plain; charset=US-ASCII\r\n");
        return copy(newName, newType);
    case NodeKind::ContentTransferEncoding:
        if (raw) return line("Content-Transfer-Encoding: 8bit\r\n");
        // Uuencoded content stays uuencoded, so its declaration stays true.
        if (uu) return copy(nullptr, nullptr);
        return line("Content-Transfer-Encoding: base64\r\n");
    case NodeKind::ContentDisposition:
        if (raw) return 0;
        return copy(newName, newType);
    case NodeKind::HeaderEnd:
        // A header block that the end of the file closed has no empty line,
        // and its last field perhaps no line end: the new content needs
        // both, or it would be read as more header fields.
        if (RangeStart(node) == RangeEnd(node)) {
            if (lastByte >= 0 && lastByte != '\n' && line("\r\n") != 0) return 1;
            return line("\r\n");
        }
        return copy(nullptr, nullptr);
    case NodeKind::UuBegin:
    case NodeKind::Body:
        if (replacement == nullptr) {
            reason = MimeError::IoError;
            return 1;
        }
        if (raw) return CopyRawReplacement(*replacement, output, newName, newType, reason);
        if (uu) return UuencodeStream(*replacement, output, name != nullptr ? name : "", reason);
        return EncodeBase64Stream(*replacement, output, reason);
    default:
        return copy(nullptr, nullptr);
    }
}

// What stays of a header block whose entry is removed: the fields, with the
// content description replaced by plain text, and the empty line that ends
// the block; the body is dropped.  A line without a colon (an embedded
// message's header may hold one) cuts the fields short, but the empty line
// still ends the block, and the close delimiters after the body of a message
// embedded in a multipart stay, or the rebuilt mail would read the
// enclosing multipart's lines as more header fields or leave it open.
// Returns false when a copy or write failed (the walk of the entry goes on
// regardless).
bool WriteHeaderRemains(FileStream& container, OutputFile& output, const PartNode* entry) {
    bool ok = true;
    MimeError reason = MimeError::None;
    bool cutShort = false;
    bool headerDone = false;
    for (const PartNode* node = entry; node != nullptr && node != entry->record()->nextEntry;
         node = node->next) {
        NodeKind kind = node->kind();
        bool copy = false;
        if (headerDone) {
            copy = kind == NodeKind::CloseBoundary;
        } else if (kind == NodeKind::HeaderEnd) {
            copy = true;
            headerDone = true;
        } else if (cutShort || (node != entry && kind >= NodeKind::Boundary)) {
            cutShort = true;
        } else if (kind == NodeKind::ContentType) {
            if (WriteText(output, "Content-Type: text/plain\r\n", reason) != 0) ok = false;
        } else if (kind != NodeKind::ContentTransferEncoding &&
                   kind != NodeKind::ContentDisposition) {
            // (those two are dropped: the body they describe is gone)
            copy = true;
        }
        if (copy && CopyNode(container, output, node, nullptr, nullptr, reason) != 0) ok = false;
    }
    return ok;
}

// What stays of a removed part of a multipart: the empty line that ended its
// headers and, for the last part, the close delimiter.
bool WritePartRemains(FileStream& container, OutputFile& output, const PartNode* entry) {
    bool ok = true;
    MimeError reason = MimeError::None;
    for (const PartNode* node = entry->next; node != nullptr && node != entry->record()->nextEntry;
         node = node->next) {
        if (node->kind() != NodeKind::HeaderEnd && node->kind() != NodeKind::CloseBoundary)
            continue;
        if (CopyNode(container, output, node, nullptr, nullptr, reason) != 0) ok = false;
    }
    return ok;
}

bool WriteRemains(FileStream& container, OutputFile& output, const PartNode* entry) {
    switch (entry->kind()) {
    case NodeKind::Boundary:
        return WritePartRemains(container, output, entry);
    case NodeKind::Header:
    case NodeKind::ContentType:
    case NodeKind::ContentTransferEncoding:
    case NodeKind::ContentDisposition:
    case NodeKind::MimeVersion:
    case NodeKind::NonHeader:
    case NodeKind::HeaderEnd:
        return WriteHeaderRemains(container, output, entry);
    case NodeKind::UuBegin:
        // A uuencoded block vanishes from its begin line through its end
        // line.  A block without an end line runs on to the next entry, past
        // the close delimiters of the multiparts around it: those stay, or
        // the rebuilt mail would leave them open.  (No header end can lie in
        // such a span.)
        return WritePartRemains(container, output, entry);
    default:
        return true;
    }
}

}  // namespace

int CopyRange(FileStream& source, OutputFile& output, uint64_t start, uint64_t end,
              const char* newName, const char* newType, MimeError& reason) {
    int lastByte = -1;
    return CopyRangeTracked(source, output, start, end, newName, newType, reason, lastByte);
}

int64_t GetStreamSize(FileStream& stream) {
    int64_t position = stream.Tell();
    if (position < 0 || !stream.SeekEnd()) return -1;
    int64_t size = stream.Tell();
    if (!stream.Seek(position)) return -1;
    return size;
}

int WriteEntry(FileStream& container, OutputFile& output, FileStream* replacement, PartNode* entry,
               int replaced, TransferEncoding encoding, const char* name, const char* newName,
               const char* newType, MimeError& reason) {
    if (entry == nullptr || entry->kind() == NodeKind::EndOfFile) return 0;
    int lastByte = -1;
    for (const PartNode* node = entry; node != nullptr && node != entry->record()->nextEntry;
         node = node->next) {
        int failed = replaced == 0
                         ? CopyNode(container, output, node, newName, newType, reason)
                         : WriteReplacedNode(container, output, replacement, node, encoding, name,
                                             newName, newType, reason, lastByte);
        if (failed != 0) return 1;
    }
    return 0;
}

KovStatus RebuildContainer(MimeStructure& structure, FileStream& container, const char* outputPath) {
    OutputFile output;
    if (outputPath != nullptr) static_cast<void>(output.Create(outputPath));
    return RebuildContainer(structure, container, output);
}

KovStatus RebuildContainer(MimeStructure& structure, FileStream& container, OutputFile& output) {
    KovStatus result = S_OK;
    // Without an output the walk still runs, so that replacement files go.
    const bool open = output.IsOpen();
    if (!open) result = ERR_REBUILD_FAILED;
    FileStream replacement;
    for (PartNode* entry = structure.first; entry != nullptr; entry = entry->record()->nextEntry) {
        const EntryRecord& record = *entry->record();
        MimeError reason = MimeError::None;
        if (record.deleted) {
            if (open && !WriteRemains(container, output, entry)) result = ERR_REBUILD_FAILED;
        } else if (record.replaced) {
            if (open) {
                if (record.replacementPath == nullptr ||
                    !replacement.Open(record.replacementPath)) {
                    result = ERR_REBUILD_FAILED;
                } else {
                    if (WriteEntry(container, output, &replacement, entry, 1, record.encoding,
                                   record.name, record.NewName(), record.NewType(), reason) != 0)
                        result = ERR_REBUILD_FAILED;
                    replacement.Close();
                }
            }
        } else if (open) {
            if (WriteEntry(container, output, nullptr, entry, 0, record.encoding, record.name,
                           record.NewName(), record.NewType(), reason) != 0)
                result = ERR_REBUILD_FAILED;
        }
        // The replacement file is ours to remove, whatever became of it.
        if (record.replaced && record.replacementPath != nullptr)
            platform::RemoveFile(record.replacementPath);
    }
    if (open && !output.Close()) result = ERR_REBUILD_FAILED;
    return result;
}

}  // namespace mimex
