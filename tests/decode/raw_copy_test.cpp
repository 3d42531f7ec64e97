#include <gtest/gtest.h>

#include "decode/decoders.h"
#include "decode_test_util.h"

namespace mimex {
namespace {

using test::DecodeAll;
using test::DecodeRange;
using test::RangeDecoder;

TEST(RawCopy, CopiesOnlyTheRange) {
    std::string container = "H: v\r\n\r\nbody line\r\nsecond\r\n\r\n--b--\r\n";
    // The body starts at 8, after the header and the empty line, and 29 is where "--b--" begins.
    // Bytes 25 to 28 are two line ends and are dropped; the one at 17 stays.
    auto outcome = DecodeRange(RangeDecoder::Raw, container, 8, 29);
    ASSERT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.output, "body line\r\nsecond");
    // A range of line ends only, inside a longer container, still fails:
    // stepping back never leaves the range.
    outcome = DecodeRange(RangeDecoder::Raw, container, 27, 29);
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.reason, MimeError::IoError);
    // start after end
    outcome = DecodeRange(RangeDecoder::Raw, container, 10, 9);
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.reason, MimeError::IoError);
    EXPECT_FALSE(outcome.fileLeft);
}

TEST(RawCopy, EndBeyondTheContainerIsIoError) {
    // End 0 makes the range empty; the other two lie past the 5 bytes, which the quoted-printable
    // decoder accepts.
    for (uint64_t end : {uint64_t{0}, uint64_t{100}, kOpenEnd}) {
        SCOPED_TRACE(end);
        auto outcome = DecodeRange(RangeDecoder::Raw, "abc\r\n", 0, end);
        EXPECT_EQ(outcome.result, 1);
        EXPECT_EQ(outcome.reason, MimeError::IoError);
        EXPECT_FALSE(outcome.fileLeft);
    }
}

TEST(RawCopy, LargeBodyWithManyEmptyLinesAtItsEnd) {
    std::string data = test::PseudoRandomBytes(2 * FileStream::kBufferSize + 17);
    // A random CR or LF here would be stripped along with the tail.
    data.back() = 'x';
    std::string tail;
    for (int i = 0; i < 20000; ++i) tail += "\r\n";
    auto outcome = DecodeAll(RangeDecoder::Raw, data + tail);
    ASSERT_EQ(outcome.result, 0);
    EXPECT_TRUE(outcome.output == data);
    // And a large range of nothing but line ends.
    outcome = DecodeAll(RangeDecoder::Raw, tail);
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.reason, MimeError::IoError);
}

// Runs of line ends longer than the copy holds back in memory, wherever
// they stand: the bytes are the same as for short ones.
TEST(RawCopy, LongRunsOfLineEndsAnywhere) {
    const std::string longRun = [] {
        std::string run;
        for (int i = 0; run.size() < 3 * FileStream::kBufferSize; ++i) run += i % 3 ? "\r\n" : "\n";
        return run;
    }();
    const std::string justHeld(4096, '\n');
    const std::string oneMore(4097, '\r');
    struct Case {
        const char* label;
        std::string body;
        std::string copied;  // empty: IoError
    };
    const Case cases[] = {
        {"inside", "ab" + longRun + "cd\r\n", "ab" + longRun + "cd"},
        {"at the start", longRun + "cd\n", longRun + "cd"},
        {"at the end", "ab" + longRun, "ab"},
        {"two of them", "a" + longRun + "b" + longRun + "c" + longRun,
         "a" + longRun + "b" + longRun + "c"},
        {"as long as is held", "ab" + justHeld + "cd" + justHeld, "ab" + justHeld + "cd"},
        {"one more than is held", "ab" + oneMore + "cd" + oneMore, "ab" + oneMore + "cd"},
        {"nothing else", longRun, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Inside a longer container, so that the range's end is no end of data.
        std::string container = "H: v\r\n\r\n" + c.body + "--b--\r\n";
        auto outcome = DecodeRange(RangeDecoder::Raw, container, 8, 8 + c.body.size());
        if (c.copied.empty()) {
            EXPECT_EQ(outcome.result, 1);
            EXPECT_EQ(outcome.reason, MimeError::IoError);
            EXPECT_FALSE(outcome.fileLeft);
        } else {
            ASSERT_EQ(outcome.result, 0);
            EXPECT_TRUE(outcome.output == c.copied);
        }
        // The range running past the container's end fails however it ends.
        outcome = DecodeRange(RangeDecoder::Raw, c.body, 0, c.body.size() + 1);
        EXPECT_EQ(outcome.result, 1);
        EXPECT_EQ(outcome.reason, MimeError::IoError);
        EXPECT_FALSE(outcome.fileLeft);
    }
}

}  // namespace
}  // namespace mimex
