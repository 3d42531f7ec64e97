#include "parser/tokenizer.h"

#include "platform/ascii.h"

#include <cstring>

namespace mimex {

namespace {

// The 17 RFC 822 specials of ReadRfc822Token.  CR and LF are not among them,
// and neither is the period, so "1.0" and "x.txt" are atoms.
constexpr const char kRfc822Specials[] = "()<>@,;:\\\"/[]?= \t";

bool IsRfc822Special(char c) { return c != '\0' && std::strchr(kRfc822Specials, c) != nullptr; }

bool IsDelimiter(const char* delimiters, char c) {
    return c != '\0' && std::strchr(delimiters, c) != nullptr;
}

bool IsSpecialToken(const char* token, bool isSpecial, char which) {
    return isSpecial && token[0] == which && token[1] == '\0';
}

// What may follow the closing quote of a quoted string: a semicolon, the end
// of the text, or blanks and tabs alone up to the end (real mail puts a blank
// after the last parameter).
bool ClosesQuotedString(const char* after) {
    if (*after == ';') return true;
    while (*after == ' ' || *after == '\t') ++after;
    return *after == '\0';
}

}  // namespace

bool NextToken(const char* text, const char* delimiters, int& position, int& length, char* token,
               int max) {
    length = 0;
    while (IsDelimiter(delimiters, text[position])) ++position;
    if (text[position] == '\0') return false;
    while (text[position] != '\0' && !IsDelimiter(delimiters, text[position]) && length < max)
        token[length++] = text[position++];
    token[length] = '\0';
    return true;
}

bool SplitContentType(const char* field, char* type, char* subtype, int* valueStart,
                      int* valueLength) {
    static constexpr const char kValueDelimiters[] = " \t/;";
    char name[kTokenMax + 4];
    int position = 0;
    int length = 0;
    if (!NextToken(field, " \t", position, length, name, kTokenMax)) return false;
    // The value begins after the one delimiter that ended the field name, or
    // right after the colon when the value follows it without a blank
    // ("Content-Type:text/plain").  A line end after the colon is a fold in
    // stored text: the value is then on the next line, after its blank.
    int start = position + 1;
    const char* token = field + position - length;
    if (const void* colon = std::memchr(token, ':', static_cast<size_t>(length))) {
        int after = static_cast<int>(static_cast<const char*>(colon) - field) + 1;
        if (after < position && field[after] != '\r' && field[after] != '\n')
            position = start = after;
    }

    int typeLength = 0;
    if (!NextToken(field, kValueDelimiters, position, typeLength, type, kTokenMax)) return false;
    int extent = typeLength;
    char after = field[position];
    if (after == ';') {
        subtype[0] = '\0';
    } else {
        if (after == '/') extent = typeLength + 1;
        int subtypeLength = 0;
        if (NextToken(field, kValueDelimiters, position, subtypeLength, subtype, kTokenMax)) {
            extent += subtypeLength;
        } else {
            subtype[0] = '\0';
            extent = static_cast<int>(std::strlen(field)) - start;
        }
    }
    if (valueStart != nullptr) *valueStart = start;
    if (valueLength != nullptr) *valueLength = extent;
    return true;
}

bool ReadRfc822Token(const char* text, int& position, int& length, char* token, bool& isSpecial,
                     bool keepLineEnds) {
    length = 0;
    // An atom; stored header text may carry line ends, which are stepped
    // over unless the caller wants them kept.
    while (text[position] != '\0' && !IsRfc822Special(text[position]) && length < kTokenMax) {
        char c = text[position++];
        if (!keepLineEnds && (c == '\r' || c == '\n')) continue;
        token[length++] = c;
    }
    if (length > 0) {
        token[length] = '\0';
        isSpecial = false;
        return true;
    }

    char c = text[position];
    if (c == '"') {
        // A quoted string closes only at a quote followed by a semicolon, by
        // the end of the text, or by nothing but blanks and tabs up to the
        // end; other quotes belong to the string.  This is deliberate: a
        // quote followed by a blank and a further parameter does not close
        // the string (pinned by the FindParameter table).  Beyond kTokenMax
        // characters the string is still consumed, but not copied.
        ++position;
        while (text[position] != '\0') {
            if (text[position] == '"' && ClosesQuotedString(text + position + 1)) break;
            if (length < kTokenMax) token[length++] = text[position];
            ++position;
        }
        if (text[position] == '"') ++position;
        token[length] = '\0';
        isSpecial = false;
        return true;
    }
    if (c == '(') {
        // Comments do not nest: the first closing parenthesis ends one.
        ++position;
        while (text[position] != '\0' && text[position] != ')') ++position;
        if (text[position] == '\0') {
            token[0] = '\0';
            return false;
        }
        ++position;
        token[0] = ' ';
        token[1] = '\0';
        length = 1;
        isSpecial = true;
        return true;
    }
    if (c != '\0') {
        token[0] = c;
        token[1] = '\0';
        length = 1;
        ++position;
        isSpecial = true;
        return true;
    }
    token[0] = '\0';
    return false;
}

bool NextSignificantToken(const char* text, int& position, int& length, char* token,
                          bool& isSpecial, bool keepLineEnds) {
    bool read;
    do {
        read = ReadRfc822Token(text, position, length, token, isSpecial, keepLineEnds);
    } while (read && (token[0] == ' ' || token[0] == '\t'));
    return read;
}

// NextSignificantToken, keeping where the token it gives began.
bool ParameterWalker::Read() {
    bool read;
    do {
        tokenStart_ = position_;
        read = ReadRfc822Token(field_, position_, tokenLength_, token_, isSpecial_, keep_);
    } while (read && (token_[0] == ' ' || token_[0] == '\t'));
    return read;
}

bool ParameterWalker::Next() {
    if (malformed_) return false;
    int previousEnd = position_;
    for (;;) {
        if (!Read()) {
            // The field may end after the type or the subtype, or anywhere
            // in the parameters.
            malformed_ = state_ == Expected::FieldName || state_ == Expected::Colon ||
                         state_ == Expected::Type || state_ == Expected::Subtype;
            if (!malformed_ && (state_ == Expected::Equals || state_ == Expected::Value))
                unfinished_ = nameStart_;
            else
                unfinished_.reset();
            return false;
        }
        bool atom = !isSpecial_;
        bool fail = false;
        switch (state_) {
        case Expected::FieldName: fail = !atom; state_ = Expected::Colon; break;
        case Expected::Colon:
            fail = !IsSpecialToken(token_, isSpecial_, ':');
            state_ = Expected::Type;
            break;
        case Expected::Type: fail = !atom; state_ = Expected::SlashOrSemicolon; break;
        case Expected::SlashOrSemicolon:
            if (IsSpecialToken(token_, isSpecial_, '/'))
                state_ = Expected::Subtype;
            else if (IsSpecialToken(token_, isSpecial_, ';'))
                state_ = Expected::ParameterName;
            else
                fail = true;
            break;
        case Expected::Subtype: fail = !atom; state_ = Expected::Semicolon; break;
        case Expected::Semicolon:
            fail = !IsSpecialToken(token_, isSpecial_, ';');
            state_ = Expected::ParameterName;
            break;
        case Expected::ParameterName:
            fail = !atom;
            std::memcpy(name_, token_, static_cast<size_t>(tokenLength_) + 1);
            nameStart_ = tokenStart_;
            before_ = previousEnd;
            state_ = Expected::Equals;
            break;
        case Expected::Equals:
            fail = !IsSpecialToken(token_, isSpecial_, '=');
            afterEquals_ = position_;
            state_ = Expected::Value;
            break;
        case Expected::Value:
            fail = !atom;
            state_ = Expected::Semicolon;
            if (!fail) return true;
            break;
        }
        if (fail) {
            malformed_ = true;
            return false;
        }
        // The end of the token before a parameter's semicolon.
        if (state_ == Expected::SlashOrSemicolon || state_ == Expected::Semicolon)
            previousEnd = position_;
    }
}

ParameterSearch FindParameter(const char* field, const char* name, char* value,
                              int* valuePosition, bool keepLineEnds) {
    if (valuePosition != nullptr) *valuePosition = 0;
    ParameterWalker walker(field, keepLineEnds);
    while (walker.Next()) {
        // The search stops at the first parameter of the name.
        if (EqualsIgnoringAsciiCase(walker.Name(), name)) {
            std::memcpy(value, walker.Value(), static_cast<size_t>(walker.ValueLength()) + 1);
            if (valuePosition != nullptr) *valuePosition = walker.ValuePosition();
            return ParameterSearch::Found;
        }
    }
    return walker.Malformed() ? ParameterSearch::Malformed : ParameterSearch::Absent;
}

bool ParseBeginLine(const char* line, char* name) {
    char keyword[kTokenMax + 4];
    char mode[kTokenMax + 4];
    int position = 0;
    int keywordLength = 0;
    int modeLength = 0;
    if (!NextToken(line, " \t", position, keywordLength, keyword, kTokenMax) ||
        !EqualsIgnoringAsciiCase(keyword, "begin"))
        return false;
    if (!NextToken(line, " \t", position, modeLength, mode, kTokenMax) || !IsOctalText(mode))
        return false;
    // The name follows the keyword, one delimiter, the mode and one delimiter.
    size_t index = static_cast<size_t>(keywordLength) + 1 + static_cast<size_t>(modeLength) + 1;
    size_t lineLength = std::strlen(line);
    if (index > lineLength) {
        name[0] = '\0';
    } else {
        std::memcpy(name, line + index, lineLength - index + 1);
    }
    return true;
}

bool IsOctalText(const char* text) {
    for (; *text != '\0'; ++text)
        if (*text < '0' || *text > '7') return false;
    return true;
}

}  // namespace mimex
