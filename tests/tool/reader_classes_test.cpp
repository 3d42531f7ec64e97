// mimex against a reference mail reader, Python's email package: for mails
// whose MIME fields lack the blank after the colon or are folded right after
// it, whose parts are uuencoded under another name of x-uuencode, or whose
// attachments sit in embedded or encoded messages, extract -r writes what the
// reader shows (names and bytes), and strip -r --remove takes out what the
// reader would show.
#include "support/mail_builder.h"
#include "support/temp_dir.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace mimex::test {
namespace {

// Prints one line per attachment: its file name, a tab and its bytes in hex,
// for each mail file named, each list ended by a line of one record
// separator.  (One run for all the mails: starting Python costs more than
// reading them.)  A message sent base64 is left undecoded by the package
// (its text becomes the body of a message without headers); it is decoded
// here and read in its turn, as mimex -r does.
constexpr const char kReader[] = R"(
import sys, email, email.policy, base64, binascii
def walk(msg, out):
    for part in msg.walk():
        cte = (part['content-transfer-encoding'] or '').strip().lower()
        if part.get_content_type() == 'message/rfc822' and cte == 'base64':
            data = base64.b64decode(part.get_payload(0).get_payload())
            if part.get_filename() is not None:
                out.append((part.get_filename(), data))
            walk(email.message_from_bytes(data, policy=email.policy.default), out)
        elif not part.is_multipart() and part.get_filename() is not None:
            out.append((part.get_filename(), part.get_payload(decode=True)))
for path in sys.argv[1:]:
    out = []
    walk(email.message_from_bytes(open(path, 'rb').read(), policy=email.policy.default), out)
    for name, data in out:
        print(name + '\t' + binascii.hexlify(data).decode())
    print('\x1e')
)";

using Attachments = std::vector<std::pair<std::string, std::string>>;  // name, bytes

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool HavePython() {
    try {
        return RunProgram({"python3", "-c", "import email.policy"}).exitCode == 0;
    } catch (const std::runtime_error&) {
        return false;
    }
}

// The attachments that the reader shows in each of the mails, sorted.  Bytes
// stay in hex.
std::vector<Attachments> ReaderViews(const std::vector<std::string>& paths) {
    std::vector<std::string> argv = {"python3", "-c", kReader};
    argv.insert(argv.end(), paths.begin(), paths.end());
    ToolRun run = RunProgram(argv);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<Attachments> views(1);
    size_t at = 0;
    while (at < run.out.size()) {
        size_t end = run.out.find('\n', at);
        std::string line = run.out.substr(at, end - at);
        at = end == std::string::npos ? run.out.size() : end + 1;
        if (line == "\x1e") {
            std::sort(views.back().begin(), views.back().end());
            views.emplace_back();
            continue;
        }
        size_t tab = line.find('\t');
        views.back().emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    views.pop_back();  // what follows the last separator: nothing
    EXPECT_EQ(views.size(), paths.size()) << run.out;
    views.resize(paths.size());
    return views;
}

// What extract -r wrote, sorted, bytes in hex.
Attachments Extracted(const TempDir& dir) {
    Attachments out;
    for (const std::string& name : dir.List()) out.emplace_back(name, Hex(ReadFile(dir.File(name))));
    std::sort(out.begin(), out.end());
    return out;
}

bool IsExe(const std::string& name) {
    return name.size() >= 4 && name.compare(name.size() - 4, 4, ".exe") == 0;
}

const std::string kExe = std::string("MZ\x90\0\x03\0\0\0PE\0\0", 12);

std::string Mail(const std::string& head, const std::vector<std::string>& parts) {
    std::string mail = "From: a@example.com\r\nSubject: s\r\n" + head + "\r\n";
    for (const std::string& part : parts) mail += "--b\r\n" + part;
    return mail + "--b--\r\n";
}

std::string Embedded(const std::string& message) {
    return "Content-Type: message/rfc822\r\n\r\n" + message;
}

const std::string kExePart = "Content-Type: application/octet-stream; name=\"deep.exe\"\r\n"
                             "Content-Transfer-Encoding: base64\r\n\r\n" + Base64(kExe);
const std::string kNotes = "Content-Type: text/plain; name=\"notes.txt\"\r\n"
                           "Content-Transfer-Encoding: base64\r\n\r\n" + Base64("keep me\r\n");
const std::string kMultipart = "Content-Type: multipart/mixed; boundary=b\r\n";

struct MailCase {
    const char* title;
    std::string mail;
};

std::vector<MailCase> Cases() {
    const std::string uu = "begin 644 u.exe\r\n,35J0``,```!010``\r\n`\r\nend\r\n";
    return {
        {"no blank after the colons",
         Mail("Content-Type:multipart/mixed;boundary=b\r\n",
              {"Content-Disposition:attachment;filename=\"evil.exe\"\r\n"
               "Content-Transfer-Encoding:base64\r\n\r\n" + Base64(kExe),
               kNotes})},
        // (Python's email leaves a body undecoded whose transfer encoding is
        // folded so: its value keeps the fold's blank.  The engine decodes
        // it; that field is not folded here.)
        {"folded right after the colon",
         Mail("Content-Type:\r\n multipart/mixed; boundary=b\r\n",
              {"Content-Type:\r\n\tapplication/octet-stream; name=\"f.exe\"\r\n"
               "Content-Transfer-Encoding:base64\r\n\r\n" + Base64(kExe),
               kNotes})},
        {"a single part with tabs after the colons",
         "From: a@example.com\r\nContent-Type:\tapplication/octet-stream; name=\"t.exe\"\r\n"
         "Content-Transfer-Encoding:\tbase64\r\n\r\n" + Base64(kExe)},
        {"uuencode and x-uue",
         Mail(kMultipart,
              {"Content-Type: application/octet-stream; name=\"u.exe\"\r\n"
               "Content-Transfer-Encoding: uuencode\r\n\r\n" + uu,
               "Content-Type: application/octet-stream; name=\"u.exe\"\r\n"
               "Content-Transfer-Encoding: X-UUE\r\n\r\n" + uu,
               kNotes})},
        {"a message sent base64",
         Mail(kMultipart,
              {"Content-Type: message/rfc822\r\nContent-Transfer-Encoding: base64\r\n"
               "Content-Disposition: attachment; filename=\"fwd.eml\"\r\n\r\n" +
                   Base64(Mail("Subject: inner\r\n" + kMultipart, {kExePart, kNotes})),
               kNotes})},
        {"a single-body message embedded in a multipart",
         Mail(kMultipart, {Embedded("Subject: fwd\r\n" + kExePart), kNotes})},
        {"a message embedded in an embedded message",
         Mail(kMultipart,
              {Embedded("Subject: fwd\r\nContent-Type: message/rfc822\r\n\r\n" + kExePart),
               kNotes})},
        {"an embedded message in a nested multipart",
         Mail(kMultipart,
              {"Content-Type: multipart/alternative; boundary=i\r\n\r\n--i\r\n" +
                   Embedded("Subject: fwd\r\n" + kExePart) + "--i--\r\n",
               kNotes})},
    };
}

TEST(ToolReaderClasses, ExtractWritesWhatTheReaderShows) {
    if (!HavePython()) GTEST_SKIP() << "python3 with its email package is not installed";
    const std::vector<MailCase> cases = Cases();
    TempDir dir;
    std::vector<std::string> mails;
    for (size_t i = 0; i < cases.size(); ++i)
        mails.push_back(dir.Write("mail" + std::to_string(i) + ".eml", cases[i].mail));
    const std::vector<Attachments> views = ReaderViews(mails);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].title);
        const std::string& mail = mails[i];
        Attachments expected = views[i];
        ASSERT_FALSE(expected.empty());
        TempDir out;
        ToolRun run = RunTool({"extract", "-r", "-d", out.path(), mail});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // Names the reader gives twice are written unique.
        for (size_t i = 1; i < expected.size(); ++i)
            if (expected[i].first == expected[i - 1].first)
                expected[i].first.insert(expected[i].first.rfind('.'), "-1");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Extracted(out), expected) << run.out;
    }
}

// After strip, the reader shows every other attachment as before and no
// removed one with any content (a removed uuencoded block leaves its empty
// part behind).
TEST(ToolReaderClasses, StripRemovesWhatTheReaderShows) {
    if (!HavePython()) GTEST_SKIP() << "python3 with its email package is not installed";
    const std::vector<MailCase> cases = Cases();
    TempDir dir;
    // Every mail and its stripped copy, side by side, for one run of the
    // reader over them all.
    std::vector<std::string> files;
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].title);
        std::string mail = dir.Write("mail" + std::to_string(i) + ".eml", cases[i].mail);
        std::string clean = dir.File("clean" + std::to_string(i) + ".eml");
        ToolRun run = RunTool({"strip", "-r", "--remove", "*.exe", "-o", clean, mail});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find("removed"), std::string::npos) << run.out;
        files.push_back(mail);
        files.push_back(clean);
    }
    const std::vector<Attachments> views = ReaderViews(files);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].title);
        // The attached mail has changed (it lost its executable): its own
        // bytes are not compared, what the reader finds in it is.
        auto skip = [](const std::string& name) { return IsExe(name) || name == "fwd.eml"; };
        Attachments kept;
        for (const auto& [name, bytes] : views[2 * i])
            if (!skip(name)) kept.emplace_back(name, bytes);
        Attachments after;
        for (const auto& [name, bytes] : views[2 * i + 1]) {
            if (IsExe(name)) {
                EXPECT_EQ(bytes, "") << name;
            }
            if (!skip(name)) after.emplace_back(name, bytes);
        }
        EXPECT_EQ(after, kept);
    }
}

}  // namespace
}  // namespace mimex::test
