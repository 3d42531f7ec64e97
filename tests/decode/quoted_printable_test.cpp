#include <gtest/gtest.h>

#include "decode/decoders.h"
#include "decode_test_util.h"

namespace mimex {
namespace {

using test::DecodeAll;
using test::DecodeRange;
using test::RangeDecoder;

struct QpCase {
    const char* label;
    std::string body;
    int result;
    MimeError reason;
    std::string output;
};

void Check(const QpCase& c) {
    SCOPED_TRACE(c.label);
    auto outcome = DecodeAll(RangeDecoder::QuotedPrintable, c.body);
    EXPECT_EQ(outcome.result, c.result);
    if (c.result == 0) {
        EXPECT_TRUE(outcome.fileLeft);
        EXPECT_EQ(outcome.output, c.output);
    } else {
        EXPECT_EQ(outcome.reason, c.reason);
        EXPECT_FALSE(outcome.fileLeft);
    }
}

TEST(QuotedPrintableRange, EscapesAndSoftLineBreaks) {
    const QpCase cases[] = {
        {"upper-case escape", "a=3Db\r\n", 0, MimeError::None, "a=b\r\n"},
        {"lower-case escape", "a=3db\r\n", 0, MimeError::None, "a=b\r\n"},
        {"8-bit escape", "caf=E9\n", 0, MimeError::None, "caf\xe9\n"},
        {"soft break joins lines", "abc=\r\ndef\r\n", 0, MimeError::None, "abcdef\r\n"},
        {"soft break before LF", "abc=\ndef\n", 0, MimeError::None, "abcdef\n"},
        {"soft break at the container's end", "abc=", 0, MimeError::None, "abc"},
        {"soft break before a lone CR", "ab=\rcd\n", 0, MimeError::None, "ab"},
        {"line ends kept as they are", "a\r\nb\nc", 0, MimeError::None, "a\r\nb\nc"},
        {"CR inside a line is a byte", "a\rb\n", 0, MimeError::None, "a\rb\n"},
        {"equals and one byte at the end", "x=4", 0, MimeError::None, "x4"},
        {"equals and one escape-like byte at the end", "x==", 0, MimeError::None, "x"},
        {"bad pair", "=ZZ\r\n", 1, MimeError::BadData, ""},
        {"half-bad pair", "=4G\r\n", 1, MimeError::BadData, ""},
        {"digit and line end", "=4\n", 1, MimeError::BadData, ""},
        {"digit and CR LF", "=4\r\n", 1, MimeError::BadData, ""},
        {"equals where a digit must stand", "ab==41cd\r\n", 1, MimeError::BadData, ""},
        {"equals as second digit", "ab=4=41\r\n", 1, MimeError::BadData, ""},
        {"empty range", "", 0, MimeError::None, ""},
    };
    for (const auto& c : cases) Check(c);
}

TEST(QuotedPrintableRange, TrailingWhiteSpaceAndLineLength) {
    const std::string line83(83, 'a');
    const QpCase cases[] = {
        {"blanks before CR LF", "abc  \r\n", 0, MimeError::None, "abc\r\n"},
        {"blanks and tab before LF", "abc \t\n", 0, MimeError::None, "abc\n"},
        {"blanks at the container's end", "abc  ", 0, MimeError::None, "abc"},
        {"blanks inside a line stay", "a  b\n", 0, MimeError::None, "a  b\n"},
        {"first character stays", "   \r\n", 0, MimeError::None, " \r\n"},
        {"blanks before a soft break stay", "a  =\r\nb", 0, MimeError::None, "a  b"},
        {"85 bytes with CR LF", line83 + "\r\n", 0, MimeError::None, line83 + "\r\n"},
        {"86 bytes with CR LF", line83 + "a\r\n", 1, MimeError::BadData, ""},
        {"85 bytes once trimmed", line83 + "     \r\n", 0, MimeError::None, line83 + "\r\n"},
        {"86 bytes without line end", line83 + "abc", 1, MimeError::BadData, ""},
        {"1001 characters", std::string(1001, 'a') + "\n", 1, MimeError::LineTooLong, ""},
    };
    for (const auto& c : cases) Check(c);
}

TEST(QuotedPrintableRange, RefusedBytes) {
    const QpCase cases[] = {
        {"8-bit byte", "caf\xe9\r\n", 1, MimeError::BadData, ""},
        {"DEL", "a\x7f\r\n", 1, MimeError::BadData, ""},
        {"control byte", "a\x01\r\n", 1, MimeError::BadData, ""},
        {"form feed", "a\f\r\n", 1, MimeError::BadData, ""},
        {"NUL byte", std::string("a\0b\r\n", 5), 1, MimeError::BinaryData, ""},
        {"bad byte after a good line", "good\r\nbad\x80\r\n", 1, MimeError::BadData, ""},
    };
    for (const auto& c : cases) Check(c);
    // Tab and every printable byte pass, in lines short enough.
    std::string printable = "\t";
    for (int c = 0x20; c <= 0x7E; ++c) {
        if (c != '=') printable += static_cast<char>(c);
        if (c % 32 == 31) printable += "\r\n";
    }
    printable += "\r\n";
    auto outcome = DecodeAll(RangeDecoder::QuotedPrintable, printable);
    ASSERT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.output, printable);
}

TEST(QuotedPrintableRange, StopsAtTheRangeEnd) {
    // The range ends before the delimiter line, which is not decoded.
    std::string container = "a=3D\r\nb\r\n--b\xff\r\n";
    auto outcome = DecodeRange(RangeDecoder::QuotedPrintable, container, 0, 9);
    ASSERT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.output, "a=\r\nb\r\n");
    // A range that starts in the middle.
    outcome = DecodeRange(RangeDecoder::QuotedPrintable, container, 6, 9);
    ASSERT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.output, "b\r\n");
}

TEST(QuotedPrintableRange, StopsAtTheContainerEndForAnOpenEnd) {
    for (uint64_t end : {uint64_t{1000}, kOpenEnd}) {
        for (const char* body : {"abc\r\ndef\r\n", "abc\r\ndef"}) {
            auto outcome = DecodeRange(RangeDecoder::QuotedPrintable, body, 0, end);
            EXPECT_EQ(outcome.result, 0);
            EXPECT_EQ(outcome.output, body);
        }
    }
    // Also from a start beyond the container's end.
    auto outcome = DecodeRange(RangeDecoder::QuotedPrintable, "abc\n", 50, kOpenEnd);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.output, "");
}

TEST(QuotedPrintableRange, LargeBody) {
    // Many lines through several buffer blocks of the stream.
    std::string body;
    std::string expected;
    for (int i = 0; i < 5000; ++i) {
        body += "line " + std::to_string(i) + " caf=C3=A9 with a soft=\r\n break\r\n";
        expected += "line " + std::to_string(i) + " caf\xc3\xa9 with a soft break\r\n";
    }
    auto outcome = DecodeAll(RangeDecoder::QuotedPrintable, body);
    ASSERT_EQ(outcome.result, 0);
    EXPECT_TRUE(outcome.output == expected);
}

}  // namespace
}  // namespace mimex
