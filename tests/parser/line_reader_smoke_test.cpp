/*
 * Reads a small file from disk through the line reader, one line ended by CR LF and one by LF, up
 * to the read that finds no more bytes.
 */
#include "parser/line_reader.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace mimex {
namespace {

TEST(LineReaderSmoke, ReadsLinesOfAFile) {
    test::TempDir dir;
    std::string path = dir.Write("m.eml", "abc\r\nde\n");
    FileStream stream;
    ASSERT_TRUE(stream.Open(path.c_str()));
    char line[kLineBufferSize];
    int length = -1, newline = -1;
    MimeError reason = MimeError::None;
    ASSERT_EQ(ReadLine(stream, line, kLineMax, length, newline, reason), 0);
    EXPECT_STREQ(line, "abc");
    ASSERT_EQ(ReadLine(stream, line, kLineMax, length, newline, reason), 0);
    EXPECT_STREQ(line, "de");
    ASSERT_EQ(ReadLine(stream, line, kLineMax, length, newline, reason), 0);
    // An empty line also has length 0; only newline 0 beside it tells the end of the file.
    EXPECT_EQ(length, 0);
    EXPECT_EQ(newline, 0);
    EXPECT_TRUE(stream.Eof());
}

}  // namespace
}  // namespace mimex
