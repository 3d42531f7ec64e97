// A block read that fails is never the end of the data: the line readers,
// the header field reader and the scanner fail with IoError at whichever
// read fails, wherever the buffer edges fall, and give the same results as
// a clean run until then.
#include "parser/line_reader.h"
#include "parser/scan_fixture.h"
#include "support/content_stream.h"
#include "support/read_faults.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace mimex {
namespace {

using namespace std::string_literals;
using test::CountBlockReads;
using test::kFillLimits;
using test::ScopedReadFaults;
using test::TempDir;

// One call of a reader: what it returned and what it left in the buffer.
struct Read {
    int result;
    MimeError reason;
    std::string text;
    int length;
    int newlineSeen;
    bool operator==(const Read&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Read& r) {
    return out << "{" << r.result << ", reason " << static_cast<int>(r.reason) << ", '"
               << r.text.substr(0, 30) << "', length " << r.length << ", newline "
               << r.newlineSeen << "}";
}

// Reads the content with readOne until it reports the end of the data or
// fails.
using ReadOne = std::function<Read(FileStream&)>;

std::vector<Read> ReadAll(const std::string& content, const ReadOne& readOne) {
    test::ContentStream input(content);
    EXPECT_TRUE(input.opened());
    FileStream& stream = input.stream();
    std::vector<Read> reads;
    for (;;) {
        reads.push_back(readOne(stream));
        const Read& last = reads.back();
        if (last.result != 0 || (last.length == 0 && last.newlineSeen == 0)) return reads;
    }
}

Read ReadOneLine(FileStream& stream) {
    char buffer[kLineBufferSize];
    Read r{0, MimeError::None, "", -1, -1};
    bool newlineSeen = false;
    const Outcome read = ReadLine(stream, buffer, kLineMax, r.length, newlineSeen);
    r.result = read ? 0 : 1;
    r.reason = read.reason();
    r.newlineSeen = newlineSeen ? 1 : 0;
    if (r.result != 0) r.length = r.newlineSeen = -1;  // not given on failure
    r.text = buffer;
    return r;
}

// The field reader reports no length: an empty field ends the data.
Read ReadField(FileStream& stream) {
    char field[kLineBufferSize];
    Read r{0, MimeError::None, "", 0, 0};
    const Outcome read = ReadHeaderField(stream, field, kLineMax);
    r.result = read ? 0 : 1;
    r.reason = read.reason();
    r.text = field;
    r.length = static_cast<int>(r.text.size());
    r.newlineSeen = r.length > 0 ? 1 : 0;
    return r;
}

// For every block read of a clean run, once failing alone and once with
// every read after it failing too: the reads before the failure are those
// of the clean run, and the one that meets it fails with IoError.
void ExpectEveryFailedReadReported(const std::string& content, const ReadOne& readOne,
                                   const std::vector<size_t>& fillLimits) {
    for (size_t limit : fillLimits) {
        std::vector<Read> clean;
        long fills = CountBlockReads(limit, [&] { clean = ReadAll(content, readOne); });
        ASSERT_GT(fills, 0);
        for (long failAt = 1; failAt <= fills; ++failAt) {
            for (bool persistent : {false, true}) {
                SCOPED_TRACE("fill limit " + std::to_string(limit) + ", read " +
                             std::to_string(failAt) + (persistent ? " on" : " once"));
                std::vector<Read> faulty;
                {
                    ScopedReadFaults faults(limit, failAt, persistent);
                    faulty = ReadAll(content, readOne);
                }
                ASSERT_FALSE(faulty.empty());
                const Read& last = faulty.back();
                ASSERT_EQ(last.result, 1) << last;
                EXPECT_EQ(last.reason, MimeError::IoError) << last;
                ASSERT_LE(faulty.size(), clean.size());
                for (size_t i = 0; i + 1 < faulty.size(); ++i) EXPECT_EQ(faulty[i], clean[i]);
            }
        }
    }
}

const std::vector<std::string> kLineInputs = {
    "",
    "abc\r\ndef\n\r\nlast line without end",
    "=3D=\r\nsoft break and escape=20\r\n" + std::string(998, 'x') + "\r\n",
    std::string(1000, 'y') + "\n" + std::string(70, 'z') + "\r\n",
    "ends in a NUL\n\0after"s,
    std::string(1001, 'w') + "\n",  // too long
};

TEST(LineReadersUnderReadFaults, FailWithIoErrorAtEveryFailedRead) {
    for (const std::string& input : kLineInputs) {
        SCOPED_TRACE("ReadLine on '" + input.substr(0, 20) + "'");
        // One-byte reads only where the input is short: the sweep makes as
        // many runs as the input has reads.
        std::vector<size_t> limits = kFillLimits;
        if (input.size() > 200) limits.erase(limits.begin(), limits.begin() + 3);
        ExpectEveryFailedReadReported(input, ReadOneLine, limits);
    }
}

TEST(LineReadersUnderReadFaults, AFailedReadInsideALineGivesNoHalfLine) {
    // The second read of the line fails once; the read after it would
    // succeed.  The bytes before the failure are no line of their own.
    test::ContentStream input("abc=3Ddef\r\n");
    ASSERT_TRUE(input.opened());
    FileStream& stream = input.stream();
    ScopedReadFaults faults(4, 2);
    char line[kLineBufferSize];
    int length = -1;
    bool newlineSeen = false;
    EXPECT_EQ(ReadLine(stream, line, kLineMax, length, newlineSeen).reason(), MimeError::IoError);
    EXPECT_STREQ(line, "abc=");
}

TEST(HeaderFieldReaderUnderReadFaults, FailsWithIoErrorAtEveryFailedRead) {
    const std::string headers =
        "Content-Type: multipart/mixed;\r\n"
        "\tboundary=\"XX\"\r\n"
        "Subject: folded\r\n"
        "   three blanks\r\n"
        "X-Last: at the end of the file";
    ExpectEveryFailedReadReported(headers, ReadField, kFillLimits);
    ExpectEveryFailedReadReported("Subject: a\r\n\r\nbody\r\n", ReadField, kFillLimits);
}

struct Scanned {
    int result;
    MimeError reason;
};

Scanned ScanContent(const std::string& mail, test::Source source = test::Source::Memory) {
    test::ContentStream input(mail, source);
    EXPECT_TRUE(input.opened());
    FileStream& stream = input.stream();
    MimeStructure structure{};
    const Outcome outcome = ScanStructure(stream, structure);
    Scanned scanned{outcome ? 0 : 1, outcome.reason()};
    FreeStructure(structure);
    return scanned;
}

void ExpectScanFailsAtEveryFailedRead(const std::string& mail,
                                      const std::vector<size_t>& fillLimits) {
    for (size_t limit : fillLimits) {
        long fills = CountBlockReads(limit, [&] { ScanContent(mail); });
        for (long failAt = 1; failAt <= fills; ++failAt) {
            for (bool persistent : {false, true}) {
                ScopedReadFaults faults(limit, failAt, persistent);
                Scanned scanned = ScanContent(mail);
                EXPECT_EQ(scanned.result, 1) << "fill limit " << limit << ", read " << failAt;
                EXPECT_EQ(scanned.reason, MimeError::IoError)
                    << "fill limit " << limit << ", read " << failAt;
            }
        }
    }
}

TEST(ScannerUnderReadFaults, FailsWithIoErrorAtEveryFailedRead) {
    const std::vector<std::string> fixtures = {
        "attached-mail.eml", "broken.eml", "crlf.eml",    "encoded-names.eml", "hostile.eml",
        "multipart.eml",     "nested.eml", "single.eml",  "uuencode.eml",      "not-a-mail.bin",
    };
    for (const std::string& name : fixtures) {
        SCOPED_TRACE(name);
        ExpectScanFailsAtEveryFailedRead(test::ReadFile(test::Fixture("tool/" + name)),
                                         {7, 61, 0});
    }
}

// The first reproduction: text, then a uuencoded block.  A read that fails
// once in the text used to end the body there, so the block was never found
// and the mail seemed to hold no file.
TEST(ScannerUnderReadFaults, AFailedReadBeforeAUuencodedBlockFailsTheScan) {
    const std::string mail =
        "Subject: files\r\n"
        "\r\n"
        "Some text before the block.\r\n"
        "begin 644 evil.exe\r\n"
        "#86)C\r\n"
        "`\r\n"
        "end\r\n"
        "after\r\n";
    test::ScanResult clean = test::Scan(mail);
    ASSERT_EQ(clean.result, 0);
    ASSERT_EQ(clean.nodes.at(3).kind, NodeKind::UuBegin);
    ASSERT_EQ(clean.nodes.at(3).name, "evil.exe");
    // 16-byte reads: the second ends inside "Some text", the third is the
    // one that fails (in a file as in memory).
    for (test::Source source : {test::Source::File, test::Source::Memory}) {
        ScopedReadFaults faults(16, 3);
        Scanned faulty = ScanContent(mail, source);
        EXPECT_EQ(faulty.result, 1);
        EXPECT_EQ(faulty.reason, MimeError::IoError);
    }
    ExpectScanFailsAtEveryFailedRead(mail, kFillLimits);
}

// A file is read once: its end is known from its size, so no read is made
// to find it, and what the buffer held stays there for a seek back.
TEST(ScannerBlockReads, ASmallMailIsReadOnce) {
    TempDir dir;
    std::string path = dir.Write("mail", test::ReadFile(test::Fixture("tool/multipart.eml")));
    FileStream stream;
    ASSERT_TRUE(stream.Open(path.c_str()));
    ScopedReadFaults counting(0);
    MimeStructure structure{};
    ASSERT_EQ(ScanStructure(stream, structure).reason(), MimeError::None);
    ASSERT_TRUE(stream.Seek(3));
    EXPECT_EQ(test::NextByte(stream), static_cast<unsigned char>(test::ReadFile(path)[3]));
    EXPECT_EQ(counting.fills(), 1);
    FreeStructure(structure);
}

}  // namespace
}  // namespace mimex
