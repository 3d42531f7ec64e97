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
    while (NextToken(text, delimiters, position, length, token, max) == 1) {
        EXPECT_EQ(static_cast<int>(std::strlen(token)), length);
        tokens.emplace_back(token);
    }
    return tokens;
}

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
    EXPECT_EQ(NextToken(" ; ", " ;", position, length, token, 1000), 0);
    EXPECT_STREQ(token, "keep");
    EXPECT_EQ(length, 0);
    EXPECT_EQ(position, 3);
}

TEST(NextToken, CutsAtTheMaximumAndResumesThere) {
    char token[8];
    int position = 0;
    int length = 0;
    ASSERT_EQ(NextToken("abcdefg hi", " ", position, length, token, 3), 1);
    EXPECT_STREQ(token, "abc");
    EXPECT_EQ(position, 3);
    ASSERT_EQ(NextToken("abcdefg hi", " ", position, length, token, 3), 1);
    EXPECT_STREQ(token, "def");
    EXPECT_EQ(PlainTokens("abcdefg hi", " ", 3), (std::vector<std::string>{"abc", "def", "g", "hi"}));
}

TEST(SplitContentType, TypeSubtypeAndValueExtent) {
    struct Case {
        const char* field;
        int result;
        const char* type;
        const char* subtype;
        int start;
        int length;
    } cases[] = {
        {"Content-Type: multipart/mixed; boundary=x", 0, "multipart", "mixed", 14, 15},
        {"Content-Type: text/plain; charset=x", 0, "text", "plain", 14, 10},
        {"Content-Type: text", 0, "text", "", 14, 4},
        {"Content-Type: text; name=a", 0, "text", "", 14, 4},
        {"Content-Type: text/", 0, "text", "", 14, 5},  // no subtype: value runs to the end
        {"Content-Type: text/;", 0, "text", "", 14, 6},
        {"Content-Type: text/plain (c)", 0, "text", "plain", 14, 10},
        {"MIME-Version: 1.0 (generated)", 0, "1.0", "(generated)", 14, 14},
        {"Content-Transfer-Encoding: base64", 0, "base64", "", 27, 6},
        {"Content-Type:\ttext/html", 0, "text", "html", 14, 9},
        // The value may follow the colon directly; the name ends there.
        {"Content-Type:text/html", 0, "text", "html", 13, 9},
        {"Content-Type:multipart/mixed;boundary=b", 0, "multipart", "mixed", 13, 15},
        {"content-transfer-encoding:BASE64", 0, "BASE64", "", 26, 6},
        {"MIME-Version:1.0", 0, "1.0", "", 13, 3},
        // Stored text folded right after the colon: the value is on the next
        // line, after the fold's blank.
        {"Content-Type:\r\n\ttext/html\r\n", 0, "text", "html\r\n", 16, 11},
        // A blank separates type and subtype just as a slash does, without
        // counting in the extent.
        {"Content-Type: text plain", 0, "text", "plain", 14, 9},
        // Raw stored text: the line end rides on the last token.
        {"Content-Type: text/plain\r\n", 0, "text", "plain\r\n", 14, 12},
        {"Content-Type: ", 1, "", "", 0, 0},
        {"Content-Type:", 1, "", "", 0, 0},
        {"Content-Type: /;/ ;", 1, "", "", 0, 0},
        {"", 1, "", "", 0, 0},
        {"   ", 1, "", "", 0, 0},
    };
    for (const Case& c : cases) {
        char type[1004] = "";
        char subtype[1004] = "";
        int start = -1;
        int length = -1;
        ASSERT_EQ(SplitContentType(c.field, type, subtype, &start, &length), c.result) << c.field;
        if (c.result != 0) continue;
        EXPECT_STREQ(type, c.type) << c.field;
        EXPECT_STREQ(subtype, c.subtype) << c.field;
        EXPECT_EQ(start, c.start) << c.field;
        EXPECT_EQ(length, c.length) << c.field;
    }
}

TEST(SplitContentType, ExtentIsOptional) {
    char type[1004];
    char subtype[1004];
    EXPECT_EQ(SplitContentType("Content-Type: image/png", type, subtype, nullptr, nullptr), 0);
    EXPECT_STREQ(type, "image");
    EXPECT_STREQ(subtype, "png");
}

TEST(SplitContentType, LongTypeIsCutAtTheMaximum) {
    std::string field = "Content-Type: " + std::string(1200, 't') + "/x";
    char type[1004];
    char subtype[1004];
    int start = 0;
    int length = 0;
    ASSERT_EQ(SplitContentType(field.c_str(), type, subtype, &start, &length), 0);
    EXPECT_EQ(std::strlen(type), 1000u);
    // The subtype is read from where the type was cut.
    EXPECT_EQ(std::string(subtype), std::string(200, 't'));
    EXPECT_EQ(length, 1200);
}

struct Token {
    std::string text;
    int isSpecial;
    bool operator==(const Token&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Token& t) {
    return out << (t.isSpecial ? "special[" : "atom[") << t.text << "]";
}

std::vector<Token> Rfc822Tokens(const char* text, int keepLineEnds, bool significant = false) {
    std::vector<Token> tokens;
    char token[1004];
    int position = 0;
    int length = 0;
    int isSpecial = 0;
    for (;;) {
        int result = significant
                         ? NextSignificantToken(text, position, length, token, isSpecial, keepLineEnds)
                         : ReadRfc822Token(text, position, length, token, isSpecial, keepLineEnds);
        if (result == 0) break;
        EXPECT_EQ(static_cast<int>(std::strlen(token)), length) << text;
        tokens.push_back({token, isSpecial});
        if (tokens.size() > 100) break;
    }
    return tokens;
}

TEST(ReadRfc822Token, AtomsSpecialsQuotedStringsComments) {
    struct Case {
        const char* text;
        int keepLineEnds;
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

    std::string quoted = "\"" + std::string(1500, 'q') + "\";x";
    tokens = Rfc822Tokens(quoted.c_str(), 1);
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_EQ(tokens[0].text, std::string(1000, 'q'));
    EXPECT_EQ(tokens[1], (Token{";", 1}));
    EXPECT_EQ(tokens[2], (Token{"x", 0}));
}

TEST(NextSignificantToken, SkipsBlanksCommentsAndBlankQuotedStrings) {
    EXPECT_EQ(Rfc822Tokens(" \t a (c) ; \" q\";b", 1, true),
              (std::vector<Token>{{"a", 0}, {";", 1}, {";", 1}, {"b", 0}}));
    EXPECT_EQ(Rfc822Tokens("   ", 1, true), std::vector<Token>{});
}

struct ParameterCase {
    const char* field;
    const char* name;
    int result;
    int found;
    const char* value;
    int position;
    int keepLineEnds;
};

void CheckParameter(const ParameterCase& c) {
    char value[1004] = "untouched";
    int found = -1;
    int position = -1;
    EXPECT_EQ(FindParameter(c.field, c.name, value, found, &position, c.keepLineEnds), c.result)
        << c.field;
    EXPECT_EQ(found, c.found) << c.field;
    if (c.found) {
        EXPECT_STREQ(value, c.value) << c.field;
        EXPECT_EQ(position, c.position) << c.field;
    } else {
        EXPECT_EQ(position, 0) << c.field;
    }
}

TEST(FindParameter, Table) {
    const ParameterCase cases[] = {
        {"Content-Type: multipart/mixed; boundary=\"a b\"", "boundary", 0, 1, "a b", 40, 1},
        {"Content-Type: multipart/mixed", "boundary", 0, 0, "", 0, 1},
        {"Content-Type: text/plain charset=x", "name", 1, 0, "", 0, 1},
        {"Content-Type: text/plain (body); name=x", "name", 0, 1, "x", 38, 1},
        {"Content-Type: text/plain; NAME=x.txt", "name", 0, 1, "x.txt", 31, 1},
        {"Content-Type: text/plain; charset=us-ascii; name = \"a.txt\"", "name", 0, 1, "a.txt", 50, 1},
        // The closing quote must be followed by a semicolon or the end.
        {"Content-Type: text/plain; name=\"a.txt\" charset=\"x\"", "name", 0, 1,
         "a.txt\" charset=\"x", 31, 1},
        // ...but a quote with only blanks and tabs after it closes the value.
        {"Content-Type: multipart/mixed; boundary=\"b\" ", "boundary", 0, 1, "b", 40, 1},
        {"Content-Type: multipart/mixed; boundary=\"b\" \t ", "boundary", 0, 1, "b", 40, 1},
        {"Content-Type: text/plain; name=\"a.txt\"\r\n", "name", 0, 1, "a.txt\"\r\n", 31, 0},
        // A quoted value beginning with a blank is skipped like white space.
        {"Content-Type: text/plain; name=\" a.txt\"", "name", 0, 0, "", 0, 1},
        {"Content-Type: text/plain; name=\" a.txt\"; name=b", "name", 1, 0, "", 0, 1},
        // An unquoted value ends at a special.
        {"Content-Type: text/plain; name=a/b", "name", 0, 1, "a", 31, 1},
        {"Content-Type: text/plain; name=a/b", "charset", 1, 0, "", 0, 1},
        // The search stops at the first match: later text is not validated.
        {"Content-Type: text/plain; name=a; ===", "name", 0, 1, "a", 31, 1},
        {"Content-Type: text/plain; charset=x; name=y", "name", 0, 1, "y", 42, 1},
        {"Content-Type: text/plain;", "name", 0, 0, "", 0, 1},
        {"Content-Type: text/plain; name", "name", 0, 0, "", 0, 1},
        {"Content-Type: text/plain; name=", "name", 0, 0, "", 0, 1},
        {"Content-Type: text/plain; name;", "name", 1, 0, "", 0, 1},
        {"Content-Type: text;name=z", "name", 0, 1, "z", 24, 1},
        {"Content-Type: text", "name", 0, 0, "", 0, 1},
        {"Content-Type: text/", "name", 1, 0, "", 0, 1},
        {"Content-Type: /plain", "name", 1, 0, "", 0, 1},
        {"Content-Type:", "name", 1, 0, "", 0, 1},
        {"Content-Type", "name", 1, 0, "", 0, 1},
        {"", "name", 1, 0, "", 0, 1},
        {"Content-Disposition: attachment; filename=r.doc", "filename", 0, 1, "r.doc", 42, 1},
        {"Content-Disposition: attachment; filename=r.doc", "name", 0, 0, "", 0, 1},
        // Stored multi-line text: line ends are stepped over with the flag 0
        // and copied into atoms with the flag 1.
        {"Content-Type: text/plain;\r\n\tname=a.t\r\nxt", "name", 0, 1, "a.txt", 33, 0},
        // With the flag 1 the line end after the semicolon is an atom of its own.
        {"Content-Type: text/plain;\r\n\tname=a.t\r\nxt", "name", 1, 0, "", 0, 1},
        {"Content-Type: text/plain; name=a.t\r\nxt", "name", 0, 1, "a.t\r\nxt", 31, 1},
        {"Content-Type: text/plain\r\n; name=q", "name", 0, 1, "q", 33, 0},
        {"Content-Type: text/plain\r\n; name=q", "name", 0, 1, "q", 33, 1},
    };
    for (const ParameterCase& c : cases) CheckParameter(c);
}

TEST(FindParameter, ValuePositionIsOptional) {
    char value[1004];
    int found = 0;
    EXPECT_EQ(FindParameter("Content-Type: text/plain; name=x", "name", value, found, nullptr, 1), 0);
    EXPECT_EQ(found, 1);
    EXPECT_STREQ(value, "x");
}

TEST(ParseBeginLine, Table) {
    struct Case {
        const char* line;
        int result;
        const char* name;
    } cases[] = {
        {"begin 644 a.txt", 1, "a.txt"},
        {"BEGIN 0644 a.txt", 1, "a.txt"},
        {"begin 644 report final.doc", 1, "report final.doc"},
        {"begin 644 a.txt  ", 1, "a.txt  "},
        {"begin\t7\tx", 1, "x"},
        {"begin 644", 1, ""},
        {"begin 644 ", 1, ""},
        {"begin 648 a.txt", 0, ""},
        {"begin a.txt", 0, ""},
        {"begin", 0, ""},
        {"", 0, ""},
        {"beginning 644 a", 0, ""},
        {"end", 0, ""},
        // Doubled delimiters shift where the name is taken from.
        {"begin  644 a.txt", 1, " a.txt"},
        {" begin 644 ab", 1, " ab"},
        {"  begin 644", 1, "4"},
    };
    for (const Case& c : cases) {
        char name[1004] = "";
        ASSERT_EQ(ParseBeginLine(c.line, name), c.result) << c.line;
        if (c.result == 1) {
            EXPECT_STREQ(name, c.name) << c.line;
        }
    }
}

TEST(IsOctalText, Digits) {
    EXPECT_TRUE(IsOctalText(""));
    EXPECT_TRUE(IsOctalText("01234567"));
    EXPECT_FALSE(IsOctalText("8"));
    EXPECT_FALSE(IsOctalText("64 "));
    EXPECT_FALSE(IsOctalText("-1"));
}

}  // namespace
}  // namespace mimex
