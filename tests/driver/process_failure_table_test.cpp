// What Process returns and leaves in its four cells in every situation, and
// which host calls happened.
#include "driver/driver_fixture.h"

#include <cctype>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace mimex::test {
namespace {

// A table drives one parameterised test: each row arranges a container and the scripted host, and
// the body runs the engine and compares status, cells and the start of the call log. Rows are
// built before any fixture exists, so a row holds a function that receives the fixture when its
// test runs. The rows follow the course of a run, from files declined before any host call,
// through OnObjectBegin, to walks that end complete, early or with a failed rebuild. This mail has
// headers and text but no entry.
const char kNoEntries[] = "From: a\r\nSubject: plain\r\n\r\nJust text.\r\n";

struct FailureRow {
    const char* situation;
    // Must point the second argument at a container, since the test body dereferences it. The
    // container lives in the fixture's deque, where later additions do not move it.
    std::function<void(DriverTest&, HostItem*&)> arrange;
    KovStatus status;
    int32_t recognised;
    int32_t declined;
    uint16_t reply;
    // Whether a rebuilt path is returned; if so, the file must exist too.
    bool rebuilt;
    std::vector<std::string> calls;  // the first calls of the log, in order
};

// DriverTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ProcessFailureTable : public DriverTest, public ::testing::WithParamInterface<FailureRow> {};

// Also expected in the row where the sink clears proceed: the line shows the value before the
// script changes it.
const std::string kBegin = "OnObjectBegin mail.eml proceed=1";

// The helpers are local to this function, so rows capture them by value; the functions they return
// are run long after it has ended.
std::vector<FailureRow> Rows() {
    // Keeps only the pointers, so content and name must be literals or static arrays.
    auto mail = [](const char* content, const char* name = "mail.eml") {
        return [content, name](DriverTest& t, HostItem*& container) {
            auto& self = t;
            self.containers.emplace_back(self.host.Write(name, content), name, nullptr);
            container = &self.containers.back();
            // Changes are allowed by default; a row that needs something else resets this after
            // calling the helper.
            container->valueC = 1;
        };
    };
    // A container item for the path that make gives in the host directory.
    auto at = [](std::function<std::string(TempDir&)> make) {
        // The path is made when the test runs, because the host directory belongs to the fixture.
        // The item is called mail.eml whatever the path is.
        return [make](DriverTest& t, HostItem*& container) {
            t.containers.emplace_back(make(t.host), "mail.eml", nullptr);
            container = &t.containers.back();
        };
    };
    return {
        {"filter on, no mail extension",
         [mail](DriverTest& t, HostItem*& c) {
             mail(kTwoAttachments)(t, c);
             // The content is a valid mail, but .eml is not among the filter's extensions, so the
             // file is declined with no host call.
             t.engine->SetExtensionFilter(1);
         },
         S_OK, 0, 1, 0, false, {}},
        {"file cannot be opened",
         [](DriverTest& t, HostItem*& c) {
             auto& self = t;
             // File() only forms the path here; nothing is written to it.
             self.containers.emplace_back(self.host.File("missing.eml"), "mail.eml", nullptr);
             c = &self.containers.back();
         },
         S_OK, 0, 1, 0, false, {}},
        // No regular file that may be read: declined like a file that is
        // not mail (a failure of the system is not: see
        // unreadable_container_test.cpp).
        {"path names a directory", at([](TempDir& host) { return host.path(); }), S_OK, 0, 1, 0,
         false, {}},
        {"path names a named pipe",
         at([](TempDir& host) {
             // The pipe has no writer, so a plain blocking open for reading would hang the test
             // instead of declining.
             std::string path = host.File("pipe.eml");
             EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
             return path;
         }),
         S_OK, 0, 1, 0, false, {}},
        {"path runs through a file",
         at([](TempDir& host) { return host.Write("file", "x") + "/mail.eml"; }), S_OK, 0, 1, 0,
         false, {}},
        {"path is a symbolic link loop",
         at([](TempDir& host) {
             // The link points to itself, so resolving the path can never reach a file.
             std::string path = host.File("loop.eml");
             EXPECT_EQ(::symlink(path.c_str(), path.c_str()), 0);
             return path;
         }),
         S_OK, 0, 1, 0, false, {}},
        {"not a mail file", mail("just some text\r\nwithout a colon\r\n"), S_OK, 0, 1, 0, false, {}},
        {"OnObjectBegin fails",
         [mail](DriverTest& t, HostItem*& c) {
             mail(kTwoAttachments)(t, c);
             // The mail is already recognised at this point, so the failure leaves recognised 1
             // and declined 0.
             t.sink.script.objectBeginStatus = ERR_NOT_FOUND;
         },
         ERR_NOT_FOUND, 1, 0, 0, false, {kBegin}},
        {"OnObjectBegin clears proceed",
         [mail](DriverTest& t, HostItem*& c) {
             mail(kTwoAttachments)(t, c);
             auto& self = t;
             self.sink.script.clearObjectBegin = true;
             // A status other than S_OK shows that the sink's own value is returned when it clears
             // proceed, not a fixed one.
             self.sink.script.objectBeginStatus = 5;
         },
         5, 1, 0, 0, false, {kBegin}},
        {"mail without any entry", mail(kNoEntries), S_OK, 1, 1, 0, false, {kBegin}},
        {"walk complete, nothing changed", mail(kTwoAttachments), S_OK, 1, 0, 0, false,
         {kBegin, "CheckAbort", "OnChildFound mail.eml a.txt proceed=1", "ProcessChild a.txt",
          "CheckAbort", "OnChildFound mail.eml report.PDF proceed=1", "ProcessChild report.PDF"}},
        {"walk complete, a change written",
         [mail](DriverTest& t, HostItem*& c) {
             mail(kTwoAttachments)(t, c);
             // Only the first child is removed; the walk still offers the second, and the result
             // is reply 2 with a rebuilt file.
             t.processor.script = {ChildAction{.reply = 3}};
         },
         S_OK, 1, 0, 2, true,
         {kBegin, "CheckAbort", "OnChildFound mail.eml a.txt proceed=1", "ProcessChild a.txt",
          "CheckAbort", "OnChildFound mail.eml report.PDF proceed=1", "ProcessChild report.PDF"}},
        {"walk complete, rebuild fails",
         [mail](DriverTest& t, HostItem*& c) {
             mail(kTwoAttachments)(t, c);
             auto& self = t;
             // The replacement handed over for the first child is gone when
             // the rebuild wants it.
             ChildAction replace{.reply = 2, .replacement = "new"};
             ChildAction removeIt;
             // Runs while the second child is processed, when handedFiles already holds the first
             // child's replacement. Capturing the fixture by reference works because it outlives
             // the walk.
             removeIt.before = [&self](IItem*) {
                 ::unlink(self.processor.handedFiles.at(0).c_str());
             };
             self.processor.script = {replace, removeIt};
         },
         ERR_REBUILD_FAILED, 1, 0, 2, true, {kBegin}},
        {"walk ended by deleting the whole container",
         [mail](DriverTest& t, HostItem*& c) {
             mail(kTwoAttachments)(t, c);
             // Undoes the helper's permission to change the container and allows its deletion
             // instead, so reply 3 ends the walk at the first child with reply 3.
             c->valueC = 0;
             c->valueA = 1;
             t.processor.script = {ChildAction{.reply = 3}};
         },
         S_OK, 1, 0, 3, false,
         {kBegin, "CheckAbort", "OnChildFound mail.eml a.txt proceed=1", "ProcessChild a.txt"}},
        {"walk stopped by OnChildFound",
         [mail](DriverTest& t, HostItem*& c) {
             mail(kTwoAttachments)(t, c);
             // The status comes back from Process, and the listed calls stop before ProcessChild.
             t.sink.script.childFoundStatus = ERR_INVALID_ARG;
         },
         ERR_INVALID_ARG, 1, 0, 0, false,
         {kBegin, "CheckAbort", "OnChildFound mail.eml a.txt proceed=1"}},
        {"walk stopped by ProcessChild after a change",
         [mail](DriverTest& t, HostItem*& c) {
             mail(kTwoAttachments)(t, c);
             // The first child's removal is kept although the second call fails: E_FAIL is
             // returned together with reply 2 and a rebuilt file.
             t.processor.script = {
                 ChildAction{.reply = 3}, ChildAction{.reply = 0, .status = E_FAIL}};
         },
         E_FAIL, 1, 0, 2, true,
         {kBegin, "CheckAbort", "OnChildFound mail.eml a.txt proceed=1", "ProcessChild a.txt",
          "CheckAbort", "OnChildFound mail.eml report.PDF proceed=1", "ProcessChild report.PDF"}},
    };
}

TEST_P(ProcessFailureTable, ResultsCellsAndCalls) {
    const FailureRow& row = GetParam();
    HostItem* container = nullptr;
    row.arrange(*this, container);
    // Run() also notes a rebuilt path as the host's, which TearDown needs to accept the file in
    // the work directory.
    ProcessResult result = Run(*container);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.recognised, row.recognised);
    EXPECT_EQ(result.declined, row.declined);
    EXPECT_EQ(result.reply, row.reply);
    EXPECT_EQ(result.rebuiltPath[0] != '\0', row.rebuilt) << result.rebuiltPath;
    if (row.rebuilt) {
        EXPECT_TRUE(FileExists(result.rebuiltPath));
    }

    // Calls other than the container's own setters, in order.
    std::vector<std::string> calls;
    for (const std::string& line : log.Lines())
        if (line.rfind("container.", 0) != 0) calls.push_back(line);
    // An empty list means that the file was declined before the host was involved: no call at all
    // is allowed, and the type code must be untouched.
    if (row.calls.empty()) {
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(container->typeCode, 0u);
    } else {
        // Checked before the resize, which would otherwise pad a short log with empty strings.
        ASSERT_GE(calls.size(), row.calls.size());
        // A row lists only the beginning of the log, so what follows is cut off before comparing.
        calls.resize(row.calls.size());
        EXPECT_EQ(calls, row.calls);
        EXPECT_EQ(container->typeCode, KOV_TYPE_MAIL);
    }
}

INSTANTIATE_TEST_SUITE_P(Situations, ProcessFailureTable, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<FailureRow>& info) {
                             std::string name;
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // names must be unique, so two situations may not differ in
                             // punctuation alone. "filter on, no mail extension" becomes
                             // "filter_on__no_mail_extension".
                             for (const char* p = info.param.situation; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

}  // namespace
}  // namespace mimex::test
