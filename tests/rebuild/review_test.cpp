// Cases found in review of the rebuild writer and the header rewrite.
#include "rebuild/rebuild_writer.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace mimex {
namespace {

// CopyRange of the whole of text with the given new values.
std::string CopyWith(const std::string& text, const char* newName, const char* newType) {
    test::TempDir dir;
    std::string path = dir.Write("src", text);
    FileStream source;
    EXPECT_TRUE(source.Open(path.c_str()));
    OutputFile output;
    EXPECT_TRUE(output.Create(dir.File("out").c_str()));
    MimeError reason = MimeError::None;
    EXPECT_EQ(CopyRange(source, output, 0, text.size(), newName, newType, reason), 0);
    EXPECT_TRUE(output.Close());
    return test::ReadFile(dir.File("out"));
}

// A folded Content-Type field whose "name" parameter starts `at` bytes into
// the field (padding parameters before it, one per continuation line).
std::string LongContentType(size_t at, const std::string& nameValue) {
    std::string field = "Content-Type: application/octet-stream";
    const std::string tail = ";\r\n\tname=";
    // Unquoted padding values of 10 to 59 characters fill the room exactly.
    while (field.size() + tail.size() < at) {
        size_t room = at - field.size() - tail.size() - 6;
        size_t length = room <= 59 ? room : (room - 10 >= 50 ? 50 : room - 10);
        field += ";\r\n\tp=" + std::string(length, 'v');
    }
    return field + tail + nameValue + "\r\n";
}

// Only the first 1000 bytes of a range pass through the rewrite.  When the
// name's value runs past them, the rewrite sees it cut off; adding a line
// end there would split the field and leave the rest of the old value on a
// line of its own, which breaks the header block.  Such a field is copied
// as it stands; a value wholly inside the first block is still replaced.
TEST(ReviewCopyRange, NameValueCutByTheFirstBlockIsLeftAsItStands) {
    const std::string quoted = "\"" + std::string(40, 'a') + ".bin\"";
    for (size_t at : {970u, 985u, 999u}) {
        std::string field = LongContentType(at, quoted);
        ASSERT_GT(field.size(), 1000u);
        ASSERT_EQ(field.find("name=") + 5, at);
        EXPECT_EQ(CopyWith(field, "new.bin", nullptr), field) << at;
        EXPECT_EQ(CopyWith(field, "new.bin", "text/plain").find("Content-Type: text/plain"),
                  std::string::npos)
            << at;
    }
    // An unquoted value cut off at the block's end.
    std::string unquoted = LongContentType(990, std::string(30, 'b'));
    EXPECT_EQ(CopyWith(unquoted, "new.bin", nullptr), unquoted);

    // The value inside the first block: replaced, the rest copied.
    std::string inside = LongContentType(900, quoted + ";\r\n\tq=" + std::string(200, 'z'));
    ASSERT_GT(inside.size(), 1000u);
    std::string expected = inside.substr(0, 900) + "\"new.bin\"" + inside.substr(900 + quoted.size());
    EXPECT_EQ(CopyWith(inside, "new.bin", nullptr), expected);
}

}  // namespace
}  // namespace mimex
