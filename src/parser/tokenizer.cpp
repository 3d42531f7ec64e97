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

bool IsSpecialToken(const char* token, int isSpecial, char which) {
    return isSpecial == 1 && token[0] == which && token[1] == '\0';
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

int NextToken(const char* text, const char* delimiters, int& position, int& length, char* token,
              int max) {
    length = 0;
    while (IsDelimiter(delimiters, text[position])) ++position;
    if (text[position] == '\0') return 0;
    while (text[position] != '\0' && !IsDelimiter(delimiters, text[position]) && length < max)
        token[length++] = text[position++];
    token[length] = '\0';
    return 1;
}

int SplitContentType(const char* field, char* type, char* subtype, int* valueStart,
                     int* valueLength) {
    static constexpr const char kValueDelimiters[] = " \t/;";
    char name[kTokenMax + 4];
    int position = 0;
    int length = 0;
    if (NextToken(field, " \t", position, length, name, kTokenMax) == 0) return 1;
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
    if (NextToken(field, kValueDelimiters, position, typeLength, type, kTokenMax) == 0) return 1;
    int extent = typeLength;
    char after = field[position];
    if (after == ';') {
        subtype[0] = '\0';
    } else {
        if (after == '/') extent = typeLength + 1;
        int subtypeLength = 0;
        if (NextToken(field, kValueDelimiters, position, subtypeLength, subtype, kTokenMax) != 0) {
            extent += subtypeLength;
        } else {
            subtype[0] = '\0';
            extent = static_cast<int>(std::strlen(field)) - start;
        }
    }
    if (valueStart != nullptr) *valueStart = start;
    if (valueLength != nullptr) *valueLength = extent;
    return 0;
}

int ReadRfc822Token(const char* text, int& position, int& length, char* token, int& isSpecial,
                    int keepLineEnds) {
    length = 0;
    // An atom; stored header text may carry line ends, which are stepped
    // over unless the caller wants them kept.
    while (text[position] != '\0' && !IsRfc822Special(text[position]) && length < kTokenMax) {
        char c = text[position++];
        if (keepLineEnds == 0 && (c == '\r' || c == '\n')) continue;
        token[length++] = c;
    }
    if (length > 0) {
        token[length] = '\0';
        isSpecial = 0;
        return 1;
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
        isSpecial = 0;
        return 1;
    }
    if (c == '(') {
        // Comments do not nest: the first closing parenthesis ends one.
        ++position;
        while (text[position] != '\0' && text[position] != ')') ++position;
        if (text[position] == '\0') {
            token[0] = '\0';
            return 0;
        }
        ++position;
        token[0] = ' ';
        token[1] = '\0';
        length = 1;
        isSpecial = 1;
        return 1;
    }
    if (c != '\0') {
        token[0] = c;
        token[1] = '\0';
        length = 1;
        ++position;
        isSpecial = 1;
        return 1;
    }
    token[0] = '\0';
    return 0;
}

int NextSignificantToken(const char* text, int& position, int& length, char* token,
                         int& isSpecial, int keepLineEnds) {
    int result;
    do {
        result = ReadRfc822Token(text, position, length, token, isSpecial, keepLineEnds);
    } while (result == 1 && (token[0] == ' ' || token[0] == '\t'));
    return result;
}

// The states of the parameter grammar, named for what comes next.
enum : int {
    kFieldName,
    kColon,
    kType,
    kSlashOrSemicolon,
    kSubtype,
    kSemicolon,
    kParameterName,
    kEquals,
    kValue,
};

// NextSignificantToken, keeping where the token it gives began.
bool ParameterWalker::Read() {
    int result;
    do {
        tokenStart_ = position_;
        result = ReadRfc822Token(field_, position_, tokenLength_, token_, isSpecial_, keep_);
    } while (result == 1 && (token_[0] == ' ' || token_[0] == '\t'));
    return result == 1;
}

int ParameterWalker::Next() {
    if (malformed_) return 0;
    int previousEnd = position_;
    for (;;) {
        if (!Read()) {
            // The field may end after the type, or anywhere in the parameters.
            malformed_ = !(state_ >= kSlashOrSemicolon && state_ != kSubtype);
            unfinished_ = !malformed_ && (state_ == kEquals || state_ == kValue) ? nameStart_ : -1;
            return 0;
        }
        bool atom = isSpecial_ == 0;
        bool fail = false;
        switch (state_) {
        case kFieldName: fail = !atom; state_ = kColon; break;
        case kColon: fail = !IsSpecialToken(token_, isSpecial_, ':'); state_ = kType; break;
        case kType: fail = !atom; state_ = kSlashOrSemicolon; break;
        case kSlashOrSemicolon:
            if (IsSpecialToken(token_, isSpecial_, '/'))
                state_ = kSubtype;
            else if (IsSpecialToken(token_, isSpecial_, ';'))
                state_ = kParameterName;
            else
                fail = true;
            break;
        case kSubtype: fail = !atom; state_ = kSemicolon; break;
        case kSemicolon:
            fail = !IsSpecialToken(token_, isSpecial_, ';');
            state_ = kParameterName;
            break;
        case kParameterName:
            fail = !atom;
            std::memcpy(name_, token_, static_cast<size_t>(tokenLength_) + 1);
            nameStart_ = tokenStart_;
            before_ = previousEnd;
            state_ = kEquals;
            break;
        case kEquals:
            fail = !IsSpecialToken(token_, isSpecial_, '=');
            afterEquals_ = position_;
            state_ = kValue;
            break;
        case kValue:
            fail = !atom;
            state_ = kSemicolon;
            if (!fail) return 1;
            break;
        }
        if (fail) {
            malformed_ = true;
            return 0;
        }
        // The end of the token before a parameter's semicolon.
        if (state_ == kSlashOrSemicolon || state_ == kSemicolon) previousEnd = position_;
    }
}

int FindParameter(const char* field, const char* name, char* value, int& found,
                  int* valuePosition, int keepLineEnds) {
    constexpr int kWellFormed = 0;
    constexpr int kMalformed = 1;
    found = 0;
    if (valuePosition != nullptr) *valuePosition = 0;
    ParameterWalker walker(field, keepLineEnds);
    while (walker.Next() == 1) {
        // The search stops at the first parameter of the name.
        if (EqualsIgnoringAsciiCase(walker.Name(), name)) {
            found = 1;
            std::memcpy(value, walker.Value(), static_cast<size_t>(walker.ValueLength()) + 1);
            if (valuePosition != nullptr) *valuePosition = walker.ValuePosition();
            return kWellFormed;
        }
    }
    return walker.Malformed() ? kMalformed : kWellFormed;
}

int ParseBeginLine(const char* line, char* name) {
    char keyword[kTokenMax + 4];
    char mode[kTokenMax + 4];
    int position = 0;
    int keywordLength = 0;
    int modeLength = 0;
    if (NextToken(line, " \t", position, keywordLength, keyword, kTokenMax) == 0 ||
        !EqualsIgnoringAsciiCase(keyword, "begin"))
        return 0;
    if (NextToken(line, " \t", position, modeLength, mode, kTokenMax) == 0 || !IsOctalText(mode))
        return 0;
    // The name follows the keyword, one delimiter, the mode and one delimiter.
    size_t index = static_cast<size_t>(keywordLength) + 1 + static_cast<size_t>(modeLength) + 1;
    size_t lineLength = std::strlen(line);
    if (index > lineLength) {
        name[0] = '\0';
    } else {
        std::memcpy(name, line + index, lineLength - index + 1);
    }
    return 1;
}

bool IsOctalText(const char* text) {
    for (; *text != '\0'; ++text)
        if (*text < '0' || *text > '7') return false;
    return true;
}

}  // namespace mimex
