#include <gtest/gtest.h>

#include "decode/decoders.h"
#include "decode_test_util.h"

namespace mimex {
namespace {

using test::DecodeAll;
using test::DecodeRange;
using test::RangeDecoder;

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
