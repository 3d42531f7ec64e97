/*
 * Checks that the raw copy yields the bytes of [start, end) without the line ends that close the
 * range, and that a range leaving nothing to copy, or reaching past the container, fails with
 * IoError.
 */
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

}  // namespace
}  // namespace mimex
