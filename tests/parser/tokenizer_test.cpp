#include "parser/tokenizer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace mimex {
namespace {

// Every token a text gives with NextToken, in order.
std::vector<std::string> PlainTokens(const char* text, const char* delimiters, int max = 1000) {
    std::vector<std::string> tokens;
    char token[1004];
    int position = 0;
    int length = 0;
    while (NextToken(text, delimiters, position, length, token, max)) {
        EXPECT_EQ(static_cast<int>(std::strlen(token)), length);
        tokens.emplace_back(token);
    }
    return tokens;
}

// A run of delimiters counts as one separator and yields no empty tokens: "a;;b" gives two tokens,
// and ";;;" gives none.
TEST(NextToken, SplitsAtDelimiters) {
    struct Case {
        const char* text;
        const char* delimiters;
        std::vector<std::string> tokens;
    } cases[] = {
        {"a;;b", ";", {"a", "b"}},
        {";;;", ";", {}},
        {"", ";", {}},
        {"  begin 644  a b ", " \t", {"begin", "644", "a", "b"}},
        {"text/plain; x", " \t/;", {"text", "plain", "x"}},
        {"\tx\r\n", " \t", {"x\r\n"}},  // line ends are ordinary characters
    };
    for (const Case& c : cases) EXPECT_EQ(PlainTokens(c.text, c.delimiters), c.tokens) << c.text;
}

TEST(NextToken, OnlyDelimitersLeaveTheTokenUntouched) {
    char token[8] = "keep";
    int position = 0;
    int length = 7;
    EXPECT_FALSE(NextToken(" ; ", " ;", position, length, token, 1000));
    EXPECT_STREQ(token, "keep");
    EXPECT_EQ(length, 0);
    EXPECT_EQ(position, 3);
}

TEST(NextToken, CutsAtTheMaximumAndResumesThere) {
    char token[8];
    int position = 0;
    int length = 0;
    ASSERT_TRUE(NextToken("abcdefg hi", " ", position, length, token, 3));
    EXPECT_STREQ(token, "abc");
    EXPECT_EQ(position, 3);
    ASSERT_TRUE(NextToken("abcdefg hi", " ", position, length, token, 3));
    EXPECT_STREQ(token, "def");
    EXPECT_EQ(PlainTokens("abcdefg hi", " ", 3), (std::vector<std::string>{"abc", "def", "g", "hi"}));
}

TEST(SplitContentType, TypeSubtypeAndValueExtent) {
    struct Case {
        const char* field;
        bool split;
        const char* type;
        const char* subtype;
        int start;
        int length;
    } cases[] = {
        {"Content-Type: multipart/mixed; boundary=x", true, "multipart", "mixed", 14, 15},
        {"Content-Type: text/plain; charset=x", true, "text", "plain", 14, 10},
        {"Content-Type: text", true, "text", "", 14, 4},
        {"Content-Type: text; name=a", true, "text", "", 14, 4},
        {"Content-Type: text/", true, "text", "", 14, 5},  // no subtype: value runs to the end
        {"Content-Type: text/;", true, "text", "", 14, 6},
        {"Content-Type: text/plain (c)", true, "text", "plain", 14, 10},
        {"MIME-Version: 1.0 (generated)", true, "1.0", "(generated)", 14, 14},
        {"Content-Transfer-Encoding: base64", true, "base64", "", 27, 6},
        {"Content-Type:\ttext/html", true, "text", "html", 14, 9},
        // The value may follow the colon directly; the name ends there.
        {"Content-Type:text/html", true, "text", "html", 13, 9},
        {"Content-Type:multipart/mixed;boundary=b", true, "multipart", "mixed", 13, 15},
        {"content-transfer-encoding:BASE64", true, "BASE64", "", 26, 6},
        {"MIME-Version:1.0", true, "1.0", "", 13, 3},
        // Stored text folded right after the colon: the value is on the next
        // line, after the fold's blank.
        {"Content-Type:\r\n\ttext/html\r\n", true, "text", "html\r\n", 16, 11},
        // A blank separates type and subtype just as a slash does, without
        // counting in the extent.
        {"Content-Type: text plain", true, "text", "plain", 14, 9},
        // Raw stored text: the line end rides on the last token.
        {"Content-Type: text/plain\r\n", true, "text", "plain\r\n", 14, 12},
        {"Content-Type: ", false, "", "", 0, 0},
        {"Content-Type:", false, "", "", 0, 0},
        {"Content-Type: /;/ ;", false, "", "", 0, 0},
        {"", false, "", "", 0, 0},
        {"   ", false, "", "", 0, 0},
    };
    for (const Case& c : cases) {
        char type[1004] = "";
        char subtype[1004] = "";
        int start = -1;
        int length = -1;
        ASSERT_EQ(SplitContentType(c.field, type, subtype, &start, &length), c.split) << c.field;
        if (!c.split) continue;
        EXPECT_STREQ(type, c.type) << c.field;
        EXPECT_STREQ(subtype, c.subtype) << c.field;
        EXPECT_EQ(start, c.start) << c.field;
        EXPECT_EQ(length, c.length) << c.field;
    }
}

TEST(SplitContentType, ExtentIsOptional) {
    char type[1004];
    char subtype[1004];
    EXPECT_TRUE(SplitContentType("Content-Type: image/png", type, subtype, nullptr, nullptr));
    EXPECT_STREQ(type, "image");
    EXPECT_STREQ(subtype, "png");
}

TEST(SplitContentType, LongTypeIsCutAtTheMaximum) {
    std::string field = "Content-Type: " + std::string(1200, 't') + "/x";
    char type[1004];
    char subtype[1004];
    int start = 0;
    int length = 0;
    ASSERT_TRUE(SplitContentType(field.c_str(), type, subtype, &start, &length));
    EXPECT_EQ(std::strlen(type), 1000u);
    // The subtype is read from where the type was cut.
    EXPECT_EQ(std::string(subtype), std::string(200, 't'));
    EXPECT_EQ(length, 1200);
}

struct Token {
    std::string text;
    bool isSpecial;
    bool operator==(const Token&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print tokens readably when a
// comparison fails.
std::ostream& operator<<(std::ostream& out, const Token& t) {
    return out << (t.isSpecial ? "special[" : "atom[") << t.text << "]";
}

std::vector<Token> Rfc822Tokens(const char* text, bool keepLineEnds, bool significant = false) {
    std::vector<Token> tokens;
    char token[1004];
    int position = 0;
    int length = 0;
    bool isSpecial = false;
    for (;;) {
        bool read = significant
                        ? NextSignificantToken(text, position, length, token, isSpecial, keepLineEnds)
                        : ReadRfc822Token(text, position, length, token, isSpecial, keepLineEnds);
        if (!read) break;
        EXPECT_EQ(static_cast<int>(std::strlen(token)), length) << text;
        tokens.push_back({token, isSpecial});
        if (tokens.size() > 100) break;
    }
    return tokens;
}

TEST(ReadRfc822Token, AtomsSpecialsQuotedStringsComments) {
    struct Case {
        const char* text;
        bool keepLineEnds;
        std::vector<Token> tokens;
    } cases[] = {
        {"a.b=c", 1, {{"a.b", 0}, {"=", 1}, {"c", 0}}},
        {"()<>@,;:\\\"", 1, {{" ", 1}, {"<", 1}, {">", 1}, {"@", 1}, {",", 1}, {";", 1}, {":", 1},
                              {"\\", 1}, {"", 0}}},
        {"/[]?= \t", 1, {{"/", 1}, {"[", 1}, {"]", 1}, {"?", 1}, {"=", 1}, {" ", 1}, {"\t", 1}}},
        {"\"a b\";x", 1, {{"a b", 0}, {";", 1}, {"x", 0}}},
        {"\"a b\"", 1, {{"a b", 0}}},
        {"\"\"", 1, {{"", 0}}},
        // A quote not followed by a semicolon or the end is part of the string.
        {"\"a\" b=\"c\"", 1, {{"a\" b=\"c", 0}}},
        {"\"a\"b\";", 1, {{"a\"b", 0}, {";", 1}}},
        // Blanks and tabs alone after a quote up to the end close the string.
        {"\"a b\" \t", 1, {{"a b", 0}, {" ", 1}, {"\t", 1}}},
        // Blanks before a semicolon do not: the string runs on.
        {"\"a\" \t;", 1, {{"a\" \t;", 0}}},
        // Unterminated: the string runs to the end.
        {"\"abc", 1, {{"abc", 0}}},
        // No quoted pairs: the backslash is a special outside quotes and an
        // ordinary character inside.
        {"\"a\\\";", 1, {{"a\\", 0}, {";", 1}}},
        {"x (a (b) c", 1, {{"x", 0}, {" ", 1}, {" ", 1}, {" ", 1}, {"c", 0}}},
        {"x (open", 1, {{"x", 0}, {" ", 1}}},
        // Line ends: stepped over in atoms unless kept; never specials.
        {"a\r\n\tb", 0, {{"a", 0}, {"\t", 1}, {"b", 0}}},
        {"a\r\n\tb", 1, {{"a\r\n", 0}, {"\t", 1}, {"b", 0}}},
        {"\r\n", 0, {}},
        {"\r\n;", 0, {{";", 1}}},
        // Inside quotes line ends are copied whatever the flag says.
        {"\"a\r\nb\"", 0, {{"a\r\nb", 0}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Rfc822Tokens(c.text, c.keepLineEnds), c.tokens) << c.text;
}

TEST(ReadRfc822Token, LongAtomIsCutLongQuotedStringIsConsumed) {
    std::string atom(1500, 'a');
    auto tokens = Rfc822Tokens(atom.c_str(), 1);
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0].text.size(), 1000u);
    EXPECT_EQ(tokens[1].text.size(), 500u);

    // Unlike an atom, an overlong quoted string is read through to its closing quote while only
    // 1000 characters are stored. Otherwise the other 500 would turn up as a token of their own
    // before the semicolon.
    std::string quoted = "\"" + std::string(1500, 'q') + "\";x";
    tokens = Rfc822Tokens(quoted.c_str(), 1);
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_EQ(tokens[0].text, std::string(1000, 'q'));
    EXPECT_EQ(tokens[1], (Token{";", 1}));
    EXPECT_EQ(tokens[2], (Token{"x", 0}));
}

TEST(NextSignificantToken, SkipsBlanksCommentsAndBlankQuotedStrings) {
    // The quoted string begins with a blank and is dropped like white space, which is why two
    // semicolons follow each other in the result.
    EXPECT_EQ(Rfc822Tokens(" \t a (c) ; \" q\";b", 1, true),
              (std::vector<Token>{{"a", 0}, {";", 1}, {";", 1}, {"b", 0}}));
    EXPECT_EQ(Rfc822Tokens("   ", 1, true), std::vector<Token>{});
}

struct ParameterCase {
    const char* field;
    const char* name;
    ParameterSearch result;
    const char* value;
    int position;
    bool keepLineEnds;
};

void CheckParameter(const ParameterCase& c) {
    char value[1004] = "untouched";
    int position = -1;
    EXPECT_EQ(FindParameter(c.field, c.name, value, &position, c.keepLineEnds), c.result)
        << c.field;
    if (c.result == ParameterSearch::Found) {
        EXPECT_STREQ(value, c.value) << c.field;
        EXPECT_EQ(position, c.position) << c.field;
    } else {
        EXPECT_EQ(position, 0) << c.field;
    }
}

TEST(FindParameter, Table) {
    constexpr ParameterSearch Found = ParameterSearch::Found;
    constexpr ParameterSearch Absent = ParameterSearch::Absent;
    constexpr ParameterSearch Malformed = ParameterSearch::Malformed;
    const ParameterCase cases[] = {
        {"Content-Type: multipart/mixed; boundary=\"a b\"", "boundary", Found, "a b", 40, 1},
        {"Content-Type: multipart/mixed", "boundary", Absent, "", 0, 1},
        {"Content-Type: text/plain charset=x", "name", Malformed, "", 0, 1},
        {"Content-Type: text/plain (body); name=x", "name", Found, "x", 38, 1},
        {"Content-Type: text/plain; NAME=x.txt", "name", Found, "x.txt", 31, 1},
        {"Content-Type: text/plain; charset=us-ascii; name = \"a.txt\"", "name", Found, "a.txt", 50, 1},
        // The closing quote must be followed by a semicolon or the end.
        {"Content-Type: text/plain; name=\"a.txt\" charset=\"x\"", "name", Found,
         "a.txt\" charset=\"x", 31, 1},
        // ...but a quote with only blanks and tabs after it closes the value.
        {"Content-Type: multipart/mixed; boundary=\"b\" ", "boundary", Found, "b", 40, 1},
        {"Content-Type: multipart/mixed; boundary=\"b\" \t ", "boundary", Found, "b", 40, 1},
        {"Content-Type: text/plain; name=\"a.txt\"\r\n", "name", Found, "a.txt\"\r\n", 31, 0},
        // A quoted value beginning with a blank is skipped like white space.
        {"Content-Type: text/plain; name=\" a.txt\"", "name", Absent, "", 0, 1},
        {"Content-Type: text/plain; name=\" a.txt\"; name=b", "name", Malformed, "", 0, 1},
        // An unquoted value ends at a special.
        {"Content-Type: text/plain; name=a/b", "name", Found, "a", 31, 1},
        {"Content-Type: text/plain; name=a/b", "charset", Malformed, "", 0, 1},
        // The search stops at the first match: later text is not validated.
        {"Content-Type: text/plain; name=a; ===", "name", Found, "a", 31, 1},
        {"Content-Type: text/plain; charset=x; name=y", "name", Found, "y", 42, 1},
        {"Content-Type: text/plain;", "name", Absent, "", 0, 1},
        {"Content-Type: text/plain; name", "name", Absent, "", 0, 1},
        {"Content-Type: text/plain; name=", "name", Absent, "", 0, 1},
        {"Content-Type: text/plain; name;", "name", Malformed, "", 0, 1},
        {"Content-Type: text;name=z", "name", Found, "z", 24, 1},
        {"Content-Type: text", "name", Absent, "", 0, 1},
        {"Content-Type: text/", "name", Malformed, "", 0, 1},
        {"Content-Type: /plain", "name", Malformed, "", 0, 1},
        {"Content-Type:", "name", Malformed, "", 0, 1},
        {"Content-Type", "name", Malformed, "", 0, 1},
        {"", "name", Malformed, "", 0, 1},
        {"Content-Disposition: attachment; filename=r.doc", "filename", Found, "r.doc", 42, 1},
        {"Content-Disposition: attachment; filename=r.doc", "name", Absent, "", 0, 1},
        // Stored multi-line text: line ends are stepped over with the flag 0
        // and copied into atoms with the flag 1.
        {"Content-Type: text/plain;\r\n\tname=a.t\r\nxt", "name", Found, "a.txt", 33, 0},
        // With the flag 1 the line end after the semicolon is an atom of its own.
        {"Content-Type: text/plain;\r\n\tname=a.t\r\nxt", "name", Malformed, "", 0, 1},
        {"Content-Type: text/plain; name=a.t\r\nxt", "name", Found, "a.t\r\nxt", 31, 1},
        {"Content-Type: text/plain\r\n; name=q", "name", Found, "q", 33, 0},
        {"Content-Type: text/plain\r\n; name=q", "name", Found, "q", 33, 1},
    };
    for (const ParameterCase& c : cases) CheckParameter(c);
}

TEST(FindParameter, ValuePositionIsOptional) {
    char value[1004];
    EXPECT_EQ(FindParameter("Content-Type: text/plain; name=x", "name", value, nullptr, true),
              ParameterSearch::Found);
    EXPECT_STREQ(value, "x");
}

TEST(ParseBeginLine, Table) {
    struct Case {
        const char* line;
        bool parsed;
        const char* name;
    } cases[] = {
        {"begin 644 a.txt", true, "a.txt"},
        {"BEGIN 0644 a.txt", true, "a.txt"},
        {"begin 644 report final.doc", true, "report final.doc"},
        {"begin 644 a.txt  ", true, "a.txt  "},
        {"begin\t7\tx", true, "x"},
        {"begin 644", true, ""},
        {"begin 644 ", true, ""},
        {"begin 648 a.txt", false, ""},
        {"begin a.txt", false, ""},
        {"begin", false, ""},
        {"", false, ""},
        {"beginning 644 a", false, ""},
        {"end", false, ""},
        // Doubled delimiters shift where the name is taken from.
        {"begin  644 a.txt", true, " a.txt"},
        {" begin 644 ab", true, " ab"},
        {"  begin 644", true, "4"},
    };
    for (const Case& c : cases) {
        char name[1004] = "";
        ASSERT_EQ(ParseBeginLine(c.line, name), c.parsed) << c.line;
        if (c.parsed) {
            EXPECT_STREQ(name, c.name) << c.line;
        }
    }
}

TEST(IsOctalText, Digits) {
    // Empty text passes because it contains no character that breaks the rule; a caller that needs
    // at least one digit has to check for that separately.
    EXPECT_TRUE(IsOctalText(""));
    EXPECT_TRUE(IsOctalText("01234567"));
    EXPECT_FALSE(IsOctalText("8"));
    EXPECT_FALSE(IsOctalText("64 "));
    EXPECT_FALSE(IsOctalText("-1"));
}

}  // namespace
}  // namespace mimex
