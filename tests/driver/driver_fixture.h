// The frame of every driver test: an engine loaded from the plug-in, a work
// directory that must hold nothing but host-owned files when the test ends,
// a host directory for containers and replacement files, and the recorded
// host calls.
#pragma once

#include "support/scripted_host.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <deque>
#include <vector>

namespace mimex::test {

// A multipart mail with a text part (no child) and two base64 attachments.
inline const char kTwoAttachments[] =
    "From: a@example.com\r\n"
    "Subject: two\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"XX\"\r\n"
    "\r\n"
    "preamble\r\n"
    "--XX\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "body text\r\n"
    "--XX\r\n"
    "Content-Type: application/octet-stream; name=\"a.txt\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "aGVsbG8=\r\n"
    "--XX\r\n"
    "Content-Type: application/octet-stream; name=\"report.PDF\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "UERG\r\n"
    "--XX--\r\n";

class DriverTest : public ::testing::Test {
public:
    static EngineLibrary& Library() {
        static EngineLibrary library;
        return library;
    }

    // The engine under test: the plug-in's, as a host loads it.  Tests of
    // the engine's test seams, which only the engine linked into the test
    // program has, override both.
    virtual IKovEngine* NewEngine() { return Library().Create(); }
    virtual void DeleteEngine(IKovEngine* old) { Library().Destroy(old); }

    void SetUp() override {
        engine = NewEngine();
        ASSERT_NE(engine, nullptr);
        ASSERT_EQ(engine->SetWorkDirectory(work.path().c_str()), S_OK);
    }

    void TearDown() override {
        DeleteEngine(engine);
        // Nothing of the engine's may stay behind: only rebuilt containers,
        // which belong to the host.
        for (const HostItem& container : containers)
            EXPECT_EQ(container.badCharsets, 0) << container.name << ": charset outside the table";
        for (const std::string& name : work.List())
            EXPECT_TRUE(hostOwned.count(work.File(name)) == 1) << "left in the work directory: " << name;
    }

    // Writes a container into the host directory.
    HostItem& Container(const std::string& name, const std::string& content) {
        containers.emplace_back(host.Write(name, content), name, &log);
        return containers.back();
    }

    ProcessResult Run(HostItem& container) {
        ProcessResult result = RunProcess(engine, processor, container, sink);
        if (result.rebuiltPath[0] != '\0') hostOwned.insert(result.rebuiltPath);
        return result;
    }

    TempDir work;
    TempDir host;
    CallLog log;
    RecordingSink sink{log};
    ScriptedProcessor processor{log, host.path()};
    IKovEngine* engine = nullptr;
    std::deque<HostItem> containers;
    std::set<std::string> hostOwned;
};

}  // namespace mimex::test
