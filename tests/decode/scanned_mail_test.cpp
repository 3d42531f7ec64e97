// Enumeration, naming and decoding over structure lists that the scanner
// built from whole mail files.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "decode/entry.h"
#include "decode/names.h"
#include "decode_test_util.h"
#include "driver/mime_document.h"
#include "parser/scanner.h"

namespace mimex {
namespace {

struct Child {
    std::string name;
    int32_t charset;
    std::string content;
};

// Every child of the mail, as the document would hand them over.
std::vector<Child> Extract(const std::string& mail) {
    test::TempDir dir;
    FileStream stream;
    EXPECT_TRUE(stream.OpenMemory(mail.data(), mail.size()));
    MimeStructure structure{};
    MimeError reason = MimeError::None;
    std::vector<Child> children;
    if (Outcome scanned = ScanStructure(stream, structure); !scanned) {
        ADD_FAILURE() << "not recognised, reason " << static_cast<int>(scanned.reason());
        FreeStructure(structure);
        return children;
    }
    std::string output = dir.File("child.bin");
    for (PartNode* entry = MimeDocument::SeekChild(structure.first); entry != nullptr;
         entry = MimeDocument::SeekChild(entry->record()->nextEntry)) {
        char name[kNameSize];
        EXPECT_EQ(GetDisplayName(structure, entry, name, sizeof name), S_OK);
        reason = MimeError::None;
        test::NewFile file(output);
        int result = test::ResultOf(DecodeEntry(stream, entry, file.Target()), reason);
        EXPECT_EQ(result, 0) << name << ": reason " << static_cast<int>(reason);
        children.push_back(
            {name, entry->record()->charset, result == 0 ? test::ReadFile(output) : ""});
        std::remove(output.c_str());
    }
    FreeStructure(structure);
    return children;
}

TEST(ScannedMail, MultipartWithNamedAndUnnamedParts) {
    const std::string mail =
        "MIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"XX\"\r\n"
        "\r\n"
        "preamble\r\n"
        "--XX\r\n"
        "Content-Type: text/plain\r\n"
        "\r\n"
        "the message text, no child\r\n"
        "--XX\r\n"
        "Content-Type: application/octet-stream; name=\"=?utf-8?B?w6k=?=.bin\"\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "\r\n"
        "QUJD\r\n"
        "REVG\r\n"
        "--XX\r\n"
        "Content-Type: text/plain\r\n"
        "Content-Disposition: attachment; filename=\"notes.txt\"\r\n"
        "\r\n"
        "line one\r\n"
        "line two\r\n"
        "\r\n"
        "--XX\r\n"
        "Content-Type: text/html\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n"
        "\r\n"
        "<p class=3D\"x\">caf=C3=A9</p>=\r\n"
        "\r\n"
        "--XX--\r\n"
        "epilogue\r\n";
    auto children = Extract(mail);
    ASSERT_EQ(children.size(), 3u);
    EXPECT_EQ(children[0].name, "\xc3\xa9.bin");
    EXPECT_EQ(children[0].charset, 10);
    EXPECT_EQ(children[0].content, "ABCDEF");
    EXPECT_EQ(children[1].name, "notes.txt");
    EXPECT_EQ(children[1].content, "line one\r\nline two");
    // An unnamed quoted-printable part gets a made-up name from its entry's offset.
    char expected[32];
    std::snprintf(expected, sizeof expected, "Unknown%04zx.data",
                  mail.find("--XX\r\nContent-Type: text/html"));
    EXPECT_EQ(children[2].name, expected);
    EXPECT_EQ(children[2].content, "<p class=\"x\">caf\xc3\xa9</p>\r\n");
}

TEST(ScannedMail, UuencodedBlocksInAPlainMessage) {
    const std::string mail =
        "Subject: files\r\n"
        "\r\n"
        "Two files follow.\r\n"
        "begin 644 a.txt\r\n"
        "#86)C\r\n"
        "end\r\n"
        "and\r\n"
        "begin 600 b.txt\r\n"
        "$9&]G\"@``\r\n"
        "`\r\n"
        "end\r\n"
        "bye\r\n";
    auto children = Extract(mail);
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0].name, "a.txt");
    EXPECT_EQ(children[0].content, "abc");
    EXPECT_EQ(children[1].name, "b.txt");
    EXPECT_EQ(children[1].content, "dog\n");
}

TEST(ScannedMail, SinglePartMessages) {
    // base64 without a name: a child with a made-up name.
    auto children = Extract("Subject: x\r\nContent-Transfer-Encoding: base64\r\n\r\nQUJD\r\n");
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0].name, "Unknown0000.data");
    EXPECT_EQ(children[0].content, "ABC");
    // Plain text without a name: no child at all.
    EXPECT_TRUE(Extract("Subject: x\r\n\r\njust text\r\n").empty());
    // Plain text with a name: a raw copy.
    children = Extract("Content-Type: text/plain; name=\"n.txt\"\r\n\r\njust text\r\n\r\n");
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0].content, "just text");
}

TEST(ScannedMail, EmptyNames) {
    // A plain part whose name is present but empty is no child; an encoded
    // part with an empty name is one.
    const std::string mail =
        "Content-Type: multipart/mixed; boundary=XX\r\n"
        "\r\n"
        "--XX\r\n"
        "Content-Type: text/plain; name=\"\"\r\n"
        "\r\n"
        "plain text\r\n"
        "--XX\r\n"
        "Content-Disposition: attachment; filename=\"\"\r\n"
        "Content-Transfer-Encoding: 8bit\r\n"
        "\r\n"
        "more text\r\n"
        "--XX\r\n"
        "Content-Type: application/octet-stream; name=\"\"\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "\r\n"
        "QUJD\r\n"
        "--XX--\r\n";
    auto children = Extract(mail);
    ASSERT_EQ(children.size(), 1u);
    // The empty name is a name: it is shown as it stands, not made up.
    EXPECT_EQ(children[0].name, "");
    EXPECT_EQ(children[0].content, "ABC");
}

TEST(ScannedMail, BlankAfterTheQuotedBoundary) {
    // Real mail puts a blank after the closing quote of the last parameter.
    auto children = Extract(
        "Content-Type: multipart/mixed; boundary=\"b\" \r\n"
        "\r\n"
        "--b\r\n"
        "Content-Type: text/plain; name=\"a.txt\"\t\r\n"
        "\r\n"
        "hello\r\n"
        "--b--\r\n");
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0].name, "a.txt");
    EXPECT_EQ(children[0].content, "hello");
}

TEST(ScannedMail, EmbeddedMessage) {
    const std::string mail =
        "MIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"out\"\r\n"
        "\r\n"
        "--out\r\n"
        "Content-Type: message/rfc822\r\n"
        "\r\n"
        "Subject: inner\r\n"
        "Content-Type: application/octet-stream; name=\"inner.bin\"\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "\r\n"
        "QUJD\r\n"
        "--out\r\n"
        "Content-Type: application/octet-stream; name=\"outer.bin\"\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "\r\n"
        "REVG\r\n"
        "--out--\r\n";
    // The embedded message's body is its own entry's body, a child as it
    // would be at the top of a file; the part after it is one too.
    auto children = Extract(mail);
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0].name, "inner.bin");
    EXPECT_EQ(children[0].content, "ABC");
    EXPECT_EQ(children[1].name, "outer.bin");
    EXPECT_EQ(children[1].content, "DEF");
}

}  // namespace
}  // namespace mimex
