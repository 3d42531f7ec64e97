#include <gtest/gtest.h>

#include "decode/decoders.h"
#include "decode_test_util.h"

namespace mimex {
namespace {

using test::DecodeUuencode;

TEST(UuencodeBlock, BeginLine) {
    // The block starts at the offset given, in the middle of a message.
    std::string container = "Subject: x\r\n\r\nbegin 644 a.txt\r\n#86)C\r\nend\r\ntrailing text\r\n";
    auto outcome = DecodeUuencode(container, 14);
    ASSERT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.output, "abc");
    // A begin line that ends the container has no data after it.
    outcome = DecodeUuencode("begin 644 a.txt");
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.reason, MimeError::BadData);
    EXPECT_FALSE(outcome.fileLeft);
    // A begin line at the container's end with its line end gives an empty file.
    outcome = DecodeUuencode("begin 644 a.txt\n");
    EXPECT_EQ(outcome.result, 0);
    EXPECT_TRUE(outcome.fileLeft);
    EXPECT_EQ(outcome.output, "");
}

TEST(UuencodeBlock, RoundTripOfManyLines) {
    std::string data = test::PseudoRandomBytes(3 * FileStream::kBufferSize + 44);
    auto outcome = DecodeUuencode("begin 600 r.bin\n" + test::EncodeUuencodeLines(data) + "`\nend\n");
    ASSERT_EQ(outcome.result, 0);
    EXPECT_TRUE(outcome.output == data);
}

}  // namespace
}  // namespace mimex
