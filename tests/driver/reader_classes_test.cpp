// Mails that every mail reader takes apart the same way, through Process as
// a host runs it: MIME fields written without the blank after the colon or
// folded right after it, messages sent base64 or quoted-printable, the other
// names of x-uuencode, and single-body messages embedded at any depth.  Each
// must hand over its attachments with their names, charsets and bytes.
#include "driver/driver_fixture.h"
#include "support/mail_builder.h"

#include <cstdio>

namespace mimex::test {
namespace {

using ReaderClasses = DriverTest;

// Builds small mails as literal text, runs each through RunProcess with a scripted host and
// compares the children handed over with what is expected. Cases pairs each mail with its Expected
// entries in the order they must arrive, and the first test walks that table with a fresh
// processor per case. The other two tests take one mail further: one lets the host re-enter the
// engine on a child, the other has embedded bodies removed or replaced and reads the rebuilt mail
// again. The string constants build on one another, so each must stay below those it uses.
struct Expected {
    std::string name;
    std::string content;
    // The rows in Cases give only name and content, so this default is the charset the first test
    // compares for each child.
    int32_t charset = KOV_CHARSET_US_ASCII;
    int32_t depth = 1;
};

// The title goes into the failure trace. An empty children list still demands a recognised mail,
// one that hands over nothing.
struct ClassCase {
    const char* title;
    std::string mail;
    std::vector<Expected> children;
};

// The made-up name of an unnamed encoded entry that begins at offset.
std::string UnknownName(size_t offset) {
    // The offset is printed in lower-case hex, padded to four digits: 0 gives Unknown0000.data and
    // 300 gives Unknown012c.data.
    char name[32];
    std::snprintf(name, sizeof name, "Unknown%04zx.data", offset);
    return name;
}

// The length is given because the bytes hold NULs: a string made from the bare literal would stop
// after three bytes.
const std::string kBin = std::string("MZ\x90\0\x03\0\0\0evil", 12);
const std::string kBinBase64 = Base64(kBin);

// The boundary is fixed, so head must declare boundary=b, and each of its fields must end in CRLF
// because the empty line is added right behind it. Each part must likewise end in a line end of
// its own, or the next "--b" would not start a line and would be no delimiter.
std::string Multipart(const std::string& head, const std::vector<std::string>& parts) {
    std::string mail = "From: a@example.com\r\n" + head + "\r\n";
    for (const std::string& part : parts) mail += "--b\r\n" + part;
    return mail + "--b--\r\n";
}

// A message embedded as a message/rfc822 part, its own header first.
std::string Embedded(const std::string& message) {
    // The empty line ends the header of the part, so whatever message begins with is read as the
    // embedded header. That lets calls nest: Embedded("Subject: fwd\r\n" + Embedded(m)) puts the
    // inner Content-Type line into the header of the outer message.
    return "Content-Type: message/rfc822\r\n\r\n" + message;
}

const std::string kDeepMessage =
    "From: c@example.com\r\nSubject: deep\r\n"
    "Content-Type: application/octet-stream; name=\"deep.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\n" + kBinBase64;

std::vector<ClassCase> Cases() {
    std::vector<ClassCase> cases;
    // The boundary follows the semicolon directly as well, so both the field and its parameters
    // are read without blanks.
    cases.push_back(
        {"no blank after the colons",
         Multipart("Content-Type:multipart/mixed;boundary=b\r\n",
                   {"Content-Type:application/octet-stream;name=\"a.bin\"\r\n"
                    "Content-Transfer-Encoding:base64\r\n\r\n" + kBinBase64}),
         {{"a.bin", kBin}}});
    cases.push_back(
        {"a tab after the colons",
         Multipart("Content-Type:\tmultipart/mixed; boundary=b\r\n",
                   {"Content-Disposition:\tattachment; filename=\"t.exe\"\r\n"
                    "content-transfer-encoding:\tBase64\r\n\r\n" + kBinBase64}),
         {{"t.exe", kBin}}});
    cases.push_back(
        {"fields folded right after the colon",
         Multipart("Content-Type:\r\n\tmultipart/mixed; boundary=b\r\n",
                   {"Content-Disposition:\r\n attachment; filename=\"f.bin\"\r\n"
                    "Content-Transfer-Encoding:\r\n base64\r\n\r\n" + kBinBase64}),
         {{"f.bin", kBin}}});
    cases.push_back({"a single-part mail without the blanks",
                     "From: a@example.com\r\nContent-Type:application/pdf;name=r.pdf\r\n"
                     "Content-Transfer-Encoding:base64\r\n\r\n" + kBinBase64,
                     {{"r.pdf", kBin}}});
    // Neither field counts with a blank before its colon, so the name x.bin is not seen and no
    // child is expected, though the mail itself must still be recognised.
    cases.push_back({"a blank before the colon makes no MIME field",
                     "From: a@example.com\r\nContent-Type : application/octet-stream; name=x.bin\r\n"
                     "Content-Transfer-Encoding : base64\r\n\r\n" + kBinBase64,
                     {}});

    // A transfer encoding on the message part makes the whole message one child: the expected
    // content is all of kDeepMessage under the part's file name, not the deep.bin inside it.
    const std::string encodedPart = "Content-Type: message/rfc822\r\n"
                                    "Content-Transfer-Encoding: base64\r\n"
                                    "Content-Disposition: attachment; filename=\"fwd.eml\"\r\n\r\n" +
                                    Base64(kDeepMessage);
    cases.push_back({"a message/rfc822 part sent base64",
                     Multipart("Content-Type: multipart/mixed; boundary=b\r\n", {encodedPart}),
                     {{"fwd.eml", kDeepMessage}}});
    // Kept in a variable because the expected name depends on an offset in the finished text.
    // Decoding turns "q=3D" into "q=" and joins "body=" with " text" at the soft line break, while
    // the last CRLF of the body stays in the content.
    std::string qpMail = Multipart("Content-Type: multipart/mixed; boundary=b\r\n",
                                   {"Content-Type: text/plain\r\n\r\nhi\r\n",
                                    "Content-Type: message/rfc822\r\n"
                                    "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
                                    "Subject: q=3D\r\n\r\nbody=\r\n text\r\n"});
    // The search finds the delimiter line that opens the last part, since the closing "--b--" has
    // dashes where the pattern wants CRLF. The made-up name counts from that delimiter, not from
    // the part's header. The unnamed "hi" part is not a child.
    cases.push_back({"an unnamed message/rfc822 part sent quoted-printable", qpMail,
                     {{UnknownName(qpMail.rfind("--b\r\n")), "Subject: q=\r\n\r\nbody text\r\n"}}});
    // Without a multipart the unnamed entry begins where the mail does, hence offset 0.
    cases.push_back({"a whole mail declared message/rfc822 and sent base64",
                     "Content-Type: message/rfc822\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                         Base64(kDeepMessage),
                     {{UnknownName(0), kDeepMessage}}});

    const std::string uuBlock = "begin 644 u.txt\r\n#86)C\r\n`\r\nend\r\n";
    // The children are named by the begin line of the block, so p.uu, q.uu and r.uu from the
    // Content-Type fields must not appear. X-UUE in capitals also checks that the case of the
    // encoding name does not matter.
    cases.push_back(
        {"uuencode and x-uue are x-uuencode",
         Multipart("Content-Type: multipart/mixed; boundary=b\r\n",
                   {"Content-Type: application/octet-stream; name=\"p.uu\"\r\n"
                    "Content-Transfer-Encoding: uuencode\r\n\r\n" + uuBlock,
                    "Content-Type: application/octet-stream; name=\"q.uu\"\r\n"
                    "Content-Transfer-Encoding: X-UUE\r\n\r\n" + uuBlock,
                    "Content-Type: application/octet-stream; name=\"r.uu\"\r\n"
                    "Content-Transfer-Encoding: x-uuencode\r\n\r\n" + uuBlock}),
         {{"u.txt", "abc"}, {"u.txt", "abc"}, {"u.txt", "abc"}}});

    // The part behind the embedded message shows that its body ends at the enclosing delimiter.
    // The CRLF before a delimiter belongs to the delimiter, so "after" comes back without one.
    cases.push_back(
        {"a single-body message embedded in a multipart",
         Multipart("Content-Type: multipart/mixed; boundary=b\r\n",
                   {Embedded(kDeepMessage),
                    "Content-Type: text/plain; name=\"after.txt\"\r\n\r\nafter\r\n"}),
         {{"deep.bin", kBin}, {"after.txt", "after"}}});
    cases.push_back(
        {"a message embedded in an embedded message",
         Multipart("Content-Type: multipart/mixed; boundary=b\r\n",
                   {Embedded("Subject: fwd\r\n" + Embedded(kDeepMessage))}),
         {{"deep.bin", kBin}}});
    // The embedded message stands inside the inner multipart, and the outer one must go on after
    // it closes. The last part has neither name nor type, so its name is made from the offset of
    // the last "--b" line.
    std::string nested = Multipart("Content-Type: multipart/mixed; boundary=b\r\n",
                                   {"Content-Type: multipart/alternative; boundary=i\r\n\r\n"
                                    "--i\r\n" + Embedded(kDeepMessage) + "--i--\r\n",
                                    "Content-Transfer-Encoding: base64\r\n\r\n" + Base64("last")});
    cases.push_back({"an embedded message in a nested multipart", nested,
                     {{"deep.bin", kBin}, {UnknownName(nested.rfind("--b\r\n")), "last"}}});
    cases.push_back(
        {"an unnamed 7bit embedded body is searched for uuencoded blocks",
         Multipart("Content-Type: multipart/mixed; boundary=b\r\n",
                   {Embedded("Subject: inner\r\n\r\nsee\r\n" + uuBlock)}),
         {{"u.txt", "abc"}}});
    // The line without a colon does not end the embedded header: the disposition after it still
    // names the child. The content keeps its inner line end but not the one before the closing
    // delimiter.
    cases.push_back(
        {"a named 7bit embedded body, after a line without a colon",
         Multipart("Content-Type: multipart/mixed; boundary=b\r\n",
                   {Embedded("Subject: inner\r\nno colon\r\n"
                             "Content-Disposition: attachment; filename=\"n.txt\"\r\n\r\n"
                             "one\r\ntwo\r\n")}),
         {{"n.txt", "one\r\ntwo"}}});
    cases.push_back(
        {"an embedded multipart message, as before",
         Multipart("Content-Type: multipart/mixed; boundary=b\r\n",
                   {Embedded("Content-Type: multipart/mixed; boundary=in\r\n\r\n--in\r\n"
                             "Content-Type: image/png; name=\"p.png\"\r\n"
                             "Content-Transfer-Encoding: base64\r\n\r\n" + kBinBase64 +
                             "--in--\r\n")}),
         {{"p.png", kBin}}});
    return cases;
}

TEST_F(ReaderClasses, EveryAttachmentIsHandedOverWithItsNameAndBytes) {
    for (const ClassCase& c : Cases()) {
        SCOPED_TRACE(c.title);
        // A new processor for each case keeps seen free of the children of earlier mails; it hides
        // the fixture's own.
        ScriptedProcessor processor(log, host.path());
        HostItem& container = Container("mail.eml", c.mail);
        ProcessResult result = RunProcess(engine, processor, container, sink);
        ASSERT_EQ(result.status, S_OK);
        EXPECT_EQ(result.recognised, 1);
        // This has to stop the test on a mismatch, as the loop below indexes both lists by the
        // same i.
        ASSERT_EQ(processor.seen.size(), c.children.size());
        for (size_t i = 0; i < c.children.size(); ++i) {
            EXPECT_EQ(processor.seen[i].name, c.children[i].name) << i;
            EXPECT_EQ(processor.seen[i].content, c.children[i].content) << i;
            EXPECT_EQ(processor.seen[i].charset, c.children[i].charset) << i;
        }
    }
}

// A message sent base64 is one child, which the host takes apart in its
// turn: its attachment comes out one level down.
TEST_F(ReaderClasses, AnEncodedMessageIsTakenApartInItsTurn) {
    std::string mail = Multipart(
        "Content-Type: multipart/mixed; boundary=b\r\n",
        {"Content-Type: message/rfc822\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
             Base64(kDeepMessage),
         "Content-Type: text/plain; name=\"after.txt\"\r\n\r\nafter\r\n"});
    HostItem& container = Container("mail.eml", mail);
    // Only the first child, the decoded message, is opened by a nested run of the engine.
    processor.script = {ChildAction{.nestedEngine = engine}};
    ProcessResult result = Run(container);
    ASSERT_EQ(result.status, S_OK);
    ASSERT_EQ(processor.nestedStatus, std::vector<KovStatus>{S_OK});
    ASSERT_EQ(processor.seen.size(), 3u);
    // The children are listed depth first: the message, then deep.bin from the nested run, then
    // the part that follows in the outer mail. The first "--b" line is the one that opens the
    // encoded part.
    EXPECT_EQ(processor.seen[0].name, UnknownName(mail.find("--b\r\n")));
    EXPECT_EQ(processor.seen[0].content, kDeepMessage);
    EXPECT_EQ(processor.seen[1].name, "deep.bin");
    EXPECT_EQ(processor.seen[1].content, kBin);
    EXPECT_EQ(processor.seen[1].depth, 2);
    EXPECT_EQ(processor.seen[2].name, "after.txt");
}

// Removing or replacing the single body of an embedded message leaves a
// mail that reads back: the enclosing delimiters and the empty line after
// the embedded header stay.
TEST_F(ReaderClasses, RemovingOrReplacingAnEmbeddedBodyKeepsTheMailWhole) {
    // The first embedded header holds a line without a colon ahead of its MIME fields, and the
    // second message stands last, so both a following delimiter and the closing one are put to the
    // test.
    const std::string mail = Multipart(
        "Content-Type: multipart/mixed; boundary=b\r\n",
        {Embedded("Subject: inner\r\nno colon\r\n"
                  "Content-Type: application/octet-stream; name=\"x.exe\"\r\n"
                  "Content-Transfer-Encoding: base64\r\n\r\n" + kBinBase64),
         Embedded(kDeepMessage)});
    // Reply 3 removes the body and 2 replaces it. Both elements are spelled as uint16_t so that
    // the list has one type and reply fits the braces below without a narrowing conversion.
    for (uint16_t reply : {uint16_t{3}, uint16_t{2}}) {
        SCOPED_TRACE(reply);
        ScriptedProcessor processor(log, host.path());
        processor.script = {ChildAction{.reply = reply, .replacement = "new one"},
                            ChildAction{.reply = reply, .replacement = "new two"}};
        HostItem& container = Container("mail.eml", mail);
        container.valueC = 1;  // the container may change
        ProcessResult result = RunProcess(engine, processor, container, sink);
        ASSERT_EQ(result.status, S_OK);
        ASSERT_EQ(processor.seen.size(), 2u);
        ASSERT_NE(result.rebuiltPath[0], '\0');
        // The rebuilt mail belongs to the host from here on; it is noted before the later checks,
        // which may end the test early.
        hostOwned.insert(result.rebuiltPath);

        ScriptedProcessor again(log, host.path());
        HostItem rebuilt(result.rebuiltPath, "rebuilt.eml", nullptr);
        ProcessResult second = RunProcess(engine, again, rebuilt, sink);
        ASSERT_EQ(second.status, S_OK);
        EXPECT_EQ(second.recognised, 1);  // a mail, now without parts
        std::string text = ReadFile(result.rebuiltPath);
        EXPECT_NE(text.find("--b--\r\n"), std::string::npos) << text;
        if (reply == 3) {
            EXPECT_TRUE(again.seen.empty());
            // After the removal the subject is followed by the empty line and the next delimiter
            // at once: the MIME fields of x.exe are gone, and the line without a colon with them.
            EXPECT_NE(text.find("Subject: inner\r\n\r\n--b\r\n"), std::string::npos) << text;
        } else {
            // The actions give no new names, so the replaced bodies must come back under their old
            // ones.
            ASSERT_EQ(again.seen.size(), 2u);
            EXPECT_EQ(again.seen[0].name, "x.exe");
            EXPECT_EQ(again.seen[0].content, "new one");
            EXPECT_EQ(again.seen[1].name, "deep.bin");
            EXPECT_EQ(again.seen[1].content, "new two");
        }
    }
}

}  // namespace
}  // namespace mimex::test
