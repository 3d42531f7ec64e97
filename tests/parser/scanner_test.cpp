/*
 * Checks which nodes the scanner yields for small, complete message texts. In the table-driven
 * part, a case's lines are joined into one text and scanned, and the resulting node list is
 * compared as a whole with the rows the case expects. A further test scans two messages written as
 * plain strings and looks only at the entries, the nodes that stand for a message, a part, an
 * embedded block or the end. The cases share no state, so they can run in any order or alone.
 */
#include "scan_fixture.h"

#include <string>
#include <vector>

namespace mimex {
namespace {

using test::ExpectedNode;
using test::Expand;
using test::Join;
using test::Scan;
using K = NodeKind;
using E = TransferEncoding;

// One row of the table below. The expected nodes refer to the input by line index, so the two
// lists must be edited together: a line inserted into the input shifts the index of every expected
// node that starts after it.
struct StructureCase {
    const char* title;
    // Each element holds exactly one physical line with its own line end, because the expected
    // nodes count elements. The line end is part of the input: cases use CRLF, a bare LF, or
    // nothing on a last line. A folded field takes two elements but gives one node, so in the
    // folded Content-Type case the field is at 0 and the header end at 2, with nothing at 1.
    std::vector<std::string> lines;
    std::vector<ExpectedNode> nodes;
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of StructureCase. Without it a failing case would be shown as a dump of the struct's bytes
// instead of its title.
void PrintTo(const StructureCase& c, std::ostream* out) { *out << c.title; }

// The fixture holds nothing of its own; it only gives the test body access to GetParam().
// GoogleTest builds a new fixture object for each case. Its name ties TEST_P to the instantiation
// after the table, so all three must agree.
class ScannedStructure : public testing::TestWithParam<StructureCase> {};

TEST_P(ScannedStructure, GivesTheseNodes) {
    const StructureCase& c = GetParam();
    test::ScanResult scanned = Scan(Join(c.lines));
    // A failed scan ends the test here, so the message shows the reason for the failure and is not
    // buried under a long difference between node lists.
    ASSERT_EQ(scanned.result, 0) << "reason " << static_cast<int>(scanned.reason);
    EXPECT_EQ(scanned.nodes, Expand(c.lines, c.nodes));
}

const StructureCase kStructureCases[] = {
    {"one-part message with a named text part",
     {"From: a\r\n", "Subject: hi\r\n", "Content-Type: text/plain; name=\"x.txt\"\r\n", "\r\n",
      "begin 644 not-searched.txt\r\n"},
     {{K::Header, 0, 1, E::None, 0, "x.txt"},
      {K::Header, 1},
      {K::ContentType, 2},
      {K::HeaderEnd, 3},
      {K::Body, 4},
      {K::EndOfFile, 5, 1}}},

    {"two-part multipart",
     {"MIME-Version: 1.0\r\n", "Content-Type: multipart/mixed; boundary=\"XX\"\r\n", "\r\n",
      "This is the preamble.\r\n", "--XX\r\n", "Content-Type: text/plain\r\n", "\r\n",
      "Hello.\r\n", "--XX\r\n", "Content-Type: application/octet-stream; name=\"a.bin\"\r\n",
      "Content-Transfer-Encoding: base64\r\n", "\r\n", "QUJD\r\n", "--XX--\r\n",
      "The epilogue.\r\n"},
     {{K::MimeVersion, 0, 1},
      {K::ContentType, 1},
      {K::HeaderEnd, 2},
      {K::Preamble, 3},
      {K::Boundary, 4, 1},
      {K::ContentType, 5},
      {K::HeaderEnd, 6},
      {K::Body, 7},
      {K::Boundary, 8, 1, E::Base64, 0, "a.bin"},
      {K::ContentType, 9},
      {K::ContentTransferEncoding, 10},
      {K::HeaderEnd, 11},
      {K::Body, 12},
      {K::CloseBoundary, 13},
      {K::Preamble, 14},
      {K::EndOfFile, 15, 1}}},

    {"uuencoded block in a plain body",
     {"Subject: files\r\n", "\r\n", "begin 644 a.txt\r\n", "#86)C\r\n", "`\r\n", "end\r\n",
      "after\r\n"},
     {{K::Header, 0, 1},
      {K::HeaderEnd, 1},
      {K::Body, 2},
      {K::UuBegin, 2, 1, E::None, 0, "a.txt"},
      {K::UuEnd, 6, 1},
      {K::EndOfFile, 7, 1}}},

    {"uuencode end line followed by a blank does not end the block",
     {"Subject: files\n", "\n", "begin 644 a.txt\n", "end \n", "end\n"},
     {{K::Header, 0, 1},
      {K::HeaderEnd, 1},
      {K::Body, 2},
      {K::UuBegin, 2, 1, E::None, 0, "a.txt"},
      {K::UuEnd, 5, 1},
      {K::EndOfFile, 5, 1}}},

    {"begin lines inside a block are passed over; a block may run to the end",
     {"Subject: files\n", "\n", "begin 644 a\n", "begin 644 b\n", "end\n", "END\n",
      "begin 600 c\n", "x\n"},
     {{K::Header, 0, 1},
      {K::HeaderEnd, 1},
      {K::Body, 2},
      {K::UuBegin, 2, 1, E::None, 0, "a"},
      {K::UuEnd, 5, 1},
      {K::UuBegin, 6, 1, E::None, 0, "c"},
      {K::EndOfFile, 8, 1}}},

    {"x-uuencode body is searched although named; base64 body is not",
     {"Content-Type: text/plain; name=n.txt\n", "Content-Transfer-Encoding: X-UUENCODE\n", "\n",
      "begin 644 u.bin\n", "end\n"},
     {{K::ContentType, 0, 1, E::UUEncode, 0, "n.txt"},
      {K::ContentTransferEncoding, 1},
      {K::HeaderEnd, 2},
      {K::Body, 3},
      {K::UuBegin, 3, 1, E::None, 0, "u.bin"},
      {K::UuEnd, 5, 1},
      {K::EndOfFile, 5, 1}}},

    {"base64 body is not searched",
     {"Subject: s\n", "Content-Transfer-Encoding: base64\n", "\n", "begin 644 u.bin\n", "end\n"},
     {{K::Header, 0, 1, E::Base64},
      {K::ContentTransferEncoding, 1},
      {K::HeaderEnd, 2},
      {K::Body, 3},
      {K::EndOfFile, 5, 1}}},

    {"header block ending at the end of the file",
     {"Subject: x\r\n", "From: y"},
     {{K::Header, 0, 1}, {K::Header, 1}, {K::HeaderEnd, 2}, {K::Body, 2}, {K::EndOfFile, 2, 1}}},

    {"close delimiter with trailing blanks; delimiters compared with case",
     {"Content-Type: multipart/mixed; boundary=XX\n", "\n", "--XX \t\r\n", "Subject: p\n", "\n",
      "--xx\n", "--XX-- \t \r\n"},
     {{K::ContentType, 0, 1},
      {K::HeaderEnd, 1},
      {K::Preamble, 2},
      {K::Boundary, 2, 1},
      {K::Header, 3},
      {K::HeaderEnd, 4},
      {K::Body, 5},
      {K::CloseBoundary, 6},
      {K::Preamble, 7},
      {K::EndOfFile, 7, 1}}},

    {"nested multipart: the outer delimiter is text while the inner is open",
     {"Content-Type: multipart/mixed; boundary=out\n", "\n", "--out\n",
      "Content-Type: multipart/alternative; boundary=in\n", "\n", "--in\n",
      "Content-Type: text/plain\n", "\n", "--out\n", "--in--\n", "between\n", "--out--\n",
      "epilogue\n"},
     {{K::ContentType, 0, 1},
      {K::HeaderEnd, 1},
      {K::Preamble, 2},
      {K::Boundary, 2, 1},
      {K::ContentType, 3},
      {K::HeaderEnd, 4},
      {K::Preamble, 5},
      {K::Boundary, 5, 1},
      {K::ContentType, 6},
      {K::HeaderEnd, 7},
      {K::Body, 8},
      {K::CloseBoundary, 9},
      {K::Preamble, 10},
      {K::CloseBoundary, 11},
      {K::Preamble, 12},
      {K::EndOfFile, 13, 1}}},

    {"transfer encoding values: Base64 selects base64, binary leaves none",
     {"Content-Type: multipart/mixed; boundary=b\n", "\n", "--b\n",
      "Content-Transfer-Encoding: Base64\n", "\n", "x\n", "--b\n",
      "Content-Transfer-Encoding: binary\n", "\n", "x\n", "--b\n",
      "Content-Transfer-Encoding: quoted-printable\n", "Content-Transfer-Encoding: 8BIT\n", "\n",
      "--b\n", "Content-Transfer-Encoding: 7bit (plain)\n", "\n", "--b--\n"},
     {{K::ContentType, 0, 1},
      {K::HeaderEnd, 1},
      {K::Preamble, 2},
      {K::Boundary, 2, 1, E::Base64},
      {K::ContentTransferEncoding, 3},
      {K::HeaderEnd, 4},
      {K::Body, 5},
      {K::Boundary, 6, 1, E::None},
      {K::ContentTransferEncoding, 7},
      {K::HeaderEnd, 8},
      {K::Body, 9},
      {K::Boundary, 10, 1, E::EightBit},  // the later field overrides
      {K::ContentTransferEncoding, 11},
      {K::ContentTransferEncoding, 12},
      {K::HeaderEnd, 13},
      {K::Body, 14},
      {K::Boundary, 14, 1, E::SevenBit},
      {K::ContentTransferEncoding, 15},
      {K::HeaderEnd, 16},
      {K::Body, 17},
      {K::CloseBoundary, 17},
      {K::Preamble, 18},
      {K::EndOfFile, 18, 1}}},

    {"epilogue whose last line has no line end",
     {"Content-Type: multipart/mixed; boundary=b\n", "\n", "--b\n", "\n", "x\n", "--b--\n",
      "last"},
     {{K::ContentType, 0, 1},
      {K::HeaderEnd, 1},
      {K::Preamble, 2},
      {K::Boundary, 2, 1},
      {K::HeaderEnd, 3},
      {K::Body, 4},
      {K::CloseBoundary, 5},
      {K::Preamble, 6},
      {K::EndOfFile, 7, 1}}},

    {"a 999-character first line reads as an empty field and ends the block",
     {"Subject: x\r\n", "X-Long: " + std::string(991, 'v') + "\r\n", "Subject: body\r\n"},
     {{K::Header, 0, 1}, {K::HeaderEnd, 1}, {K::Body, 2}, {K::EndOfFile, 3, 1}}},

    {"a 1000-character first line ended by a bare line feed does the same",
     {"Subject: x\n", "X-Long: " + std::string(992, 'v') + "\n", "body\n"},
     {{K::Header, 0, 1}, {K::HeaderEnd, 1}, {K::Body, 2}, {K::EndOfFile, 3, 1}}},

    {"message/rfc822 part: its message's headers become an entry, its body is preamble",
     {"Content-Type: multipart/mixed; boundary=XX\n", "\n", "--XX\n",
      "Content-Type: message/rfc822\n", "\n", "From: inner\n", "no colon here\n",
      "Content-Type: text/plain; name=in.txt\n", "\n", "begin 644 not-searched\n", "end\n",
      "--XX--\n"},
     {{K::ContentType, 0, 1},
      {K::HeaderEnd, 1},
      {K::Preamble, 2},
      {K::Boundary, 2, 1, E::None, 1},
      {K::ContentType, 3},
      {K::HeaderEnd, 4},
      {K::Header, 5, 1, E::None, 0, "in.txt"},
      {K::NonHeader, 6},
      {K::ContentType, 7},
      {K::HeaderEnd, 8},
      {K::Preamble, 9},
      {K::CloseBoundary, 11},
      {K::Preamble, 12},
      {K::EndOfFile, 12, 1}}},

    {"top-level message/rfc822: the embedded body is the single body",
     {"From: a\n", "Content-Type: message/rfc822\n", "\n", "Subject: inner\n", "\n",
      "begin 644 in.txt\n", "end\n"},
     {{K::Header, 0, 1, E::None, 1},
      {K::ContentType, 1},
      {K::HeaderEnd, 2},
      {K::Header, 3, 1},
      {K::HeaderEnd, 4},
      {K::Body, 5},
      {K::UuBegin, 5, 1, E::None, 0, "in.txt"},
      {K::UuEnd, 7, 1},
      {K::EndOfFile, 7, 1}}},

    {"an empty embedded header block: its header end is the entry",
     {"Content-Type: message/rfc822\n", "\n", "\n", "body\n"},
     {{K::ContentType, 0, 1, E::None, 1},
      {K::HeaderEnd, 1},
      {K::HeaderEnd, 2, 1},
      {K::Body, 3},
      {K::EndOfFile, 4, 1}}},

    {"embedded message that is itself multipart",
     {"Content-Type: multipart/mixed; boundary=o\n", "\n", "--o\n",
      "Content-Type: message/rfc822\n", "\n", "Content-Type: multipart/mixed; boundary=i\n", "\n",
      "--i\n", "Content-Disposition: attachment; filename=\"r.doc\"\n", "\n", "data\n", "--i--\n",
      "--o--\n"},
     {{K::ContentType, 0, 1},
      {K::HeaderEnd, 1},
      {K::Preamble, 2},
      {K::Boundary, 2, 1, E::None, 1},
      {K::ContentType, 3},
      {K::HeaderEnd, 4},
      {K::ContentType, 5, 1},
      {K::HeaderEnd, 6},
      {K::Preamble, 7},
      {K::Boundary, 7, 1, E::None, 0, "r.doc"},
      {K::ContentDisposition, 8},
      {K::HeaderEnd, 9},
      {K::Body, 10},
      {K::CloseBoundary, 11},
      {K::Preamble, 12},
      {K::CloseBoundary, 12},
      {K::Preamble, 13},
      {K::EndOfFile, 13, 1}}},

    {"multipart seen at the top stays seen: a later single-part embedded body is preamble",
     {"Content-Type: multipart/mixed; boundary=b\n", "\n", "--b\n",
      "Content-Type: message/rfc822\n", "\n", "Subject: s\n", "\n", "--b--\n"},
     {{K::ContentType, 0, 1},
      {K::HeaderEnd, 1},
      {K::Preamble, 2},
      {K::Boundary, 2, 1, E::None, 1},
      {K::ContentType, 3},
      {K::HeaderEnd, 4},
      {K::Header, 5, 1},
      {K::HeaderEnd, 6},
      {K::Preamble, 7},
      {K::CloseBoundary, 7},
      {K::Preamble, 8},
      {K::EndOfFile, 8, 1}}},

    {"without the blank after the colon a Content-Type is a plain field",
     {"Content-Type:multipart/mixed;boundary=b\n", "content-type:\ttext/plain; name=no\n",
      "CONTENT-TYPE: TEXT/PLAIN; NAME=yes\n", "\n", "--b\n"},
     {{K::Header, 0, 1, E::None, 0, "yes"},
      {K::Header, 1},
      {K::ContentType, 2},
      {K::HeaderEnd, 3},
      {K::Body, 4},
      {K::EndOfFile, 5, 1}}},

    {"the first name found is kept: Content-Type name before disposition filename",
     {"Content-Disposition: attachment; filename=first\n",
      "Content-Type: image/png; name=second\n", "\n"},
     {{K::ContentDisposition, 0, 1, E::None, 0, "first"},
      {K::ContentType, 1},
      {K::HeaderEnd, 2},
      {K::Body, 3},
      {K::EndOfFile, 3, 1}}},

    {"folded Content-Type carries its boundary on the continuation line",
     {"Content-Type: multipart/mixed;\r\n", "\tboundary=\"f\"\r\n", "\r\n", "--f\r\n",
      "\r\n", "--f--"},
     {{K::ContentType, 0, 1},
      {K::HeaderEnd, 2},
      {K::Preamble, 3},
      {K::Boundary, 3, 1},
      {K::HeaderEnd, 4},
      {K::Body, 5},
      {K::CloseBoundary, 5},
      {K::Preamble, 6},
      {K::EndOfFile, 6, 1}}},

    {"a part's MIME-Version field is only appended; other types set nothing",
     {"Content-Type: multipart/mixed; boundary=b\n", "\n", "--b\n", "MIME-Version: \n",
      "Content-Type: audio/basic; name=x\n", "X-Note: hi\n", "\n", "--b--\n"},
     {{K::ContentType, 0, 1},
      {K::HeaderEnd, 1},
      {K::Preamble, 2},
      {K::Boundary, 2, 1},
      {K::MimeVersion, 3},
      {K::ContentType, 4},
      {K::Header, 5},
      {K::HeaderEnd, 6},
      {K::Body, 7},
      {K::CloseBoundary, 7},
      {K::Preamble, 8},
      {K::EndOfFile, 8, 1}}},


    {"unnamed part bodies are searched; preamble, epilogue and \"--\" lines are not",
     {"Content-Type: multipart/mixed; boundary=b\n", "\n", "begin 644 pre.txt\n", "--b\n",
      "Content-Type: text/plain\n", "\n", "--begin 644 no\n", "begin 644 p.txt\n", "M86)C\n",
      "end\n", "--b--\n", "begin 644 epi.txt\n", "end\n"},
     {{K::ContentType, 0, 1},
      {K::HeaderEnd, 1},
      {K::Preamble, 2},
      {K::Boundary, 3, 1},
      {K::ContentType, 4},
      {K::HeaderEnd, 5},
      {K::Body, 6},
      {K::UuBegin, 7, 1, E::None, 0, "p.txt"},
      {K::UuEnd, 10, 1},
      {K::CloseBoundary, 10},
      {K::Preamble, 11},
      {K::EndOfFile, 13, 1}}},

    {"message/rfc822 header block at the end of the file",
     {"Content-Type: message/rfc822\r\n"},
     {{K::ContentType, 0, 1, E::None, 1},
      {K::HeaderEnd, 1},
      {K::HeaderEnd, 1, 1},
      {K::Body, 1},
      {K::EndOfFile, 1, 1}}},
};

// A row added to the table becomes a test of its own with no other change. The tests are numbered
// by position, from 0, because the titles contain blanks and could not serve as GoogleTest names;
// a row inserted in the middle therefore renumbers those after it, which matters to anyone
// filtering by number.
INSTANTIATE_TEST_SUITE_P(Examples, ScannedStructure, testing::ValuesIn(kStructureCases));

// Checks the chain of entries by itself, on messages shaped like the first two cases of the table.
// The table marks entries one node at a time; here the list must hold just these kinds in this
// order, so an entry skipped or linked twice shows up directly.
TEST(ScanStructure, EntryChainOfTheWorkedExamples) {
    // Of the three header fields only the first becomes an entry and stands for the whole message;
    // the other fields, the header end and the body add none. That leaves two entries, the Header
    // and the EndOfFile.
    test::ScanResult one = Scan(
        "From: a\r\nSubject: hi\r\nContent-Type: text/plain; name=\"x.txt\"\r\n\r\nbody\r\n");
    ASSERT_EQ(one.result, 0);
    // The parentheses around the vector are needed: the preprocessor does not treat braces as
    // grouping, so the comma inside them would otherwise split the macro's arguments. The same
    // holds for the comparison at the end of this test.
    EXPECT_EQ(one.entries, (std::vector<NodeKind>{NodeKind::Header, NodeKind::EndOfFile}));

    // The boundary is written without quotes here and with quotes in the table's two-part case, so
    // both spellings are covered. The first field is MIME-Version, which makes the message's own
    // entry a MimeVersion node and not a Header.
    test::ScanResult two = Scan(
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=XX\r\n\r\npre\r\n--XX\r\n"
        "Content-Type: text/plain\r\n\r\ntext\r\n--XX\r\n"
        "Content-Type: application/octet-stream; name=a.bin\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nQUJD\r\n--XX--\r\nepilogue\r\n");
    ASSERT_EQ(two.result, 0);
    // Four entries: the message, its two parts and the end. The preamble, the close delimiter and
    // the epilogue have nodes but are not in the chain. Since an entry's content runs to the next
    // entry, the EndOfFile entry is what gives the last part an end.
    EXPECT_EQ(two.entries, (std::vector<NodeKind>{NodeKind::MimeVersion, NodeKind::Boundary,
                                            NodeKind::Boundary, NodeKind::EndOfFile}));
}

}  // namespace
}  // namespace mimex
