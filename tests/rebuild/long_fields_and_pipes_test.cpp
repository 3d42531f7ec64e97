// Cases found in review of the rebuild writer and the header rewrite.
#include "rebuild/rebuild_to_file.h"

#include "support/structure_builder.h"
#include "rebuild/header_rewrite.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <random>
#include <optional>
#include <string>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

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
    EXPECT_TRUE(CopyRange(source, output, 0, text.size(), newName, newType).ok());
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
TEST(CopyRangeLongFields, NameValueCutByTheFirstBlockIsLeftAsItStands) {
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

// The host names the replacement file; one that is not a regular file (a
// pipe would block the open until some writer came, a device could supply
// bytes without end) fails its entry like a file that cannot be opened, and
// is still removed.
TEST(RebuildReplacementFile, ReplacementThatIsAPipeFailsItsEntryWithoutWaiting) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX: named pipes in the file system (mkfifo)";
#else
    test::TempDir dir;
    test::StructureBuilder mail;
    mail.Entry(NodeKind::Header, "Subject: s\r\n");
    mail.Add(NodeKind::HeaderEnd, "\r\n");
    mail.Add(NodeKind::Body, "text\r\n");
    size_t block = mail.Entry(NodeKind::UuBegin, "begin 644 a\r\n#0V%T\r\n`\r\nend\r\n",
                              TransferEncoding::UUEncode, "a");
    mail.Entry(NodeKind::UuEnd, "bye\r\n");
    mail.Finish();
    std::string fifo = dir.File("fifo");
    if (::mkfifo(fifo.c_str(), 0600) != 0) GTEST_SKIP() << "no named pipes here";
    mail.MarkReplaced(mail.Node(block), fifo);
    std::string container = dir.Write("container.eml", mail.Content());
    std::string out = dir.File("out.eml");

    FileStream stream;
    ASSERT_TRUE(stream.Open(container.c_str()));
    auto rebuild = std::async(std::launch::async, [&] {
        return test::RebuildToFile(mail.Structure(), stream, out);
    });
    bool waited = rebuild.wait_for(std::chrono::seconds(5)) != std::future_status::ready;
    if (waited) {
        // Let a blocked open go on, so that the test ends either way.
        int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
    }
    Outcome status = rebuild.get();
    EXPECT_FALSE(waited) << "the rebuild waited for a writer of the pipe";
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(test::ReadFile(out), "Subject: s\r\n\r\ntext\r\nbye\r\n");
    EXPECT_FALSE(test::FileExists(fifo));
#endif
}

// The type is found wherever it begins after the colon: past more than one
// blank, a tab, or a line end that folds the field right after its colon or
// its blank.  It is replaced whole (splicing one character after the field
// name left a piece of the old type behind, "text/plainn/octet-stream").
TEST(HeaderRewriteSplice, TheTypeIsReplacedWhereverItBegins) {
    struct Case {
        const char* block;
        const char* newName;
        const char* expected;
    } cases[] = {
        {"Content-Type:  application/octet-stream; name=\"x.bin\"\r\n", "n.txt",
         "Content-Type:  text/plain; name=\"n.txt\"\r\n"},
        {"Content-Type: \tapplication/octet-stream; name=x.bin\r\n", nullptr,
         "Content-Type: \ttext/plain; name=x.bin\r\n"},
        {"Content-Type: \r\n\tapplication/pdf; name=a.pdf\r\n", "n.txt",
         "Content-Type: \r\n\ttext/plain; name=\"n.txt\"\r\n"},
        {"Content-Type: \r\n application/octet-stream\r\n", nullptr,
         "Content-Type: \r\n text/plain\r\n"},
        {"Content-Type:  text/html\r\n", nullptr, "Content-Type:  text/plain\r\n"},
        {"Content-Type: application/pdf; name=a.pdf\r\n", "n.txt",
         "Content-Type: text/plain; name=\"n.txt\"\r\n"},
        // No type after the colon: the field stays.
        {"Content-Type: \r\n ;name=a.pdf\r\n", "n.txt", "Content-Type: \r\n ;name=a.pdf\r\n"},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        std::string path = dir.File("out");
        OutputFile output;
        ASSERT_TRUE(output.Create(path.c_str()));
        std::optional<unsigned char> lastByte;
        EXPECT_TRUE(RewriteHeaderParameters(c.block, std::strlen(c.block), c.newName, "text/plain",
                                            &output, lastByte, false)
                        .ok());
        ASSERT_TRUE(output.Close());
        EXPECT_EQ(test::ReadFile(path), c.expected) << c.block;
    }
}

// Random fields built from the pieces that steer the parameter search, with
// new values full of quotes, backslashes and line ends: the rewrite always
// writes something whole, stays inside its buffer (checked under the address
// sanitizer), and adds no line of its own, only the one line end that ends a
// field whose rest was empty.
TEST(HeaderRewriteSplice, RandomFieldsStayInsideTheirBufferAndAddNoLines) {
    const char* pieces[] = {"Content-Type: ", "Content-Disposition: ", "a/b", "text", "/", ";",
                            " ", "\t", "\r\n", "\r\n\t", "name=", "filename=", "NAME=", "\"",
                            "(c)", "(", ")", "=", "x.bin", "\\", "yyyyyyyyyyyyyyyyyyyy"};
    const char* names[] = {nullptr, "", "n", "\"\\\"\\", "a\r\nb", "\r\n"};
    const char* types[] = {nullptr, "", "c/d", "t/\r\nX: 1"};
    std::mt19937 random(6);
    test::TempDir dir;
    for (int round = 0; round < 2000; ++round) {
        std::string block = random() % 2 ? "Content-Type: " : "Content-Disposition: ";
        int count = static_cast<int>(random() % 24);
        for (int i = 0; i < count; ++i) block += pieces[random() % std::size(pieces)];
        const char* name = names[random() % std::size(names)];
        const char* type = types[random() % std::size(types)];
        bool continues = random() % 4 == 0;
        std::string path = dir.File("out");
        OutputFile output;
        ASSERT_TRUE(output.Create(path.c_str()));
        std::optional<unsigned char> lastByte;
        ASSERT_TRUE(RewriteHeaderParameters(block.c_str(), block.size(), name, type, &output,
                                            lastByte, continues)
                        .ok())
            << block;
        ASSERT_TRUE(output.Close());
        std::string written = test::ReadFile(path);
        auto lines = [](const std::string& text) {
            size_t n = 0;
            for (char c : text) n += c == '\n' || c == '\r';
            return n;
        };
        size_t extra = continues ? 0 : 2;
        EXPECT_LE(lines(written), lines(block) + extra) << block;
        EXPECT_EQ(lastByte, std::optional<unsigned char>(static_cast<unsigned char>(written.back())))
            << block;
    }
}

}  // namespace
}  // namespace mimex
