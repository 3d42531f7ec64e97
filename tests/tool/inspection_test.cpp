// The scanner's read-only view: where a scan that did not go through
// stopped, past the stream's buffer and with either line end.
#include "support/temp_dir.h"

#include "parser/inspection.h"

#include <gtest/gtest.h>

namespace mimex::test {
namespace {

// Writes small mails to a temporary directory, scans them and checks what the inspection reports
// afterwards. Texts that are rejected must give the reason and the stop: a line counted from 1 and
// the byte offset where that line begins.
TEST(Inspection, TheStopIsTheLineTheScannerLastTookIn) {
    TempDir dir;
    // 2000 body lines of 100 bytes put the NUL byte well past 64 KiB.
    std::string body;
    for (int i = 0; i < 2000; ++i) body += std::string(98, 'x') + "\r\n";
    // The head is 35 bytes in three lines, so the line with the NUL is 3 + 2000 + 1 = 2004 and
    // begins at 35 + 200000 = 200035.
    const std::string head = "From: a@example.org\r\nSubject: s\r\n\r\n";
    struct Case {
        std::string text;
        MimeError reason;
        int64_t line;
        Offset offset;
        bool atEnd;
    };
    // The NUL text needs its explicit length, 11, or the string would end at the NUL. In the last
    // case the input runs out with the boundary still open: the stop is the start of "end" at 56,
    // not the file's size of 60.
    const Case cases[] = {
        {head + body + std::string("a\0b\r\nmore\r\n", 11), MimeError::BinaryData, 2004,
         static_cast<Offset>(head.size() + body.size()), false},
        {"From: a\nno colon\n\nbody\n", MimeError::BadHeader, 2, 8, false},
        {" From: a\n\n", MimeError::BadHeader, 1, 0, false},
        {"From: a\nContent-Type: multipart/mixed; boundary=z\n\n--z\n\nend\n", MimeError::BadData,
         6, 56, true},
    };
    for (const Case& c : cases) {
        std::string path = dir.Write("m.eml", c.text);
        StructureInspection inspection;
        // Scan returns true for a text that is not mail too; the verdict carries that result.
        ASSERT_TRUE(inspection.Scan(path.c_str()));
        EXPECT_FALSE(inspection.IsMail());
        EXPECT_EQ(inspection.Verdict(), ScanVerdict::NotMail);
        EXPECT_EQ(inspection.Reason(), c.reason) << MimeErrorName(inspection.Reason());
        EXPECT_EQ(inspection.Stop().line, c.line) << c.text.substr(0, 40);
        EXPECT_EQ(inspection.Stop().offset, c.offset) << c.text.substr(0, 40);
        EXPECT_EQ(inspection.Stop().atEnd, c.atEnd) << c.text.substr(0, 40);
    }
}

TEST(Inspection, TheOpenBoundaryIsTheInnermostOne) {
    TempDir dir;
    std::string path =
        dir.Write("m.eml",
                  "From: a\nContent-Type: multipart/mixed; boundary=outer\n\n--outer\n"
                  "Content-Type: multipart/alternative; boundary=\"in ner\"\n\n--in ner\n\ntext\n");
    StructureInspection inspection;
    ASSERT_TRUE(inspection.Scan(path.c_str()));
    ASSERT_NE(inspection.OpenBoundary(), nullptr);
    EXPECT_STREQ(inspection.OpenBoundary(), "in ner");

    std::string mail = dir.Write("ok.eml", "From: a\n\nbody\n");
    ASSERT_TRUE(inspection.Scan(mail.c_str()));
    EXPECT_TRUE(inspection.IsMail());
    EXPECT_EQ(inspection.Verdict(), ScanVerdict::Mail);
    EXPECT_EQ(inspection.OpenBoundary(), nullptr);
    EXPECT_EQ(inspection.Stop().line, 0);
}

}  // namespace
}  // namespace mimex::test
