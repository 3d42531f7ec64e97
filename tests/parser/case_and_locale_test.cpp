// Scanner and reader cases: letter case under any locale, which media
// types are named by their Content-Type, and the exact uuencode end line.

#include "parser/line_reader.h"
#include "parser/tokenizer.h"
#include "scan_fixture.h"

#include <clocale>
#include <cstdlib>
#include <string>

namespace mimex {
namespace {

// Under a Turkish locale the C library folds "I" to a dotless i, so "MIME"
// and "mime" differ for a locale-aware comparison.  The locale is the one
// the build made (MIMEX_TEST_LOCALE_DIR), or else built into a temporary
// directory; without localedef the test is skipped.
class TurkishLocale : public testing::Test {
protected:
    void SetUp() override {
#ifdef _WIN32
        GTEST_SKIP() << "POSIX: locales built with localedef";
#endif
        std::string locales = dir_.path();
#ifdef MIMEX_TEST_LOCALE_DIR
        if (test::FileExists(std::string(MIMEX_TEST_LOCALE_DIR) + "/tr_TR.ISO-8859-9/LC_CTYPE"))
            locales = MIMEX_TEST_LOCALE_DIR;
#endif
        if (locales == dir_.path()) {
            std::string command = "localedef -i tr_TR -f ISO-8859-9 '" +
                                  dir_.File("tr_TR.ISO-8859-9") + "' >/dev/null 2>&1";
            if (std::system(command.c_str()) != 0) GTEST_SKIP() << "localedef cannot build tr_TR";
        }
        const char* previous = std::getenv("LOCPATH");
        if (previous != nullptr) savedPath_ = previous;
        hadPath_ = previous != nullptr;
        test::SetEnvironment("LOCPATH", locales.c_str());
        if (std::setlocale(LC_ALL, "tr_TR.ISO-8859-9") == nullptr)
            GTEST_SKIP() << "tr_TR locale not usable";
    }
    void TearDown() override {
        std::setlocale(LC_ALL, "C");
        test::SetEnvironment("LOCPATH", hadPath_ ? savedPath_.c_str() : nullptr);
    }

private:
    test::TempDir dir_;
    std::string savedPath_;
    bool hadPath_ = false;
};

TEST_F(TurkishLocale, ReadersIgnoreAsciiCaseOnly) {
    EXPECT_EQ(ClassifyHeader("Mime-Version: 1.0"), NodeKind::MimeVersion);
    EXPECT_EQ(ClassifyHeader("CONTENT-DISPOSITION: attachment"), NodeKind::ContentDisposition);

    char name[kLineBufferSize] = "";
    EXPECT_TRUE(ParseBeginLine("BEGIN 0644 a.txt", name));
    EXPECT_STREQ(name, "a.txt");

    char value[kLineBufferSize] = "";
    EXPECT_EQ(FindParameter("Content-Disposition: attachment; FILENAME=x.bin", "filename", value,
                            nullptr, true),
              ParameterSearch::Found);
    EXPECT_STREQ(value, "x.bin");
}

TEST_F(TurkishLocale, ScannerIgnoresAsciiCaseOnly) {
    std::vector<std::string> lines = {
        "Content-Type: MULTIPART/MIXED; BOUNDARY=XX\r\n",           // 0
        "\r\n",                                                    // 1
        "--XX\r\n",                                                // 2
        "Content-Type: APPLICATION/octet-stream; NAME=a.bin\r\n",  // 3
        "Content-Transfer-Encoding: QUOTED-PRINTABLE\r\n",         // 4
        "\r\n",                                                    // 5
        "x\r\n",                                                   // 6
        "--XX--\r\n",                                              // 7
    };
    using K = NodeKind;
    test::ScanResult scanned = test::Scan(test::Join(lines));
    ASSERT_EQ(scanned.result, 0) << static_cast<int>(scanned.reason);
    EXPECT_EQ(scanned.nodes,
              test::Expand(lines, {
                                      {K::ContentType, 0, 1},
                                      {K::HeaderEnd, 1},
                                      {K::Preamble, 2},
                                      {K::Boundary, 2, 1, TransferEncoding::QuotedPrintable, 0,
                                       "a.bin"},
                                      {K::ContentType, 3},
                                      {K::ContentTransferEncoding, 4},
                                      {K::HeaderEnd, 5},
                                      {K::Body, 6},
                                      {K::CloseBoundary, 7},
                                      {K::Preamble, 8},
                                      {K::EndOfFile, 8, 1},
                                  }));
}

// Only application, text and image parts take their name from Content-Type;
// other types keep a Content-Disposition filename or stay nameless.
TEST(ScanStructure, NameParameterOfTheseTypesOnly) {
    struct Case {
        const char* type;
        const char* name;  // of the first node
    } cases[] = {
        {"application/octet-stream", "n.bin"},
        {"text/plain", "n.bin"},
        {"image/png", "n.bin"},
        {"IMAGE/PNG", "n.bin"},
        {"audio/basic", "(null)"},
        {"video/mpeg", "(null)"},
        {"model/vrml", "(null)"},
    };
    for (const Case& c : cases) {
        std::string mail = std::string("Content-Type: ") + c.type + "; name=n.bin\r\n\r\nbody\r\n";
        test::ScanResult scanned = test::Scan(mail);
        ASSERT_EQ(scanned.result, 0) << c.type;
        EXPECT_EQ(scanned.nodes.front().name, c.name) << c.type;
    }
    test::ScanResult scanned = test::Scan(
        "Content-Type: audio/basic; name=n.au\r\n"
        "Content-Disposition: attachment; filename=d.au\r\n\r\nbody\r\n");
    ASSERT_EQ(scanned.result, 0);
    EXPECT_EQ(scanned.nodes.front().name, "d.au");
}

// The end line of a uuencoded block is compared exactly: only "end" closes
// it, so a block closed otherwise runs to the end of the body.
TEST(ScanStructure, UuencodeEndLineIsExact) {
    for (const char* end : {"END", "End", " end", "end ", "endx"}) {
        std::vector<std::string> lines = {"Subject: files\n", "\n", "begin 644 a.txt\n",
                                          "#86)C\n", std::string(end) + "\n", "tail\n"};
        test::ScanResult scanned = test::Scan(test::Join(lines));
        ASSERT_EQ(scanned.result, 0) << end;
        EXPECT_EQ(scanned.nodes,
                  test::Expand(lines, {{NodeKind::Header, 0, 1},
                                       {NodeKind::HeaderEnd, 1},
                                       {NodeKind::Body, 2},
                                       {NodeKind::UuBegin, 2, 1, TransferEncoding::None, 0, "a.txt"},
                                       {NodeKind::EndOfFile, 6, 1}}))
            << end;
    }
}

}  // namespace
}  // namespace mimex
