// A container that could not be read is never answered as a file that is
// not mail: a failed read during the scan, a failed open for want of
// descriptors, and memory running out give ERR_OPEN_FAILED with every cell
// 0 and no host call; a failed read later fails the child or the rebuild.
// Only a path that names no readable regular file is declined.
#include "driver/driver_fixture.h"
#include "driver/mime_document.h"
#include "parser/scanner.h"
#include "support/failing_allocator.h"
#include "support/mail_builder.h"
#include "support/read_faults.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <functional>

namespace mimex::test {
namespace {

// Host calls, without the container's own getters and setters.
std::vector<std::string> HostCalls(const CallLog& log) {
    std::vector<std::string> calls;
    for (const std::string& line : log.Lines())
        if (line.rfind("container.", 0) != 0) calls.push_back(line);
    return calls;
}

bool Logged(const CallLog& log, const std::string& prefix) {
    std::vector<std::string> lines = log.Lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
}

void ExpectUnread(const ProcessResult& result, const CallLog& log) {
    EXPECT_EQ(result.status, ERR_OPEN_FAILED);
    EXPECT_EQ(result.recognised, 0);
    EXPECT_EQ(result.declined, 0);
    EXPECT_EQ(result.reply, 0);
    EXPECT_STREQ(result.rebuiltPath, "");
    EXPECT_EQ(HostCalls(log), std::vector<std::string>{});
}

// The engine linked into the test program, whose streams the fault plan
// reaches.
class ReadFaultProcess : public DriverTest {
protected:
    IKovEngine* NewEngine() override {
        IKovEngine* created = nullptr;
        return KovNewMimeEngine(&created) == S_OK ? created : nullptr;
    }
    void DeleteEngine(IKovEngine* old) override { KovDeleteMimeEngine(old); }

    // Block reads of the scan of the file at path alone.
    static long ScanReads(const std::string& path, size_t fillLimit) {
        return CountBlockReads(fillLimit, [&] {
            FileStream stream;
            EXPECT_TRUE(stream.Open(path.c_str()));
            MimeStructure structure{};
            EXPECT_EQ(ScanStructure(stream, structure).reason(), MimeError::None);
            FreeStructure(structure);
        });
    }

    // A fresh host for every run; the script is given anew each time.
    struct RunResult {
        ProcessResult result;
        std::vector<std::string> calls;
        bool childFailed = false;
    };

    RunResult RunWith(HostItem& container, const std::vector<ChildAction>& script, size_t fillLimit,
                    long failAt, bool persistent, long* fills = nullptr) {
        log.Clear();
        ScriptedProcessor fresh(log, host.path());
        fresh.script = script;
        RunResult outcome;
        {
            ScopedReadFaults faults(fillLimit, failAt, persistent);
            outcome.result = RunProcess(engine, fresh, container, sink);
            if (fills != nullptr) *fills = faults.fills();
        }
        if (outcome.result.rebuiltPath[0] != '\0') {
            // The host's file; it is not kept.
            ::unlink(outcome.result.rebuiltPath);
        }
        outcome.calls = HostCalls(log);
        outcome.childFailed = Logged(log, "OnChildFailed");
        return outcome;
    }
};

// A mail with a part of each decoder, the host replacing one child and
// removing another, so that a rebuild follows the walk.
std::string EveryDecoderMail() {
    return "From: a@example.com\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"XX\"\r\n"
           "\r\n"
           "--XX\r\n"
           "Content-Type: text/plain\r\n"
           "\r\n"
           "see below\r\n"
           "begin 644 old.txt\r\n"
           "#86)C\r\n"
           "end\r\n"
           "--XX\r\n"
           "Content-Type: text/plain; name=\"q.txt\"\r\n"
           "Content-Transfer-Encoding: quoted-printable\r\n"
           "\r\n"
           "caf=C3=A9 is =\r\n"
           "one line\r\n"
           "--XX\r\n"
           "Content-Type: application/octet-stream; name=\"b.bin\"\r\n"
           "Content-Transfer-Encoding: base64\r\n"
           "\r\n" +
           Base64(std::string(200, 'b')) +
           "--XX\r\n"
           "Content-Type: text/plain; name=\"r.txt\"\r\n"
           "Content-Transfer-Encoding: 8bit\r\n"
           "\r\n"
           "raw text\r\n"
           "--XX--\r\n";
}

// Every block read of a whole Process, failing once or from then on: during
// the scan the container is unread; after it, the failure is reported as a
// failed child or a failed rebuild, never passed over.
TEST_F(ReadFaultProcess, EveryFailedReadIsReported) {
    HostItem& container = Container("mail.eml", EveryDecoderMail());
    container.valueC = 1;
    const std::vector<ChildAction> script = {
        ChildAction{.reply = 2, .replacement = "new content"}, ChildAction{},
        ChildAction{.reply = 3}, ChildAction{}};
    RunResult clean = RunWith(container, script, 0, 0, false);
    ASSERT_EQ(clean.result.status, S_OK);
    ASSERT_EQ(clean.result.reply, 2);
    ASSERT_FALSE(clean.childFailed);

    for (size_t limit : {7, 61, 0}) {
        long scanReads = ScanReads(container.path, limit);
        long fills = 0;
        RunResult cut = RunWith(container, script, limit, 0, false, &fills);
        ASSERT_EQ(cut.result.status, S_OK);
        ASSERT_GT(fills, scanReads);
        for (long failAt = 1; failAt <= fills; ++failAt) {
            for (bool persistent : {false, true}) {
                SCOPED_TRACE("fill limit " + std::to_string(limit) + ", read " +
                             std::to_string(failAt) + (persistent ? " on" : " once"));
                RunResult faulty = RunWith(container, script, limit, failAt, persistent);
                if (failAt <= scanReads) {
                    ExpectUnread(faulty.result, log);
                } else {
                    EXPECT_EQ(faulty.result.recognised, 1);
                    EXPECT_TRUE(faulty.childFailed || faulty.result.status == ERR_REBUILD_FAILED)
                        << "status " << std::hex << faulty.result.status;
                }
            }
        }
    }
}

// The first reproduction, as the host sees it: a read that fails once before
// a uuencoded block used to end the body, and the mail was declined as one
// without files while evil.exe was still in it.
TEST_F(ReadFaultProcess, AFailedReadBeforeAUuencodedBlockLeavesTheContainerUnread) {
    HostItem& container = Container("mail.eml",
                                    "Subject: files\r\n"
                                    "\r\n"
                                    "Some text before the block.\r\n"
                                    "begin 644 evil.exe\r\n"
                                    "#86)C\r\n"
                                    "end\r\n");
    RunResult faulty = RunWith(container, {}, 16, 3, false);
    ExpectUnread(faulty.result, log);
    RunResult clean = RunWith(container, {}, 16, 0, false);
    EXPECT_EQ(clean.result.status, S_OK);
    EXPECT_TRUE(Logged(log, "ProcessChild evil.exe"));
}

// The second reproduction: a read that fails once inside a quoted-printable
// line fails the child; the host never gets a file decoded in two halves.
TEST_F(ReadFaultProcess, AFailedReadInsideAQuotedPrintableLineFailsTheChild) {
    const std::string mail =
        "Subject: qp\r\n"
        "Content-Type: text/plain; name=\"q.txt\"\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n"
        "\r\n"
        "a line with an escape =3D in its middle\r\n";
    HostItem& container = Container("mail.eml", mail);
    long scanReads = ScanReads(container.path, 16);
    // The decode reads the body from its start: its second read is inside
    // the line.
    RunResult faulty = RunWith(container, {}, 16, scanReads + 2, false);
    EXPECT_EQ(faulty.result.status, S_OK);
    EXPECT_TRUE(faulty.childFailed);
    EXPECT_FALSE(Logged(log, "ProcessChild"));
    EXPECT_TRUE(Logged(log, "OnChildFailed mail.eml 80040228 q.txt"));
}

// Every allocation of the open and the scan failing in turn, the stream's
// buffer first.  (Allocations after the scan would fall on the test host.)
TEST_F(ReadFaultProcess, MemoryRunningOutDuringTheScanLeavesTheContainerUnread) {
    HostItem& container = Container("mail.eml", EveryDecoderMail());
    int scanAllocations = 0;
    for (;; ++scanAllocations) {
        ASSERT_LT(scanAllocations, 1000);
        MimeDocument document;
        FailAllocationAfter(scanAllocations);
        MimeDocument::OpenResult opened = document.Open(container.path.c_str());
        FailAllocationAfter(-1);
        if (opened == MimeDocument::OpenResult::Mail) break;
        EXPECT_EQ(opened, MimeDocument::OpenResult::Failed) << "allocation " << scanAllocations + 1;
    }
    // The stream's buffer and the list's records at least.
    EXPECT_GE(scanAllocations, 2);
    for (int succeeding = 0; succeeding < scanAllocations; ++succeeding) {
        SCOPED_TRACE("allocation " + std::to_string(succeeding + 1));
        log.Clear();
        FailAllocationAfter(succeeding);
        ProcessResult result = Run(container);
        FailAllocationAfter(-1);
        ExpectUnread(result, log);
    }
}

// The rest needs fork, resource limits and file modes: POSIX systems only.
#ifndef _WIN32
// Runs check in a child process, whose exit status is the result: 0 for
// success.  Descriptors and identities changed there stay there.
void ExpectInChild(const std::function<int()>& check) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(check());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Opens descriptors until the limit is reached.
void ExhaustDescriptors() {
    struct rlimit limit;
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 64;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    while (::open("/dev/null", O_RDONLY) >= 0) {
    }
}

// Without descriptors the sanitizers' runtime cannot check memory (it
// writes through a pipe to do so) and reports faults that are none: the
// descriptor tests run in the builds without it.
class UnreadableContainer : public DriverTest {
protected:
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
        GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
        DriverTest::SetUp();
    }
};

TEST_F(UnreadableContainer, NoDescriptorLeftGivesOpenFailed) {
    HostItem& container = Container("mail.eml", kTwoAttachments);
    ExpectInChild([&] {
        ExhaustDescriptors();
        ProcessResult result = Run(container);
        if (result.status != ERR_OPEN_FAILED) return 1;
        if (result.recognised != 0 || result.declined != 0 || result.reply != 0) return 2;
        return HostCalls(log).empty() ? 0 : 3;
    });
}

// The third reproduction, engine side: an attached mail whose work file
// cannot be opened for want of descriptors is reported as unread to the host
// that processes it, not as a file that is not mail.
TEST_F(UnreadableContainer, AnAttachedMailWithoutDescriptorsGivesOpenFailed) {
    std::string inner = MultipartMail({{"a.bin", "attached"}}, "in");
    HostItem& container = Container("outer.eml", MultipartMail({{"inner.eml", inner}}, "out"));
    ChildAction nested{.nestedEngine = engine};
    nested.before = [](IItem*) { ExhaustDescriptors(); };
    processor.script = {nested};
    ExpectInChild([&] {
        Run(container);
        return processor.nestedStatus == std::vector<KovStatus>{ERR_OPEN_FAILED} ? 0 : 1;
    });
}

using DeclinedContainer = DriverTest;

TEST_F(DeclinedContainer, AFileThatMayNotBeReadIsDeclined) {
    HostItem& container = Container("mail.eml", kTwoAttachments);
    ASSERT_EQ(::chmod(container.path.c_str(), 0), 0);
    ExpectInChild([&] {
        // Root reads every file: the check runs as nobody.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 10;
        ProcessResult result = Run(container);
        if (result.status != S_OK || result.recognised != 0 || result.declined != 1) return 1;
        return HostCalls(log).empty() ? 0 : 2;
    });
}

#endif  // _WIN32

}  // namespace
}  // namespace mimex::test
