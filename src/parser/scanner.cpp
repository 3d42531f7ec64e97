#include "parser/scanner.h"

#include "parser/charsets.h"
#include "parser/extended_parameters.h"
#include "parser/line_reader.h"
#include "parser/tokenizer.h"
#include "platform/ascii.h"

#include <cstring>

namespace mimex {

namespace {

using Handler = int (*)(FileStream&, MimeStructure&, MimeError&, ScanCursor&);

int Fail(MimeError& reason, MimeError why) {
    reason = why;
    return 1;
}

// Tell with the failure the scanner reports for it.
bool Position(FileStream& stream, Offset& position, MimeError& reason) {
    position = stream.Tell();
    if (position < 0) {
        reason = MimeError::IoError;
        return false;
    }
    return true;
}

// The position of the end of the file, where the EndOfFile node stands.
bool EndPosition(FileStream& stream, Offset& position, MimeError& reason) {
    if (!stream.SeekEnd()) {
        reason = MimeError::IoError;
        return false;
    }
    return Position(stream, position, reason);
}

void SetState(ScanCursor& cursor, ScanState state) {
    cursor.state = static_cast<int>(state);
    cursor.blockFlag = 0;
    cursor.blockMultipart = 0;
}

// Media types and encodings ignore ASCII letter case only, whatever locale
// the host process has set.
bool Equals(const char* a, const char* b) { return EqualsIgnoringAsciiCase(a, b); }

bool StartsWithDashes(const char* line) { return line[0] == '-' && line[1] == '-'; }

// The uuencoded-block search of a body.  Whether a body is searched is
// decided once, when its state is entered: bodies of named entries, and of
// entries declared base64 or quoted-printable, are not (unless declared
// x-uuencode).
class UuSearch {
public:
    explicit UuSearch(const MimeStructure& s) {
        TransferEncoding encoding = GetEntryEncoding(s);
        searched_ = encoding == TransferEncoding::UUEncode ||
                    (encoding != TransferEncoding::Base64 &&
                     encoding != TransferEncoding::QuotedPrintable &&
                     (s.currentEntry == nullptr || s.currentEntry->record()->name == nullptr));
    }

    bool searched() const { return searched_; }

    // The first bytes of the lines that Step must see: a begin line may
    // have blanks before its keyword, an end line is exactly "end".
    void AddLineStarts(LineStarts& starts) const {
        if (!searched_) return;
        if (inside_) {
            starts.Add('e');
            return;
        }
        for (unsigned char c : {'b', 'B', ' ', '\t'}) starts.Add(c);
    }

    // One body line (line end removed) that started at lineStart; the stream
    // stands just after it.
    int Step(FileStream& stream, MimeStructure& s, const char* line, Offset lineStart,
             MimeError& reason) {
        if (!inside_) {
            char name[kLineBufferSize];
            if (ParseBeginLine(line, name) == 0) return 0;
            if (AppendNode(s, NodeKind::UuBegin, lineStart, 1, reason) != 0) return 1;
            if (SetEntryName(s, name) != 0) return Fail(reason, MimeError::NoMemory);
            inside_ = true;
            return 0;
        }
        if (std::strcmp(line, "end") != 0) return 0;
        Offset after = 0;
        if (!Position(stream, after, reason)) return 1;
        if (AppendNode(s, NodeKind::UuEnd, after, 1, reason) != 0) return 1;
        inside_ = false;
        return 0;
    }

private:
    bool searched_ = false;
    bool inside_ = false;
};

enum class Delimiter { None, Open, Close };

// A line beginning with "--", checked against the innermost boundary only.
// Trailing white space is removed from the line first; a close delimiter
// pops the boundary.
Delimiter TestDelimiter(MimeStructure& s, char* line) {
    TrimTrailingSpace(line);
    size_t length = std::strlen(line);
    if (length > 4 && line[length - 1] == '-' && line[length - 2] == '-' &&
        MatchCloseBoundary(s, line) == 1)
        return Delimiter::Close;
    if (MatchBoundary(s, line) == 1) return Delimiter::Open;
    return Delimiter::None;
}

// Appends the node of a delimiter line and names the state that follows it:
// the enclosing multipart's text after a close delimiter, the part's headers
// after a delimiter.
int TakeDelimiter(MimeStructure& s, Delimiter which, Offset lineStart, ScanCursor& cursor,
                  MimeError& reason) {
    if (which == Delimiter::Close) {
        if (AppendNode(s, NodeKind::CloseBoundary, lineStart, 0, reason) != 0) return 1;
        SetState(cursor, ScanState::Preamble);
    } else {
        if (AppendNode(s, NodeKind::Boundary, lineStart, 1, reason) != 0) return 1;
        SetState(cursor, ScanState::PartHeaders);
    }
    return 0;
}

// The name of a field (Content-Type "name", Content-Disposition "filename"):
// the plain parameter when the field has one (value holds it when found),
// else its RFC 2231 extended form, whose bytes are taken as they stand, in
// the charset the form declares (US-ASCII when the table lacks it).  A
// name that cannot be kept is only lost.
void TakeName(MimeStructure& s, const char* field, const char* parameter, const char* value,
              bool found, NameOrigin origin) {
    if (!EntryTakesName(s, origin)) return;
    if (found) {
        SetEntryName(s, value, origin);
        return;
    }
    if (std::strchr(field, '*') == nullptr) return;  // no extended form in it
    char bytes[kLineBufferSize];
    char charset[kExtendedCharsetMax + 1];
    if (FindExtendedParameter(field, parameter, bytes, sizeof bytes, charset, 1) == 0) return;
    int index = FindCharset(charset);
    SetEntryName(s, bytes, origin, index >= 0 ? index : kCharsetUsAscii);
}

// The Content-Type handling shared by both header states, after the node
// has been appended.  multipart is set when the type is multipart (before
// its boundary is looked for).
int ExamineContentType(MimeStructure& s, const char* field, bool& multipart, MimeError& reason) {
    char type[kLineBufferSize];
    char subtype[kLineBufferSize];
    char value[kLineBufferSize];
    multipart = false;
    if (SplitContentType(field, type, subtype, nullptr, nullptr) != 0)
        return Fail(reason, MimeError::BadHeader);
    int found = 0;
    if (Equals(type, "application") || Equals(type, "text") || Equals(type, "image")) {
        if (FindParameter(field, "name", value, found, nullptr, 1) != 0)
            return Fail(reason, MimeError::BadHeader);
        TakeName(s, field, "name", value, found != 0, NameOrigin::ContentType);
    } else if (Equals(type, "multipart")) {
        multipart = true;
        if (FindParameter(field, "boundary", value, found, nullptr, 1) != 0 || !found)
            return Fail(reason, MimeError::BadHeader);
        if (PushBoundary(s, value, reason) != 0) return 1;
    } else if (Equals(type, "message") && Equals(subtype, "rfc822")) {
        SetEntryRfc822(s, 1);
    }
    return 0;
}

int ExamineDisposition(MimeStructure& s, const char* field, MimeError& reason) {
    char value[kLineBufferSize];
    int found = 0;
    if (FindParameter(field, "filename", value, found, nullptr, 1) != 0)
        return Fail(reason, MimeError::BadHeader);
    TakeName(s, field, "filename", value, found != 0, NameOrigin::Disposition);
    return 0;
}

int ExamineTransferEncoding(MimeStructure& s, const char* field, MimeError& reason) {
    char type[kLineBufferSize];
    char subtype[kLineBufferSize];
    if (SplitContentType(field, type, subtype, nullptr, nullptr) != 0)
        return Fail(reason, MimeError::BadData);
    static const struct {
        const char* value;
        TransferEncoding encoding;
    } kEncodings[] = {
        {"quoted-printable", TransferEncoding::QuotedPrintable},
        {"base64", TransferEncoding::Base64},
        {"8bit", TransferEncoding::EightBit},
        {"7bit", TransferEncoding::SevenBit},
        {"x-uuencode", TransferEncoding::UUEncode},
        // Other names of x-uuencode that mail readers know.
        {"uuencode", TransferEncoding::UUEncode},
        {"x-uue", TransferEncoding::UUEncode},
    };
    for (const auto& known : kEncodings) {
        if (Equals(type, known.value)) {
            SetEntryEncoding(s, known.encoding);
            break;
        }
    }
    return 0;
}

// Whether the current entry's header end leads to the header block of an
// embedded message: it is declared message/rfc822 and not encoded.  A
// message sent base64 or quoted-printable is a body like any other, decoded
// as one, so that a host can take the decoded message apart in its turn.
bool EmbedsMessage(const MimeStructure& s) {
    int rfc822 = 0;
    GetEntryRfc822(s, rfc822);
    if (rfc822 != 1) return false;
    TransferEncoding encoding = GetEntryEncoding(s);
    return encoding != TransferEncoding::Base64 && encoding != TransferEncoding::QuotedPrintable;
}

// Reads the next line of a body, preamble or epilogue and where it began.
// atEnd is set, with nothing read, once the end-of-file indicator is set, and
// at the end-of-file pair of the line reader; data that ended at a failed
// read is never taken for the end of the body.
int ReadBodyLine(FileStream& stream, char* line, Offset& lineStart, bool& atEnd,
                 MimeError& reason) {
    if (stream.Error()) return Fail(reason, MimeError::IoError);
    atEnd = stream.Eof();
    if (atEnd) return 0;
    if (!Position(stream, lineStart, reason)) return 1;
    int length = 0;
    int newlineSeen = 0;
    if (ReadLine(stream, line, kLineMax, length, newlineSeen, reason) != 0) return 1;
    atEnd = length == 0 && newlineSeen == 0;
    return 0;
}

// Passes over the plain lines at the front of the stream's buffer: those
// that begin with none of starts, and so change nothing in the scan.
void SkipPlainLines(FileStream& stream, const ScanCursor& cursor, const LineStarts& starts) {
    if (stream.Available() > 0)
        stream.Consume(cursor.skipLines(stream.Data(), stream.Available(), starts));
}

LineStarts BodyLineStarts(const UuSearch& search, bool delimiters) {
    LineStarts starts;
    if (delimiters) starts.Add('-');
    search.AddLineStarts(starts);
    return starts;
}

// Reads one header field and where it began.
int ReadField(FileStream& stream, char* field, Offset& offset, NodeKind& kind, MimeError& reason) {
    if (!Position(stream, offset, reason)) return 1;
    if (ReadHeaderField(stream, field, kLineMax, reason) != 0) return 1;
    kind = ClassifyHeader(field);
    return 0;
}

// Records the plain fields at the front of the stream's buffer straight
// from it: one-line fields that are no entry and change nothing but the list
// (ordinary headers, and lines without a colon where nonHeaders admits
// them).  The stream then stands where reading them one by one would have
// left it, also when a node cannot be had.
int RecordBufferedFields(FileStream& stream, MimeStructure& s, bool nonHeaders, MimeError& reason) {
    for (;;) {
        NodeKind kind = NodeKind::None;
        size_t length = MeasureBufferedField(stream.Data(), stream.Available(), kind);
        if (length == 0 ||
            !(kind == NodeKind::Header || (nonHeaders && kind == NodeKind::NonHeader)))
            return 0;
        Offset offset = 0;
        if (!Position(stream, offset, reason)) return 1;
        stream.Consume(length);
        if (AppendNode(s, kind, offset, 0, reason) != 0) return 1;
    }
}

int ScanTopHeaders(FileStream& stream, MimeStructure& s, MimeError& reason, ScanCursor& cursor) {
    // Past a block's first field, which is its entry, the plain fields need
    // no copy.  (The first field has cleared NoHeaderYet.)
    if (cursor.blockFlag != 0 &&
        RecordBufferedFields(stream, s, HasFlag(s, StructureFlag::HeaderEndSeen), reason) != 0)
        return 1;
    char field[kLineBufferSize];
    Offset offset = 0;
    NodeKind kind = NodeKind::None;
    if (ReadField(stream, field, offset, kind, reason) != 0) return 1;
    // Only the first field of a block is an entry.
    int isEntry = cursor.blockFlag == 0 ? 1 : 0;
    auto record = [&]() {
        if (AppendNode(s, kind, offset, isEntry, reason) != 0) return 1;
        ClearFlag(s, StructureFlag::NoHeaderYet);
        return 0;
    };

    switch (kind) {
    case NodeKind::ContentType: {
        if (record() != 0) return 1;
        bool multipart = false;
        int result = ExamineContentType(s, field, multipart, reason);
        // Set once a multipart type is seen, even when its boundary is bad.
        if (multipart) SetFlag(s, StructureFlag::MultipartSeen);
        if (result != 0) return 1;
        if (multipart) cursor.blockMultipart = 1;
        cursor.blockFlag = 1;
        return 0;
    }
    case NodeKind::MimeVersion: {
        if (record() != 0) return 1;
        char type[kLineBufferSize];
        char subtype[kLineBufferSize];
        if (SplitContentType(field, type, subtype, nullptr, nullptr) != 0)
            return Fail(reason, MimeError::BadHeader);
        cursor.blockFlag = 1;
        return 0;
    }
    case NodeKind::HeaderEnd: {
        if (HasFlag(s, StructureFlag::NoHeaderYet)) return Fail(reason, MimeError::BadHeader);
        if (AppendNode(s, kind, offset, isEntry, reason) != 0) return 1;
        SetFlag(s, StructureFlag::HeaderEndSeen);
        if (EmbedsMessage(s))
            SetState(cursor, ScanState::TopHeaders);  // the embedded message's headers follow
        else if (cursor.blockMultipart != 0)
            SetState(cursor, ScanState::Preamble);
        else if (s.boundaryTop != nullptr)
            // A message embedded in a multipart: its one body runs up to the
            // next delimiter of the enclosing multipart, as a part's does.
            SetState(cursor, ScanState::PartBody);
        else
            SetState(cursor, ScanState::SingleBody);
        return 0;
    }
    case NodeKind::NonHeader:
        // Lines without a colon are admitted only in the header blocks of
        // embedded messages.
        if (!HasFlag(s, StructureFlag::HeaderEndSeen)) return Fail(reason, MimeError::BadHeader);
        [[fallthrough]];
    case NodeKind::Header:
    case NodeKind::ContentTransferEncoding:
    case NodeKind::ContentDisposition:
        if (record() != 0) return 1;
        if (kind == NodeKind::ContentDisposition && ExamineDisposition(s, field, reason) != 0)
            return 1;
        if (kind == NodeKind::ContentTransferEncoding &&
            ExamineTransferEncoding(s, field, reason) != 0)
            return 1;
        cursor.blockFlag = 1;
        return 0;
    default:
        return Fail(reason, MimeError::BadHeader);
    }
}

int ScanSingleBody(FileStream& stream, MimeStructure& s, MimeError& reason, ScanCursor& cursor) {
    UuSearch search(s);
    Offset start = 0;
    if (!Position(stream, start, reason)) return 1;
    if (AppendNode(s, NodeKind::Body, start, 0, reason) != 0) return 1;

    char line[kLineBufferSize];
    for (;;) {
        SkipPlainLines(stream, cursor, BodyLineStarts(search, false));
        Offset lineStart = 0;
        bool atEnd = false;
        if (ReadBodyLine(stream, line, lineStart, atEnd, reason) != 0) return 1;
        if (atEnd) break;
        if (search.searched() && search.Step(stream, s, line, lineStart, reason) != 0) return 1;
    }

    Offset end = 0;
    if (!EndPosition(stream, end, reason)) return 1;
    if (AppendNode(s, NodeKind::EndOfFile, end, 1, reason) != 0) return 1;
    SetState(cursor, ScanState::Done);
    return 0;
}

int ScanPreamble(FileStream& stream, MimeStructure& s, MimeError& reason, ScanCursor& cursor) {
    Offset start = 0;
    if (!Position(stream, start, reason)) return 1;
    if (AppendNode(s, NodeKind::Preamble, start, 0, reason) != 0) return 1;

    // Preamble and epilogue lines are never searched for uuencoded blocks.
    LineStarts starts;
    starts.Add('-');
    char line[kLineBufferSize];
    for (;;) {
        SkipPlainLines(stream, cursor, starts);
        Offset lineStart = 0;
        bool atEnd = false;
        if (ReadBodyLine(stream, line, lineStart, atEnd, reason) != 0) return 1;
        if (atEnd) break;
        if (!StartsWithDashes(line)) continue;
        Delimiter which = TestDelimiter(s, line);
        if (which != Delimiter::None) return TakeDelimiter(s, which, lineStart, cursor, reason);
    }

    if (s.boundaryTop != nullptr) return Fail(reason, MimeError::Unterminated);
    Offset end = 0;
    if (!EndPosition(stream, end, reason)) return 1;
    if (AppendNode(s, NodeKind::EndOfFile, end, 1, reason) != 0) return 1;
    SetState(cursor, ScanState::Done);
    return 0;
}

int ScanPartHeaders(FileStream& stream, MimeStructure& s, MimeError& reason, ScanCursor& cursor) {
    if (RecordBufferedFields(stream, s, false, reason) != 0) return 1;
    char field[kLineBufferSize];
    Offset offset = 0;
    NodeKind kind = NodeKind::None;
    if (ReadField(stream, field, offset, kind, reason) != 0) return 1;

    // No node of a part's header block is an entry: the part's delimiter is,
    // and it is what the setters annotate.
    switch (kind) {
    case NodeKind::Header:
    case NodeKind::MimeVersion:
        return AppendNode(s, kind, offset, 0, reason);
    case NodeKind::ContentDisposition:
        if (AppendNode(s, kind, offset, 0, reason) != 0) return 1;
        return ExamineDisposition(s, field, reason);
    case NodeKind::ContentTransferEncoding:
        if (AppendNode(s, kind, offset, 0, reason) != 0) return 1;
        return ExamineTransferEncoding(s, field, reason);
    case NodeKind::ContentType: {
        if (AppendNode(s, kind, offset, 0, reason) != 0) return 1;
        bool multipart = false;
        if (ExamineContentType(s, field, multipart, reason) != 0) return 1;
        if (multipart) cursor.blockMultipart = 1;  // its header end leads to its preamble
        return 0;
    }
    case NodeKind::HeaderEnd: {
        if (AppendNode(s, kind, offset, 0, reason) != 0) return 1;
        if (EmbedsMessage(s))
            SetState(cursor, ScanState::TopHeaders);  // an embedded message's headers follow
        else if (cursor.blockMultipart != 0)
            SetState(cursor, ScanState::Preamble);  // a nested multipart
        else
            SetState(cursor, ScanState::PartBody);
        return 0;
    }
    default:
        return Fail(reason, MimeError::BadHeader);
    }
}

int ScanPartBody(FileStream& stream, MimeStructure& s, MimeError& reason, ScanCursor& cursor) {
    UuSearch search(s);
    Offset start = 0;
    if (!Position(stream, start, reason)) return 1;
    if (AppendNode(s, NodeKind::Body, start, 0, reason) != 0) return 1;

    char line[kLineBufferSize];
    for (;;) {
        SkipPlainLines(stream, cursor, BodyLineStarts(search, true));
        Offset lineStart = 0;
        bool atEnd = false;
        if (ReadBodyLine(stream, line, lineStart, atEnd, reason) != 0) return 1;
        // A part body must end at a delimiter of its multipart.
        if (atEnd) return Fail(reason, MimeError::BadData);
        if (StartsWithDashes(line)) {
            Delimiter which = TestDelimiter(s, line);
            if (which != Delimiter::None) return TakeDelimiter(s, which, lineStart, cursor, reason);
            continue;  // other "--" lines are not searched
        }
        if (search.searched() && search.Step(stream, s, line, lineStart, reason) != 0) return 1;
    }
}

// Indexed by ScanState.
constexpr Handler kHandlers[] = {
    ScanTopHeaders, ScanSingleBody, ScanPreamble, ScanPartHeaders, ScanPartBody,
};

}  // namespace

int ScanStructure(FileStream& stream, MimeError& reason, MimeStructure& structure) {
    return ScanStructure(stream, reason, structure, FastestLineSkipKernel());
}

int ScanStructure(FileStream& stream, MimeError& reason, MimeStructure& structure,
                  LineSkipKernel skipLines) {
    InitStructure(structure);
    ScanCursor cursor{static_cast<int>(ScanState::TopHeaders), 0, 0, skipLines};
    for (;;) {
        if (cursor.state == static_cast<int>(ScanState::Done)) return 0;
        if (cursor.state < 0 || cursor.state > static_cast<int>(ScanState::Done))
            return Fail(reason, MimeError::BadState);
        if (kHandlers[cursor.state](stream, structure, reason, cursor) != 0) return 1;
    }
}

}  // namespace mimex
