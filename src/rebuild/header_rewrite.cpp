#include "rebuild/header_rewrite.h"

#include "parser/line_reader.h"
#include "parser/tokenizer.h"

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
    int Write(OutputFile* output, int& lastByte) const {
        if (!output->WriteAll(buffer_, used_)) return 0;
        if (used_ > 0) lastByte = static_cast<unsigned char>(buffer_[used_ - 1]);
        return 1;
    }

private:
    char* buffer_;
    size_t used_ = 0;
};

int WriteUnchanged(const char* block, size_t length, OutputFile* output, int& lastByte) {
    if (!output->WriteAll(block, length)) return 0;
    lastByte = static_cast<unsigned char>(block[length - 1]);
    return 1;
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

// Replaces the parameter value that starts at position (just after its
// equals sign) by the quoted new name: one opening quote, as many bytes as
// the old value has characters, and one closing quote are skipped.  Returns
// the position after what was skipped.
size_t ReplaceValue(Assembly& text, const char* block, size_t length, size_t position,
                    const char* oldValue, const char* newName) {
    if (position < length && block[position] == '"') ++position;
    position += std::strlen(oldValue);
    if (position > length) position = length;
    if (position < length && block[position] == '"') ++position;
    text.AppendQuotedName(newName);
    return position;
}

}  // namespace

bool IsGiven(const char* text) {
    if (text == nullptr) return false;
    for (const char* p = text; *p != '\0'; ++p)
        if (!Dropped(*p)) return true;
    return false;
}

int RewriteHeaderParameters(const char* block, size_t length, const char* newName,
                            const char* newType, OutputFile* output, int& lastByte,
                            bool rangeContinues) {
    if (block == nullptr || length == 0 || output == nullptr || length > kMaxRewriteBlock) return 0;
    const bool haveName = IsGiven(newName);
    const bool haveType = IsGiven(newType);
    if (!haveName && !haveType) return WriteUnchanged(block, length, output, lastByte);
    NodeKind kind = ClassifyHeader(block);
    if (kind != NodeKind::ContentType && kind != NodeKind::ContentDisposition)
        return WriteUnchanged(block, length, output, lastByte);

    // Room for the block, the new type, the new name with every character
    // escaped, its quotes and a line end.
    size_t nameLength = haveName ? std::strlen(newName) : 0;
    size_t typeLength = haveType ? std::strlen(newType) : 0;
    Assembly text(length + typeLength + 2 * nameLength + 8);
    if (!text.Ok()) return 0;

    char value[kTokenMax + 4];
    int found = 0;
    int valuePosition = 0;
    if (kind == NodeKind::ContentDisposition) {
        if (!haveName || FindParameter(block, "filename", value, found, &valuePosition, 0) != 0 ||
            !found)
            return WriteUnchanged(block, length, output, lastByte);
        size_t p = static_cast<size_t>(valuePosition);
        text.Append(block, p);
        p = ReplaceValue(text, block, length, p, value, newName);
        if (!AppendRest(text, block, length, p, rangeContinues))
            return WriteUnchanged(block, length, output, lastByte);
        return text.Write(output, lastByte);
    }

    char type[kTokenMax + 4];
    char subtype[kTokenMax + 4];
    int valueStart = 0;
    int valueLength = 0;
    if (SplitContentType(block, type, subtype, &valueStart, &valueLength) != 0)
        return WriteUnchanged(block, length, output, lastByte);
    if (FindParameter(block, "name", value, found, &valuePosition, 0) != 0)
        return WriteUnchanged(block, length, output, lastByte);
    const size_t s = static_cast<size_t>(valueStart);
    const size_t typeEnd = s + static_cast<size_t>(valueLength);
    const size_t p = static_cast<size_t>(valuePosition);
    // The extent is counted from one character after the field name; with
    // more blanks or a line end before the type it misses the stored type,
    // and splicing there would leave part of it behind.  The type then stays.
    const bool replaceType = haveType && block[s] != '\r' && block[s] != '\n' &&
                             std::strncmp(block + s, type, std::strlen(type)) == 0;
    if (!replaceType && !haveName) return WriteUnchanged(block, length, output, lastByte);

    size_t position;
    if (!replaceType) {
        if (!found) return WriteUnchanged(block, length, output, lastByte);
        text.Append(block, p);
        position = p;
    } else {
        if (found && p < typeEnd) return WriteUnchanged(block, length, output, lastByte);
        text.Append(block, s);
        text.AppendType(newType);
        if (!found || !haveName) {
            if (!AppendRest(text, block, length, typeEnd, rangeContinues))
                return WriteUnchanged(block, length, output, lastByte);
            return text.Write(output, lastByte);
        }
        text.Append(block + typeEnd, p - typeEnd);
        position = p;
    }
    position = ReplaceValue(text, block, length, position, value, newName);
    if (!AppendRest(text, block, length, position, rangeContinues))
        return WriteUnchanged(block, length, output, lastByte);
    return text.Write(output, lastByte);
}

int RewriteHeaderParameters(const char* block, size_t length, const char* newName,
                            const char* newType, OutputFile* output) {
    int lastByte = -1;
    return RewriteHeaderParameters(block, length, newName, newType, output, lastByte, false);
}

}  // namespace mimex
