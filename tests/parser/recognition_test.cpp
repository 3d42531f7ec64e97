// What the scan accepts as a mail file and what it refuses, with the reason.

#include "scan_fixture.h"

#include <string>

namespace mimex {
namespace {

using test::Scan;

struct RecognitionCase {
    const char* title;
    std::string content;
    int result;  // 0 recognised, 1 refused
    MimeError reason;
};

void PrintTo(const RecognitionCase& c, std::ostream* out) { *out << c.title; }

class Recognition : public testing::TestWithParam<RecognitionCase> {};

TEST_P(Recognition, ScanOutcome) {
    const RecognitionCase& c = GetParam();
    test::ScanResult scanned = Scan(c.content);
    EXPECT_EQ(scanned.result, c.result);
    if (c.result != 0) {
        EXPECT_EQ(scanned.reason, c.reason)
            << "reason " << static_cast<int>(scanned.reason);
    }
}

const std::string kMultipartHead = "Content-Type: multipart/mixed; boundary=XX\r\n\r\n";
const std::string kPart = "--XX\r\nContent-Type: text/plain\r\n\r\ntext\r\n";

std::string Mail(const std::string& headers, const std::string& body) {
    return headers + "\r\n" + body;
}

const RecognitionCase kRecognitionCases[] = {
    // 1. The file begins with a header field.
    {"empty file", "", 1, MimeError::BadHeader},
    {"first line empty", "\r\nSubject: x\r\n", 1, MimeError::BadHeader},
    {"first line begins with a blank", " Subject: x\r\n\r\n", 1, MimeError::BadHeader},
    {"first line begins with a tab", "\tSubject: x\r\n\r\n", 1, MimeError::BadHeader},
    {"ordinary text", "Dear reader,\r\nthis is not mail.\r\n", 1, MimeError::BadHeader},
    {"uuencode begin line first", "begin 644 a.txt\r\n#86)C\r\n`\r\nend\r\n", 1,
     MimeError::BadHeader},
    {"first line of 999 characters reads as a header end",
     "X-Long: " + std::string(991, 'v') + "\r\nSubject: x\r\n\r\n", 1, MimeError::BadHeader},
    {"one header field and nothing else", "Subject: x", 0, MimeError::None},
    {"plain text whose lines all hold a colon", "Note: one\nTime: 12:00\nand: more\n", 0,
     MimeError::None},

    // 2. Up to the first empty line every line is a field or a continuation.
    {"line without a colon in the first block", "Subject: x\r\nno colon\r\n\r\nbody\r\n", 1,
     MimeError::BadHeader},
    {"continuation lines are admitted", "Subject: x\r\n  folded\r\n\tagain\r\n\r\nbody\r\n", 0,
     MimeError::None},
    {"after the header end anything goes", "Subject: x\r\n\r\nno colon\r\n\r\n   \r\n", 0,
     MimeError::None},

    // 3. No NUL byte, no over-long line anywhere.
    {"NUL in a header", std::string("Subject: a\0b\r\n\r\n", 15), 1, MimeError::BinaryData},
    {"NUL in a body", std::string("Subject: a\r\n\r\nbody\0\r\n", 21), 1, MimeError::BinaryData},
    {"NUL in an epilogue", kMultipartHead + kPart + "--XX--\r\n" + std::string("x\0", 2), 1,
     MimeError::BinaryData},
    {"NUL in a named base64 body that is not searched",
     "Content-Type: image/png; name=a.png\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
         std::string("AAAA\0\r\n", 7),
     1, MimeError::BinaryData},
    {"body line of 1000 characters and a line feed", Mail("Subject: x\r\n", std::string(1000, 'a') + "\n"),
     0, MimeError::None},
    {"body line of 1001 characters", Mail("Subject: x\r\n", std::string(1001, 'a') + "\n"), 1,
     MimeError::LineTooLong},
    {"body line of 999 characters, CR and LF", Mail("Subject: x\r\n", std::string(999, 'a') + "\r\n"),
     0, MimeError::None},
    {"body line of 1000 characters, CR and LF",
     Mail("Subject: x\r\n", std::string(1000, 'a') + "\r\n"), 1, MimeError::LineTooLong},
    {"last line of 1000 characters without a line end", Mail("Subject: x\r\n", std::string(1000, 'a')),
     0, MimeError::None},
    {"over-long header line", "Subject: " + std::string(1000, 's') + "\r\n\r\n", 1,
     MimeError::LineTooLong},
    {"over-long preamble line", kMultipartHead + std::string(1001, 'p') + "\n" + kPart + "--XX--\r\n",
     1, MimeError::LineTooLong},

    // 4. Examined fields are well formed; multiparts carry a boundary.
    {"Content-Type without a media type", "Content-Type: \r\n\r\n", 1, MimeError::BadHeader},
    {"top-level MIME-Version without a value", "MIME-Version: \r\n\r\n", 1, MimeError::BadHeader},
    {"MIME-Version with a comment", "MIME-Version: 1.0 (generated)\r\n\r\n", 0, MimeError::None},
    {"malformed name parameters", "Content-Type: text/plain charset=x\r\n\r\n", 1,
     MimeError::BadHeader},
    {"malformed parameters of an unexamined type", "Content-Type: audio/x charset=x\r\n\r\n", 0,
     MimeError::None},
    {"malformed disposition", "Content-Disposition: attachment filename=a\r\n\r\n", 1,
     MimeError::BadHeader},
    {"Content-Transfer-Encoding without a value", "Content-Transfer-Encoding: \r\n\r\n", 1,
     MimeError::BadData},
    {"multipart without a boundary", "Content-Type: multipart/mixed\r\n\r\n", 1,
     MimeError::BadHeader},
    {"multipart with a malformed boundary", "Content-Type: multipart/mixed; boundary\r\n\r\n", 1,
     MimeError::BadHeader},
    {"boundary of 70 characters",
     "Content-Type: multipart/mixed; boundary=" + std::string(70, 'b') + "\r\n\r\n--" +
         std::string(70, 'b') + "--\r\n",
     0, MimeError::None},
    {"boundary of 71 characters",
     "Content-Type: multipart/mixed; boundary=" + std::string(71, 'b') + "\r\n\r\n--" +
         std::string(71, 'b') + "--\r\n",
     1, MimeError::BadHeader},
    {"boundary of 70 characters and a blank",
     "Content-Type: multipart/mixed; boundary=\"" + std::string(70, 'b') + " \"\r\n\r\n", 1,
     MimeError::BadHeader},
    {"part Content-Type without a media type", kMultipartHead + "--XX\r\nContent-Type: \r\n\r\n", 1,
     MimeError::BadHeader},
    {"part Content-Transfer-Encoding without a value",
     kMultipartHead + "--XX\r\nContent-Transfer-Encoding:  \r\n\r\n", 1, MimeError::BadData},
    {"nested multipart without a boundary",
     kMultipartHead + "--XX\r\nContent-Type: multipart/alternative\r\n\r\n", 1, MimeError::BadHeader},
    {"Content-Type without the blank is examined: its multipart needs a boundary",
     "Content-Type:multipart/mixed\r\n\r\n", 1, MimeError::BadHeader},
    {"Content-Type with a blank before the colon is an ordinary field",
     "Content-Type :multipart/mixed\r\n\r\n", 0, MimeError::None},

    // 5. Part headers hold fields, part bodies end at a delimiter, every
    //    multipart is closed.
    {"complete multipart", kMultipartHead + kPart + "--XX--\r\n", 0, MimeError::None},
    {"line without a colon in a part header", kMultipartHead + "--XX\r\nno colon\r\n\r\n--XX--\r\n", 1,
     MimeError::BadHeader},
    {"part header line beginning with a blank", kMultipartHead + "--XX\r\n x: y\r\n\r\n--XX--\r\n", 1,
     MimeError::BadHeader},
    {"last part not followed by a delimiter", kMultipartHead + kPart, 1, MimeError::BadData},
    {"file ends right after a delimiter", kMultipartHead + kPart + "--XX\r\n", 1,
     MimeError::BadData},
    {"file ends right after a delimiter without a line end", kMultipartHead + kPart + "--XX", 1,
     MimeError::BadData},
    {"no delimiter at all", kMultipartHead + "just a preamble\r\n", 1, MimeError::Unterminated},
    {"multipart header block ends at the end of the file",
     "Content-Type: multipart/mixed; boundary=XX\r\n", 1, MimeError::Unterminated},
    {"inner multipart closed, outer not",
     kMultipartHead + "--XX\r\nContent-Type: multipart/alternative; boundary=in\r\n\r\n"
                      "--in\r\n\r\nx\r\n--in--\r\nepilogue of in\r\n",
     1, MimeError::Unterminated},
    {"outer close delimiter while the inner multipart is open",
     kMultipartHead + "--XX\r\nContent-Type: multipart/alternative; boundary=in\r\n\r\n"
                      "--in\r\n\r\nx\r\n--XX--\r\n",
     1, MimeError::BadData},
    {"close delimiter in lower case", kMultipartHead + kPart + "--xx--\r\n", 1, MimeError::BadData},
    {"empty boundary: \"----\" is too short for a close delimiter",
     "Content-Type: multipart/mixed; boundary=\"\"\r\n\r\n--\r\n\r\nx\r\n----\r\n", 1,
     MimeError::BadData},
    {"empty boundary: \"--\" opens a part, \"-----\" is ordinary text",
     "Content-Type: multipart/mixed; boundary=\"\"\r\n\r\n--\r\n\r\n-----\r\n--\r\n\r\n", 1,
     MimeError::BadData},
};

INSTANTIATE_TEST_SUITE_P(MailFiles, Recognition, testing::ValuesIn(kRecognitionCases));

TEST(ScanStructure, ClosedStreamIsAnIoError) {
    FileStream stream;
    MimeStructure structure{};
    EXPECT_EQ(ScanStructure(stream, structure).reason(), MimeError::IoError);
    FreeStructure(structure);
}

TEST(ScanStructure, FailedScanKeepsItsNodesForTheCaller) {
    // The Content-Type node is appended before its field is examined.
    test::ScanResult scanned = Scan("Subject: x\r\nContent-Type: multipart/mixed\r\n\r\n");
    ASSERT_EQ(scanned.result, 1);
    ASSERT_EQ(scanned.nodes.size(), 2u);
    EXPECT_EQ(scanned.nodes[1].kind, NodeKind::ContentType);
}

}  // namespace
}  // namespace mimex
