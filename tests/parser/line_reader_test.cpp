#include "parser/line_reader.h"
#include "support/content_stream.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

#include <random>
#include <string>
#include <vector>

namespace mimex {
namespace {

// What one read gave.
struct LineRead {
    int result;
    std::string line;
    int length;
    int newlineSeen;
    MimeError reason;
    Offset after;  // stream position after the read
    bool operator==(const LineRead&) const = default;
};

std::ostream& operator<<(std::ostream& out, const LineRead& r) {
    return out << "{result " << r.result << ", line[" << r.line.size() << "] '"
               << r.line.substr(0, 20) << "', length " << r.length << ", newline "
               << r.newlineSeen << ", reason " << static_cast<int>(r.reason) << ", after "
               << r.after << "}";
}

using Reader = Outcome (*)(FileStream&, char*, int, int&, bool&);

LineRead ReadOne(FileStream& stream, Reader reader, int max = kLineMax) {
    std::vector<char> buffer(static_cast<size_t>(max) + 2, '#');
    int length = -1;
    bool newlineSeen = false;
    Outcome read = reader(stream, buffer.data(), max, length, newlineSeen);
    return {read ? 0 : 1, buffer.data(), length, newlineSeen ? 1 : 0, read.reason(), stream.Tell()};
}

// The line reader as a loop over single bytes: the behaviour that the
// buffer-scanning reader must reproduce exactly.
Outcome ReferenceReadLine(FileStream& stream, char* buffer, int max, int& length,
                          bool& newlineSeen) {
    int count = 0;
    for (;;) {
        int c = test::NextByte(stream);
        if (c < 0) {
            buffer[count] = '\0';
            length = count;
            newlineSeen = false;
            return Outcome::Ok();
        }
        if (c == 0) {
            buffer[count] = '\0';
            return MimeError::BinaryData;
        }
        if (c == '\n') {
            if (count > 0 && buffer[count - 1] == '\r') --count;
            buffer[count] = '\0';
            length = count;
            newlineSeen = true;
            return Outcome::Ok();
        }
        if (count == max) {
            buffer[count] = '\0';
            length = count;
            newlineSeen = false;
            return MimeError::LineTooLong;
        }
        buffer[count++] = static_cast<char>(c);
    }
}

// Reads the whole content line by line with a reader; after a failure the
// reading goes on, as the readers leave the stream just past the failing byte.
std::vector<LineRead> ReadAll(const std::string& content, Reader reader, int max = kLineMax,
                              test::Source source = test::Source::Memory) {
    test::ContentStream input(content, source);
    EXPECT_TRUE(input.opened());
    FileStream& stream = input.stream();
    std::vector<LineRead> reads;
    for (;;) {
        reads.push_back(ReadOne(stream, reader, max));
        const LineRead& r = reads.back();
        if (r.result == 0 && r.length == 0 && r.newlineSeen == 0) break;
    }
    return reads;
}

TEST(ReadLine, Table) {
    struct Case {
        const char* title;
        std::string content;
        std::vector<LineRead> reads;  // until the end-of-file pair
    } cases[] = {
        {"empty file", "", {{0, "", 0, 0, MimeError::None, 0}}},
        {"CR LF", "abc\r\n", {{0, "abc", 3, 1, MimeError::None, 5}, {0, "", 0, 0, MimeError::None, 5}}},
        {"LF", "abc\n", {{0, "abc", 3, 1, MimeError::None, 4}, {0, "", 0, 0, MimeError::None, 4}}},
        {"no line end", "abc", {{0, "abc", 3, 0, MimeError::None, 3}, {0, "", 0, 0, MimeError::None, 3}}},
        {"only one CR dropped", "a\r\r\nb\rc\n\r",
         {{0, "a\r", 2, 1, MimeError::None, 4},
          {0, "b\rc", 3, 1, MimeError::None, 8},
          {0, "\r", 1, 0, MimeError::None, 9},
          {0, "", 0, 0, MimeError::None, 9}}},
        {"empty lines", "\n\r\n",
         {{0, "", 0, 1, MimeError::None, 1},
          {0, "", 0, 1, MimeError::None, 3},
          {0, "", 0, 0, MimeError::None, 3}}},
    };
    for (const Case& c : cases) EXPECT_EQ(ReadAll(c.content, ReadLine), c.reads) << c.title;
}

TEST(ReadLine, LineLimits) {
    struct Case {
        std::string content;
        int result;
        int length;
        MimeError reason;
        Offset after;
    } cases[] = {
        {std::string(1000, 'a') + "\n", 0, 1000, MimeError::None, 1001},
        {std::string(1001, 'a') + "\n", 1, 1000, MimeError::LineTooLong, 1001},
        {std::string(999, 'a') + "\r\n", 0, 999, MimeError::None, 1001},
        {std::string(1000, 'a') + "\r\n", 1, 1000, MimeError::LineTooLong, 1001},
        {std::string(1000, 'a'), 0, 1000, MimeError::None, 1000},
        {std::string(1000, 'a') + std::string("\0", 1), 1, -1, MimeError::BinaryData, 1001},
        {std::string(500, 'a') + std::string("\0", 1) + "\n", 1, -1, MimeError::BinaryData, 501},
    };
    for (const Case& c : cases) {
        test::ContentStream input(c.content);
        ASSERT_TRUE(input.opened());
        LineRead r = ReadOne(input.stream(), ReadLine);
        EXPECT_EQ(r.result, c.result) << c.content.size();
        EXPECT_EQ(r.reason, c.reason) << c.content.size();
        EXPECT_EQ(r.length, c.length) << c.content.size();  // not written on a NUL
        EXPECT_EQ(r.after, c.after) << c.content.size();
        if (c.reason == MimeError::LineTooLong) {
            EXPECT_EQ(r.line, std::string(1000, 'a'));
        }
    }
}

// The line end is consumed with its line, a line of the full length
// included, and the position after each read says where the next begins.
TEST(ReadLine, ConsumesTheLineEnd) {
    std::vector<LineRead> reads =
        ReadAll("abc\r\n" + std::string(1000, 'x') + "\n" + "z", ReadLine);
    ASSERT_EQ(reads.size(), 4u);
    EXPECT_EQ(reads[0], (LineRead{0, "abc", 3, 1, MimeError::None, 5}));
    EXPECT_EQ(reads[1], (LineRead{0, std::string(1000, 'x'), 1000, 1, MimeError::None, 1006}));
    EXPECT_EQ(reads[2], (LineRead{0, "z", 1, 0, MimeError::None, 1007}));
    EXPECT_EQ(reads[3], (LineRead{0, "", 0, 0, MimeError::None, 1007}));
}

// Random contents full of the bytes that matter, with lines around the
// limit and around the stream's buffer boundaries, read by the reader and
// by the byte-at-a-time reference: every result and position agrees.
// The first content is read from a file too.
TEST(ReadLine, AgreesWithReadingByteByByte) {
    std::mt19937 random(12345);
    const size_t block = FileStream::kBufferSize;
    for (int round = 0; round < 40; ++round) {
        std::string content;
        size_t target = block * (1 + round % 3) + static_cast<size_t>(random() % 3000);
        while (content.size() < target) {
            // Sometimes aim a line end at a buffer boundary.
            size_t length;
            if (random() % 4 == 0) {
                size_t next = (content.size() / block + 1) * block;
                length = next - content.size() - 2 + random() % 4;
                if (length > 1100) length = random() % 1003;
            } else {
                length = random() % 5 == 0 ? 995 + random() % 10 : random() % 90;
            }
            for (size_t i = 0; i < length; ++i) {
                unsigned pick = random() % 1000;
                content += pick == 0 ? '\0' : pick < 20 ? '\r' : static_cast<char>('a' + pick % 26);
            }
            content += random() % 3 == 0 ? "\r\n" : "\n";
        }
        if (round % 2) content.pop_back();
        test::Source source = round == 0 ? test::Source::File : test::Source::Memory;
        for (int max : {kLineMax, 7}) {
            EXPECT_EQ(ReadAll(content, ReadLine, max, source),
                      ReadAll(content, ReferenceReadLine, max))
                << "round " << round << " max " << max;
        }
    }
}

TEST(ReadLine, EndOfFileIndicatorIsSetByTheReadThatFindsNoMoreBytes) {
    test::TempDir dir;
    FileStream stream;
    ASSERT_TRUE(stream.Open(dir.Write("t", "a\nb").c_str()));
    EXPECT_EQ(ReadOne(stream, ReadLine).line, "a");
    EXPECT_FALSE(stream.Eof());
    EXPECT_EQ(ReadOne(stream, ReadLine).line, "b");
    EXPECT_TRUE(stream.Eof());

    ASSERT_TRUE(stream.Open(dir.Write("u", "a\n").c_str()));
    EXPECT_EQ(ReadOne(stream, ReadLine).line, "a");
    EXPECT_FALSE(stream.Eof());
    EXPECT_EQ(ReadOne(stream, ReadLine).length, 0);
    EXPECT_TRUE(stream.Eof());
}

// Positions past 4 GiB stay exact: a sparse file with a header block far
// into it, read after a seek there.
TEST(ReadHeaderField, PositionsPastFourGiB) {
    test::TempDir dir;
    std::string path = dir.File("sparse");
    const Offset far = 5LL * 1024 * 1024 * 1024 + 3;
    const char text[] = "A: 1\r\n b\r\nC: 2\r\n";
#ifdef _WIN32
    int fd = ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::_lseeki64(fd, far, SEEK_SET), far);
    ASSERT_EQ(::_write(fd, text, sizeof text - 1), static_cast<int>(sizeof text - 1));
    ::_close(fd);
#else
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, text, sizeof text - 1, far), static_cast<ssize_t>(sizeof text - 1));
    ::close(fd);
#endif

    FileStream stream;
    ASSERT_TRUE(stream.Open(path.c_str()));
    ASSERT_TRUE(stream.Seek(far));
    char field[kLineBufferSize];
    ASSERT_EQ(ReadHeaderField(stream, field, kLineMax).reason(), MimeError::None);
    EXPECT_STREQ(field, "A: 1b");
    EXPECT_EQ(stream.Tell(), far + 10);  // moved back to the start of "C: 2"
    ASSERT_EQ(ReadHeaderField(stream, field, kLineMax).reason(), MimeError::None);
    EXPECT_STREQ(field, "C: 2");
    EXPECT_EQ(stream.Tell(), far + 16);
    EXPECT_EQ(stream.Size(), far + 16);
}

struct FieldRead {
    int result;
    std::string field;
    MimeError reason;
    Offset after;
    bool operator==(const FieldRead&) const = default;
};

std::ostream& operator<<(std::ostream& out, const FieldRead& r) {
    return out << "{result " << r.result << ", field[" << r.field.size() << "] '"
               << r.field.substr(0, 40) << "', reason " << static_cast<int>(r.reason)
               << ", after " << r.after << "}";
}

std::vector<FieldRead> ReadFields(const std::string& content, int count) {
    test::ContentStream input(content);
    EXPECT_TRUE(input.opened());
    FileStream& stream = input.stream();
    std::vector<FieldRead> reads;
    for (int i = 0; i < count; ++i) {
        char field[kLineBufferSize];
        const Outcome read = ReadHeaderField(stream, field, kLineMax);
        const int result = read ? 0 : 1;
        reads.push_back({result, result == 0 ? field : "", read.reason(), stream.Tell()});
        if (result != 0) break;
    }
    return reads;
}

TEST(ReadHeaderField, FoldsAndEnds) {
    const std::string content =
        "Content-Type: multipart/mixed;\r\n\tboundary=x\r\nSubject: a\r\n   three\r\n\r\nbody\r\n";
    EXPECT_EQ(ReadFields(content, 4),
              (std::vector<FieldRead>{{0, "Content-Type: multipart/mixed;boundary=x", MimeError::None, 45},
                                      {0, "Subject: a  three", MimeError::None, 67},
                                      {0, "", MimeError::None, 69},
                                      {0, "body", MimeError::None, 75}}));
}

TEST(ReadHeaderField, BlockEndingAtTheEndOfTheFile) {
    EXPECT_EQ(ReadFields("A: 1\r\nB: 2\r\n c", 3),
              (std::vector<FieldRead>{{0, "A: 1", MimeError::None, 6},
                                      {0, "B: 2c", MimeError::None, 14},
                                      {0, "", MimeError::None, 14}}));
    EXPECT_EQ(ReadFields("", 1), (std::vector<FieldRead>{{0, "", MimeError::None, 0}}));
}

TEST(ReadHeaderField, Failures) {
    EXPECT_EQ(ReadFields("\tSubject: x\r\n", 1),
              (std::vector<FieldRead>{{1, "", MimeError::BadHeader, 13}}));
    EXPECT_EQ(ReadFields(" x\r\n", 1), (std::vector<FieldRead>{{1, "", MimeError::BadHeader, 4}}));
    EXPECT_EQ(ReadFields(std::string("A: 1\r\n b\0c\r\n", 12), 1),
              (std::vector<FieldRead>{{1, "", MimeError::BinaryData, 9}}));
    // A line after the field that does not begin with a blank or tab is not
    // read with the field: it fails the next read.
    EXPECT_EQ(ReadFields("A: 1\r\n" + std::string(1001, 'c') + "\r\n", 2),
              (std::vector<FieldRead>{{0, "A: 1", MimeError::None, 6},
                                      {1, "", MimeError::LineTooLong, 1007}}));
    EXPECT_EQ(ReadFields(std::string("A: 1\r\nB\0\r\n", 10), 2),
              (std::vector<FieldRead>{{0, "A: 1", MimeError::None, 6},
                                      {1, "", MimeError::BinaryData, 8}}));
    EXPECT_EQ(ReadFields("A: 1\r\n " + std::string(1001, 'c') + "\r\n", 1),
              (std::vector<FieldRead>{{1, "", MimeError::LineTooLong, 1007}}));
}

TEST(ReadHeaderField, FieldLimit) {
    const std::string f998 = "X: " + std::string(995, 'a');
    const std::string f999 = "X: " + std::string(996, 'a');
    const std::string f1000 = "X: " + std::string(997, 'a');
    EXPECT_EQ(ReadFields(f998 + "\r\n", 1)[0].field, f998);
    EXPECT_EQ(ReadFields(f999 + "\r\n", 1)[0].field, "");
    EXPECT_EQ(ReadFields(f1000 + "\n", 1)[0].field, "");

    // 900 + 98 = 998 fits; one more character does not.
    const std::string first = "X: " + std::string(897, 'a');
    EXPECT_EQ(ReadFields(first + "\r\n " + std::string(97, 'b') + "\r\n", 1)[0].field,
              first + std::string(97, 'b'));
    EXPECT_EQ(ReadFields(first + "\r\n " + std::string(98, 'b') + "\r\n", 1)[0].field, first);

    // A dropped continuation line does not count: a later, shorter one of
    // the same field is still appended, and the stream ends after both.
    std::string content = first + "\r\n " + std::string(150, 'b') + "\r\n\tccc\r\nNext: 1\r\n";
    std::vector<FieldRead> reads = ReadFields(content, 2);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].field, first + "ccc");
    EXPECT_EQ(reads[1].field, "Next: 1");

    // A dropped first line leaves room for its continuation lines.
    EXPECT_EQ(ReadFields(f999 + "\r\n abc\r\n", 1)[0].field, "abc");
}

TEST(ClassifyHeader, Table) {
    struct Case {
        const char* field;
        NodeKind kind;
    } cases[] = {
        {" x", NodeKind::Continuation},
        {"\tContent-Type: a", NodeKind::Continuation},
        {"", NodeKind::HeaderEnd},
        {"Content-Type: text/plain", NodeKind::ContentType},
        {"content-type: TEXT/PLAIN", NodeKind::ContentType},
        {"Content-Type: ", NodeKind::ContentType},
        // The name and its colon make the field, whatever follows the colon.
        {"Content-Type:text/plain", NodeKind::ContentType},
        {"Content-Type:\ttext/plain", NodeKind::ContentType},
        {"Content-Type: \t text/plain", NodeKind::ContentType},
        {"Content-Type:", NodeKind::ContentType},
        {"Content-Type:\r\n\tmultipart/mixed", NodeKind::ContentType},
        {"Content-Disposition:attachment;filename=a", NodeKind::ContentDisposition},
        {"MIME-Version:1.0", NodeKind::MimeVersion},
        // A blank before the colon, or a longer name, makes an ordinary field.
        {"Content-Type : text/plain", NodeKind::Header},
        {"Content-Type\t: text/plain", NodeKind::Header},
        {"Content-Types: text/plain", NodeKind::Header},
        {"Content-Typ: text/plain", NodeKind::Header},
        {"Content-Type", NodeKind::NonHeader},
        {"Content-Disposition: attachment", NodeKind::ContentDisposition},
        {"CONTENT-DISPOSITION: x", NodeKind::ContentDisposition},
        {"Content-Transfer-Encoding: base64", NodeKind::ContentTransferEncoding},
        {"Content-Transfer-Encoding:base64", NodeKind::ContentTransferEncoding},
        {"content-transfer-encoding:\tBASE64", NodeKind::ContentTransferEncoding},
        {"MIME-Version: 1.0", NodeKind::MimeVersion},
        {"Mime-version: 1.0", NodeKind::MimeVersion},
        {"Note: see below", NodeKind::Header},
        {"a:", NodeKind::Header},
        {"no colon at all", NodeKind::NonHeader},
        // Stored raw header text keeps its line ends; the rules are the same.
        {"Content-Type: text/plain\r\n", NodeKind::ContentType},
        {"\r\n", NodeKind::NonHeader},
    };
    for (const Case& c : cases) EXPECT_EQ(ClassifyHeader(c.field), c.kind) << c.field;
}

// A field taken from the buffer must be exactly the one the field reader
// reads: same kind, same end.  Every content is tried with the buffer ending
// at each of its bytes.
TEST(MeasureBufferedField, AgreesWithReadingTheField) {
    const std::string f998 = "X: " + std::string(995, 'a');
    std::vector<std::string> contents = {
        "X-Header-1: v\r\nY: 2\r\n",
        "X-Header-1234567: v\nY: 2\n",  // the line feed past the first sixteen bytes
        // The colon that makes a header: in the second sixteen bytes, in the
        // last bytes before the end of the data, or only in the next line
        // (which makes none).
        "abcdefghijklmnopqrstuv:1\nY: 1\n",
        "abcdefghijklmnopqr\nY: 1\n",
        "abcdefghijklmno\nY:1\n",
        "abcdefghijklmnopqrstuvwxyzabcdefghijklm\nY: 1\n",
        "abcdefghijklmnopqrstuvwxyzabcdefghijkl:\nY: 1\n",
        std::string("abcdefghijklmnopqrstuvwxyz\0:\nY: 1\n", 32),
        "Content-Type: text/plain\r\nX: 1\r\n",
        "content-transfer-encoding: base64\nX: 1\n",
        "MIME-Version: 1.0\r\nX: 1\r\n",
        "Mime-Version:1.0\r\nX: 1\r\n",
        "Content-Type:multipart/mixed;boundary=b\r\nX: 1\r\n",
        "content-disposition:\tattachment\nX: 1\n",
        "Content-Type :text/plain\r\nX: 1\r\n",
        "no colon\r\nX: 1\r\n",
        "\r\nbody\r\n",
        "\nbody\n",
        "\r\r\nX: 1\r\n",
        "A: 1\r\n\tfolded\r\nX: 1\r\n",
        "A: 1\r\n folded\r\n",
        " A: 1\r\nX: 1\r\n",
        std::string("A: \0 1\r\nX: 1\r\n", 13),
        std::string("A: 1\r\n\0X\r\n", 10),
        f998 + "\r\nX: 1\r\n",
        f998 + "a\r\nX: 1\r\n",
        f998 + "aa\nX: 1\n",
        std::string(1001, 'c') + "\r\nX: 1\r\n",
    };
    std::mt19937 random(5);
    const char alphabet[] = {'a', 'C', 'm', ':', ' ', '\t', '\r', '\n', '\0', '-'};
    for (int i = 0; i < 300; ++i) {
        std::string content(2 + random() % 40, 'a');
        for (char& c : content) c = alphabet[random() % sizeof alphabet];
        contents.push_back(content);
    }
    int taken = 0;
    for (const std::string& content : contents) {
        std::vector<FieldRead> reads = ReadFields(content, 1);
        ASSERT_FALSE(reads.empty());
        const auto* data = reinterpret_cast<const unsigned char*>(content.data());
        for (size_t size = 0; size <= content.size(); ++size) {
            NodeKind kind = NodeKind::None;
            size_t length = MeasureBufferedField(data, size, kind);
            if (length == 0) continue;
            ++taken;
            SCOPED_TRACE(testing::PrintToString(content) + " in " + std::to_string(size));
            EXPECT_EQ(reads[0].result, 0);
            EXPECT_EQ(static_cast<Offset>(length), reads[0].after);
            EXPECT_EQ(kind, ClassifyHeader(reads[0].field.c_str()));
        }
    }
    EXPECT_GT(taken, 300);  // the plain fields are taken, not all left to the reader
    NodeKind kind = NodeKind::None;
    const std::string plain = "X-Header-1: v\r\nY";
    EXPECT_EQ(MeasureBufferedField(reinterpret_cast<const unsigned char*>(plain.data()),
                                   plain.size(), kind),
              15u);
    EXPECT_EQ(kind, NodeKind::Header);
    // A MIME field without the blank after its colon is never taken for a
    // plain one.
    const std::string mime = "Content-Type:text/plain\r\nY";
    EXPECT_EQ(MeasureBufferedField(reinterpret_cast<const unsigned char*>(mime.data()),
                                   mime.size(), kind),
              25u);
    EXPECT_EQ(kind, NodeKind::ContentType);
}

TEST(TrimTrailingSpace, Table) {
    struct Case {
        const char* before;
        const char* after;
    } cases[] = {
        {"--b  \r\n", "--b"}, {"   ", " "}, {"", ""}, {"a", "a"}, {"\n", "\n"},
        {"a \tb\t \n\r", "a \tb"}, {"x\r\n\r\n", "x"},
    };
    for (const Case& c : cases) {
        std::string text = c.before;
        TrimTrailingSpace(text.data());
        EXPECT_STREQ(text.c_str(), c.after) << c.before;
    }
}

TEST(IsBlank, OnlyBlankAndTab) {
    EXPECT_TRUE(IsBlank(' '));
    EXPECT_TRUE(IsBlank('\t'));
    EXPECT_FALSE(IsBlank('\r'));
    EXPECT_FALSE(IsBlank('\n'));
    EXPECT_FALSE(IsBlank('\0'));
    EXPECT_FALSE(IsBlank('\v'));
}

}  // namespace
}  // namespace mimex
