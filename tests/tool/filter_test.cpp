// mimex as a filter in mail delivery: one message with its envelope line,
// parts that stay although they cannot be decoded, the failure policy and
// its exit statuses, and a closed standard output.
#include "json_value.h"
#include "support/temp_dir.h"
#include "tool_runner.h"

#include "mimex/commands/part_range.h"

#include <gtest/gtest.h>

namespace mimex::test {
namespace {

const char kEnvelope[] = "From alice@example.org  Fri Jan  1 00:00:00 2027\n";

// examples/report.eml after an envelope line, with a quoted ">From " line
// in its text and the empty line a mailbox leaves after a message.
std::string DeliveredMail() {
    std::string mail = ReadFile(std::string(MIMEX_SOURCE_DIR) + "/examples/report.eml");
    const std::string text = "Hello Bob, the report";
    size_t at = mail.find(text);
    EXPECT_NE(at, std::string::npos);
    mail.replace(at, text.size(), ">From Bob, the report");
    return kEnvelope + mail + "\n";
}

std::vector<std::string> Names(const std::string& path) {
    ToolRun run = RunTool({"list", "--json", path});
    std::vector<std::string> names;
    const Json doc = ParseJson(run.out);
    for (const Json& part : doc["children"].items) names.push_back(part["name"].text);
    return names;
}

TEST(ToolFilter, OneMessageWithItsEnvelopeIsOneMailForEveryCommand) {
    TempDir dir;
    const std::string delivered = DeliveredMail();
    const std::string mail = dir.Write("delivered", delivered);

    ToolRun list = RunTool({"list", mail});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(list.out.find(mail + ": 2 parts\n"), 0u) << list.out;

    // -o -, -o FILE and --in-place write the same bytes: the envelope line
    // and the quoting as they were, the message rewritten.
    ToolRun piped = RunToolWithInput({"strip", "--remove", "*.pdf", "-o", "-", "-"}, delivered);
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(piped.out.find(kEnvelope), 0u) << piped.out;
    EXPECT_NE(piped.out.find("\n>From Bob, the report"), std::string::npos) << piped.out;
    EXPECT_EQ(piped.out.find("report.pdf"), std::string::npos) << piped.out;
    EXPECT_EQ(piped.out.substr(piped.out.size() - 2), "\n\n");

    ToolRun file = RunTool({"strip", "--remove", "*.pdf", "-o", dir.File("out"), mail});
    ASSERT_EQ(file.exitCode, 0) << file.err;
    EXPECT_EQ(ReadFile(dir.File("out")), piped.out);
    ToolRun inPlace = RunTool({"strip", "--remove", "*.pdf", "--in-place", mail});
    ASSERT_EQ(inPlace.exitCode, 0) << inPlace.err;
    EXPECT_EQ(ReadFile(mail), piped.out);
    EXPECT_EQ(Names(mail), std::vector<std::string>{"notes.txt"});

    // Nothing to change: the bytes as they came.
    ToolRun same = RunToolWithInput({"strip", "--remove", "*.zip", "-o", "-", "-"}, delivered);
    EXPECT_EQ(same.exitCode, 0) << same.err;
    EXPECT_EQ(same.out, delivered);

    ToolRun replaced = RunToolWithInput({"replace", "--name", "notes.txt", "--with",
                                         ToolFixture("payload-hello.txt"), "-o", "-", "-"},
                                        delivered);
    ASSERT_EQ(replaced.exitCode, 0) << replaced.err;
    EXPECT_EQ(replaced.out.find(kEnvelope), 0u) << replaced.out;

    // Two messages are a mailbox, which is not rewritten.
    ToolRun box = RunToolWithInput({"strip", "--remove", "*.pdf", "-o", dir.File("box"), "-"},
                                   delivered + delivered);
    EXPECT_EQ(box.exitCode, 1);
    EXPECT_NE(box.err.find("an mbox mailbox"), std::string::npos) << box.err;
    EXPECT_FALSE(FileExists(dir.File("box")));
}

// A part that cannot be decoded is compared by its bytes as the mail holds
// them: the right one of several, whatever line ends follow it.
TEST(ToolFilter, APartIsFoundByItsRawBytes) {
    const std::string part1 =
        "--b\nContent-Type: text/plain; name=\"a.txt\"\n"
        "Content-Transfer-Encoding: quoted-printable\n\nfirst \xe9\n";
    const std::string part2 =
        "--b\nContent-Type: text/plain; name=\"a.txt\"\n"
        "Content-Transfer-Encoding: quoted-printable\n\nsecond \xe9\n";
    const std::string unnamed =
        "--b\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\n"
        "!!!!\n";
    const std::string head =
        "From: a@example.org\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n";
    TempDir dir;
    const std::string mail = dir.Write("m", head + part1 + part2 + unnamed + "--b--\n");
    const std::string alone = dir.Write("a", head + part2 + "\r\n\n--b--\n");
    const std::string other = dir.Write("o", head + part1 + part1 + "--b--\n");
    using tool::FindRawPart;
    EXPECT_TRUE(FindRawPart(mail, "a.txt", false, 0).found);
    EXPECT_FALSE(FindRawPart(mail, "a.txt", false, 0).Same(FindRawPart(mail, "a.txt", false, 1)));
    // The second a.txt alone, with more line ends after it: the same bytes.
    EXPECT_TRUE(FindRawPart(mail, "a.txt", false, 1).Same(FindRawPart(alone, "a.txt", false, 0)));
    EXPECT_FALSE(FindRawPart(mail, "a.txt", false, 1).Same(FindRawPart(other, "a.txt", false, 1)));
    EXPECT_TRUE(FindRawPart(mail, "", true, 0).found);
    EXPECT_FALSE(FindRawPart(mail, "", true, 1).found);
    EXPECT_FALSE(FindRawPart(mail, "b.txt", false, 0).found);
}

// What a filter passes on, and its status, for each policy: the mail that
// cannot be handled goes on unchanged only under keep; nothing is written
// otherwise.
TEST(ToolFilter, AMailThatCannotBeHandledGoesByThePolicy) {
    const std::string unclosed = ReadFile(std::string(MIMEX_SOURCE_DIR) + "/examples/unclosed.msg");
    const std::string broken = ReadFile(ToolFixture("broken.eml"));
    const std::string mailbox = DeliveredMail() + DeliveredMail();
    struct Case {
        const char* what;
        const std::string* mail;
        std::vector<std::string> policy;
        int status;
        bool passedOn;
    };
    const Case cases[] = {
        {"not a mail", &unclosed, {}, 65, false},
        {"not a mail", &unclosed, {"--on-failure", "reject"}, 65, false},
        {"not a mail", &unclosed, {"--on-failure", "tempfail"}, 75, false},
        {"not a mail", &unclosed, {"--on-failure", "keep"}, 0, true},
        {"a part to remove that cannot be decoded", &broken, {}, 65, false},
        {"a part to remove that cannot be decoded", &broken, {"--on-failure", "keep"}, 0, true},
        {"a mailbox", &mailbox, {}, 65, false},
        {"a mailbox", &mailbox, {"--on-failure", "keep"}, 0, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"strip", "--remove", "broken.bin", "-o", "-", "-"};
        args.insert(args.begin() + 3, c.policy.begin(), c.policy.end());
        ToolRun run = RunToolWithInput(args, *c.mail);
        SCOPED_TRACE(std::string(c.what) + " " + (c.policy.empty() ? "" : c.policy[1]));
        EXPECT_EQ(run.exitCode, c.status) << run.err;
        EXPECT_EQ(run.out, c.passedOn ? *c.mail : std::string());
        EXPECT_NE(run.err.find(c.passedOn ? "not processed; passed on unchanged" : "mimex: -: "),
                  std::string::npos)
            << run.err;
    }

    // --mark puts the reason into a header field that a later rule can
    // match: one line of printable ASCII, after the envelope line.
    const std::string delivered = std::string(kEnvelope) + unclosed;
    ToolRun marked = RunToolWithInput(
        {"strip", "--on-failure", "keep", "--mark", "--remove", "*.exe", "-o", "-", "-"}, delivered);
    EXPECT_EQ(marked.exitCode, 0) << marked.err;
    const std::string field = "X-Mimex: not processed; not a mail file: the multipart boundary";
    ASSERT_EQ(marked.out.find(std::string(kEnvelope) + field), 0u) << marked.out;
    EXPECT_EQ(marked.out.substr(marked.out.find('\n', sizeof kEnvelope) + 1), unclosed);
    const std::string line = marked.out.substr(sizeof kEnvelope - 1,
                                               marked.out.find('\n', sizeof kEnvelope) -
                                                   (sizeof kEnvelope - 1));
    EXPECT_LE(line.size(), 24u + 200u) << line;
    for (unsigned char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << line;

    // A usage error in filter mode keeps the mail queued.
    ToolRun usage = RunToolWithInput({"strip", "--on-failure", "later", "--remove", "x", "-o",
                                      "-", "-"},
                                     unclosed);
    EXPECT_EQ(usage.exitCode, 75) << usage.err;
    ToolRun mark = RunToolWithInput({"strip", "--mark", "--remove", "x", "-o", "-", "-"}, unclosed);
    EXPECT_EQ(mark.exitCode, 75) << mark.err;
    // Outside filter mode the statuses stay mimex's own.
    TempDir dir;
    ToolRun plain = RunTool({"strip", "--remove", "x", "-o", dir.File("out"),
                             std::string(MIMEX_SOURCE_DIR) + "/examples/unclosed.msg"});
    EXPECT_EQ(plain.exitCode, 1) << plain.err;
}

// A reader that goes away (head -1) ends the run at once and without a
// word, by the signal of a closed pipe, as other filters end; every other
// write error keeps its message and status 3.
TEST(ToolFilter, AClosedPipeEndsTheRunQuietly) {
    TempDir dir;
    std::string names;
    for (int i = 0; i < 4000; ++i) names += ToolFixture("multipart.eml") + "\n";
    const std::string list = dir.Write("names", names);
    for (const char* jobs : {"1", "4"}) {
        ToolRun run = RunProgram(
            {"/bin/bash", "-c",
             "\"$0\" list --engine \"$1\" -j \"$2\" --files-from \"$3\" 2>\"$4\" | head -1 "
             ">/dev/null; echo \"${PIPESTATUS[0]}\"; cat \"$4\"",
             ToolPath(), MIMEX_ENGINE_PATH, jobs, list, dir.File("err")});
        EXPECT_EQ(run.out, "141\n") << "-j " << jobs;
    }
    ToolRun full = RunProgram({"/bin/sh", "-c", "\"$0\" list --engine \"$1\" \"$2\" >/dev/full",
                               ToolPath(), MIMEX_ENGINE_PATH, ToolFixture("multipart.eml")});
    EXPECT_EQ(full.exitCode, 3);
    EXPECT_NE(full.err.find("cannot write to the standard output: No space left on device"),
              std::string::npos)
        << full.err;
}

#ifdef MIMEX_FAULT_SHIM
// An I/O failure is never passed on as "kept": whatever write fails, the
// run either passes on the complete mail (exit 0) or defers it (75).
TEST(ToolFilter, AnIoFailureDefersTheMailUnderEveryPolicy) {
    const std::string unclosed = ReadFile(std::string(MIMEX_SOURCE_DIR) + "/examples/unclosed.msg");
    const std::string mail = ReadFile(ToolFixture("multipart.eml"));
    int deferred = 0;
    for (const char* policy : {"keep", "reject"}) {
        for (const std::string* input : {&unclosed, &mail}) {
            for (long n = 1; n <= 12; ++n) {
                TempDir work;
                std::vector<std::string> argv = {
                    "/usr/bin/env", std::string("LD_PRELOAD=") + MIMEX_FAULT_SHIM,
                    "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0",
                    "TMPDIR=" + work.path(), "MIMEX_FAULT_CALL=write",
                    "MIMEX_FAULT_N=" + std::to_string(n), "MIMEX_FAULT_MODE=from",
                    "MIMEX_FAULT_ERRNO=ENOSPC", ToolPath(), "strip", "--engine",
                    MIMEX_ENGINE_PATH, "--on-failure", policy, "--remove", "*.bin", "-o", "-",
                    "-"};
                ToolRun run = RunProgram(argv, "", input);
                SCOPED_TRACE(std::string(policy) + " write " + std::to_string(n));
                if (run.exitCode == 75) {
                    ++deferred;
                    continue;
                }
                EXPECT_EQ(run.exitCode, input == &unclosed && policy[0] == 'r' ? 65 : 0)
                    << run.err;
                if (input == &unclosed && policy[0] == 'k') {
                    EXPECT_EQ(run.out, unclosed);
                }
            }
        }
    }
    EXPECT_GT(deferred, 0);
}
#endif

}  // namespace
}  // namespace mimex::test
