// Rebuilds of containers that fuzzing found to come out broken, each scanned
// with the real scanner, changed as a host would change it, rebuilt, and the
// result scanned again.
#include "rebuild/rebuild_to_file.h"

#include "parser/scanner.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace mimex {
namespace {

// Whether the file scans as a mail file.
bool ScansAsMail(const std::string& path) {
    FileStream stream;
    if (!stream.Open(path.c_str())) return false;
    MimeStructure structure;
    const bool scanned = ScanStructure(stream, structure).ok();
    FreeStructure(structure);
    return scanned;
}

// Scans container, removes its first uuencoded block and rebuilds it.
std::string RebuildWithoutFirstUuBlock(const std::string& container) {
    test::TempDir dir;
    std::string path = dir.Write("in.eml", container);
    FileStream stream;
    EXPECT_TRUE(stream.Open(path.c_str()));
    MimeStructure structure;
    EXPECT_EQ(ScanStructure(stream, structure).reason(), MimeError::None);
    PartNode* block = structure.first;
    while (block != nullptr && block->kind() != NodeKind::UuBegin)
        block = block->record()->nextEntry;
    EXPECT_NE(block, nullptr);
    if (block != nullptr) block->record()->deleted = 1;
    std::string out = dir.File("out.eml");
    EXPECT_TRUE(test::RebuildToFile(structure, stream, out).ok());
    FreeStructure(structure);
    EXPECT_TRUE(ScansAsMail(out)) << "the rebuilt container is no mail file";
    return test::ReadFile(out);
}

// A uuencoded block without an end line in the last part of a multipart runs
// on past the close delimiter, which must survive its removal.
TEST(RebuildRegression, RemovedUnendedUuBlockKeepsCloseDelimiters) {
    const std::string head =
        "From: a@example.com\r\n"
        "Content-Type: multipart/mixed; boundary=XX\r\n"
        "\r\n"
        "--XX\r\n"
        "Content-Type: text/plain\r\n"
        "\r\n"
        "before\r\n";
    struct Case {
        const char* what;
        std::string container;
        std::string expected;
    } cases[] = {
        {"one multipart",
         head + "begin 644 a.txt\r\n#86)C\r\n--XX--\r\nepilogue\r\n",
         head + "--XX--\r\n"},
        {"nested multiparts",
         "From: a@example.com\r\n"
         "Content-Type: multipart/mixed; boundary=OUT\r\n"
         "\r\n"
         "--OUT\r\n"
         "Content-Type: multipart/mixed; boundary=IN\r\n"
         "\r\n"
         "--IN\r\n"
         "Content-Type: text/plain\r\n"
         "\r\n"
         "begin 644 a.txt\r\n#86)C\r\n--IN--\r\ninner epilogue\r\n--OUT--\r\n",
         "From: a@example.com\r\n"
         "Content-Type: multipart/mixed; boundary=OUT\r\n"
         "\r\n"
         "--OUT\r\n"
         "Content-Type: multipart/mixed; boundary=IN\r\n"
         "\r\n"
         "--IN\r\n"
         "Content-Type: text/plain\r\n"
         "\r\n"
         "--IN--\r\n--OUT--\r\n"},
        // With its end line the block goes alone, as before.
        {"ended block",
         head + "begin 644 a.txt\r\n#86)C\r\n`\r\nend\r\nafter\r\n--XX--\r\n",
         head + "after\r\n--XX--\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RebuildWithoutFirstUuBlock(c.container), c.expected) << c.what;
}

// Scans container, replaces its first entry with content and rebuilds it.
std::string RebuildWithFirstEntryReplaced(const std::string& container, const std::string& content) {
    test::TempDir dir;
    std::string path = dir.Write("in.eml", container);
    std::string replacement = dir.Write("new.bin", content);
    FileStream stream;
    EXPECT_TRUE(stream.Open(path.c_str()));
    MimeStructure structure;
    EXPECT_EQ(ScanStructure(stream, structure).reason(), MimeError::None);
    PartNode* entry = structure.first;
    EXPECT_TRUE(SetReplacement(structure, entry, replacement.c_str(), nullptr, nullptr).ok());
    std::string out = dir.File("out.eml");
    EXPECT_TRUE(test::RebuildToFile(structure, stream, out).ok());
    FreeStructure(structure);
    EXPECT_FALSE(test::FileExists(replacement));
    EXPECT_TRUE(ScansAsMail(out)) << "the rebuilt container is no mail file";
    return test::ReadFile(out);
}

// A header block that the end of the file closes has no empty line; new
// content must not become more header fields.
TEST(RebuildRegression, ReplacedBodyOfHeaderBlockEndedByEndOfFile) {
    struct Case {
        const char* what;
        std::string container;
        std::string expected;
    } cases[] = {
        {"last field with its line end",
         "From: a\r\nContent-Type: application/octet-stream; name=a.bin\r\n"
         "Content-Transfer-Encoding: base64\r\n",
         "From: a\r\nContent-Type: application/octet-stream; name=a.bin\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\naGVsbG8=\r\n"},
        {"last field without a line end",
         "From: a\r\nContent-Transfer-Encoding: base64\r\n"
         "Content-Disposition: attachment; filename=a.bin",
         "From: a\r\nContent-Transfer-Encoding: base64\r\n"
         "Content-Disposition: attachment; filename=a.bin\r\n\r\naGVsbG8=\r\n"},
        {"raw content after a last field without a line end",
         "From: a\r\nContent-Type: text/plain; name=a.txt\r\nContent-Disposition: inline",
         "From: a\r\nContent-Type: text/plain; name=a.txt\r\nContent-Disposition: inline\r\n"
         "\r\nhello\r\n"},
        // An empty line that is there is copied, and nothing added.
        {"header block with its empty line",
         "From: a\r\nContent-Transfer-Encoding: base64\r\n\r\n",
         "From: a\r\nContent-Transfer-Encoding: base64\r\n\r\naGVsbG8=\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RebuildWithFirstEntryReplaced(c.container, "hello"), c.expected) << c.what;
    // Content that goes base64 where no field said so: the field that says
    // it goes after the last field's missing line end, before the empty line.
    EXPECT_EQ(RebuildWithFirstEntryReplaced("From: a\r\nContent-Type: text/plain; name=a.txt",
                                            "hello\r\n"),
              "From: a\r\nContent-Type: text/plain; name=a.txt\r\n"
              "Content-Transfer-Encoding: base64\r\n\r\naGVsbG8NCg==\r\n");
}

}  // namespace
}  // namespace mimex
