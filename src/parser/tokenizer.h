// Tokenizers over the text of one header field or one body line: a plain one
// that splits at a set of delimiter characters, an RFC 822 one that knows
// atoms, quoted strings, comments and specials, and the small grammars built
// on them (media type, parameters, uuencode begin lines).
//
// Texts are terminated strings; positions are indices into them.  Token
// buffers need max + 1 bytes (every caller passes 1000 and 1004-byte
// buffers).  Nothing is allocated and nothing is read outside a text.
#pragma once

#include <cstdint>
#include <optional>

namespace mimex {

// Longest token any of these routines copies.
inline constexpr int kTokenMax = 1000;

// Skips delimiters from position, then copies up to max characters up to the
// next delimiter or the end of the text.  True when a token was copied
// (position then stands on the first character not copied), false when only
// delimiters were left (the token buffer is not written).
[[nodiscard]] bool NextToken(const char* text, const char* delimiters, int& position, int& length,
                             char* token, int max);

// The field name, then the media type and subtype of a field such as
// "Content-Type: text/plain; charset=x" or "Content-Type:text/plain".  The
// name ends at a blank or tab, or at its colon when the value follows that
// directly.  valueStart/valueLength receive the extent of "type/subtype"
// when not null; it starts after the one blank or tab that ended the name,
// or right after the colon.  False when the field has no name or no type.
[[nodiscard]] bool SplitContentType(const char* field, char* type, char* subtype, int* valueStart,
                                    int* valueLength);

// One RFC 822 token: an atom, a quoted string without its quotes, a comment
// (a single blank, special) or one special character (special).  Without
// keepLineEnds, CR and LF are stepped over inside atoms, so that a value
// folded across lines of stored text reads as one atom (the header rewrite
// reads stored fields so); with it they stay in the atom, as the scanner and
// the open-boundary walk read their unfolded fields, where a stray CR is
// part of the value.  Both are deliberate, pinned by the ReadRfc822Token and
// FindParameter tables.  True when a token was read, false at the end of
// the text.
[[nodiscard]] bool ReadRfc822Token(const char* text, int& position, int& length, char* token,
                                   bool& isSpecial, bool keepLineEnds);

// ReadRfc822Token, skipping tokens that begin with a blank or a tab.
[[nodiscard]] bool NextSignificantToken(const char* text, int& position, int& length, char* token,
                                        bool& isSpecial, bool keepLineEnds);

// The parameters of a field "Name: type[/subtype] [; param=value]...", one
// by one, by the grammar of FindParameter: Next gives true with the next
// parameter and false once the field ends or turns out malformed (Malformed()
// says which).  Positions are indices into the field.
class ParameterWalker {
public:
    // Only the first byte of each text is cleared: the walker is made for
    // every Content-Type and Content-Disposition field the scan examines.
    ParameterWalker(const char* field, bool keepLineEnds) : field_(field), keep_(keepLineEnds) {
        name_[0] = '\0';
        token_[0] = '\0';
    }
    ParameterWalker(const ParameterWalker&) = delete;
    ParameterWalker& operator=(const ParameterWalker&) = delete;

    [[nodiscard]] bool Next();
    bool Malformed() const { return malformed_; }

    // The parameter that Next gave.
    const char* Name() const { return name_; }
    const char* Value() const { return token_; }
    int ValueLength() const { return tokenLength_; }
    int Before() const { return before_; }            // just after the token before its semicolon
    int NameStart() const { return nameStart_; }      // its name's first character
    int ValuePosition() const { return afterEquals_; }  // just after its equals sign
    int End() const { return position_; }             // just after its value

    // After Next gave false on a well-formed field: the start of a parameter
    // whose name the field ended after (with or without its equals sign), if
    // there is one; Name() and Before() then tell of that parameter.
    std::optional<int> UnfinishedNameStart() const { return unfinished_; }

private:
    // The states of the parameter grammar, named for what comes next.
    enum class Expected : uint8_t {
        FieldName,
        Colon,
        Type,
        SlashOrSemicolon,
        Subtype,
        Semicolon,
        ParameterName,
        Equals,
        Value,
    };

    bool Read();

    const char* field_;
    bool keep_;
    Expected state_ = Expected::FieldName;
    int position_ = 0;
    int tokenStart_ = 0;
    int tokenLength_ = 0;
    bool isSpecial_ = false;
    int before_ = 0;
    int nameStart_ = 0;
    int afterEquals_ = 0;
    std::optional<int> unfinished_;
    bool malformed_ = false;
    char name_[kTokenMax + 4];
    char token_[kTokenMax + 4];
};

// Looks for the parameter name (letter case ignored) in a field
// "Name: type[/subtype] [; param=value]...".  Found: value holds the value
// and valuePosition (when not null) receives the index just after its equals
// sign (0 otherwise).  The search stops at the first parameter of the name,
// so that a field malformed only after it still gives Found; Absent when the
// field is well formed to its end without one.
enum class ParameterSearch { Found, Absent, Malformed };
[[nodiscard]] ParameterSearch FindParameter(const char* field, const char* name, char* value,
                                            int* valuePosition, bool keepLineEnds);

// Whether line is a uuencode begin line "begin <octal mode> <name>"; name
// then receives the rest of the line after the mode and one delimiter.
[[nodiscard]] bool ParseBeginLine(const char* line, char* name);

// True when every character is an octal digit (an empty text included).
[[nodiscard]] bool IsOctalText(const char* text);

}  // namespace mimex
