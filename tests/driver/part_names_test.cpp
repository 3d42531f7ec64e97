// How parts are named, through Process as a host sees it: names from RFC
// 2231 extended parameters, a Content-Disposition filename before a
// Content-Type name, and names too long for the interface, shortened in the
// middle so that their extension stays.
#include "driver/driver_fixture.h"

#include <string>
#include <vector>

namespace mimex::test {
namespace {

using PartNames = DriverTest;

// One child as the processor should see it. The name is compared byte for byte and stays in the
// charset the mail declared, so caf%E9 from ISO-8859-1 is expected as the single byte E9, not as
// UTF-8.
struct Expected {
    std::string name;
    // In these tables 10 goes with UTF-8 names and 34 with ISO-8859-1 names; 0 goes with plain
    // names, with us-ascii and with a charset that is not known.
    int32_t charset;
    std::string content;
};

// A multipart mail with one part of the given header lines; a base64 body
// (of "ABC") unless plain, then the 7bit text "plain text".
std::string OnePart(const std::string& headers, bool plain = false) {
    // The headers go in unchecked and the transfer encoding line follows directly, so they must
    // end with a CRLF. They may also hold a blank line, a body and another --XX line: the 8bit
    // case does this to finish a first part itself, and the text appended here then belongs to a
    // second, unnamed part that yields no child.
    return "From: a@example.com\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"XX\"\r\n"
           "\r\n"
           "--XX\r\n" +
           headers + (plain ? "Content-Transfer-Encoding: 7bit\r\n\r\nplain text\r\n"
                            : "Content-Transfer-Encoding: base64\r\n\r\nQUJD\r\n") +
           "--XX--\r\n";
}

const std::string kAbc = "ABC";
// Has no line end, because the CRLF before a boundary line belongs to the boundary and not to the
// body.
const std::string kPlain = "plain text";

TEST_F(PartNames, ExtendedParametersAndTheFilenameFirstRule) {
    struct Case {
        const char* label;
        std::string mail;
        // Empty when the part must not reach the processor at all; the mail itself must still be
        // recognised.
        std::vector<Expected> children;
    };
    // Taken together the cases fix an order of precedence. A non-empty Content-Disposition
    // filename beats a Content-Type name, whichever header comes first and whichever form either
    // has; within one field the plain parameter beats the extended one; between two fields of the
    // same kind the first wins. Continuations are joined by their index, not by their position:
    // filename*1="-menu.txt" before filename*0*=ISO-8859-1'fr'caf%E9 gives caf\xe9-menu.txt, with
    // the charset taken from segment 0.
    const Case cases[] = {
        {"filename*", OnePart("Content-Disposition: attachment; filename*=UTF-8''report.pdf\r\n"),
         {{"report.pdf", 10, kAbc}}},
        {"encoded continuations",
         OnePart("Content-Disposition: attachment;\r\n filename*0*=UTF-8''r%C3%A9sum;\r\n"
                 " filename*1*=%C3%A9.pdf\r\n"),
         {{"r\xc3\xa9sum\xc3\xa9.pdf", 10, kAbc}}},
        {"an encoded and a plain continuation, out of order",
         OnePart("Content-Disposition: attachment; filename*1=\"-menu.txt\";"
                 " filename*0*=ISO-8859-1'fr'caf%E9\r\n"),
         {{"caf\xe9-menu.txt", 34, kAbc}}},
        {"parameter name in capitals",
         OnePart("Content-Disposition: attachment; FILENAME*=utf-8''X.EXE\r\n"), {{"X.EXE", 10, kAbc}}},
        {"Content-Type name*",
         OnePart("Content-Type: application/octet-stream; name*=us-ascii'en'a%20b.bin\r\n"),
         {{"a b.bin", 0, kAbc}}},
        {"a charset the table lacks",
         OnePart("Content-Type: text/plain; Name*=x-unknown''a%E9.bin\r\n"), {{"a\xe9.bin", 0, kAbc}}},
        {"a 7bit part named only so is a child",
         OnePart("Content-Type: text/plain\r\nContent-Disposition: attachment; filename*=UTF-8''notes.txt\r\n",
                 true),
         {{"notes.txt", 10, kPlain}}},
        {"an 8bit part named by continuations",
         OnePart("Content-Disposition: inline; filename*0=\"a b\"; filename*1=.txt\r\n"
                 "Content-Transfer-Encoding: 8bit\r\n\r\n8bit text\r\n--XX\r\n"
                 "Content-Type: text/plain\r\n",
                 true),
         {{"a b.txt", 0, "8bit text"}}},
        {"encoded words are not decoded in an extended value",
         OnePart("Content-Disposition: attachment;"
                 " filename*=UTF-8''%3D%3Futf-8%3FB%3FQUJD%3F%3D.txt\r\n"),
         {{"=?utf-8?B?QUJD?=.txt", 10, kAbc}}},
        {"the plain parameter wins in its field",
         OnePart("Content-Disposition: attachment; filename*=UTF-8''ext.txt; filename=\"plain.txt\"\r\n"),
         {{"plain.txt", 0, kAbc}}},
        {"the filename after a Content-Type name",
         OnePart("Content-Type: application/pdf; name=\"report.pdf\"\r\n"
                 "Content-Disposition: attachment; filename=\"evil.exe\"\r\n"),
         {{"evil.exe", 0, kAbc}}},
        {"the filename before a Content-Type name",
         OnePart("Content-Disposition: attachment; filename=\"evil.exe\"\r\n"
                 "Content-Type: application/pdf; name=\"report.pdf\"\r\n"),
         {{"evil.exe", 0, kAbc}}},
        {"an extended filename after a plain Content-Type name",
         OnePart("Content-Type: application/pdf; name=\"report.pdf\"\r\n"
                 "Content-Disposition: attachment; filename*=UTF-8''evil.exe\r\n"),
         {{"evil.exe", 10, kAbc}}},
        {"a plain filename after an extended Content-Type name",
         OnePart("Content-Type: application/pdf; name*=UTF-8''r%C3%A9.pdf\r\n"
                 "Content-Disposition: attachment; filename=\"evil.exe\"\r\n"),
         {{"evil.exe", 0, kAbc}}},
        {"an RFC 2047 filename after an extended name",
         OnePart("Content-Type: application/pdf; name*=UTF-8''a.pdf\r\n"
                 "Content-Disposition: attachment; filename=\"=?ISO-8859-1?Q?caf=E9.exe?=\"\r\n"),
         {{"caf\xe9.exe", 34, kAbc}}},
        {"an empty filename leaves the name",
         OnePart("Content-Type: application/pdf; name=\"report.pdf\"\r\n"
                 "Content-Disposition: attachment; filename=\"\"\r\n"),
         {{"report.pdf", 0, kAbc}}},
        {"the first of two Content-Type names",
         OnePart("Content-Type: application/pdf; name=\"first.pdf\"\r\n"
                 "Content-Type: application/pdf; name*=UTF-8''second.pdf\r\n"),
         {{"first.pdf", 0, kAbc}}},
        {"the first of two filenames",
         OnePart("Content-Disposition: attachment; filename*=UTF-8''first.pdf\r\n"
                 "Content-Disposition: attachment; filename=\"second.pdf\"\r\n"),
         {{"first.pdf", 10, kAbc}}},
        {"only application, text and image types give a name",
         OnePart("Content-Type: audio/basic; name*=UTF-8''a.au\r\n", true), {}},
        {"a form without a value gives no name",
         OnePart("Content-Disposition: attachment; filename*=UTF-8''\r\n", true), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The fixture's processor is shared by all the cases and collects children across runs, so
        // without this the size check would count those of earlier cases.
        processor.seen.clear();
        ProcessResult result = Run(Container("mail.eml", c.mail));
        EXPECT_EQ(result.status, S_OK);
        // Checked for the cases without children too, so that an empty result comes from the
        // naming rules and not from a mail that was not taken for a container.
        EXPECT_EQ(result.recognised, 1);
        // Must be an ASSERT: the loop below indexes seen by the expected count and would read past
        // its end if a child were missing.
        ASSERT_EQ(processor.seen.size(), c.children.size());
        for (size_t i = 0; i < c.children.size(); ++i) {
            EXPECT_EQ(processor.seen[i].name, c.children[i].name);
            EXPECT_EQ(processor.seen[i].charset, c.children[i].charset);
            EXPECT_EQ(processor.seen[i].content, c.children[i].content);
        }
    }
}

TEST_F(PartNames, LongNamesKeepTheirEnd) {
    // A name is shortened to the 259 bytes the interface carries by cutting
    // it in the middle: its first 130 and its last 129 bytes stay.
    auto shortened = [](const std::string& name) { return name.substr(0, 130) + name.substr(name.size() - 129); };
    // 294 bytes, so 35 are cut: what stays is 130 x, then 125 x and ".bat".
    const std::string bat = std::string(290, 'x') + ".bat";
    // 300 bytes, of which the last 129 hold both extensions, so neither can be lost to the cut.
    const std::string twice = std::string(292, 'y') + ".exe.txt";
    // UTF-8: "é" (two bytes) throughout; the cut keeps whole characters.
    std::string accented;
    // 300 bytes of two-byte characters, 304 with the extension. The first 130 bytes are 65 whole
    // characters, but the last 129 would be 125 bytes of text and ".exe", starting in the middle
    // of a character. That half is dropped as well, which is why the case below expects a tail of
    // 128 bytes and a name of 258.
    for (int i = 0; i < 150; ++i) accented += "\xc3\xa9";
    accented += ".exe";
    std::string encodedAccented;
    for (int i = 0; i < 150; ++i) encodedAccented += "%C3%A9";
    // An RFC 2047 name: the decoded text is what is shortened.
    const std::string words = "=?ISO-8859-1?Q?" + std::string(140, 'q') + "?= =?ISO-8859-1?Q?" +
                              std::string(140, 'r') + ".exe?=";
    // 285 bytes, so 26 go: ten q, the space and fifteen r. The space between the two words lies
    // inside the cut, and the shortened name is therefore the same with or without it.
    const std::string decoded = std::string(140, 'q') + " " + std::string(140, 'r') + ".exe";

    // Holds a single name instead of a list, since each of these mails yields exactly one child.
    struct Case {
        const char* label;
        std::string mail;
        std::string name;
        int32_t charset;
        std::string content;
    };
    // The last case sits on the limit: 255 z and ".txt" make 259 bytes and must come through
    // unchanged, while the others are longer and must be cut.
    const Case cases[] = {
        {"a 7bit part with a 294-byte name is a child",
         OnePart("Content-Type: text/plain; name=\"" + bat + "\"\r\n", true), shortened(bat), 0, kPlain},
        {"both extensions stay", OnePart("Content-Disposition: attachment; filename=" + twice + "\r\n"),
         shortened(twice), 0, kAbc},
        {"UTF-8 characters stay whole",
         OnePart("Content-Disposition: attachment; filename*=UTF-8''" + encodedAccented + ".exe\r\n"),
         accented.substr(0, 130) + accented.substr(accented.size() - 128), 10, kAbc},
        {"the decoded text is shortened",
         OnePart("Content-Type: application/octet-stream;\r\n name=\"" + words + "\"\r\n"),
         shortened(decoded), 34, kAbc},
        {"259 bytes fit as they are",
         OnePart("Content-Type: text/plain; name=\"" + std::string(255, 'z') + ".txt\"\r\n", true),
         std::string(255, 'z') + ".txt", 0, kPlain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        processor.seen.clear();
        ProcessResult result = Run(Container("mail.eml", c.mail));
        EXPECT_EQ(result.status, S_OK);
        ASSERT_EQ(processor.seen.size(), 1u);
        EXPECT_EQ(processor.seen[0].name, c.name);
        // Tests the limit apart from the expected name, so a mistake in working out that name
        // cannot hide one that is too long.
        EXPECT_LE(processor.seen[0].name.size(), 259u);
        EXPECT_EQ(processor.seen[0].charset, c.charset);
        EXPECT_EQ(processor.seen[0].content, c.content);
    }
}

// Renamed, replaced and removed parts, read back with the engine: the new
// name is the one it sees (every extended form of the old one is gone), a
// replacement without a new name keeps the old one, and a removed part is
// gone.
TEST_F(PartNames, RebuiltMailsReadBack) {
    // 300 bytes, expected back as 130 dots followed by 125 dots and ".exe".
    const std::string dots = std::string(296, '.') + ".exe";
    // The name and charset are those seen in the original mail, and again after a replacement that
    // gives no new name.
    struct Case {
        const char* label;
        std::string mail;
        std::string name;
        int32_t charset;
    };
    const Case cases[] = {
        {"filename*", OnePart("Content-Disposition: attachment; filename*=UTF-8''evil.exe\r\n"), "evil.exe", 10},
        {"continuations",
         OnePart("Content-Type: application/octet-stream;\r\n name*0*=UTF-8''r%C3%A9;\r\n name*1=.exe\r\n"),
         "r\xc3\xa9.exe", 10},
        {"filename after name",
         OnePart("Content-Type: application/pdf; name=\"report.pdf\"\r\n"
                 "Content-Disposition: attachment; filename*=ISO-8859-1''evil.exe\r\n"),
         "evil.exe", 34},
        {"7bit, named by an extended form",
         OnePart("Content-Type: text/plain; name*=''notes.txt\r\n", true), "notes.txt", 0},
        {"a long name", OnePart("Content-Type: text/plain; name=\"" + dots + "\"\r\n", true),
         dots.substr(0, 130) + dots.substr(dots.size() - 129), 0},
    };
    // One Process with a processor of its own (a script runs from its start).
    std::vector<SeenChild> seen;
    auto run = [&](const std::string& mail, std::vector<ChildAction> script) {
        HostItem& container = Container("mail.eml", mail);
        // Allows the container to be changed; the replace and remove actions need this to produce
        // a rebuilt mail.
        container.valueC = 1;
        ScriptedProcessor own{log, host.path()};
        own.script = std::move(script);
        ProcessResult result = RunProcess(engine, own, container, sink);
        // An empty path means that the run left no rebuilt file, so there is nothing to record.
        if (result.rebuiltPath[0] != '\0') hostOwned.insert(result.rebuiltPath);
        // Overwrites the children of the run before. The processor ends with this call, so they
        // have to be copied out here.
        seen = own.seen;
        return result;
    };
    // The rebuilt mail of result, taken apart again; seen then holds its children.
    auto readBack = [&](const ProcessResult& result) {
        // An EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // lambda that returns a string.
        EXPECT_EQ(result.reply, static_cast<uint16_t>(ReplyCode::ReplaceWithFile));
        std::string rebuilt = ReadFile(result.rebuiltPath);
        // The empty script asks for no change, so this run only lists the children of the rebuilt
        // mail. It also replaces seen, so anything to be checked about the first run must be
        // checked before readBack is called.
        EXPECT_EQ(run(rebuilt, {}).recognised, 1) << rebuilt;
        return rebuilt;
    };
    // Each of the three actions starts again from the original mail, not from the result of the
    // one before. In the scripts reply 2 replaces a child with the given content, and with the
    // given name if there is one; reply 3 removes it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Renamed.
        ProcessResult result = run(c.mail, {ChildAction{2, S_OK, "new content\n", "renamed.txt"}});
        // At this point seen still holds the child of the original mail, under its old name.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].name, c.name);
        EXPECT_EQ(seen[0].charset, c.charset);
        std::string rebuilt = readBack(result);
        ASSERT_EQ(seen.size(), 1u) << rebuilt;
        EXPECT_EQ(seen[0].name, "renamed.txt") << rebuilt;
        // The new name is written as a plain parameter, so it reads back with 0 even where the old
        // name carried 10 or 34.
        EXPECT_EQ(seen[0].charset, 0);
        EXPECT_EQ(seen[0].content, "new content\n");
        // Looks at the raw mail, because seen shows only the name that won: a leftover filename*=
        // or name*0*= beside the new plain name would not appear there.
        EXPECT_EQ(rebuilt.find("*="), std::string::npos) << rebuilt;
        // Replaced, the name kept.
        rebuilt = readBack(run(c.mail, {ChildAction{2, S_OK, "other content\n"}}));
        ASSERT_EQ(seen.size(), 1u) << rebuilt;
        EXPECT_EQ(seen[0].name, c.name);
        // The old charset has to survive as well: the ISO-8859-1 filename must read back with 34
        // and not as a plain name with 0.
        EXPECT_EQ(seen[0].charset, c.charset);
        EXPECT_EQ(seen[0].content, "other content\n");
        // Removed.
        rebuilt = readBack(run(c.mail, {ChildAction{3}}));
        // Only the part is gone: readBack has already checked that the mail around it is still
        // recognised.
        EXPECT_TRUE(seen.empty()) << rebuilt;
    }
}

}  // namespace
}  // namespace mimex::test
