// mimex names and hands over the parts that mail readers show, under their
// names and with their bytes: names in RFC 2231's extended form, a
// Content-Disposition filename given after a Content-Type name, names too
// long for the engine's 259 bytes.  Python's email package is the reader
// that every case is checked against; a part that mimex renames must show
// its new name there.
#include "json_value.h"
#include "support/temp_dir.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace mimex::test {
namespace {

// For each part that Python's email package gives a filename: the name and
// the decoded bytes, both in hexadecimal, on a line.
const char kReader[] = R"(import email, email.policy, sys
message = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)
for part in message.walk():
    name = part.get_filename()
    if name is None or part.is_multipart():
        continue
    print(name.encode('utf-8', 'surrogateescape').hex(), (part.get_payload(decode=True) or b'').hex())
)";

struct Part {
    std::string name;
    std::string bytes;
    bool operator==(const Part& other) const { return name == other.name && bytes == other.bytes; }
};

std::string FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

const char kPython[] = "/usr/bin/python3";

class ToolReaderNames : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access(kPython, X_OK) != 0) GTEST_SKIP() << "no python3 to read mail with";
        reader = dir.Write("reader.py", kReader);
    }

    // The named parts as Python's email package reads them.
    std::vector<Part> PythonParts(const std::string& mail) {
        ToolRun run = RunProgram({kPython, reader, mail});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        std::vector<Part> parts;
        size_t start = 0;
        while (start < run.out.size()) {
            size_t end = run.out.find('\n', start);
            std::string line = run.out.substr(start, end - start);
            size_t blank = line.find(' ');
            parts.push_back({FromHex(line.substr(0, blank)), FromHex(line.substr(blank + 1))});
            start = end + 1;
        }
        return parts;
    }

    // The parts as mimex extract writes them.
    std::vector<Part> ExtractedParts(const std::string& mail) {
        const std::string out = dir.File("out-" + std::to_string(++runs));
        ToolRun run = RunTool({"extract", "-q", "--json", "-d", out, mail});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        std::vector<Part> parts;
        Json doc = ParseJson(run.out);
        for (const Json& child : doc["children"].items)
            parts.push_back({child["name"].text, ReadFile(child["path"].text)});
        return parts;
    }

    TempDir dir;
    std::string reader;
    int runs = 0;
};

std::string Mail(const std::string& partHeaders, const std::string& encoding = "base64",
                 const std::string& body = "ZXZpbCBieXRlcw==") {
    return "From: a@example.com\r\nSubject: files\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"XX\"\r\n\r\n"
           "--XX\r\nContent-Type: text/plain\r\n\r\nthe text\r\n"
           "--XX\r\n" + partHeaders + "Content-Transfer-Encoding: " + encoding + "\r\n\r\n" + body +
           "\r\n--XX--\r\n";
}

struct Sample {
    const char* label;
    std::string mail;
    std::string name;  // as the engine names it, UTF-8
};

std::vector<Sample> Samples() {
    const std::string dots = std::string(296, '.') + ".exe";  // 300 bytes
    return {
        {"filename*", Mail("Content-Type: application/octet-stream\r\n"
                           "Content-Disposition: attachment; filename*=UTF-8''evil.exe\r\n"),
         "evil.exe"},
        {"continuations",
         Mail("Content-Type: application/octet-stream\r\n"
              "Content-Disposition: attachment;\r\n filename*0*=UTF-8''r%C3%A9sum;\r\n filename*1*=%C3%A9.exe\r\n"),
         "r\xc3\xa9sum\xc3\xa9.exe"},
        {"a filename after a Content-Type name",
         Mail("Content-Type: application/pdf; name=\"report.pdf\"\r\n"
              "Content-Disposition: attachment; filename=\"evil.exe\"\r\n"),
         "evil.exe"},
        {"a 7bit part named only by NAME*",
         Mail("Content-Type: application/x-msdownload; NAME*=iso-8859-1'en'caf%E9.exe\r\n", "7bit",
              "MZ plain bytes"),
         "caf\xc3\xa9.exe"},
        {"a 300-byte name", Mail("Content-Type: text/plain; name=\"" + dots + "\"\r\n", "7bit", "MZ dots"),
         dots.substr(0, 130) + dots.substr(dots.size() - 129)},
    };
}

TEST_F(ToolReaderNames, ExtractGivesTheNameAndBytesThatPythonGives) {
    for (const Sample& sample : Samples()) {
        SCOPED_TRACE(sample.label);
        const std::string mail = dir.Write("mail.eml", sample.mail);
        std::vector<Part> python = PythonParts(mail);
        std::vector<Part> mimex = ExtractedParts(mail);
        ASSERT_EQ(python.size(), 1u);
        ASSERT_EQ(mimex.size(), 1u);
        EXPECT_EQ(mimex[0].bytes, python[0].bytes);
        EXPECT_EQ(mimex[0].name, sample.name);
        // A name too long for the engine keeps its start and its end.
        if (python[0].name.size() > 259) {
            EXPECT_EQ(mimex[0].name.substr(0, 130), python[0].name.substr(0, 130));
            EXPECT_EQ(mimex[0].name.substr(130), python[0].name.substr(python[0].name.size() - 129));
        } else {
            EXPECT_EQ(mimex[0].name, python[0].name);
        }
    }
}

TEST_F(ToolReaderNames, StripRemovesWhatPythonShowsAsAnExe) {
    for (const Sample& sample : Samples()) {
        SCOPED_TRACE(sample.label);
        const std::string mail = dir.Write("mail.eml", sample.mail);
        const std::string out = dir.File("stripped.eml");
        ::unlink(out.c_str());
        ToolRun run = RunTool({"strip", "-q", "--remove", "*.exe", "-o", out, mail});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(PythonParts(out).empty()) << ReadFile(out);
        EXPECT_TRUE(ExtractedParts(out).empty()) << ReadFile(out);
        EXPECT_NE(ReadFile(out).find("the text"), std::string::npos);
    }
}

TEST_F(ToolReaderNames, ARenamedPartShowsItsNewNameInPython) {
    const std::string clean = dir.Write("clean.txt", "clean bytes\n");
    for (const Sample& sample : Samples()) {
        SCOPED_TRACE(sample.label);
        const std::string mail = dir.Write("mail.eml", sample.mail);
        const std::string out = dir.File("replaced.eml");
        ::unlink(out.c_str());
        ToolRun run = RunTool({"replace", "-q", "--name", "*.exe", "--with", clean, "--new-name",
                               "clean.txt", "-o", out, mail});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::vector<Part> python = PythonParts(out);
        ASSERT_EQ(python.size(), 1u) << ReadFile(out);
        EXPECT_EQ(python[0].name, "clean.txt") << ReadFile(out);
        EXPECT_EQ(python[0].bytes, "clean bytes\n");
        std::vector<Part> mimex = ExtractedParts(out);
        ASSERT_EQ(mimex.size(), 1u);
        EXPECT_EQ(mimex[0].name, "clean.txt");
    }
}

// The check of a rebuilt mail reads names as mail readers do.  Here the
// filename stands past the first 1000 bytes of its field, which the rewrite
// does not reach: the Content-Type name is renamed, the filename is not,
// and readers still show the filename.  mimex says so and writes nothing.
TEST_F(ToolReaderNames, ARenameThatReadersWouldNotShowIsNeverWritten) {
    std::string disposition = "Content-Disposition: attachment;\r\n";
    for (int i = 10; i < 88; ++i) disposition += " p" + std::to_string(i) + "=xxxxx;\r\n";
    disposition += " filename=\"evil.exe\"\r\n";
    const std::string mail =
        dir.Write("mail.eml", Mail("Content-Type: application/octet-stream; name=\"report.pdf\"\r\n" +
                                   disposition));
    ASSERT_EQ(PythonParts(mail).size(), 1u);
    EXPECT_EQ(PythonParts(mail)[0].name, "evil.exe");
    EXPECT_EQ(ExtractedParts(mail)[0].name, "evil.exe");
    const std::string clean = dir.Write("clean.txt", "clean bytes\n");
    const std::string out = dir.File("replaced.eml");
    ToolRun run = RunTool({"replace", "--name", "*.exe", "--with", clean, "--new-name", "clean.txt",
                           "-o", out, mail});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("part 1 'clean.txt' comes out named 'evil.exe'"), std::string::npos)
        << run.err;
    EXPECT_NE(::access(out.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace mimex::test
