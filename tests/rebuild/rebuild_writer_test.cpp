/*
 * Checks what a rebuild writes for entries that are untouched, removed or replaced, and the range
 * copy and stream size calls beside it. A case describes a mail with a StructureBuilder, which
 * gives both the container's text and its node list, then sets flags on the record of an entry's
 * first node. Rebuild puts the text on disk, runs the rebuild and returns the verdict with the
 * output's text. Expected texts are largely cut from the builder's own content between two nodes,
 * so copied stretches are compared byte for byte. Replacement files have to exist before the
 * rebuild, which consumes them; tests that need the reason of a failure call RebuildToFile
 * themselves.
 */
#include "rebuild/rebuild_writer.h"

#include "rebuild/encoders.h"
#include "rebuild/rebuild_to_file.h"
#include "support/content_stream.h"
#include "support/structure_builder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace mimex {
namespace {

using test::StructureBuilder;

struct RebuildResult {
    bool ok;
    std::string output;
};

// Writes the builder's container into dir, rebuilds it to out.eml and checks
// that the container itself was left alone.
RebuildResult Rebuild(StructureBuilder& mail, const test::TempDir& dir,
                      const std::string& outputName = "out.eml") {
    std::string path = dir.Write("container.eml", mail.Content());
    FileStream container;
    EXPECT_TRUE(container.Open(path.c_str()));
    std::string out = outputName.empty() ? "" : dir.File(outputName);
    // The output object lives inside RebuildToFile and is gone when it returns, before the file is
    // read back below. Just the verdict is kept here, not the reason.
    const bool ok = test::RebuildToFile(mail.Structure(), container, out).ok();
    EXPECT_EQ(test::ReadFile(path), mail.Content()) << "the container was changed";
    std::string written = test::FileExists(out) ? test::ReadFile(out) : "<none>";
    return {ok, written};
}

// Gives the encoder's own result for data, line ends included. Expected texts made with it show
// where the encoded body goes and that it is whole; the encoding itself is pinned by the literal
// "TWFu" cases and by the line lengths checked in ReplacedEntries.
std::string Base64Of(const std::string& data) {
    test::TempDir dir;
    std::string in = dir.Write("in", data);
    FileStream input;
    EXPECT_TRUE(input.Open(in.c_str()));
    OutputFile output;
    EXPECT_TRUE(output.Create(dir.File("out").c_str()));
    EXPECT_TRUE(EncodeBase64Stream(input, output));
    // Closed before the read, so that all the encoded bytes are in the file by then.
    EXPECT_TRUE(output.Close());
    return test::ReadFile(dir.File("out"));
}

// The multipart used by most cases below; indices name its nodes.
struct MultipartLayout {
    // Indices for the builder's Node() and Text(), valid for whichever builder Build was given.
    // Names ending in Part stand for the delimiter line, which is the first node of its entry and
    // so the one whose record carries the flags.
    size_t version, plainPart, plainBody, binPart, binType, binCte, binCd, binEnd, binBody;
    size_t lastPart, lastEnd, lastBody, close, epilogue;

    // Lays out a mail header, a preamble, three parts and an epilogue. The order of the calls is
    // the order of the text, since a node stands where its text starts: moving a line here moves
    // what Text() returns between two nodes.
    void Build(StructureBuilder& mail) {
        version = mail.Entry(NodeKind::MimeVersion, "MIME-Version: 1.0\r\n");
        mail.Add(NodeKind::ContentType, "Content-Type: multipart/mixed; boundary=\"XX\"\r\n");
        mail.Add(NodeKind::HeaderEnd, "\r\n");
        mail.Add(NodeKind::Preamble, "preamble\r\n");
        plainPart = mail.Entry(NodeKind::Boundary, "--XX\r\n");
        mail.Add(NodeKind::ContentType, "Content-Type: text/plain\r\n");
        mail.Add(NodeKind::HeaderEnd, "\r\n");
        plainBody = mail.Add(NodeKind::Body, "hello\r\nworld\r\n");
        binPart = mail.Entry(NodeKind::Boundary, "--XX\r\n", TransferEncoding::Base64, "a.bin");
        binType = mail.Add(NodeKind::ContentType,
                           "Content-Type: application/octet-stream; name=\"a.bin\"\r\n");
        binCte = mail.Add(NodeKind::ContentTransferEncoding, "Content-Transfer-Encoding: base64\r\n");
        binCd = mail.Add(NodeKind::ContentDisposition,
                         "Content-Disposition: attachment; filename=\"a.bin\"\r\n");
        binEnd = mail.Add(NodeKind::HeaderEnd, "\r\n");
        // Five bytes, 00 to 04, in base64.
        binBody = mail.Add(NodeKind::Body, "AAECAwQ=\r\n");
        lastPart = mail.Entry(NodeKind::Boundary, "--XX\r\n", TransferEncoding::SevenBit, "b.txt");
        mail.Add(NodeKind::ContentType, "Content-Type: text/plain; name=\"b.txt\"\r\n");
        mail.Add(NodeKind::ContentTransferEncoding, "Content-Transfer-Encoding: 7bit\r\n");
        lastEnd = mail.Add(NodeKind::HeaderEnd, "\r\n");
        lastBody = mail.Add(NodeKind::Body, "text b\r\n");
        close = mail.Add(NodeKind::CloseBoundary, "--XX--\r\n");
        // The text after the close delimiter has the same node kind as the text before the first
        // delimiter.
        epilogue = mail.Add(NodeKind::Preamble, "epilogue\r\n");
        mail.Finish();
    }
    // An index beyond the last node, which Text() takes as the end of the content.
    size_t End() const { return SIZE_MAX; }
};

// The layout together with the builder it describes. The builder is a member, so it is ready when
// the constructor body fills it.
struct Multipart : MultipartLayout {
    StructureBuilder mail;
    Multipart() { Build(mail); }
};

// The baseline for the other cases: with no flag set, the rebuild has to give back the container,
// delimiters, preamble and epilogue included.
TEST(RebuildWriter, UntouchedEntriesAreCopiedByteForByte) {
    test::TempDir dir;
    Multipart m;
    RebuildResult r = Rebuild(m.mail, dir);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.output, m.mail.Content());
}

TEST(RebuildWriter, RemovedPartsLeaveTheirHeaderEndAndCloseDelimiter) {
    {
        test::TempDir dir;
        Multipart m;
        m.mail.Node(m.binPart)->record()->deleted = 1;
        RebuildResult r = Rebuild(m.mail, dir);
        EXPECT_TRUE(r.ok);
        // Of the removed part, from its "--XX" line to its body, one "\r\n" is left, the empty
        // line that ended its header. It follows "world\r\n" directly, and the next delimiter line
        // comes after it.
        EXPECT_EQ(r.output, m.mail.Text(0, m.binPart) + "\r\n" + m.mail.Text(m.lastPart, m.End()));
    }
    {
        // The last part: its header end and the close delimiter stay; the
        // epilogue goes with it.
        test::TempDir dir;
        Multipart m;
        m.mail.Node(m.lastPart)->record()->deleted = 1;
        RebuildResult r = Rebuild(m.mail, dir);
        EXPECT_TRUE(r.ok);
        // The close delimiter has to survive, or the multipart would have no end; "epilogue\r\n"
        // is missing from the expected text.
        EXPECT_EQ(r.output, m.mail.Text(0, m.lastPart) + "\r\n--XX--\r\n");
    }
}

// What stays of a removed part is read from the container like any copy: a
// read that fails there is IoError, not a failed write.
TEST(RebuildWriter, AFailedReadOfARemovedPartsRemainsIsAnIoError) {
    test::TempDir dir;
    Multipart m;
    m.mail.Node(m.lastPart)->record()->deleted = 1;
    // The close delimiter's range runs past the end of the container.
    m.mail.Node(m.epilogue)->SetOffset(static_cast<Offset>(m.mail.Content().size() + 100));
    // The moved offset changes the node list but not the text, so the container on disk is an
    // ordinary one. The close delimiter's range now ends 100 bytes past the end of the file.
    std::string path = dir.Write("container.eml", m.mail.Content());
    FileStream container;
    ASSERT_TRUE(container.Open(path.c_str()));
    EXPECT_EQ(test::RebuildToFile(m.mail.Structure(), container, dir.File("out.eml")),
              Outcome(MimeError::IoError));
}

// With its one part gone the multipart still has its header, preamble and close delimiter, with
// the part's empty line between the last two. The text after the close delimiter, "bye", goes with
// the part.
TEST(RebuildWriter, RemovingTheOnlyPartOfAMultipart) {
    test::TempDir dir;
    StructureBuilder mail;
    mail.Entry(NodeKind::Header, "From: a@b\r\n");
    mail.Add(NodeKind::ContentType, "Content-Type: multipart/mixed; boundary=q\r\n");
    mail.Add(NodeKind::HeaderEnd, "\r\n");
    mail.Add(NodeKind::Preamble, "This is a multipart message.\r\n");
    size_t part = mail.Entry(NodeKind::Boundary, "--q\r\n", TransferEncoding::Base64, "x.pdf");
    mail.Add(NodeKind::ContentType, "Content-Type: application/pdf; name=x.pdf\r\n");
    mail.Add(NodeKind::ContentTransferEncoding, "Content-Transfer-Encoding: base64\r\n");
    mail.Add(NodeKind::HeaderEnd, "\r\n");
    mail.Add(NodeKind::Body, "JVBERi0=\r\n");
    mail.Add(NodeKind::CloseBoundary, "--q--\r\n");
    mail.Add(NodeKind::Preamble, "bye\r\n");
    mail.Finish();
    // The flag is on the part's entry, not on the mail header's, so the header block in front is
    // copied with its multipart type and boundary.
    mail.Node(part)->record()->deleted = 1;
    RebuildResult r = Rebuild(mail, dir);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.output,
              "From: a@b\r\nContent-Type: multipart/mixed; boundary=q\r\n\r\n"
              "This is a multipart message.\r\n\r\n--q--\r\n");
}

// Without a delimiter line the entry begins at the mail's first header field, so the removal has
// to sort the fields. The type becomes text/plain and loses its name along with the folded line;
// encoding and disposition go, since they describe a body that is no longer there. The other
// fields stay in order, a folded one with its second line.
TEST(RebuildWriter, RemovedSinglePartKeepsItsHeadersAsPlainText) {
    test::TempDir dir;
    StructureBuilder mail;
    size_t entry = mail.Entry(NodeKind::Header, "Received: from x\r\n\tby y\r\n",
                              TransferEncoding::Base64, "r.zip");
    mail.Add(NodeKind::MimeVersion, "MIME-Version: 1.0\r\n");
    mail.Add(NodeKind::ContentType, "Content-Type: application/zip;\r\n name=\"r.zip\"\r\n");
    mail.Add(NodeKind::ContentTransferEncoding, "Content-Transfer-Encoding: base64\r\n");
    mail.Add(NodeKind::ContentDisposition, "Content-Disposition: attachment\r\n");
    mail.Add(NodeKind::Header, "Subject: zip\r\n");
    mail.Add(NodeKind::HeaderEnd, "\r\n");
    mail.Add(NodeKind::Body, "UEsDBA==\r\n");
    mail.Finish();
    mail.Node(entry)->record()->deleted = 1;
    RebuildResult r = Rebuild(mail, dir);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.output,
              "Received: from x\r\n\tby y\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n"
              "Subject: zip\r\n\r\n");
}

// A header block may begin with any kind of field; its first field gets the
// same treatment as the later ones, and a line without a colon is copied.
TEST(RebuildWriter, RemovedHeaderBlocksByKindOfTheirFirstField) {
    // An empty remains means that the field disappears without leaving a line.
    struct Case {
        NodeKind kind;
        const char* field;
        const char* remains;
    } cases[] = {
        {NodeKind::ContentType, "Content-Type: image/png; name=p.png\r\n", "Content-Type: text/plain\r\n"},
        {NodeKind::ContentTransferEncoding, "Content-Transfer-Encoding: base64\r\n", ""},
        {NodeKind::ContentDisposition, "Content-Disposition: inline\r\n", ""},
        {NodeKind::MimeVersion, "MIME-Version: 1.0\r\n", "MIME-Version: 1.0\r\n"},
        {NodeKind::NonHeader, "no colon here\r\n", "no colon here\r\n"},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        StructureBuilder mail;
        // The first field carries the entry's record and is also a field to be treated by its own
        // kind, so each kind takes a turn in that place.
        size_t entry = mail.Entry(c.kind, c.field, TransferEncoding::Base64, "p.png");
        mail.Add(NodeKind::Header, "Subject: s\r\n");
        mail.Add(NodeKind::HeaderEnd, "\r\n");
        mail.Add(NodeKind::Body, "iVBORw0K\r\n");
        mail.Finish();
        mail.Node(entry)->record()->deleted = 1;
        RebuildResult r = Rebuild(mail, dir);
        EXPECT_TRUE(r.ok) << c.field;
        EXPECT_EQ(r.output, std::string(c.remains) + "Subject: s\r\n\r\n") << c.field;
    }
}

// The fields stop at a line without a colon, but the empty line that ends
// the block stays: an embedded message's header block would otherwise run on
// into the lines after it.
TEST(RebuildWriter, RemovedHeaderBlockStopsAtALineWithoutColonAndKeepsItsEnd) {
    test::TempDir dir;
    StructureBuilder mail;
    size_t entry = mail.Entry(NodeKind::Header, "From: a\r\n", TransferEncoding::Base64, "n");
    // As a later node, a line without a colon ends the fields: neither it nor the Subject after it
    // is written. In the test above such a line is the first node, and there it is copied and the
    // Subject after it stays.
    mail.Add(NodeKind::NonHeader, "stray line\r\n");
    mail.Add(NodeKind::Header, "Subject: s\r\n");
    mail.Add(NodeKind::HeaderEnd, "\r\n");
    mail.Add(NodeKind::Body, "AA==\r\n");
    mail.Finish();
    mail.Node(entry)->record()->deleted = 1;
    RebuildResult r = Rebuild(mail, dir);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.output, "From: a\r\n\r\n");
}

// A uuencoded block stands in the middle of a body and has no header, so nothing at all is left of
// it, unlike a removed part with its empty line. The text before and after it joins up.
TEST(RebuildWriter, RemovedUuencodedBlockVanishes) {
    test::TempDir dir;
    StructureBuilder mail;
    mail.Entry(NodeKind::Header, "Subject: files\r\n");
    mail.Add(NodeKind::HeaderEnd, "\r\n");
    mail.Add(NodeKind::Body, "see below\r\n");
    size_t block = mail.Entry(NodeKind::UuBegin, "begin 644 a.txt\r\n#0V%T\r\n`\r\nend\r\n",
                              TransferEncoding::UUEncode, "a.txt");
    // The text after the block starts an entry of its own, which is why removing the block leaves
    // "thanks" alone.
    mail.Entry(NodeKind::UuEnd, "thanks\r\n");
    mail.Finish();
    mail.Node(block)->record()->deleted = 1;
    RebuildResult r = Rebuild(mail, dir);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.output, "Subject: files\r\n\r\nsee below\r\nthanks\r\n");
}

// What a replaced entry writes, by the entry's transfer encoding and the new
// name and type: one mail built per case, the entry at `entry` replaced by
// `content`.  The replacement file goes in every case.
struct ReplacedCase {
    // Shown in the trace when the case fails.
    const char* what;
    std::function<size_t(StructureBuilder&)> build;  // gives the replaced entry
    std::string content;
    // Null for the name or the type means that no new value is given.
    const char* newName;
    const char* newType;
    std::string expected;
};

// The pointer to member picks the index to return, so one function can serve any entry of the
// layout: with &MultipartLayout::binPart it gives the index of the base64 part. The layout itself
// is dropped; the nodes belong to the builder.
size_t BuildMultipart(StructureBuilder& mail, size_t MultipartLayout::*entry) {
    MultipartLayout layout;
    layout.Build(mail);
    return layout.*entry;
}

// The entry's encoding is neither base64 nor uuencode. Its replacement is expected in base64, with
// the Content-Transfer-Encoding field changed to say so.
size_t BuildQuotedPrintable(StructureBuilder& mail) {
    size_t entry =
        mail.Entry(NodeKind::Header, "From: a\r\n", TransferEncoding::QuotedPrintable, "q.txt");
    mail.Add(NodeKind::ContentType, "Content-Type: text/plain; name=q.txt\r\n");
    mail.Add(NodeKind::ContentTransferEncoding, "Content-Transfer-Encoding: quoted-printable\r\n");
    mail.Add(NodeKind::HeaderEnd, "\r\n");
    mail.Add(NodeKind::Body, "caf=E9\r\n");
    mail.Finish();
    return entry;
}

// The whole body is declared as uuencoded, by a header field rather than by a begin line. No
// header field here gives a file name, so the "u.dat" expected on the begin line can come from the
// entry's record alone.
size_t BuildXUuencode(StructureBuilder& mail) {
    size_t entry = mail.Entry(NodeKind::Header, "From: a\r\n", TransferEncoding::UUEncode, "u.dat");
    mail.Add(NodeKind::ContentTransferEncoding, "Content-Transfer-Encoding: X-UUencode\r\n");
    mail.Add(NodeKind::HeaderEnd, "\r\n");
    mail.Add(NodeKind::Body, "old body\r\n");
    mail.Finish();
    return entry;
}

// The old begin line has mode 600 and a name with a space in it. The expected lines have mode 644
// and, when no new name is given, the name with its space.
size_t BuildUuencodedBlock(StructureBuilder& mail) {
    mail.Entry(NodeKind::Header, "Subject: files\r\n");
    mail.Add(NodeKind::HeaderEnd, "\r\n");
    mail.Add(NodeKind::Body, "see below\r\n");
    size_t block = mail.Entry(NodeKind::UuBegin, "begin 600 old name.txt\r\n#0V%T\r\n`\r\nend\r\n",
                              TransferEncoding::UUEncode, "old name.txt");
    mail.Entry(NodeKind::UuEnd, "thanks\r\n");
    mail.Finish();
    return block;
}

// There is no Content-Transfer-Encoding field and the record says None, so plain replacement
// content can go in as it is.
size_t BuildUndeclaredText(StructureBuilder& mail) {
    size_t entry = mail.Entry(NodeKind::Header, "From: a\r\n", TransferEncoding::None, "t");
    mail.Add(NodeKind::ContentType, "Content-Type: text/plain; name=t\r\n");
    mail.Add(NodeKind::HeaderEnd, "\r\n");
    mail.Add(NodeKind::Body, "old\r\n");
    mail.Finish();
    return entry;
}

std::vector<ReplacedCase> ReplacedCases() {
    Multipart m;  // the layout of the multipart, for the texts around the part
    // Builds the layout anew in the case's own builder. The indices match those of m because both
    // come from the same Build.
    auto binPart = [](StructureBuilder& mail) {
        return BuildMultipart(mail, &MultipartLayout::binPart);
    };
    std::string bytes(55, '\0');
    // The values wrap past 255, so the content has bytes above 127 as well as a zero byte at the
    // start, none of which may be altered by reading the file as text.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    const std::string beforeCte = m.mail.Text(0, m.binCte);
    // The last part begins where the base64 body ends, so this is all that follows the replaced
    // content.
    const std::string afterBody = m.mail.Text(m.lastPart, m.End());
    // A new name in both fields of the base64 part, the stored type kept.
    auto renamedKeepingType = [&](const char* type) {
        // The type serves as the case's label and as the new type. The header is expected with
        // application/octet-stream all the same, while the new name is taken: refusing the type
        // must not lose the name. The same goes for types that are just blanks or a semicolon, for
        // a leading blank and for capitals.
        return ReplacedCase{type, binPart, "Man", "n.bin", type,
                            m.mail.Text(0, m.binType) +
                                "Content-Type: application/octet-stream; name=\"n.bin\"\r\n"
                                "Content-Transfer-Encoding: base64\r\n"
                                "Content-Disposition: attachment; filename=\"n.bin\"\r\n\r\n"
                                "TWFu\r\n" +
                                afterBody};
    };
    // "#" stands for a line of three bytes, "36%N" is "Man", and the line with the grave accent
    // has no bytes and ends the data. "thanks" is the untouched text after the block.
    const std::string uuencodedMan = "#36%N\r\n`\r\nend\r\nthanks\r\n";
    // Where only the content changes, the expected header is copied except for its
    // Content-Transfer-Encoding line, which is written anew. Quotes in a new name are escaped with
    // a backslash in both fields. On a begin line a new name loses its CR and LF but keeps its
    // blanks: " two\r\n lines " becomes " two lines ", and the first blank follows the one after
    // 644. A new type has no place in a uuencoded block and leaves no trace in the output.
    std::vector<ReplacedCase> cases = {
        {"a base64 part is re-encoded", binPart, bytes, nullptr, nullptr,
         beforeCte + "Content-Transfer-Encoding: base64\r\n" + m.mail.Text(m.binCd, m.binBody) +
             Base64Of(bytes) + afterBody},
        {"an empty replacement leaves an empty body", binPart, "", nullptr, nullptr,
         beforeCte + "Content-Transfer-Encoding: base64\r\n" + m.mail.Text(m.binCd, m.binBody) +
             afterBody},
        {"a new name and type reach Content-Type and Content-Disposition", binPart, "Man",
         "r\"1\".txt", "text/plain",
         m.mail.Text(0, m.binType) +
             "Content-Type: text/plain; name=\"r\\\"1\\\".txt\"\r\n"
             "Content-Transfer-Encoding: base64\r\n"
             "Content-Disposition: attachment; filename=\"r\\\"1\\\".txt\"\r\n\r\n"
             "TWFu\r\n" +
             afterBody},
        // A multipart or message type would have readers look for parts or
        // a message in the new content: the stored type stays.
        renamedKeepingType("multipart/mixed"),
        renamedKeepingType("Message/RFC822"),
        renamedKeepingType(" message/partial"),
        renamedKeepingType("multipart"),
        renamedKeepingType(";"),
        renamedKeepingType("  "),
        {"a quoted-printable part becomes base64", BuildQuotedPrintable, "Man", nullptr, nullptr,
         "From: a\r\nContent-Type: text/plain; name=q.txt\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\nTWFu\r\n"},
        {"an x-uuencode part stays uuencoded, under the entry's name", BuildXUuencode, "Cat",
         nullptr, nullptr,
         "From: a\r\nContent-Transfer-Encoding: X-UUencode\r\n\r\n"
         "begin 644 u.dat\r\n#0V%T\r\n`\r\nend\r\n"},
        {"a uuencoded block keeps its name", BuildUuencodedBlock, "Man", nullptr, "text/plain",
         "Subject: files\r\n\r\nsee below\r\nbegin 644 old name.txt\r\n" + uuencodedMan},
        {"a uuencoded block takes the new name", BuildUuencodedBlock, "Man", "new.txt",
         "text/plain", "Subject: files\r\n\r\nsee below\r\nbegin 644 new.txt\r\n" + uuencodedMan},
        {"line ends of a new name never reach the begin line", BuildUuencodedBlock, "Man",
         " two\r\n lines ", "text/plain",
         "Subject: files\r\n\r\nsee below\r\nbegin 644  two lines \r\n" + uuencodedMan},
        // Raw content is the host's bytes: content that begins with a header
        // field is not rewritten with the new values, which go to the part's
        // own fields.
        {"raw content is never rewritten", BuildUndeclaredText,
         "Content-Type: a/b; name=old\r\n\r\nbody", "n", "c/d",
         "From: a\r\nContent-Type: c/d; name=\"n\"\r\n\r\n"
         "Content-Type: a/b; name=old\r\n\r\nbody\r\n"},
    };
    return cases;
}

TEST(RebuildWriter, ReplacedEntries) {
    // The base64 lines of the first case: 72 characters, then the rest.
    {
        std::string bytes(55, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
        std::string lines = Base64Of(bytes);
        size_t firstEnd = lines.find("\r\n");
        // 72 characters hold 54 of the 55 bytes. The last byte makes one padded group of four
        // characters, and with its line end that is the 6 below.
        EXPECT_EQ(firstEnd, 72u);
        EXPECT_EQ(lines.size() - firstEnd - 2, 6u);
    }
    for (const ReplacedCase& c : ReplacedCases()) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        StructureBuilder mail;
        // The builder has to be filled before MarkReplaced, which needs the entry's node.
        size_t entry = c.build(mail);
        std::string replacement = dir.Write("new.bin", c.content);
        mail.MarkReplaced(mail.Node(entry), replacement, c.newName, c.newType);
        RebuildResult r = Rebuild(mail, dir);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.output, c.expected);
        // The file is gone even after a successful rebuild, so a caller cannot use it a second
        // time.
        EXPECT_FALSE(test::FileExists(replacement));
    }
}

// A part without a known transfer encoding keeps its header fields, with
// the new name and type in them.  Its new content stands as it is, ended by a
// line end, when the raw decoding gives it back and no reader can take it
// for anything else; otherwise it goes base64, and the header says so.
TEST(RebuildWriter, ReplacedRawPart) {
    const std::string longLine(999, 'z');
    // The content is tried between delimiters of the boundary "b". "--c" and "---b" pass because
    // neither begins with "--b", while "--bz" does and is refused. A delimiter after a bare LF
    // counts as well.
    struct Case {
        std::string content;
        bool declared;  // the part has a Content-Transfer-Encoding field
        std::string written;  // "" for base64
    } cases[] = {
        {"no line end", true, "no line end\r\n"},
        {"a\nb", true, "a\nb\r\n"},
        {"caf\xC3\xA9", true, "caf\xC3\xA9\r\n"},
        {"no line end", false, "no line end\r\n"},
        {"-b\r\n--c\r\n---b", false, "-b\r\n--c\r\n---b\r\n"},
        {std::string(998, 'z'), false, std::string(998, 'z') + "\r\n"},
        // Line ends at the end, which the raw decoding would drop.
        {"new text\r\n", true, ""},
        {"a\nb\n", true, ""},
        {"\r\n\r\n", true, ""},
        {"", true, ""},
        // What a reader would take otherwise.
        {"cr\ronly", true, ""},
        {std::string("n\0l", 3), true, ""},
        {longLine, true, ""},
        {"x\r\n--b\r\ny", true, ""},
        {"x\n--b-- \ny", true, ""},
        {"--bz", true, ""},
        // 8-bit text where nothing declares it.
        {"caf\xC3\xA9", false, ""},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        StructureBuilder mail;
        mail.Entry(NodeKind::MimeVersion, "MIME-Version: 1.0\r\n");
        mail.Add(NodeKind::ContentType, "Content-Type: multipart/mixed; boundary=b\r\n");
        mail.Add(NodeKind::HeaderEnd, "\r\n");
        mail.Add(NodeKind::Preamble, "");
        // The record says None even when a field declares "binary" below, so both kinds of part
        // take the same path and differ in the header alone.
        size_t part = mail.Entry(NodeKind::Boundary, "--b\r\n", TransferEncoding::None, "n.txt");
        mail.Add(NodeKind::ContentType, "Content-Type: text/x-old; name=n.txt\r\n");
        mail.Add(NodeKind::ContentDisposition, "Content-Disposition: attachment; filename=n.txt\r\n");
        mail.Add(NodeKind::Header, "X-Note: kept\r\n");
        // Added as the last field, so the expected position is the same whether the field is
        // rewritten or has to be inserted before the empty line.
        if (c.declared)
            mail.Add(NodeKind::ContentTransferEncoding, "Content-Transfer-Encoding: binary\r\n");
        mail.Add(NodeKind::HeaderEnd, "\r\n");
        mail.Add(NodeKind::Body, "old\r\n");
        mail.Add(NodeKind::CloseBoundary, "--b--\r\n");
        mail.Add(NodeKind::Preamble, "");
        mail.Finish();
        std::string replacement = dir.Write("r", c.content);
        mail.MarkReplaced(mail.Node(part), replacement, "m.txt", "text/plain");
        RebuildResult r = Rebuild(mail, dir);
        EXPECT_TRUE(r.ok);
        const bool raw = !c.written.empty();
        // Raw content under a declared encoding is announced as 8bit, whatever the field said
        // before; "binary" does not stay.
        const std::string encoding =
            raw ? "Content-Transfer-Encoding: 8bit\r\n" : "Content-Transfer-Encoding: base64\r\n";
        // Three headers are possible. A declared part has its field rewritten to 8bit or base64;
        // an undeclared one gets a base64 field when the content is encoded, and no field when it
        // goes in raw. For empty content Base64Of gives nothing, so the close delimiter follows
        // the header's empty line at once.
        EXPECT_EQ(r.output, mail.Text(0, part) +
                                "--b\r\nContent-Type: text/plain; name=\"m.txt\"\r\n"
                                "Content-Disposition: attachment; filename=\"m.txt\"\r\n"
                                "X-Note: kept\r\n" +
                                (c.declared || !raw ? encoding : "") + "\r\n" +
                                (raw ? c.written : Base64Of(c.content)) + "--b--\r\n")
            << c.content.substr(0, 20);
        EXPECT_FALSE(test::FileExists(replacement));
    }
}

// Delimiters of every multipart open at the part count, the enclosing ones
// too; the innermost's close delimiter ends what it encloses.
TEST(RebuildWriter, RawContentMeetsEveryOpenBoundary) {
    // At the part, "inner" and "outer" are open, "gone" has been closed and "other" was never a
    // boundary. Only delimiters of open multiparts may force base64.
    struct Case {
        std::string content;
        bool raw;
    } cases[] = {
        {"--inner", false}, {"--outer", false}, {"--gone", true}, {"--other", true},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        StructureBuilder mail;
        mail.Entry(NodeKind::MimeVersion, "MIME-Version: 1.0\r\n");
        mail.Add(NodeKind::ContentType, "Content-Type: multipart/mixed; boundary=outer\r\n");
        mail.Add(NodeKind::HeaderEnd, "\r\n");
        mail.Add(NodeKind::Preamble, "");
        mail.Entry(NodeKind::Boundary, "--outer\r\n");
        // The boundary parameter is on a folded line. This multipart ends before the replaced part
        // begins, so its delimiter is ordinary text there.
        mail.Add(NodeKind::ContentType, "Content-Type: multipart/related;\r\n boundary=\"gone\"\r\n");
        mail.Add(NodeKind::HeaderEnd, "\r\n");
        mail.Add(NodeKind::Preamble, "");
        mail.Entry(NodeKind::Boundary, "--gone\r\n");
        mail.Add(NodeKind::HeaderEnd, "\r\n");
        mail.Add(NodeKind::Body, "x\r\n");
        mail.Add(NodeKind::CloseBoundary, "--gone--\r\n");
        mail.Add(NodeKind::Preamble, "");
        mail.Entry(NodeKind::Boundary, "--outer\r\n");
        // The capitals in the type must not keep the multipart from being seen: otherwise
        // "--inner" would be taken for harmless text and written raw.
        mail.Add(NodeKind::ContentType, "Content-Type: Multipart/Alternative; boundary=inner\r\n");
        mail.Add(NodeKind::HeaderEnd, "\r\n");
        mail.Add(NodeKind::Preamble, "");
        size_t part = mail.Entry(NodeKind::Boundary, "--inner\r\n", TransferEncoding::None, "n.txt");
        mail.Add(NodeKind::ContentType, "Content-Type: text/plain; name=n.txt\r\n");
        mail.Add(NodeKind::HeaderEnd, "\r\n");
        size_t body = mail.Add(NodeKind::Body, "old\r\n");
        size_t close = mail.Add(NodeKind::CloseBoundary, "--inner--\r\n");
        mail.Add(NodeKind::Preamble, "");
        mail.Add(NodeKind::CloseBoundary, "--outer--\r\n");
        mail.Add(NodeKind::Preamble, "");
        mail.Finish();
        // No new name or type is given, so the existing fields have to come out exactly as they
        // were.
        mail.MarkReplaced(mail.Node(part), dir.Write("r", c.content));
        RebuildResult r = Rebuild(mail, dir);
        EXPECT_TRUE(r.ok);
        // body - 1 is the header end, so the copied text stops before the empty line. That leaves
        // room for the inserted field when the content goes base64; raw content has just the empty
        // line in front of it.
        EXPECT_EQ(r.output, mail.Text(0, body - 1) +
                                (c.raw ? "\r\n" + c.content + "\r\n"
                                       : "Content-Transfer-Encoding: base64\r\n\r\n" +
                                             Base64Of(c.content)) +
                                mail.Text(close, SIZE_MAX))
            << c.content;
    }
}

TEST(RebuildWriter, MissingReplacementFileDropsOnlyThatEntry) {
    test::TempDir dir;
    Multipart m;
    // The path is recorded although no such file exists, so the failure shows during the rebuild
    // and not when the entry is marked.
    m.mail.MarkReplaced(m.mail.Node(m.binPart), dir.File("does-not-exist"));
    std::string other = dir.Write("other", "Man");
    m.mail.MarkReplaced(m.mail.Node(m.lastPart), other);
    // The part's field still says 7bit. With the record set to Base64 the content is expected as
    // "TWFu" and the field rewritten to match.
    m.mail.Node(m.lastPart)->record()->encoding = TransferEncoding::Base64;
    RebuildResult r = Rebuild(m.mail, dir);
    EXPECT_FALSE(r.ok);
    // The failed entry is missing altogether, its delimiter line and header included, where a
    // removed part would have left its empty line. The entry after it is still replaced, but the
    // verdict stays a failure.
    EXPECT_EQ(r.output, m.mail.Text(0, m.binPart) + "--XX\r\nContent-Type: text/plain; name=\"b.txt\"\r\n"
                                                    "Content-Transfer-Encoding: base64\r\n\r\nTWFu\r\n" +
                            m.mail.Text(m.close, m.End()));
    EXPECT_FALSE(test::FileExists(other));

    // A replaced entry without any path fails the same way.
    test::TempDir dir2;
    Multipart m2;
    // Setting the flag directly, without MarkReplaced, leaves the entry with no path.
    m2.mail.Node(m2.binPart)->record()->replaced = 1;
    RebuildResult r2 = Rebuild(m2.mail, dir2);
    EXPECT_FALSE(r2.ok);
    EXPECT_EQ(r2.output, m2.mail.Text(0, m2.binPart) + m2.mail.Text(m2.lastPart, m2.End()));
}

// Whatever goes wrong with the output, every replacement file is removed and
// the container stays as it was.
TEST(RebuildWriter, ReplacementFilesAreRemovedWhateverHappens) {
    // Empty and MissingDirectory leave no file to write to, Symlink has the path taken by a link,
    // DeviceFull opens but refuses the bytes, and Fine is the control that succeeds.
    enum Output { Empty, MissingDirectory, Symlink, DeviceFull, Fine };
    for (Output kind : {Empty, MissingDirectory, Symlink, DeviceFull, Fine}) {
        test::TempDir dir;
        Multipart m;
        std::string first = dir.Write("first", std::string(100000, 'a'));
        std::string second = dir.Write("second", "b");
        std::string third = dir.Write("third", "c");
        m.mail.MarkReplaced(m.mail.Node(m.binPart), first);
        m.mail.MarkReplaced(m.mail.Node(m.lastPart), second);
        // Removed and replaced at once: the file still goes.
        m.mail.MarkReplaced(m.mail.Node(m.plainPart), third);
        m.mail.Node(m.plainPart)->record()->deleted = 1;

        std::string container = dir.Write("container.eml", m.mail.Content());
        // The link's target. Its text is checked at the end for each kind, so writing through the
        // link would show.
        std::string target = dir.Write("target", "precious");
        std::string out;
        switch (kind) {
        case Empty: out = ""; break;
        case MissingDirectory:
            // Two directory levels are missing, so the file cannot be created.
            out = dir.File(std::string("no") + test::kSeparator + "such" + test::kSeparator + "out.eml");
            break;
        case Symlink:
#ifdef _WIN32
            // Links need a privilege on Windows, and Wine makes none.
            continue;
#else
            out = dir.File("link.eml");
            std::filesystem::create_symlink(target, out);
            break;
#endif
        // On Linux this device can be opened, but a write to it fails for lack of space. The
        // reason is therefore WriteFailed and not CreateFailed.
        case DeviceFull: out = "/dev/full"; break;
        case Fine: out = dir.File("out.eml"); break;
        }
        // Systems without the device skip this kind. The continue goes on with the loop, and
        // TempDir and the builder start afresh for the next kind.
        if (kind == DeviceFull && !test::FileExists(out)) continue;
        FileStream stream;
        ASSERT_TRUE(stream.Open(container.c_str()));
        // Called directly, since Rebuild would keep the verdict and lose the reason checked below.
        Outcome status = test::RebuildToFile(m.mail.Structure(), stream, out);
        EXPECT_EQ(status.ok(), kind == Fine) << kind;
        // No output at all, or one that takes no byte.
        if (kind != Fine) {
            EXPECT_EQ(status.reason(),
                      kind == DeviceFull ? MimeError::WriteFailed : MimeError::CreateFailed)
                << kind;
        }
        EXPECT_FALSE(test::FileExists(first)) << kind;
        EXPECT_FALSE(test::FileExists(second)) << kind;
        EXPECT_FALSE(test::FileExists(third)) << kind;
        EXPECT_EQ(test::ReadFile(container), m.mail.Content());
        EXPECT_EQ(test::ReadFile(target), "precious");
    }
}

TEST(RebuildWriter, BrokenNodeRangeCutsOffItsEntryOnly) {
    test::TempDir dir;
    Multipart m;
    // The plain part's body claims to start after the next delimiter.
    m.mail.Node(m.plainBody)->SetOffset(m.mail.Node(m.binPart)->offset() + 1);
    // A good replacement after the broken part shows that the rebuild goes on: the entry is
    // written and its file removed, although the result is a failure.
    std::string replacement = dir.Write("r", "Man");
    m.mail.MarkReplaced(m.mail.Node(m.lastPart), replacement);
    m.mail.Node(m.lastPart)->record()->encoding = TransferEncoding::Base64;
    RebuildResult r = Rebuild(m.mail, dir);
    EXPECT_FALSE(r.ok);
    // The header end's range now runs into the next delimiter line; the body's
    // range is inverted and ends the entry there.
    EXPECT_EQ(r.output, m.mail.Text(0, m.plainPart) +
                            "--XX\r\nContent-Type: text/plain\r\n\r\nhello\r\nworld\r\n-" +
                            m.mail.Text(m.binPart, m.lastPart) +
                            "--XX\r\nContent-Type: text/plain; name=\"b.txt\"\r\n"
                            "Content-Transfer-Encoding: base64\r\n\r\nTWFu\r\n" +
                            m.mail.Text(m.close, m.End()));
    EXPECT_FALSE(test::FileExists(replacement));
}

TEST(RebuildWriter, LargeBodiesAreCopiedExactly) {
    test::TempDir dir;
    StructureBuilder mail;
    mail.Entry(NodeKind::Header, "Subject: big\r\n");
    mail.Add(NodeKind::HeaderEnd, "\r\n");
    std::string body;
    // The numbers make each line different, so a block that was lost, doubled or swapped while
    // copying would show in the comparison.
    for (int i = 0; body.size() < 300000; ++i) body += "line " + std::to_string(i) + "\r\n";
    mail.Add(NodeKind::Body, body);
    mail.Finish();
    RebuildResult r = Rebuild(mail, dir);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.output, mail.Content());
}

TEST(CopyRange, RangesAndFailures) {
    test::TempDir dir;
    std::string path = dir.Write("src", "0123456789");
    FileStream source;
    ASSERT_TRUE(source.Open(path.c_str()));
    std::string out = dir.File("out");
    OutputFile output;
    ASSERT_TRUE(output.Create(out.c_str()));
    // The end is exclusive: 2 to 5 gives "234".
    EXPECT_TRUE(CopyRange(source, output, 2, 5, nullptr, nullptr).ok());
    // An empty range succeeds and writes nothing.
    EXPECT_TRUE(CopyRange(source, output, 7, 7, nullptr, nullptr).ok());
    // Empty strings for the name and the type change nothing in the copy, just like null.
    EXPECT_TRUE(CopyRange(source, output, 0, 10, "", "").ok());
    // An end before the start is bad data in the node list, while a range in the right order that
    // leaves the 10-byte file is a failed read.
    EXPECT_EQ(CopyRange(source, output, 5, 4, nullptr, nullptr).reason(), MimeError::BadData);
    EXPECT_EQ(CopyRange(source, output, 8, 12, nullptr, nullptr).reason(), MimeError::IoError);
    // Start and end are in the right order, one byte apart at the top of the 64-bit range, so this
    // too has to be a failed read and not bad data.
    EXPECT_EQ(CopyRange(source, output, UINT64_MAX - 1, UINT64_MAX, nullptr, nullptr).reason(),
              MimeError::IoError);
    ASSERT_TRUE(output.Close());
    // 13 is the 3 bytes of the first copy and the 10 of the third. Bytes that a failed copy may
    // have written before it stopped come after these and are left out of the comparison.
    EXPECT_EQ(test::ReadFile(out).substr(0, 13), "2340123456789");
}

// Offsets past 4 GiB, in a sparse file that costs no disk space.
TEST(CopyRange, SixtyFourBitOffsets) {
    test::TempDir dir;
    std::string path = dir.File("sparse");
    // This is 5368709123. Cut to 32 bits it would be 1073741827, a place inside the hole, so a
    // lost upper half would give zero bytes instead of the text.
    const uint64_t far = (5ull << 30) + 3;
    {
        // The block closes the stream, so the text is in the file before it is opened for reading.
        std::ofstream out(path, std::ios::binary);
        out.seekp(static_cast<std::streamoff>(far));
        out << "far away\r\n";
        if (!out) GTEST_SKIP() << "no sparse files here";
    }
    FileStream source;
    ASSERT_TRUE(source.Open(path.c_str()));
    // The text is 10 bytes long, its line end included.
    EXPECT_EQ(GetStreamSize(source), far + 10);
    std::string out = dir.File("out");
    OutputFile output;
    ASSERT_TRUE(output.Create(out.c_str()));
    EXPECT_TRUE(CopyRange(source, output, far, far + 10, nullptr, nullptr).ok());
    ASSERT_TRUE(output.Close());
    EXPECT_EQ(test::ReadFile(out), "far away\r\n");
}

TEST(GetStreamSize, GivesTheSizeAndKeepsThePosition) {
    test::TempDir dir;
    std::string path = dir.Write("src", "abcdef");
    FileStream stream;
    ASSERT_TRUE(stream.Open(path.c_str()));
    ASSERT_EQ(test::NextByte(stream), 'a');
    // The size is asked for between two reads. The second read must give "b", so finding the size
    // may not leave the stream at its end or back at its start.
    EXPECT_EQ(GetStreamSize(stream), 6u);
    EXPECT_EQ(test::NextByte(stream), 'b');
    FileStream closed;
    // A stream that is not open has no size, which is a different answer from the 0 of an empty
    // file.
    EXPECT_EQ(GetStreamSize(closed), std::nullopt);
}

}  // namespace
}  // namespace mimex
