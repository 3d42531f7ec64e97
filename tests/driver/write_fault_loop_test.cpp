// Every open, write and close of an output file during a Process that
// extracts children and rebuilds the container fails in turn, once and from
// then on, with whole and with short system writes.  Whatever fails:
// - no failure passes for success: every child the host is handed holds
//   exactly what it holds in a run without faults, and a call that reports
//   success gives the reply and the rebuilt container of a run without faults
//   in which the children reported as failed were left unchanged;
// - nothing the engine made stays in the work directory but the rebuilt
//   container it names;
// - every file the host handed over as a replacement is gone, whether its
//   change was recorded or not.
// The engine is the one linked into the test program, whose output files
// the write plan reaches.
#include "driver/driver_fixture.h"
#include "support/mail_builder.h"
#include "support/write_faults.h"

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace mimex::test {
namespace {

// What the host answers to a child, by the child's name.
struct Answer {
    uint16_t reply = 0;
    // Reply 1: written over the child's file; reply 2: the new host file.
    std::string content;
};
using Answers = std::map<std::string, Answer>;

class AnsweringProcessor final : public IChildProcessor {
public:
    AnsweringProcessor(const Answers& answers, std::string hostDir)
        : answers_(answers), hostDir_(std::move(hostDir)) {}

    std::map<std::string, std::string> seen;  // name: content when handed over
    std::vector<std::string> handed;          // host files given with reply 2

    KovStatus ProcessChild(IItem* child, IExtractionSink*, uint16_t* reply, char* path) override {
        char name[KOV_PATH_SIZE] = {};
        char childPath[KOV_PATH_SIZE] = {};
        child->GetName(name);
        child->GetPath(childPath);
        seen[name] = FileExists(childPath) ? ReadFile(childPath) : "(missing)";
        path[0] = '\0';
        auto answer = answers_.find(name);
        *reply = answer == answers_.end() ? 0 : answer->second.reply;
        if (*reply == 1) WriteFile(childPath, answer->second.content);
        if (*reply == 2) {
            std::string file = hostDir_ + kSeparator + "replacement-" + std::to_string(handed.size());
            WriteFile(file, answer->second.content);
            std::snprintf(path, KOV_PATH_SIZE, "%s", file.c_str());
            handed.push_back(file);
        }
        return S_OK;
    }

private:
    const Answers& answers_;
    std::string hostDir_;
};

// Goes on after a failed child, so that the later replies still count.
class FailureSink final : public IExtractionSink {
public:
    std::set<std::string> failed;

    KovStatus OnObjectBegin(IItemInfo*, int32_t*) override { return S_OK; }
    KovStatus OnChildFound(IItemInfo*, const char*, int32_t*) override { return S_OK; }
    KovStatus OnChildFailed(IItemInfo*, KovStatus, const char* name, int32_t* goOn) override {
        failed.insert(name);
        *goOn = 1;
        return S_OK;
    }
    KovStatus CheckAbort() override { return S_OK; }
};

struct LoopRun {
    ProcessResult result;
    std::map<std::string, std::string> seen;
    std::set<std::string> failed;
    std::string rebuilt;
    std::vector<std::string> leftInWork;  // besides the rebuilt container
    std::vector<std::string> handedLeft;  // host files that are still there
    long steps = 0;
};

struct Scenario {
    const char* title;
    std::string mail;
    Answers answers;
};

// A large base64 attachment kept, a quoted-printable part removed, and a
// large 8bit part replaced (base64 encoder); every output file takes more
// than one buffer.
Scenario Base64AndRemoval() {
    std::string big;
    for (size_t i = 0; big.size() < 150 * 1024; ++i) big += static_cast<char>(i * 7 % 251);
    std::string text;
    while (text.size() < 90 * 1024) text += "a line of text that goes into the rebuilt mail\r\n";
    std::string mail = "From: a@example.com\r\n"
                       "MIME-Version: 1.0\r\n"
                       "Content-Type: multipart/mixed; boundary=\"XX\"\r\n"
                       "\r\n"
                       "--XX\r\n"
                       "Content-Type: text/plain\r\n"
                       "\r\n"
                       "body text\r\n"
                       "--XX\r\n"
                       "Content-Type: application/octet-stream; name=\"kept.bin\"\r\n"
                       "Content-Transfer-Encoding: base64\r\n"
                       "\r\n" +
                       Base64(big) +
                       "--XX\r\n"
                       "Content-Type: text/plain; name=\"gone.txt\"\r\n"
                       "Content-Transfer-Encoding: quoted-printable\r\n"
                       "\r\n"
                       "caf=C3=A9 is =\r\n"
                       "one line\r\n"
                       "--XX\r\n"
                       "Content-Type: text/plain; name=\"new.txt\"\r\n"
                       "Content-Transfer-Encoding: 8bit\r\n"
                       "\r\n" +
                       text + "--XX--\r\n";
    return {"base64 kept, qp removed, 8bit replaced", mail,
            {{"gone.txt", {3, ""}}, {"new.txt", {2, text + text}}}};
}

// A uuencoded block replaced by a host file (uuencode encoder) and a base64
// attachment changed in place by the host.
Scenario UuencodeAndChangedInPlace() {
    std::string data;
    for (size_t i = 0; data.size() < 70 * 1024; ++i) data += static_cast<char>(i * 13 % 256);
    std::string mail = "From: a@example.com\r\n"
                       "MIME-Version: 1.0\r\n"
                       "Content-Type: multipart/mixed; boundary=\"XX\"\r\n"
                       "\r\n"
                       "--XX\r\n"
                       "Content-Type: text/plain\r\n"
                       "\r\n"
                       "see below\r\n" +
                       Uuencode(data, "old.bin") +
                       "--XX\r\n"
                       "Content-Type: application/octet-stream; name=\"edit.bin\"\r\n"
                       "Content-Transfer-Encoding: base64\r\n"
                       "\r\n" +
                       Base64(data.substr(0, 5000)) + "--XX--\r\n";
    return {"uuencode replaced, base64 changed in place", mail,
            {{"old.bin", {2, data + "more"}}, {"edit.bin", {1, "edited by the host"}}}};
}

class WriteFaultLoop : public DriverTest {
protected:
    IKovEngine* NewEngine() override {
        IKovEngine* created = nullptr;
        return KovNewMimeEngine(&created) == S_OK ? created : nullptr;
    }
    void DeleteEngine(IKovEngine* old) override { KovDeleteMimeEngine(old); }

    LoopRun RunWith(HostItem& container, const Answers& answers, long failAt, bool persistent,
                    size_t writeLimit) {
        AnsweringProcessor processor(answers, host.path());
        FailureSink failures;
        LoopRun run;
        {
            ScopedWriteFaults faults(failAt, persistent, writeLimit);
            run.result = RunProcess(engine, processor, container, failures);
            run.steps = faults.steps();
        }
        run.seen = processor.seen;
        run.failed = failures.failed;
        if (run.result.rebuiltPath[0] != '\0') {
            // The host's file: read, and not kept.
            if (FileExists(run.result.rebuiltPath)) run.rebuilt = ReadFile(run.result.rebuiltPath);
            std::remove(run.result.rebuiltPath);
        }
        run.leftInWork = work.List();
        for (const std::string& name : run.leftInWork) std::remove(work.File(name).c_str());
        for (const std::string& file : processor.handed) {
            if (!FileExists(file)) continue;
            run.handedLeft.push_back(file);
            std::remove(file.c_str());
        }
        return run;
    }

    // The run without faults whose host leaves the failed children alone.
    const LoopRun& Expected(HostItem& container, const Answers& answers,
                            const std::set<std::string>& failed) {
        auto known = expected_.find(failed);
        if (known != expected_.end()) return known->second;
        Answers left = answers;
        for (const std::string& name : failed) left.erase(name);
        return expected_[failed] = RunWith(container, left, 0, false, 0);
    }

    void Sweep(const Scenario& scenario) {
        SCOPED_TRACE(scenario.title);
        expected_.clear();
        HostItem& container = Container("mail.eml", scenario.mail);
        container.valueC = 1;
        const LoopRun& clean = Expected(container, scenario.answers, {});
        ASSERT_EQ(clean.result.status, S_OK);
        ASSERT_EQ(clean.result.reply, 2);
        ASSERT_TRUE(clean.failed.empty());
        for (const auto& answer : scenario.answers) ASSERT_EQ(clean.seen.count(answer.first), 1u);
        EXPECT_TRUE(clean.leftInWork.empty());
        EXPECT_TRUE(clean.handedLeft.empty());

        for (size_t writeLimit : {size_t{0}, size_t{8191}}) {
            // Short system writes alone change nothing.
            LoopRun cut = RunWith(container, scenario.answers, 0, false, writeLimit);
            EXPECT_EQ(cut.result.status, S_OK);
            EXPECT_EQ(cut.seen, clean.seen);
            EXPECT_TRUE(cut.rebuilt == clean.rebuilt) << "writes cut to " << writeLimit;
            ASSERT_GT(cut.steps, 8);
            for (long failAt = 1; failAt <= cut.steps; ++failAt) {
                for (bool persistent : {false, true}) {
                    SCOPED_TRACE("writes cut to " + std::to_string(writeLimit) + ", step " +
                                 std::to_string(failAt) + (persistent ? " on" : " once"));
                    LoopRun faulty =
                        RunWith(container, scenario.answers, failAt, persistent, writeLimit);
                    ExpectSound(faulty, clean, Expected(container, scenario.answers, faulty.failed));
                }
            }
        }
    }

    static void ExpectSound(const LoopRun& faulty, const LoopRun& clean, const LoopRun& expected) {
        for (const auto& [name, content] : faulty.seen) {
            auto whole = clean.seen.find(name);
            ASSERT_NE(whole, clean.seen.end()) << name;
            EXPECT_TRUE(content == whole->second)
                << name << " handed over with " << content.size() << " bytes of "
                << whole->second.size();
        }
        EXPECT_EQ(faulty.leftInWork, std::vector<std::string>{}) << "left in the work directory";
        EXPECT_EQ(faulty.handedLeft, std::vector<std::string>{}) << "host files left";
        if (faulty.result.rebuiltPath[0] != '\0') {
            EXPECT_EQ(faulty.result.reply, 2);
        }
        if (faulty.result.status < 0) return;
        EXPECT_EQ(faulty.result.reply, expected.result.reply)
            << "status " << std::hex << faulty.result.status;
        EXPECT_TRUE(faulty.rebuilt == expected.rebuilt)
            << "reported as success with a rebuilt container of " << faulty.rebuilt.size()
            << " bytes instead of " << expected.rebuilt.size();
    }

private:
    std::map<std::set<std::string>, LoopRun> expected_;
};

TEST_F(WriteFaultLoop, NoFailedWriteOfAnExtractionOrARebuildPassesForSuccess) {
    Sweep(Base64AndRemoval());
    Sweep(UuencodeAndChangedInPlace());
}

}  // namespace
}  // namespace mimex::test
