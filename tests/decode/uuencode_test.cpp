#include <gtest/gtest.h>

#include "decode/decoders.h"
#include "decode_test_util.h"

namespace mimex {
namespace {

using test::DecodeUuencode;

struct UuCase {
    const char* label;
    std::string block;  // the begin line is put in front
    int result;
    MimeError reason;
    std::string output;
};

TEST(UuencodeBlock, CountsSymbolsAndEndLines) {
    const UuCase cases[] = {
        {"three bytes", "#86)C\nend\n", 0, MimeError::None, "abc"},
        {"CR LF line ends", "#86)C\r\nend\r\n", 0, MimeError::None, "abc"},
        {"count of one", "!86)C\nend\n", 0, MimeError::None, "a"},
        {"rest of the line ignored once the count is used", "!86)C86)C\nend\n", 0,
         MimeError::None, "a"},
        {"refused byte after the count is used", "!86)C\x7f\xff\nend\n", 0, MimeError::None, "a"},
        {"two lines", "#86)C\n#86)C\nend\n", 0, MimeError::None, "abcabc"},
        {"grave accent only", "`\nend\n", 0, MimeError::None, ""},
        {"grave accent as zero symbol", "#````\nend\n", 0, MimeError::None,
         std::string(3, '\0')},
        {"blank as zero symbol", "#    \nend\n", 0, MimeError::None, std::string(3, '\0')},
        {"group across lines", "#86)\n#C\nend\n", 0, MimeError::None, "abc"},
        {"count of the second line decides", "#86)\n!C\nend\n", 0, MimeError::None, "a"},
        {"short line leaves its group open", "#86\nend\n", 0, MimeError::None, ""},
        {"empty lines skipped", "\n#86)C\n\nend\n", 0, MimeError::None, "abc"},
        {"line starting with a blank skipped", " \x01\x02 junk\n#86)C\nend\n", 0,
         MimeError::None, "abc"},
        {"nothing read after the end line", "#86)C\nend\nN garbage\n", 0, MimeError::None, "abc"},
        {"no end line", "#86)C\n", 0, MimeError::None, "abc"},
        {"last line without line end", "#86)C", 0, MimeError::None, "abc"},
        {"END is data", "#86)C\nEND\n", 0, MimeError::None, "abc"},
        {"end with a blank is refused", "#86)C\nend \n", 1, MimeError::BadData, ""},
        {"count byte N", "N86)C\nend\n", 1, MimeError::BadData, ""},
        {"count byte above N", "a86)C\nend\n", 1, MimeError::BadData, ""},
        {"control count byte", "\x01" "86)C\nend\n", 1, MimeError::BadData, ""},
        {"lower-case symbol", "#86)c\nend\n", 1, MimeError::BadData, ""},
        {"8-bit symbol", "#86)\xe9\nend\n", 1, MimeError::BadData, ""},
        {"NUL", std::string("#86\0C\nend\n", 10), 1, MimeError::BinaryData, ""},
        {"over-long line", "M" + std::string(1000, 'A') + "\nend\n", 1, MimeError::LineTooLong,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto outcome = DecodeUuencode("begin 644 a.txt\n" + c.block);
        EXPECT_EQ(outcome.result, c.result);
        if (c.result == 0) {
            EXPECT_TRUE(outcome.fileLeft);
            EXPECT_EQ(outcome.output, c.output);
        } else {
            EXPECT_EQ(outcome.reason, c.reason);
            EXPECT_FALSE(outcome.fileLeft);
        }
    }
}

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
