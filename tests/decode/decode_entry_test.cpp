#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "decode/entry.h"
#include "decode_test_util.h"
#include "support/structure_builder.h"

namespace mimex {
namespace {

using test::StructureBuilder;
using K = NodeKind;
using E = TransferEncoding;

// Finds the first match only, so callers pass enough text to single out a place: the first and
// third "--XX" lines differ only in what follows "text/plain". A missing part fails the test
// without stopping it, and the returned offset is then meaningless.
Offset At(const std::string& text, const std::string& part) {
    size_t position = text.find(part);
    EXPECT_NE(position, std::string::npos) << part;
    return static_cast<Offset>(position);
}

// A container in memory with its stream open, and a directory for the
// decoded child.
struct Container {
    // Has to stay ahead of output, whose initializer calls dir.File: members are initialized in
    // the order of their declaration.
    test::TempDir dir;
    std::string text;
    FileStream stream;
    std::string output = dir.File("child.bin");

    explicit Container(std::string content) : text(std::move(content)) {
        EXPECT_TRUE(stream.OpenMemory(text.data(), text.size()));
    }
    test::DecodeRun Decode(PartNode* entry) {
        std::remove(output.c_str());
        test::NewFile file(output);
        MimeError reason = MimeError::None;
        int result = test::ResultOf(DecodeEntry(stream, entry, file.Target()), reason);
        return test::Collect(output, result, reason);
    }
};

const std::string kMultipart =
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"XX\"\r\n"
    "\r\n"
    "preamble\r\n"
    "--XX\r\n"
    "Content-Type: text/plain; name=\"t.txt\"\r\n"
    "\r\n"
    "plain text\r\n"
    "\r\n"
    "--XX\r\n"
    "Content-Type: application/octet-stream; name=\"a.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "QUJD\r\n"
    "--XX\r\n"
    "Content-Type: text/plain\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "caf=C3=A9=\r\n"
    "!\r\n"
    "--XX--\r\n"
    "epilogue\r\n";

TEST(DecodeEntry, MultipartPartsEndAtTheirBoundaries) {
    Container mail(kMultipart);
    const std::string& t = mail.text;
    StructureBuilder list;
    list.EntryAt(K::MimeVersion, 0);
    list.AddAt(K::ContentType, At(t, "Content-Type: multipart"));
    // The added 2 steps over the CR LF that closes the last header line, which puts the node on
    // the empty line.
    list.AddAt(K::HeaderEnd, At(t, "\r\n\r\npreamble") + 2);
    list.AddAt(K::Preamble, At(t, "preamble"));
    PartNode* text = list.EntryAt(K::Boundary, At(t, "--XX\r\nContent-Type: text/plain; name"));
    list.Name("t.txt");
    list.AddAt(K::Body, At(t, "plain text"));
    PartNode* binary = list.EntryAt(K::Boundary, At(t, "--XX\r\nContent-Type: application"));
    list.Name("a.bin");
    list.Encoding(E::Base64);
    list.AddAt(K::Body, At(t, "QUJD"));
    PartNode* qp = list.EntryAt(K::Boundary, At(t, "--XX\r\nContent-Type: text/plain\r\n"));
    list.Encoding(E::QuotedPrintable);
    list.AddAt(K::Body, At(t, "caf="));
    list.AddAt(K::CloseBoundary, At(t, "--XX--"));
    list.AddAt(K::Preamble, At(t, "epilogue"));
    list.EntryAt(K::EndOfFile, static_cast<Offset>(t.size()));

    auto outcome = mail.Decode(text);
    ASSERT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.output, "plain text");
    EXPECT_EQ(text->record()->encoding, E::None);  // decoded as 7bit, not stored

    outcome = mail.Decode(binary);
    ASSERT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.output, "ABC");

    outcome = mail.Decode(qp);
    ASSERT_EQ(outcome.result, 0);
    // The "=" at the line's end is a soft break, so "!" joins the escaped bytes. The line end
    // before the boundary stays in the output, whereas the plain text part loses its own.
    EXPECT_EQ(outcome.output, "caf\xc3\xa9!\r\n");
}

TEST(DecodeEntry, UuencodeBeginEntryGetsItsEncodingStored) {
    Container mail("Subject: files\r\n\r\nsee below\r\nbegin 644 a.txt\r\n#86)C\r\nend\r\nbye\r\n");
    const std::string& t = mail.text;
    StructureBuilder list;
    list.EntryAt(K::Header, 0);
    list.AddAt(K::HeaderEnd, At(t, "\r\n\r\n") + 2);
    list.AddAt(K::Body, At(t, "see below"));
    PartNode* begin = list.EntryAt(K::UuBegin, At(t, "begin"));
    list.Name("a.txt");
    list.EntryAt(K::UuEnd, At(t, "bye"));
    list.EntryAt(K::EndOfFile, static_cast<Offset>(t.size()));

    ASSERT_EQ(begin->record()->encoding, E::None);
    auto outcome = mail.Decode(begin);
    ASSERT_EQ(outcome.result, 0);
    // The count byte "#" is 35, less 32 gives 3 bytes. "86)C" gives 24, 22, 9 and 35 in the same
    // way, and their 24 bits are the bytes 97, 98 and 99.
    EXPECT_EQ(outcome.output, "abc");
    EXPECT_EQ(begin->record()->encoding, E::UUEncode);
    // A second decoding takes the same road.
    outcome = mail.Decode(begin);
    ASSERT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.output, "abc");
}

TEST(DecodeEntry, BodyWithoutAFollowingNodeRunsToTheContainerEnd) {
    // Quoted-printable decodes to the end; base64 and the raw copy fail there.
    struct Case {
        E encoding;
        std::string body;
        int result;
        MimeError reason;
        std::string output;
    };
    const Case cases[] = {
        {E::QuotedPrintable, "a=3Db\r\nc\r\n", 0, MimeError::None, "a=b\r\nc\r\n"},
        {E::Base64, "QUJD\r\n", 1, MimeError::BadData, ""},
        {E::SevenBit, "text\r\n", 1, MimeError::IoError, ""},
        {E::EightBit, "text\r\n", 1, MimeError::IoError, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.encoding));
        Container mail("Subject: x\r\n\r\n" + c.body);
        StructureBuilder list;
        PartNode* entry = list.EntryAt(K::Header, 0);
        list.Name("n.txt");
        list.Encoding(c.encoding);
        // "Subject: x" takes 10 bytes and its CR LF two more, so the empty line is at 12 and the
        // body at 14.
        list.AddAt(K::HeaderEnd, 12);
        list.AddAt(K::Body, 14);
        auto outcome = mail.Decode(entry);
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.fileLeft, c.result == 0);
        if (c.result == 0)
            EXPECT_EQ(outcome.output, c.output);
        else
            EXPECT_EQ(outcome.reason, c.reason);
    }
}

// An entry that the list gives no body or begin line in its own span is a
// fault of the list: BadState, and the file is left to the caller as it
// was.  The body and begin line of the entry after it are not its own.
TEST(DecodeEntry, FailsWithBadStateWhenTheListLacksTheNode) {
    Container mail("Subject: x\r\n\r\nbody\r\n");
    StructureBuilder list;
    PartNode* entry = list.EntryAt(K::Header, 0);
    list.AddAt(K::HeaderEnd, 12);
    list.EntryAt(K::Header, 14);
    list.AddAt(K::Body, 14);
    list.AddAt(K::UuBegin, 14);
    list.EntryAt(K::EndOfFile, 20);

    struct Case {
        NodeKind kind;
        E encoding;
    };
    for (auto [kind, encoding] : {Case{K::Header, E::Base64}, Case{K::Header, E::UUEncode},
                                  Case{K::Header, static_cast<E>(6)}}) {
        SCOPED_TRACE(static_cast<int>(encoding));
        entry->SetKind(kind);
        entry->record()->encoding = encoding;
        std::remove(mail.output.c_str());
        test::NewFile file(mail.output);
        EXPECT_EQ(DecodeEntry(mail.stream, entry, file.Target()), Outcome(MimeError::BadState));
        EXPECT_TRUE(file.file.IsOpen());
        EXPECT_TRUE(test::FileExists(mail.output));
        EXPECT_EQ(test::ReadFile(mail.output), "");
    }
    std::remove(mail.output.c_str());
    test::NewFile file(mail.output);
    EXPECT_EQ(DecodeEntry(mail.stream, nullptr, file.Target()), Outcome(MimeError::BadState));
}

TEST(DecodeEntry, DecoderFailureRemovesTheFile) {
    Container mail("Subject: x\r\n\r\nQU*D\r\n");
    StructureBuilder list;
    PartNode* entry = list.EntryAt(K::Header, 0);
    list.Encoding(E::Base64);
    list.AddAt(K::HeaderEnd, 12);
    list.AddAt(K::Body, 14);
    // Needed to pin the failure on the "*": a base64 body with no node after it fails with BadData
    // as well.
    list.EntryAt(K::EndOfFile, static_cast<Offset>(mail.text.size()));
    auto outcome = mail.Decode(entry);
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.reason, MimeError::BadData);
    EXPECT_FALSE(outcome.fileLeft);
}

}  // namespace
}  // namespace mimex
