#include "rebuild/rebuild_writer.h"

#include "parser/line_reader.h"
#include "parser/tokenizer.h"
#include "platform/ascii.h"
#include "platform/platform.h"
#include "rebuild/encoders.h"
#include "rebuild/header_rewrite.h"
#include "rebuild/raw_content.h"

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

// Raw replacement content, which never passes through the header rewrite:
// it is the host's bytes.  Content that does not end with a line feed gets a
// CR LF, so that the delimiter after it still starts a line of its own.
int CopyRawReplacement(FileStream& replacement, OutputFile& output, MimeError& reason) {
    int64_t size = GetStreamSize(replacement);
    // An unknown size copies to the end of the file and then fails.
    uint64_t end = size < 0 ? UINT64_MAX : static_cast<uint64_t>(size);
    int lastByte = -1;
    if (CopyRangeTracked(replacement, output, 0, end, nullptr, nullptr, reason, lastByte) != 0)
        return 1;
    if (lastByte >= 0 && lastByte != '\n') return WriteText(output, "\r\n", reason);
    return 0;
}

// How the content of a replaced entry goes into the rebuilt mail.
enum class ContentForm { Base64, Uuencode, Raw };

// What one replaced entry writes: the form of its content, the header lines
// that go with it, and the new values that reach its fields.
struct ReplacementPlan {
    ContentForm form = ContentForm::Base64;
    // Base64 content in a part whose header declares no transfer encoding:
    // the field is added before the header's end.
    bool addEncodingField = false;
    const char* newName = nullptr;  // null when none is given
    const char* newType = nullptr;  // null when none is given or it cannot be written
    const char* beginName = "";     // the name on a uuencode begin line
    char beginNameBuffer[kNameSize] = {};
};

// Whether a new type can stand in the part's Content-Type field: a media
// type that the field's reader takes apart, for content of its own.  A
// multipart or message type would make readers look for parts or a
// message inside the content, and nothing but the content is there: the
// part keeps its stored type, as when no new type is given.
bool WritableNewType(const char* newType) {
    if (!IsGiven(newType)) return false;
    // The field as the rewrite writes it, and as a scan reads it back.
    char field[kLineBufferSize];
    static constexpr char kName[] = "Content-Type: ";
    std::memcpy(field, kName, sizeof kName - 1);
    size_t length = sizeof kName - 1;
    for (const char* p = newType; *p != '\0' && length < kLineMax; ++p)
        if (*p != '\r' && *p != '\n') field[length++] = *p;
    field[length] = '\0';
    char type[kLineBufferSize];
    char subtype[kLineBufferSize];
    if (SplitContentType(field, type, subtype, nullptr, nullptr) != 0) return false;
    return !EqualsIgnoringAsciiCase(type, "multipart") && !EqualsIgnoringAsciiCase(type, "message");
}

// Whether a header field of the entry, before its content, declares a
// transfer encoding.
bool DeclaresEncoding(const PartNode* entry) {
    for (const PartNode* node = entry; node != nullptr && node != entry->record()->nextEntry;
         node = node->next) {
        if (node->kind() == NodeKind::Body || node->kind() == NodeKind::UuBegin) break;
        if (node->kind() == NodeKind::ContentTransferEncoding) return true;
    }
    return false;
}

const PartNode* FindBody(const PartNode* entry) {
    for (const PartNode* node = entry; node != nullptr && node != entry->record()->nextEntry;
         node = node->next)
        if (node->kind() == NodeKind::Body) return node;
    return nullptr;
}

// Uuencoded content stays uuencoded; content of a part with a transfer
// encoding goes base64, and so does content of a part without one unless
// it can stand there as it is (raw_content.h), which needs the boundaries
// open at its body.  Unknown boundaries mean base64.
int PlanReplacement(FileStream& container, FileStream* replacement, const PartNode* entry,
                    TransferEncoding encoding, const char* name, const char* newName,
                    const char* newType, OpenBoundaries* boundaries, ReplacementPlan& plan,
                    MimeError& reason) {
    plan.newName = IsGiven(newName) ? newName : nullptr;
    plan.newType = WritableNewType(newType) ? newType : nullptr;
    const bool declared = DeclaresEncoding(entry);
    if (entry->kind() == NodeKind::UuBegin || encoding == TransferEncoding::UUEncode) {
        plan.form = ContentForm::Uuencode;
        if (plan.newName != nullptr) {
            // Line ends would end the begin line.
            size_t length = 0;
            for (const char* p = plan.newName; *p != '\0' && length + 1 < kNameSize; ++p)
                if (*p != '\r' && *p != '\n') plan.beginNameBuffer[length++] = *p;
            plan.beginNameBuffer[length] = '\0';
            plan.beginName = plan.beginNameBuffer;
        } else if (name != nullptr) {
            plan.beginName = name;
        }
        return 0;
    }
    bool raw = false;
    const PartNode* body = FindBody(entry);
    if (encoding == TransferEncoding::None && replacement != nullptr && boundaries != nullptr &&
        body != nullptr && boundaries->AdvanceTo(container, body)) {
        // A part that declares no transfer encoding carries 7bit text; one
        // whose declaration is unknown gets "8bit" written.
        if (CheckRawContent(*replacement, *boundaries, declared, raw, reason) != 0) return 1;
    }
    plan.form = raw ? ContentForm::Raw : ContentForm::Base64;
    plan.addEncodingField = !raw && !declared;
    return 0;
}

// One node of a replaced entry, by its kind and the entry's plan.  lastByte
// follows the last byte that the entry's header lines wrote.
int WriteReplacedNode(FileStream& container, OutputFile& output, FileStream* replacement,
                      const PartNode* node, ReplacementPlan& plan, MimeError& reason,
                      int& lastByte) {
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
    case NodeKind::ContentDisposition:
        return copy(plan.newName, plan.newType);
    case NodeKind::ContentTransferEncoding:
        switch (plan.form) {
        case ContentForm::Uuencode: return copy(nullptr, nullptr);  // still true
        case ContentForm::Raw: return line("Content-Transfer-Encoding: 8bit\r\n");
        case ContentForm::Base64: break;
        }
        return line("Content-Transfer-Encoding: base64\r\n");
    case NodeKind::HeaderEnd:
        // A header block that the end of the file closed has no empty line,
        // and its last field perhaps no line end: the new content needs
        // both, or it would be read as more header fields.
        if ((plan.addEncodingField || RangeStart(node) == RangeEnd(node)) && lastByte >= 0 &&
            lastByte != '\n' && line("\r\n") != 0)
            return 1;
        if (plan.addEncodingField) {
            if (line("Content-Transfer-Encoding: base64\r\n") != 0) return 1;
            plan.addEncodingField = false;
        }
        if (RangeStart(node) == RangeEnd(node)) return line("\r\n");
        return copy(nullptr, nullptr);
    case NodeKind::UuBegin:
    case NodeKind::Body:
        if (replacement == nullptr) {
            reason = MimeError::IoError;
            return 1;
        }
        switch (plan.form) {
        case ContentForm::Raw: return CopyRawReplacement(*replacement, output, reason);
        case ContentForm::Uuencode: {
            Outcome encoded = UuencodeStream(*replacement, output, plan.beginName);
            reason = encoded.reason();
            return encoded ? 0 : 1;
        }
        case ContentForm::Base64: break;
        }
        {
            Outcome encoded = EncodeBase64Stream(*replacement, output);
            reason = encoded.reason();
            return encoded ? 0 : 1;
        }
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
               const char* newType, MimeError& reason, OpenBoundaries* boundaries) {
    if (entry == nullptr || entry->kind() == NodeKind::EndOfFile) return 0;
    const PartNode* const end = entry->record()->nextEntry;
    if (replaced == 0) {
        for (const PartNode* node = entry; node != nullptr && node != end; node = node->next)
            if (CopyNode(container, output, node, newName, newType, reason) != 0) return 1;
        return 0;
    }
    ReplacementPlan plan;
    if (PlanReplacement(container, replacement, entry, encoding, name, newName, newType,
                        boundaries, plan, reason) != 0)
        return 1;
    int lastByte = -1;
    for (const PartNode* node = entry; node != nullptr && node != end; node = node->next)
        if (WriteReplacedNode(container, output, replacement, node, plan, reason, lastByte) != 0)
            return 1;
    return 0;
}

KovStatus RebuildContainer(MimeStructure& structure, FileStream& container, const char* outputPath,
                           platform::FileRemover& remover) {
    OutputFile output;
    if (outputPath != nullptr) static_cast<void>(output.Create(outputPath));
    return RebuildContainer(structure, container, output, remover);
}

KovStatus RebuildContainer(MimeStructure& structure, FileStream& container, OutputFile& output,
                           platform::FileRemover& remover) {
    KovStatus result = S_OK;
    // Without an output the walk still runs, so that replacement files go.
    const bool open = output.IsOpen();
    if (!open) result = ERR_REBUILD_FAILED;
    FileStream replacement;
    OpenBoundaries boundaries(structure);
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
                                   record.name, record.NewName(), record.NewType(), reason,
                                   &boundaries) != 0)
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
            remover.Remove(record.replacementPath);
    }
    if (open && !output.Close()) result = ERR_REBUILD_FAILED;
    return result;
}

}  // namespace mimex
