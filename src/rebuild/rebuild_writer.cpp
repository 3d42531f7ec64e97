#include "rebuild/rebuild_writer.h"

#include "parser/line_reader.h"
#include "parser/step_driver.h"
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

// The last byte written, where anything was: whether the text so far ends
// its line.
using LastByte = std::optional<unsigned char>;

// The first failure of a walk that goes on past failures.
class FirstFailure {
public:
    void Note(Outcome step) {
        if (outcome_ && !step) outcome_ = step;
    }
    [[nodiscard]] Outcome outcome() const { return outcome_; }

private:
    Outcome outcome_ = Outcome::Ok();
};

Outcome WriteText(OutputFile& output, const char* text) {
    if (!output.WriteAll(text, std::strlen(text))) return MimeError::WriteFailed;
    return Outcome::Ok();
}

// CopyRange, also giving the last byte written (unchanged when nothing was).
Outcome CopyRangeTracked(FileStream& source, OutputFile& output, uint64_t start, uint64_t end,
                         const char* newName, const char* newType, LastByte& lastByte) {
    if (end < start) return MimeError::BadData;
    if (start > static_cast<uint64_t>(INT64_MAX) || !source.Seek(static_cast<int64_t>(start)))
        return MimeError::IoError;
    uint64_t remaining = end - start;
    if (remaining > 0 && (IsGiven(newName) || IsGiven(newType))) {
        char block[kRewriteBlock + 1];
        size_t n = static_cast<size_t>(std::min<uint64_t>(remaining, kRewriteBlock));
        if (source.Read(block, n) != n) return MimeError::IoError;
        block[n] = '\0';
        if (Outcome rewritten = RewriteHeaderParameters(block, n, newName, newType, &output,
                                                        lastByte, remaining > n);
            !rewritten)
            return rewritten;
        remaining -= n;
    }
    // The rest goes straight from the stream's buffer to the output.
    return CopyAsTheyAre(source, remaining, output, &lastByte);
}

Outcome CopyNode(FileStream& container, OutputFile& output, const PartNode* node,
                 const char* newName, const char* newType) {
    return CopyRange(container, output, RangeStart(node), RangeEnd(node), newName, newType);
}

// Raw replacement content, which never passes through the header rewrite:
// it is the host's bytes.  Content that does not end with a line feed gets a
// CR LF, so that the delimiter after it still starts a line of its own.
Outcome CopyRawReplacement(FileStream& replacement, OutputFile& output) {
    // An unknown size copies to the end of the file and then fails.
    const uint64_t end = GetStreamSize(replacement).value_or(UINT64_MAX);
    LastByte lastByte;
    if (Outcome copied = CopyRangeTracked(replacement, output, 0, end, nullptr, nullptr, lastByte);
        !copied)
        return copied;
    if (lastByte.has_value() && *lastByte != '\n') return WriteText(output, "\r\n");
    return Outcome::Ok();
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
    if (!SplitContentType(field, type, subtype, nullptr, nullptr)) return false;
    return !EqualsIgnoringAsciiCase(type, "multipart") && !EqualsIgnoringAsciiCase(type, "message");
}

// Whether a header field of the entry, before its content, declares a
// transfer encoding.
bool DeclaresEncoding(const PartNode* entry) {
    const PartNode* const end = EntryContentEnd(entry);
    for (const PartNode* node = entry; node != end; node = node->next) {
        if (node->kind() == NodeKind::Body || node->kind() == NodeKind::UuBegin) break;
        if (node->kind() == NodeKind::ContentTransferEncoding) return true;
    }
    return false;
}

// Uuencoded content stays uuencoded; content of a part with a transfer
// encoding goes base64, and so does content of a part without one unless
// it can stand there as it is (raw_content.h), which needs the boundaries
// open at its body.  Unknown boundaries mean base64.
Outcome PlanReplacement(FileStream& container, FileStream* replacement, const PartNode* entry,
                        TransferEncoding encoding, const char* name, const char* newName,
                        const char* newType, OpenBoundaries* boundaries,
                        ReplacementPlan& plan) {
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
        return Outcome::Ok();
    }
    bool raw = false;
    const PartNode* body = FindInSpan(entry, NodeKind::Body);
    if (encoding == TransferEncoding::None && replacement != nullptr && boundaries != nullptr &&
        body != nullptr && boundaries->AdvanceTo(container, body)) {
        // A part that declares no transfer encoding carries 7bit text; one
        // whose declaration is unknown gets "8bit" written.
        if (Outcome checked = CheckRawContent(*replacement, *boundaries, declared, raw); !checked)
            return checked;
    }
    plan.form = raw ? ContentForm::Raw : ContentForm::Base64;
    plan.addEncodingField = !raw && !declared;
    return Outcome::Ok();
}

// One node of a replaced entry, by its kind and the entry's plan.  lastByte
// follows the last byte that the entry's header lines wrote.
Outcome WriteReplacedNode(FileStream& container, OutputFile& output, FileStream* replacement,
                          const PartNode* node, ReplacementPlan& plan, LastByte& lastByte) {
    auto line = [&](const char* text) {
        Outcome written = WriteText(output, text);
        if (written) lastByte = '\n';
        return written;
    };
    auto copy = [&](const char* rewriteName, const char* rewriteType) {
        return CopyRangeTracked(container, output, RangeStart(node), RangeEnd(node), rewriteName,
                                rewriteType, lastByte);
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
        if (plan.addEncodingField || RangeStart(node) == RangeEnd(node)) {
            if (lastByte.has_value() && *lastByte != '\n') {
                if (Outcome ended = line("\r\n"); !ended) return ended;
            }
        }
        if (plan.addEncodingField) {
            if (Outcome added = line("Content-Transfer-Encoding: base64\r\n"); !added)
                return added;
            plan.addEncodingField = false;
        }
        if (RangeStart(node) == RangeEnd(node)) return line("\r\n");
        return copy(nullptr, nullptr);
    case NodeKind::UuBegin:
    case NodeKind::Body: {
        if (replacement == nullptr) return MimeError::IoError;
        switch (plan.form) {
        case ContentForm::Raw: return CopyRawReplacement(*replacement, output);
        case ContentForm::Uuencode: return UuencodeStream(*replacement, output, plan.beginName);
        case ContentForm::Base64: break;
        }
        return EncodeBase64Stream(*replacement, output);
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
// The first failure of a copy or write, with its reason (the walk of the
// entry goes on regardless).
Outcome WriteHeaderRemains(FileStream& container, OutputFile& output, const PartNode* entry) {
    FirstFailure result;
    bool cutShort = false;
    bool headerDone = false;
    const PartNode* const end = EntryContentEnd(entry);
    for (const PartNode* node = entry; node != end; node = node->next) {
        NodeKind kind = node->kind();
        bool copy = false;
        if (headerDone) {
            copy = kind == NodeKind::CloseBoundary;
        } else if (kind == NodeKind::HeaderEnd) {
            copy = true;
            headerDone = true;
        } else if (cutShort || (node != entry && kind == NodeKind::NonHeader)) {
            cutShort = true;
        } else if (kind == NodeKind::ContentType) {
            result.Note(WriteText(output, "Content-Type: text/plain\r\n"));
        } else if (kind != NodeKind::ContentTransferEncoding &&
                   kind != NodeKind::ContentDisposition) {
            // (those two are dropped: the body they describe is gone)
            copy = true;
        }
        if (copy) result.Note(CopyNode(container, output, node, nullptr, nullptr));
    }
    return result.outcome();
}

// What stays of a removed part of a multipart: the empty line that ended its
// headers and, for the last part, the close delimiter.  The first failure,
// as above.
Outcome WritePartRemains(FileStream& container, OutputFile& output, const PartNode* entry) {
    FirstFailure result;
    const PartNode* const end = EntryContentEnd(entry);
    for (const PartNode* node = entry->next; node != end; node = node->next) {
        if (node->kind() != NodeKind::HeaderEnd && node->kind() != NodeKind::CloseBoundary)
            continue;
        result.Note(CopyNode(container, output, node, nullptr, nullptr));
    }
    return result.outcome();
}

Outcome WriteRemains(FileStream& container, OutputFile& output, const PartNode* entry) {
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
        return Outcome::Ok();
    }
}

}  // namespace

Outcome CopyRange(FileStream& source, OutputFile& output, uint64_t start, uint64_t end,
                  const char* newName, const char* newType) {
    LastByte lastByte;
    return CopyRangeTracked(source, output, start, end, newName, newType, lastByte);
}

std::optional<uint64_t> GetStreamSize(FileStream& stream) {
    const int64_t position = stream.Tell();
    if (position < 0 || !stream.SeekEnd()) return std::nullopt;
    const int64_t size = stream.Tell();
    if (size < 0 || !stream.Seek(position)) return std::nullopt;
    return static_cast<uint64_t>(size);
}

Outcome WriteEntry(FileStream& container, OutputFile& output, FileStream* replacement,
                   PartNode* entry, bool replaced, TransferEncoding encoding, const char* name,
                   const char* newName, const char* newType, OpenBoundaries* boundaries) {
    if (entry == nullptr || entry->kind() == NodeKind::EndOfFile) return Outcome::Ok();
    const PartNode* const end = EntryContentEnd(entry);
    if (!replaced) {
        for (const PartNode* node = entry; node != nullptr && node != end; node = node->next)
            if (Outcome copied = CopyNode(container, output, node, newName, newType); !copied)
                return copied;
        return Outcome::Ok();
    }
    ReplacementPlan plan;
    if (Outcome planned = PlanReplacement(container, replacement, entry, encoding, name, newName,
                                          newType, boundaries, plan);
        !planned)
        return planned;
    LastByte lastByte;
    for (const PartNode* node = entry; node != nullptr && node != end; node = node->next)
        if (Outcome written =
                WriteReplacedNode(container, output, replacement, node, plan, lastByte);
            !written)
            return written;
    return Outcome::Ok();
}

Outcome RebuildContainer(MimeStructure& structure, FileStream& container, OutputFile& output,
                         platform::FileRemover& remover) {
    // Without an output the walk still runs, so that replacement files go.
    const bool open = output.IsOpen();
    FirstFailure result;
    if (!open) result.Note(MimeError::CreateFailed);
    FileStream replacement;
    OpenBoundaries boundaries(structure);
    for (PartNode* entry = structure.first; entry != nullptr; entry = entry->record()->nextEntry) {
        const EntryRecord& record = *entry->record();
        if (record.deleted) {
            if (open) result.Note(WriteRemains(container, output, entry));
        } else if (record.replaced) {
            if (open) {
                if (record.replacementPath == nullptr ||
                    !replacement.Open(record.replacementPath)) {
                    result.Note(MimeError::IoError);
                } else {
                    result.Note(WriteEntry(container, output, &replacement, entry, true,
                                           record.encoding, record.name, record.NewName(),
                                           record.NewType(), &boundaries));
                    replacement.Close();
                }
            }
        } else if (open) {
            result.Note(WriteEntry(container, output, nullptr, entry, false, record.encoding,
                                   record.name, record.NewName(), record.NewType()));
        }
        // The replacement file is ours to remove, whatever became of it.
        if (record.replaced && record.replacementPath != nullptr)
            remover.Remove(record.replacementPath);
    }
    if (open && !output.Close()) result.Note(MimeError::WriteFailed);
    return result.outcome();
}

}  // namespace mimex
