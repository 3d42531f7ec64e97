#include "parser/scanner.h"

#include "parser/charsets.h"
#include "parser/extended_parameters.h"
#include "parser/line_reader.h"
#include "parser/tokenizer.h"
#include "platform/ascii.h"

#include <cstring>

namespace mimex {

namespace {

// The position of the stream, or IoError.
Outcome Position(FileStream& stream, Offset& position) {
    position = stream.Tell();
    return position < 0 ? Outcome(MimeError::IoError) : Outcome::Ok();
}

// The position of the end of the file, where the EndOfFile node stands.
Outcome EndPosition(FileStream& stream, Offset& position) {
    if (!stream.SeekEnd()) return MimeError::IoError;
    return Position(stream, position);
}

void SetState(ScanCursor& cursor, ScanState state) {
    cursor.state = state;
    cursor.entryRecorded = false;
    cursor.declaresMultipart = false;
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
    Outcome Step(FileStream& stream, MimeStructure& s, const char* line, Offset lineStart) {
        if (!inside_) {
            char name[kLineBufferSize];
            if (!ParseBeginLine(line, name)) return Outcome::Ok();
            if (Outcome appended = AppendNode(s, NodeKind::UuBegin, lineStart, EntryLink::Linked);
                !appended)
                return appended;
            if (Outcome named = SetEntryName(s, name); !named) return named;
            inside_ = true;
            return Outcome::Ok();
        }
        if (std::strcmp(line, "end") != 0) return Outcome::Ok();
        Offset after = 0;
        if (Outcome position = Position(stream, after); !position) return position;
        if (Outcome appended = AppendNode(s, NodeKind::UuEnd, after, EntryLink::Linked); !appended)
            return appended;
        inside_ = false;
        return Outcome::Ok();
    }

private:
    bool searched_ = false;
    bool inside_ = false;
};

enum class Delimiter { None, Open, Close };

// A line beginning with "--", checked against the innermost boundary only:
// deliberately, a delimiter of an enclosing multipart inside a nested one is
// a body line (pinned by Structure.OnlyTheInnermostBoundaryIsRecognised).
// Trailing white space is removed from the line first; a close delimiter
// pops the boundary.
Delimiter TestDelimiter(MimeStructure& s, char* line) {
    TrimTrailingSpace(line);
    size_t length = std::strlen(line);
    if (length > 4 && line[length - 1] == '-' && line[length - 2] == '-' &&
        ClosesBoundary(s, line))
        return Delimiter::Close;
    if (MatchesBoundary(s, line)) return Delimiter::Open;
    return Delimiter::None;
}

// Whether the current entry's header end leads to the header block of an
// embedded message: it is declared message/rfc822 and not encoded.  A
// message sent base64 or quoted-printable is a body like any other, decoded
// as one, so that a host can take the decoded message apart in its turn.
bool EmbedsMessage(const MimeStructure& s) {
    if (!IsEntryRfc822(s)) return false;
    TransferEncoding encoding = GetEntryEncoding(s);
    return encoding != TransferEncoding::Base64 && encoding != TransferEncoding::QuotedPrintable;
}

// The state after the empty line that ends a header block, of either header
// state: an embedded message's headers, a multipart's preamble, or the body.
// A part's block always stands inside a multipart; a top-level block does
// when it is the header of a message embedded in a part, whose one body
// then runs up to the next delimiter of the enclosing multipart, as a
// part's does.
ScanState StateAfterHeaderEnd(const MimeStructure& s, const ScanCursor& cursor) {
    if (EmbedsMessage(s)) return ScanState::TopHeaders;
    if (cursor.declaresMultipart) return ScanState::Preamble;
    return s.boundaryTop != nullptr ? ScanState::PartBody : ScanState::SingleBody;
}

// Appends the node of a delimiter line, of a preamble or a part body, and
// enters the state that follows it: the enclosing multipart's text after a
// close delimiter, the part's headers after a delimiter.  The delimiter is
// the part's entry.
Outcome StateAfterDelimiter(MimeStructure& s, Delimiter which, Offset lineStart,
                            ScanCursor& cursor) {
    bool close = which == Delimiter::Close;
    if (Outcome appended = AppendNode(s, close ? NodeKind::CloseBoundary : NodeKind::Boundary,
                                      lineStart, close ? EntryLink::None : EntryLink::Linked);
        !appended)
        return appended;
    SetState(cursor, close ? ScanState::Preamble : ScanState::PartHeaders);
    return Outcome::Ok();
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
        static_cast<void>(SetEntryName(s, value, origin));
        return;
    }
    if (std::strchr(field, '*') == nullptr) return;  // no extended form in it
    char bytes[kLineBufferSize];
    char charset[kExtendedCharsetMax + 1];
    if (!FindExtendedParameter(field, parameter, bytes, sizeof bytes, charset, true)) return;
    static_cast<void>(
        SetEntryName(s, bytes, origin, FindCharset(charset).value_or(kCharsetUsAscii)));
}

// The Content-Type handling shared by both header states, after the node
// has been appended.  multipart is set when the type is multipart (before
// its boundary is looked for).
Outcome ExamineContentType(MimeStructure& s, const char* field, bool& multipart) {
    char type[kLineBufferSize];
    char subtype[kLineBufferSize];
    char value[kLineBufferSize];
    multipart = false;
    if (!SplitContentType(field, type, subtype, nullptr, nullptr)) return MimeError::BadHeader;
    // Only these three types give a name, deliberately (pinned by
    // ScanStructure.NameParameterOfTheseTypesOnly).
    if (Equals(type, "application") || Equals(type, "text") || Equals(type, "image")) {
        ParameterSearch name = FindParameter(field, "name", value, nullptr, true);
        if (name == ParameterSearch::Malformed) return MimeError::BadHeader;
        TakeName(s, field, "name", value, name == ParameterSearch::Found, NameOrigin::ContentType);
    } else if (Equals(type, "multipart")) {
        multipart = true;
        if (FindParameter(field, "boundary", value, nullptr, true) != ParameterSearch::Found)
            return MimeError::BadHeader;
        if (Outcome pushed = PushBoundary(s, value); !pushed) return pushed;
    } else if (Equals(type, "message") && Equals(subtype, "rfc822")) {
        SetEntryRfc822(s, true);
    }
    return Outcome::Ok();
}

Outcome ExamineDisposition(MimeStructure& s, const char* field) {
    char value[kLineBufferSize];
    ParameterSearch filename = FindParameter(field, "filename", value, nullptr, true);
    if (filename == ParameterSearch::Malformed) return MimeError::BadHeader;
    TakeName(s, field, "filename", value, filename == ParameterSearch::Found,
             NameOrigin::Disposition);
    return Outcome::Ok();
}

Outcome ExamineTransferEncoding(MimeStructure& s, const char* field) {
    char type[kLineBufferSize];
    char subtype[kLineBufferSize];
    if (!SplitContentType(field, type, subtype, nullptr, nullptr)) return MimeError::BadData;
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
    return Outcome::Ok();
}

// Reads the next line of a body, preamble or epilogue and where it began.
// atEnd is set, with nothing read, once the end-of-file indicator is set, and
// at the end-of-file pair of the line reader; data that ended at a failed
// read is never taken for the end of the body.
Outcome ReadBodyLine(FileStream& stream, char* line, Offset& lineStart, bool& atEnd) {
    if (stream.Error()) return MimeError::IoError;
    atEnd = stream.Eof();
    if (atEnd) return Outcome::Ok();
    if (Outcome position = Position(stream, lineStart); !position) return position;
    int length = 0;
    bool newlineSeen = false;
    if (Outcome read = ReadLine(stream, line, kLineMax, length, newlineSeen); !read) return read;
    atEnd = length == 0 && !newlineSeen;
    return Outcome::Ok();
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
Outcome ReadField(FileStream& stream, char* field, Offset& offset, NodeKind& kind) {
    if (Outcome position = Position(stream, offset); !position) return position;
    if (Outcome read = ReadHeaderField(stream, field, kLineMax); !read) return read;
    kind = ClassifyHeader(field);
    return Outcome::Ok();
}

// Records the plain fields at the front of the stream's buffer straight
// from it: one-line fields that are no entry and change nothing but the list
// (ordinary headers, and lines without a colon where nonHeaders admits
// them).  The stream then stands where reading them one by one would have
// left it, also when a node cannot be had.
Outcome RecordBufferedFields(FileStream& stream, MimeStructure& s, bool nonHeaders) {
    const unsigned char* data = stream.Data();
    const size_t available = stream.Available();
    size_t done = 0;
    Offset start = 0;  // of the buffer's data, once a field is found
    Outcome outcome = Outcome::Ok();
    PlainNodeRun run(s);
    for (;;) {
        NodeKind kind = NodeKind::None;
        size_t length = MeasureBufferedField(data + done, available - done, kind);
        if (length == 0 ||
            !(kind == NodeKind::Header || (nonHeaders && kind == NodeKind::NonHeader)))
            break;
        if (done == 0) {
            if (outcome = Position(stream, start); !outcome) break;
        }
        Offset offset = start + static_cast<Offset>(done);
        done += length;
        if (outcome = run.Append(kind, offset); !outcome) break;
    }
    stream.Consume(done);
    return outcome;
}

Outcome ScanTopHeaders(FileStream& stream, MimeStructure& s, ScanCursor& cursor) {
    // Past a block's first field, which is its entry, the plain fields need
    // no copy.  (The first field has cleared NoHeaderYet.)
    if (cursor.entryRecorded) {
        if (Outcome recorded =
                RecordBufferedFields(stream, s, HasFlag(s, StructureFlag::HeaderEndSeen));
            !recorded)
            return recorded;
    }
    char field[kLineBufferSize];
    Offset offset = 0;
    NodeKind kind = NodeKind::None;
    if (Outcome read = ReadField(stream, field, offset, kind); !read) return read;
    // Only the first field of a block is an entry.
    EntryLink link = cursor.entryRecorded ? EntryLink::None : EntryLink::Linked;
    auto record = [&]() {
        Outcome appended = AppendNode(s, kind, offset, link);
        if (appended) ClearFlag(s, StructureFlag::NoHeaderYet);
        return appended;
    };

    switch (kind) {
    case NodeKind::ContentType: {
        if (Outcome recorded = record(); !recorded) return recorded;
        bool multipart = false;
        Outcome examined = ExamineContentType(s, field, multipart);
        // Set once a multipart type is seen, even when its boundary is bad.
        if (multipart) SetFlag(s, StructureFlag::MultipartSeen);
        if (!examined) return examined;
        if (multipart) cursor.declaresMultipart = true;
        cursor.entryRecorded = true;
        return Outcome::Ok();
    }
    case NodeKind::MimeVersion: {
        if (Outcome recorded = record(); !recorded) return recorded;
        char type[kLineBufferSize];
        char subtype[kLineBufferSize];
        if (!SplitContentType(field, type, subtype, nullptr, nullptr)) return MimeError::BadHeader;
        cursor.entryRecorded = true;
        return Outcome::Ok();
    }
    case NodeKind::HeaderEnd: {
        if (HasFlag(s, StructureFlag::NoHeaderYet)) return MimeError::BadHeader;
        if (Outcome appended = AppendNode(s, kind, offset, link); !appended) return appended;
        SetFlag(s, StructureFlag::HeaderEndSeen);
        SetState(cursor, StateAfterHeaderEnd(s, cursor));
        return Outcome::Ok();
    }
    case NodeKind::NonHeader:
        // Lines without a colon are admitted only in the header blocks of
        // embedded messages.
        if (!HasFlag(s, StructureFlag::HeaderEndSeen)) return MimeError::BadHeader;
        [[fallthrough]];
    case NodeKind::Header:
    case NodeKind::ContentTransferEncoding:
    case NodeKind::ContentDisposition: {
        if (Outcome recorded = record(); !recorded) return recorded;
        if (kind == NodeKind::ContentDisposition) {
            if (Outcome examined = ExamineDisposition(s, field); !examined) return examined;
        }
        if (kind == NodeKind::ContentTransferEncoding) {
            if (Outcome examined = ExamineTransferEncoding(s, field); !examined) return examined;
        }
        cursor.entryRecorded = true;
        return Outcome::Ok();
    }
    default:
        return MimeError::BadHeader;
    }
}

Outcome ScanSingleBody(FileStream& stream, MimeStructure& s, ScanCursor& cursor) {
    UuSearch search(s);
    Offset start = 0;
    if (Outcome position = Position(stream, start); !position) return position;
    if (Outcome appended = AppendNode(s, NodeKind::Body, start); !appended) return appended;

    char line[kLineBufferSize];
    for (;;) {
        SkipPlainLines(stream, cursor, BodyLineStarts(search, false));
        Offset lineStart = 0;
        bool atEnd = false;
        if (Outcome read = ReadBodyLine(stream, line, lineStart, atEnd); !read) return read;
        if (atEnd) break;
        if (search.searched()) {
            if (Outcome stepped = search.Step(stream, s, line, lineStart); !stepped)
                return stepped;
        }
    }

    Offset end = 0;
    if (Outcome position = EndPosition(stream, end); !position) return position;
    if (Outcome appended = AppendNode(s, NodeKind::EndOfFile, end, EntryLink::Linked); !appended)
        return appended;
    SetState(cursor, ScanState::Done);
    return Outcome::Ok();
}

Outcome ScanPreamble(FileStream& stream, MimeStructure& s, ScanCursor& cursor) {
    Offset start = 0;
    if (Outcome position = Position(stream, start); !position) return position;
    if (Outcome appended = AppendNode(s, NodeKind::Preamble, start); !appended) return appended;

    // Preamble and epilogue lines are never searched for uuencoded blocks.
    LineStarts starts;
    starts.Add('-');
    char line[kLineBufferSize];
    for (;;) {
        SkipPlainLines(stream, cursor, starts);
        Offset lineStart = 0;
        bool atEnd = false;
        if (Outcome read = ReadBodyLine(stream, line, lineStart, atEnd); !read) return read;
        if (atEnd) break;
        if (!StartsWithDashes(line)) continue;
        Delimiter which = TestDelimiter(s, line);
        if (which != Delimiter::None) return StateAfterDelimiter(s, which, lineStart, cursor);
    }

    if (s.boundaryTop != nullptr) return MimeError::Unterminated;
    Offset end = 0;
    if (Outcome position = EndPosition(stream, end); !position) return position;
    if (Outcome appended = AppendNode(s, NodeKind::EndOfFile, end, EntryLink::Linked); !appended)
        return appended;
    SetState(cursor, ScanState::Done);
    return Outcome::Ok();
}

Outcome ScanPartHeaders(FileStream& stream, MimeStructure& s, ScanCursor& cursor) {
    if (Outcome recorded = RecordBufferedFields(stream, s, false); !recorded) return recorded;
    char field[kLineBufferSize];
    Offset offset = 0;
    NodeKind kind = NodeKind::None;
    if (Outcome read = ReadField(stream, field, offset, kind); !read) return read;

    // No node of a part's header block is an entry: the part's delimiter is,
    // and it is what the setters annotate.
    switch (kind) {
    case NodeKind::Header:
    case NodeKind::MimeVersion:
        return AppendNode(s, kind, offset);
    case NodeKind::ContentDisposition:
        if (Outcome appended = AppendNode(s, kind, offset); !appended) return appended;
        return ExamineDisposition(s, field);
    case NodeKind::ContentTransferEncoding:
        if (Outcome appended = AppendNode(s, kind, offset); !appended) return appended;
        return ExamineTransferEncoding(s, field);
    case NodeKind::ContentType: {
        if (Outcome appended = AppendNode(s, kind, offset); !appended) return appended;
        bool multipart = false;
        if (Outcome examined = ExamineContentType(s, field, multipart); !examined) return examined;
        if (multipart) cursor.declaresMultipart = true;
        return Outcome::Ok();
    }
    case NodeKind::HeaderEnd:
        if (Outcome appended = AppendNode(s, kind, offset); !appended) return appended;
        SetState(cursor, StateAfterHeaderEnd(s, cursor));
        return Outcome::Ok();
    default:
        return MimeError::BadHeader;
    }
}

Outcome ScanPartBody(FileStream& stream, MimeStructure& s, ScanCursor& cursor) {
    UuSearch search(s);
    Offset start = 0;
    if (Outcome position = Position(stream, start); !position) return position;
    if (Outcome appended = AppendNode(s, NodeKind::Body, start); !appended) return appended;

    char line[kLineBufferSize];
    for (;;) {
        SkipPlainLines(stream, cursor, BodyLineStarts(search, true));
        Offset lineStart = 0;
        bool atEnd = false;
        if (Outcome read = ReadBodyLine(stream, line, lineStart, atEnd); !read) return read;
        // A part body must end at a delimiter of its multipart.
        if (atEnd) return MimeError::BadData;
        if (StartsWithDashes(line)) {
            Delimiter which = TestDelimiter(s, line);
            if (which != Delimiter::None) return StateAfterDelimiter(s, which, lineStart, cursor);
            continue;  // other "--" lines are not searched
        }
        if (search.searched()) {
            if (Outcome stepped = search.Step(stream, s, line, lineStart); !stepped)
                return stepped;
        }
    }
}

// One state's reading, which names the next state in the cursor.
Outcome ScanStep(FileStream& stream, MimeStructure& s, ScanCursor& cursor) {
    switch (cursor.state) {
    case ScanState::TopHeaders: return ScanTopHeaders(stream, s, cursor);
    case ScanState::SingleBody: return ScanSingleBody(stream, s, cursor);
    case ScanState::Preamble: return ScanPreamble(stream, s, cursor);
    case ScanState::PartHeaders: return ScanPartHeaders(stream, s, cursor);
    case ScanState::PartBody: return ScanPartBody(stream, s, cursor);
    case ScanState::Done: break;
    }
    return MimeError::BadState;
}

}  // namespace

Outcome ScanStructure(FileStream& stream, MimeStructure& structure) {
    return ScanStructure(stream, structure, FastestLineSkipKernel());
}

Outcome ScanStructure(FileStream& stream, MimeStructure& structure, LineSkipKernel skipLines) {
    InitStructure(structure);
    ScanCursor cursor{ScanState::TopHeaders, false, false, skipLines};
    while (cursor.state != ScanState::Done)
        if (Outcome step = ScanStep(stream, structure, cursor); !step) return step;
    return Outcome::Ok();
}

}  // namespace mimex
