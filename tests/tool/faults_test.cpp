// How mimex reports what goes wrong around the mail rather than in it: a
// standard output that cannot be written, descriptors running out, files
// that cannot be read, a work directory that cannot be removed, a crowded
// destination directory.  Faults come from the system itself (/dev/full,
// ulimit) or from the fault injector that the fault sweep preloads.
#include "support/mail_builder.h"
#include "support/temp_dir.h"
#include "tool_runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

// Built where the fault injector is (Linux).
#ifdef MIMEX_FAULT_SHIM

namespace mimex::test {
namespace {

const std::string kEngine = MIMEX_ENGINE_PATH;

// Runs mimex with the standard output sent to /dev/full (structure loads no
// engine and refuses --engine).
ToolRun RunIntoFullDevice(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" > /dev/full", "sh",
                                     ToolPath(), args[0]};
    if (args[0] != "structure") argv.insert(argv.end(), {"--engine", kEngine});
    argv.insert(argv.end(), args.begin() + 1, args.end());
    return RunProgram(argv);
}

TEST(ToolFaults, AStandardOutputThatCannotBeWrittenIsAnIoFailure) {
    TempDir out;
    const std::string mail = ToolFixture("multipart.eml");
    const std::vector<std::vector<std::string>> commands = {
        {"list", mail},
        {"list", "--json", mail},
        {"list", "--json", Fixture("tool")},
        {"extract", "-d", out.path(), mail},
        {"structure", mail},
        {"structure", "--json", mail},
    };
    for (const auto& command : commands) {
        ToolRun run = RunIntoFullDevice(command);
        EXPECT_EQ(run.exitCode, 3) << command[0] << " " << command[1] << "\n" << run.err;
        EXPECT_NE(run.err.find("cannot write to the standard output: No space left on device"),
                  std::string::npos)
            << run.err;
    }
}

// The fault injector (tests/fault/fault_shim.cpp), through LD_PRELOAD.
struct Fault {
    std::string call;
    long n;
    std::string mode;  // once, from, short, eintr
    std::string error;
};

// A work directory that a fault kept mimex from removing goes with this
// one, unless --work-dir says otherwise.
ToolRun RunWithFault(const Fault* fault, const std::vector<std::string>& args,
                     const std::string& report = "") {
    TempDir work;
    std::vector<std::string> argv = {"/usr/bin/env", std::string("LD_PRELOAD=") + MIMEX_FAULT_SHIM,
                                     // The shim comes before a sanitizer's runtime.
                                     "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0",
                                     "TMPDIR=" + work.path()};
    if (fault) {
        argv.push_back("MIMEX_FAULT_CALL=" + fault->call);
        argv.push_back("MIMEX_FAULT_N=" + std::to_string(fault->n));
        argv.push_back("MIMEX_FAULT_MODE=" + fault->mode);
        argv.push_back("MIMEX_FAULT_ERRNO=" + fault->error);
    }
    if (!report.empty()) argv.push_back("MIMEX_FAULT_REPORT=" + report);
    argv.push_back(ToolPath());
    argv.push_back(args[0]);
    argv.push_back("--engine");
    argv.push_back(kEngine);
    argv.insert(argv.end(), args.begin() + 1, args.end());
    return RunProgram(argv);
}

// The calls of each class that a run made, from the injector's report.
std::map<std::string, long> CallCounts(const std::vector<std::string>& args) {
    TempDir dir;
    RunWithFault(nullptr, args, dir.File("report"));
    std::map<std::string, long> counts;
    std::istringstream text(ReadFile(dir.File("report")));
    std::string name;
    long value;
    while (text >> name >> value) counts[name] = value;
    return counts;
}

TEST(ToolFaults, AFileThatCannotBeOpenedOrReadIsNeverCalledNotAMail) {
    const std::vector<std::string> args = {"list", "-j", "1", ToolFixture("multipart.eml")};
    const long opens = CallCounts(args)["open"];
    ASSERT_GT(opens, 0);
    // Descriptors running out at each open in turn, then every read failing.
    bool sawUnreadable = false;
    for (long n = 1; n <= opens; ++n) {
        Fault fault{"open", n, "from", "EMFILE"};
        ToolRun run = RunWithFault(&fault, args);
        EXPECT_EQ(run.err.find("not a mail file"), std::string::npos) << n << ": " << run.err;
        if (run.exitCode == 0) continue;
        EXPECT_EQ(run.exitCode, 3) << n << ": " << run.err;
        EXPECT_NE(run.err.find("oo many open files"), std::string::npos) << n << ": " << run.err;
        if (run.err.find("cannot read the file (too many open files); it was not processed") !=
            std::string::npos)
            sawUnreadable = true;
    }
    EXPECT_TRUE(sawUnreadable) << "no open of the engine's was reached";

    Fault reads{"read", 1, "from", "EIO"};
    ToolRun run = RunWithFault(&reads, {"list", "--json", ToolFixture("multipart.eml")});
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_NE(run.err.find("cannot read the file: Input/output error"), std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("\"recognised\":false,\"declined\":false"), std::string::npos)
        << run.out;
}

// A look for the mailbox's "From " line that fails (at its open or its
// read) never makes a mailbox one mail: the run takes out every message's
// parts, or fails with the cause named; strip never rewrites the mailbox.
TEST(ToolFaults, AFailedLookAtAMailboxNeverMakesItOneMail) {
    const std::string box = ToolFixture("inbox.mbox");
    for (const char* call : {"open", "read"}) {
        TempDir out;
        const std::vector<std::string> list = {"list", "-j", "1", box};
        const long calls = CallCounts(list)[call];
        ASSERT_GT(calls, 0);
        const std::string clean = RunTool(list).out;
        for (long n = 1; n <= calls; ++n) {
            for (const char* error : {"EIO", "EMFILE"}) {
                Fault fault{call, n, "once", error};
                ToolRun run = RunWithFault(&fault, list);
                if (run.exitCode == 0) {
                    EXPECT_EQ(run.out, clean) << call << " " << n << " " << error << "\n"
                                              << run.err;
                } else {
                    EXPECT_EQ(run.exitCode, 3) << run.err;
                    EXPECT_TRUE(run.err.find("nput/output error") != std::string::npos ||
                                run.err.find("oo many open files") != std::string::npos)
                        << run.err;
                }
            }
        }
        TempDir dir;
        const std::string copy = CopyFixture("inbox.mbox", dir.path());
        const std::vector<std::string> strip = {"strip", "--remove", "*", "-j", "1",
                                                "--in-place", copy};
        const long stripCalls = CallCounts(strip)[call];
        for (long n = 1; n <= stripCalls; ++n) {
            Fault fault{call, n, "once", "EIO"};
            ToolRun run = RunWithFault(&fault, strip);
            EXPECT_NE(run.exitCode, 0) << call << " " << n;
            EXPECT_EQ(ReadFile(copy), ReadFile(box)) << call << " " << n << "\n" << run.err;
        }
    }
}

TEST(ToolFaults, AWorkDirectoryThatCannotBeRemovedIsReportedWithoutChangingTheStatus) {
    TempDir work;
    const std::vector<std::string> args = {"list", "-j", "1", "--work-dir", work.path(),
                                           ToolFixture("multipart.eml")};
    const long unlinks = CallCounts(args)["unlink"];
    ASSERT_GT(unlinks, 0);
    // The last removals are those of the work directory.
    Fault fault{"unlink", unlinks, "from", "EIO"};
    ToolRun run = RunWithFault(&fault, args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("cannot remove the work directory " + work.path() + "/mimex-"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("2 parts"), std::string::npos) << run.out;
}

// The work directory of an extraction is made in -d; one that fails there
// gives way to one in $TMPDIR.  Whichever look at a file fails, none that
// was given up stays behind in -d.
TEST(ToolFaults, AWorkDirectoryGivenUpInTheDestinationIsNotLeftThere) {
    const std::string mail = ToolFixture("multipart.eml");
    // A mailbox's messages are taken out into the work directory, which is
    // then made even where the tool makes the parts' files itself.
    const std::string box = ToolFixture("inbox.mbox");
    TempDir counted;
    const long stats =
        CallCounts({"extract", "-j", "1", "-d", counted.path(), mail, box})["stat"];
    ASSERT_GT(stats, 0);
    for (long n = 1; n <= stats; ++n) {
        for (const char* mode : {"once", "from"}) {
            TempDir out;
            Fault fault{"stat", n, mode, "EACCES"};
            ToolRun run =
                RunWithFault(&fault, {"extract", "-j", "1", "-d", out.path(), mail, box});
            for (const auto& entry : std::filesystem::directory_iterator(out.path())) {
                const std::string name = entry.path().filename().string();
                if (name.rfind(".mimex-", 0) != 0) continue;
                // One that could not be removed is said to be there.
                EXPECT_NE(run.err.find("cannot remove the work directory " + entry.path().string()),
                          std::string::npos)
                    << n << " " << mode << ": " << name << " left unsaid\n" << run.err;
            }
        }
    }
}

TEST(ToolFaults, AFreeNameInACrowdedDirectoryTakesAFewLookUps) {
    TempDir out;
    WriteFile(out.File("report.pdf"), "taken");
    for (int i = 1; i <= 3000; ++i) WriteFile(out.File("report-" + std::to_string(i) + ".pdf"), "");
    TempDir reportDir;
    const std::vector<std::string> args = {"extract", "-j", "1", "-d", out.path(),
                                           ToolFixture("multipart.eml")};
    ToolRun run = RunWithFault(nullptr, args, reportDir.File("report"));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("-> " + out.File("report-3001.pdf")), std::string::npos) << run.out;
    std::istringstream text(ReadFile(reportDir.File("report")));
    std::string name;
    long opens = -1;
    while (text >> name && name != "open") text >> name;
    text >> opens;
    // One exclusive open per part and the reads around it, not one per
    // taken name.
    EXPECT_LT(opens, 40) << ReadFile(reportDir.File("report"));
}

// A mail with an attached mail (a file of its own, processed in its turn
// with -r) that holds a .bin part.
std::string MailWithAttachedMail() {
    const std::string inner = MultipartMail({{"evil.bin", std::string(3000, '\x01')},
                                             {"keep.txt", "kept\r\n"}},
                                            "inner");
    return MultipartMail({{"fwd.eml", inner}, {"notes.txt", "notes\r\n"}}, "outer");
}

// Descriptors running out at each open in turn: a mail whose attached mail
// could not be opened must fail as a whole, never pass for one with nothing
// to remove.
TEST(ToolFaults, AnAttachedMailThatCannotBeOpenedFailsTheMailAroundIt) {
    TempDir dir;
    const std::string original = MailWithAttachedMail();
    const std::string mail = dir.Write("m.eml", original);
    const std::vector<std::string> args = {"strip", "-r", "-j", "1", "--remove", "*.bin",
                                           "--in-place", mail};
    const long opens = CallCounts(args)["open"];
    ASSERT_GT(opens, 3);
    bool sawAttachedMailFail = false;
    for (long n = 1; n <= opens; ++n) {
        WriteFile(mail, original);
        Fault fault{"open", n, "once", "EMFILE"};
        ToolRun run = RunWithFault(&fault, args);
        EXPECT_EQ(run.out.find("nothing removed"), std::string::npos) << n << ": " << run.out;
        EXPECT_EQ(run.err.find("not a mail file"), std::string::npos) << n << ": " << run.err;
        std::string now = ReadFile(mail);
        bool stripped = now.find(Base64(std::string(3000, '\x01')).substr(0, 40)) ==
                        std::string::npos;
        if (run.exitCode == 0) {
            EXPECT_TRUE(stripped) << n;
            continue;
        }
        EXPECT_EQ(run.exitCode, 3) << n << ": " << run.err;
        // Old bytes, or the new ones when only flushing the directory failed.
        EXPECT_TRUE(now == original ||
                    (stripped && run.err.find("cannot flush its directory") != std::string::npos))
            << n << ": " << run.err;
        if (run.err.find("attached mail 1 'fwd.eml': cannot read it (too many open files)") !=
            std::string::npos)
            sawAttachedMailFail = true;
    }
    EXPECT_TRUE(sawAttachedMailFail) << "no open of the attached mail was reached";
}

// The same with the system's own limit, many threads and many mails.
TEST(ToolFaults, DescriptorsRunningOutUnderManyThreadsNeverPassForNothingRemoved) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // UBSan's check of a virtual call opens a pipe to probe memory; without
    // a free descriptor it reports every call as one on an invalid object.
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
#endif
    const std::string mail = MailWithAttachedMail();
    TempDir dir;
    std::vector<std::string> files;
    for (int i = 0; i < 120; ++i) files.push_back(dir.Write("m" + std::to_string(i) + ".eml", mail));

    TempDir work;  // what the lack of descriptors kept mimex from removing
    std::vector<std::string> argv = {"/bin/sh", "-c", "ulimit -n 22 && exec \"$@\"", "sh",
                                     ToolPath(), "strip", "--engine", kEngine, "-r", "-j", "8",
                                     "--work-dir", work.path(), "--remove", "*.bin",
                                     "--in-place"};
    argv.insert(argv.end(), files.begin(), files.end());
    ToolRun run = RunProgram(argv);
    size_t failed = 0;
    for (const std::string& file : files) {
        std::string now = ReadFile(file);
        if (now != mail) continue;  // stripped
        ++failed;
        EXPECT_NE(run.err.find("mimex: " + file + ": "), std::string::npos)
            << file << "\n" << run.err;
        EXPECT_EQ(run.out.find(file + ": nothing removed"), std::string::npos) << run.out;
    }
    EXPECT_EQ(run.err.find("not a mail file"), std::string::npos) << run.err;
    EXPECT_EQ(run.exitCode, failed ? 3 : 0) << run.err;
}

// SIGTERM in the middle of a batch: every mail is either written and said
// to be, or untouched and said to be interrupted.
TEST(ToolFaults, AfterSigtermEveryMailWrittenIsReportedAsWritten) {
    TempDir dir;
    const std::string original = ReadFile(ToolFixture("multipart.eml"));
    std::vector<std::string> files;
    for (int i = 0; i < 400; ++i)
        files.push_back(dir.Write("m" + std::to_string(i) + ".eml", original));
    // The signal comes as soon as the first mail is said to be written
    // (its line read from a FIFO), with the rest of the batch still to do.
    const std::string fifo = dir.File("out.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> argv = {
        "/bin/sh", "-c",
        "fifo=$1; shift; \"$@\" > \"$fifo\" & pid=$!; "
        "{ IFS= read -r line && printf '%s\\n' \"$line\"; kill -TERM $pid; cat; } < \"$fifo\"; "
        "wait $pid",
        "sh", fifo, ToolPath(), "strip", "--engine", kEngine, "-j", "2", "--remove", "report.pdf",
        "--in-place"};
    argv.insert(argv.end(), files.begin(), files.end());
    ToolRun run = RunProgram(argv);
    size_t interrupted = 0;
    for (const std::string& file : files) {
        bool written = ReadFile(file) != original;
        bool saidWritten = run.out.find(file + ": removed 1 part") != std::string::npos;
        EXPECT_EQ(written, saidWritten) << file << "\n" << run.err;
        if (!written) {
            ++interrupted;
            EXPECT_NE(run.err.find("mimex: " + file + ": interrupted"), std::string::npos) << file;
        }
    }
    EXPECT_EQ(run.exitCode, interrupted ? 1 : 0) << run.err;
    EXPECT_GT(interrupted, 0u) << run.out;
    for (const std::string& name : dir.List()) EXPECT_EQ(name.find(".mimex-"), std::string::npos);
}

}  // namespace
}  // namespace mimex::test

#endif  // MIMEX_FAULT_SHIM
