#include <gtest/gtest.h>

#include "decode/decoders.h"
#include "decode_test_util.h"

namespace mimex {
namespace {

using test::DecodeAll;
using test::DecodeRange;
using test::RangeDecoder;

TEST(Base64Range, ReadsOnlyTheRange) {
    // The delimiter lines around the body would be refused if they were read.
    std::string container = "--b\r\nQUJD\r\n--b--\r\n";
    auto outcome = DecodeRange(RangeDecoder::Base64, container, 5, 11);
    ASSERT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.output, "ABC");
    // A start at or past the end gives an empty file.
    outcome = DecodeRange(RangeDecoder::Base64, container, 11, 5);
    ASSERT_EQ(outcome.result, 0);
    EXPECT_TRUE(outcome.fileLeft);
    EXPECT_EQ(outcome.output, "");
}

TEST(Base64Range, EndBeyondTheContainerIsBadData) {
    for (uint64_t end : {uint64_t{100}, kOpenEnd}) {
        auto outcome = DecodeRange(RangeDecoder::Base64, "QUJD\r\n", 0, end);
        EXPECT_EQ(outcome.result, 1);
        EXPECT_EQ(outcome.reason, MimeError::BadData);
        EXPECT_FALSE(outcome.fileLeft);
    }
}

TEST(Base64Range, LargeBodyAcrossBufferBlocks) {
    // Lines whose length is no multiple of four put groups across line ends,
    // and the odd start offset puts them across the stream's buffer blocks.
    std::string data = test::PseudoRandomBytes(3 * FileStream::kBufferSize + 1001);
    for (size_t lineLength : {size_t{76}, size_t{77}, size_t{3}}) {
        SCOPED_TRACE(lineLength);
        std::string body = test::Base64(data, lineLength);
        std::string container = "X-Head: 1\r\n\r\n" + body + "--b--\r\n";
        auto outcome = DecodeRange(RangeDecoder::Base64, container, 13, 13 + body.size());
        ASSERT_EQ(outcome.result, 0);
        EXPECT_TRUE(outcome.output == data);
    }
    // A refused byte far into the body is still found.
    std::string body = test::Base64(data, 76);
    body[body.size() - 10] = '*';
    auto outcome = DecodeAll(RangeDecoder::Base64, body);
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.reason, MimeError::BadData);
    EXPECT_FALSE(outcome.fileLeft);
}

TEST(Base64Group, CountsPadsWhereverTheyStand) {
    struct GroupCase {
        const char* symbols;
        bool ok;
        int count;
        const char* bytes;
    };
    const GroupCase cases[] = {
        {"QUJD", true, 3, "ABC"}, {"QUI=", true, 2, "AB"},  {"QQ==", true, 1, "A"},
        {"=QUJ", true, 2, "\x01\x05"}, {"Q===", false, 0, ""}, {"====", false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbols);
        unsigned char bytes[3] = {0xAA, 0xAA, 0xAA};
        int count = -1;
        EXPECT_EQ(DecodeBase64Group(reinterpret_cast<const unsigned char*>(c.symbols), bytes, count),
                  c.ok);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), static_cast<size_t>(count)),
                  c.bytes);
    }
}

TEST(Base64Symbol, ExactlyTheSixtyFiveSymbols) {
    std::string symbols;
    for (int c = -1; c <= 256; ++c)
        if (IsBase64Symbol(c)) symbols += static_cast<char>(c);
    EXPECT_EQ(symbols, "+/0123456789=ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
}

}  // namespace
}  // namespace mimex
