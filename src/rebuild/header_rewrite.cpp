#include "rebuild/header_rewrite.h"

#include "parser/extended_parameters.h"
#include "parser/line_reader.h"
#include "parser/tokenizer.h"
#include "platform/ascii.h"

#include <cstring>
#include <new>

namespace mimex {
namespace {

// A new name or type comes from the host, often from a name that a sender
// chose.  Line ends and NULs would start new header lines in the rebuilt
// mail, so they are never written.
bool Dropped(char c) { return c == '\r' || c == '\n' || c == '\0'; }

// The text of the field being assembled, in one buffer, written at once.
class Assembly {
public:
    explicit Assembly(size_t capacity) : buffer_(new (std::nothrow) char[capacity]) {}
    ~Assembly() { delete[] buffer_; }
    Assembly(const Assembly&) = delete;
    Assembly& operator=(const Assembly&) = delete;

    bool Ok() const { return buffer_ != nullptr; }
    void Append(const char* text, size_t count) {
        std::memcpy(buffer_ + used_, text, count);
        used_ += count;
    }
    // The new type, without line ends.
    void AppendType(const char* type) {
        for (const char* p = type; *p != '\0'; ++p)
            if (!Dropped(*p)) buffer_[used_++] = *p;
    }
    // The new name as a quoted string: quotes and backslashes inside it
    // become quoted pairs, line ends are left out.
    void AppendQuotedName(const char* name) {
        buffer_[used_++] = '"';
        for (const char* p = name; *p != '\0'; ++p) {
            if (Dropped(*p)) continue;
            if (*p == '"' || *p == '\\') buffer_[used_++] = '\\';
            buffer_[used_++] = *p;
        }
        buffer_[used_++] = '"';
    }
    Outcome Write(OutputFile* output, std::optional<unsigned char>& lastByte) const {
        if (!output->WriteAll(buffer_, used_)) return MimeError::WriteFailed;
        if (used_ > 0) lastByte = static_cast<unsigned char>(buffer_[used_ - 1]);
        return Outcome::Ok();
    }

private:
    char* buffer_;
    size_t used_ = 0;
};

// The longest line the engine, and any reader, takes (without its line end).
constexpr size_t kLongestLine = 998;

// The length of a name as AppendQuotedName writes it.
size_t QuotedLength(const char* name) {
    size_t length = 2;
    for (const char* p = name; *p != '\0'; ++p) {
        if (Dropped(*p)) continue;
        length += *p == '"' || *p == '\\' ? 2 : 1;
    }
    return length;
}

Outcome WriteUnchanged(const char* block, size_t length, OutputFile* output,
                       std::optional<unsigned char>& lastByte) {
    if (!output->WriteAll(block, length)) return MimeError::WriteFailed;
    lastByte = static_cast<unsigned char>(block[length - 1]);
    return Outcome::Ok();
}

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
bool IsFoldingSpace(char c) { return c == ' ' || c == '\t' || IsLineEnd(c); }

// One change of the block: the bytes [from, to) give way to a text.
struct Edit {
    enum class Text { Type, QuotedName, PlainParameter, Removed, LineBreak, None };
    size_t from;
    size_t to;
    Text text;
    size_t breakFrom = 0;  // LineBreak: the line break kept, block[breakFrom, breakTo)
    size_t breakTo = 0;
};

// Where the media type begins: after the colon and any blanks, tabs and
// line ends, however the field was written ("Content-Type:text/plain", or
// folded right after its colon).  The extent then runs as the scanner's
// SplitContentType measures it: type, slash, subtype.  False when the field
// has no type there.
bool FindTypeExtent(const char* block, size_t length, size_t& start, size_t& end, char* type) {
    const char* colon = static_cast<const char*>(std::memchr(block, ':', length));
    if (colon == nullptr) return false;
    start = static_cast<size_t>(colon - block) + 1;
    while (start < length && IsFoldingSpace(block[start])) ++start;
    static constexpr const char kValueDelimiters[] = " \t/;";
    char subtype[kTokenMax + 4];
    int position = static_cast<int>(start);
    int typeLength = 0;
    if (start >= length || std::strchr(kValueDelimiters, block[start]) != nullptr ||
        !NextToken(block, kValueDelimiters, position, typeLength, type, kTokenMax))
        return false;
    size_t extent = static_cast<size_t>(typeLength);
    char after = block[position];
    if (after != ';') {
        if (after == '/') ++extent;
        int subtypeLength = 0;
        if (NextToken(block, kValueDelimiters, position, subtypeLength, subtype, kTokenMax))
            extent += static_cast<size_t>(subtypeLength);
        else
            extent = length - start;
    }
    end = start + extent;
    return true;
}

// The end of a parameter's value, without the line end that an atom at the
// end of a line steps over.
size_t ValueEnd(const char* block, size_t from, size_t end) {
    while (end > from && IsLineEnd(block[end - 1])) --end;
    return end;
}

// The removal of [from, to) from a field: a form that ends the field, or a
// line, goes with the text before it; one followed by more on its line
// keeps the last line break inside the range (with its indentation), so
// that no two lines are joined and the next line still continues the field.
Edit Removal(const char* block, size_t length, size_t from, size_t to) {
    Edit edit{from, to, Edit::Text::None};
    if (to >= length || IsLineEnd(block[to])) return edit;
    size_t feed = to;
    while (feed > from && block[feed - 1] != '\n') --feed;
    if (feed == from) return edit;  // no line break inside
    size_t lineBreak = feed - 1;
    if (lineBreak > from && block[lineBreak - 1] == '\r') --lineBreak;
    size_t indent = feed;
    while (indent < to && (block[indent] == ' ' || block[indent] == '\t')) ++indent;
    edit.text = Edit::Text::LineBreak;
    edit.breakFrom = lineBreak;
    edit.breakTo = indent;
    return edit;
}

// The rest of the block from position; a field whose rest is empty still
// gets its line end.  When the block is only the start of a longer range, an
// empty rest means that the value being replaced runs on past the block:
// false then, and the caller writes the block as it stands, since a line end
// here would split the field and strand the rest of the old value.
bool AppendRest(Assembly& text, const char* block, size_t length, size_t position,
                bool rangeContinues) {
    if (position < length) {
        text.Append(block + position, length - position);
        return true;
    }
    if (rangeContinues) return false;
    text.Append("\r\n", 2);
    return true;
}

// Where the old value of a parameter that starts at position (just after
// its equals sign) ends for its replacement: one opening quote, as many
// bytes as the old value has characters, and one closing quote.
size_t ValueExtent(const char* block, size_t length, size_t position, const char* oldValue) {
    if (position < length && block[position] == '"') ++position;
    position += std::strlen(oldValue);
    if (position > length) position = length;
    if (position < length && block[position] == '"') ++position;
    return position;
}

}  // namespace

bool IsGiven(const char* text) {
    if (text == nullptr) return false;
    for (const char* p = text; *p != '\0'; ++p)
        if (!Dropped(*p)) return true;
    return false;
}

Outcome RewriteHeaderParameters(const char* block, size_t length, const char* newName,
                                const char* newType, OutputFile* output,
                                std::optional<unsigned char>& lastByte, bool rangeContinues) {
    if (block == nullptr || length == 0 || output == nullptr) return MimeError::BadState;
    if (length > kMaxRewriteBlock) return MimeError::TooLarge;
    const bool haveName = IsGiven(newName);
    const bool haveType = IsGiven(newType);
    if (!haveName && !haveType) return WriteUnchanged(block, length, output, lastByte);
    NodeKind kind = ClassifyHeader(block);
    if (kind != NodeKind::ContentType && kind != NodeKind::ContentDisposition)
        return WriteUnchanged(block, length, output, lastByte);
    const bool contentType = kind == NodeKind::ContentType;
    const char* parameter = contentType ? "name" : "filename";

    // Room for the block, the new type, the new name with every character
    // escaped, its quotes, its parameter name, the line breaks around it and
    // a line end.
    size_t nameLength = haveName ? std::strlen(newName) : 0;
    size_t typeLength = haveType ? std::strlen(newType) : 0;
    Assembly text(length + typeLength + 2 * nameLength + 48);
    if (!text.Ok()) return MimeError::NoMemory;

    // The edits, in the order of the block.  A field with more forms than
    // there is room for (more than the first block of a range can hold) is
    // left as it stands.
    constexpr size_t kMaxEdits = 120;
    Edit edits[kMaxEdits];
    size_t count = 0;

    size_t typeStart = 0;
    size_t typeEnd = 0;
    if (contentType) {
        char type[kTokenMax + 4];
        if (!FindTypeExtent(block, length, typeStart, typeEnd, type))
            return WriteUnchanged(block, length, output, lastByte);
        if (haveType) edits[count++] = {typeStart, typeEnd, Edit::Text::Type};
    }

    // The plain parameter and every extended form of it: the plain one gets
    // the new name; the forms go, since mail readers prefer them.  Where
    // there is no plain parameter, one is written right after the type, on
    // a line of its own, where every reader (and the engine, which reads the
    // first 998 characters of a field) finds it first.  A form that the
    // block's end cuts off stays (its rest follows the block), after the
    // plain parameter.
    if (haveName) {
        bool plain = false;
        bool forms = false;
        size_t firstParameter = length;
        ParameterWalker walker(block, 0);
        while (walker.Next()) {
            if (count + 2 > kMaxEdits) return WriteUnchanged(block, length, output, lastByte);
            const size_t before = ValueEnd(block, 0, static_cast<size_t>(walker.Before()));
            if (firstParameter == length) firstParameter = before;
            const size_t valueAt = static_cast<size_t>(walker.ValuePosition());
            if (!plain && EqualsIgnoringAsciiCase(walker.Name(), parameter)) {
                plain = true;
                edits[count++] = {valueAt, ValueExtent(block, length, valueAt, walker.Value()),
                                  Edit::Text::QuotedName};
                continue;
            }
            bool encoded = false;
            if (ExtendedForm(walker.Name(), parameter, encoded) < 0) continue;
            forms = true;
            const size_t end = static_cast<size_t>(walker.End());
            if (rangeContinues && end >= length) break;  // cut off: nothing follows it
            edits[count++] = {before, ValueEnd(block, valueAt, end), Edit::Text::Removed};
        }
        if (!plain && walker.Malformed()) return WriteUnchanged(block, length, output, lastByte);
        bool encoded = false;
        if (walker.UnfinishedNameStart().has_value() &&
            ExtendedForm(walker.Name(), parameter, encoded) >= 0) {
            forms = true;
            if (firstParameter == length)
                firstParameter = ValueEnd(block, 0, static_cast<size_t>(walker.Before()));
        }
        if (!plain && forms) {
            // After the type's edit, before the forms' removals.
            size_t at = contentType && haveType ? 1 : 0;
            for (size_t i = count; i > at; --i) edits[i] = edits[i - 1];
            edits[at] = {firstParameter, firstParameter, Edit::Text::PlainParameter};
            ++count;
        }
        // Forms side by side go as one range, so that a line break kept for
        // one is not left on a line that the next one empties.
        size_t kept = 0;
        for (size_t i = 0; i < count; ++i) {
            if (kept > 0 && edits[i].text == Edit::Text::Removed &&
                edits[kept - 1].text == Edit::Text::Removed && edits[kept - 1].to == edits[i].from)
                edits[kept - 1].to = edits[i].to;
            else
                edits[kept++] = edits[i];
        }
        count = kept;
        for (size_t i = 0; i < count; ++i)
            if (edits[i].text == Edit::Text::Removed)
                edits[i] = Removal(block, length, edits[i].from, edits[i].to);
    }
    if (count == 0) return WriteUnchanged(block, length, output, lastByte);

    size_t position = 0;
    for (size_t i = 0; i < count; ++i) {
        const Edit& edit = edits[i];
        // A value inside the type's extent, or edits that overlap: the
        // field cannot be taken apart safely.
        if (edit.from < position) return WriteUnchanged(block, length, output, lastByte);
        text.Append(block + position, edit.from - position);
        switch (edit.text) {
        case Edit::Text::Type: text.AppendType(newType); break;
        case Edit::Text::QuotedName: text.AppendQuotedName(newName); break;
        case Edit::Text::PlainParameter: {
            // On the type's line when that line stays short enough for any
            // reader; a line that runs past the block is of unknown length.
            size_t lineStart = edit.from;
            while (lineStart > 0 && !IsLineEnd(block[lineStart - 1])) --lineStart;
            size_t lineEnd = edit.from;
            while (lineEnd < length && !IsLineEnd(block[lineEnd])) ++lineEnd;
            size_t added = 2 + std::strlen(parameter) + 1 + QuotedLength(newName);
            if (!(rangeContinues && lineEnd >= length) &&
                lineEnd - lineStart + added <= kLongestLine) {
                text.Append("; ", 2);
                text.Append(parameter, std::strlen(parameter));
                text.Append("=", 1);
                text.AppendQuotedName(newName);
                break;
            }
            text.Append(";\r\n ", 4);
            text.Append(parameter, std::strlen(parameter));
            text.Append("=", 1);
            text.AppendQuotedName(newName);
            // What follows on this line goes to a line of its own, unless
            // the edits after this one end the line here.
            size_t next = edit.to;
            size_t j = i + 1;
            while (j < count && edits[j].from == next && edits[j].text == Edit::Text::None)
                next = edits[j++].to;
            bool lineEnds = next >= length || IsLineEnd(block[next]) ||
                            (j < count && edits[j].from == next &&
                             edits[j].text == Edit::Text::LineBreak);
            if (!lineEnds) text.Append("\r\n ", 3);
            break;
        }
        case Edit::Text::LineBreak:
            text.Append(block + edit.breakFrom, edit.breakTo - edit.breakFrom);
            if (edit.breakTo == edit.breakFrom || IsLineEnd(block[edit.breakTo - 1]))
                text.Append(" ", 1);
            break;
        case Edit::Text::Removed:
        case Edit::Text::None: break;
        }
        position = edit.to;
    }
    if (!AppendRest(text, block, length, position, rangeContinues))
        return WriteUnchanged(block, length, output, lastByte);
    return text.Write(output, lastByte);
}

}  // namespace mimex
