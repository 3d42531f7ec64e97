// The host protocol around single replies and switches: the extension
// filter, skipped children, work-file names, each reply code.
#include "driver/driver_fixture.h"

#include <algorithm>

namespace mimex::test {
namespace {

using ProcessEdge = DriverTest;

// These tests run the engine on small mails written to the host directory and steer it through
// scripted replies from the processor and the sink. Each one then compares the returned status and
// cells with the recorded host calls, the children the processor saw and the files left in the
// work directory. Container permissions matter: without valueA or valueC set, a reply that asks
// for a change is refused. This mail names one part through Content-Type and the other through
// Content-Disposition, the second without an extension; their bodies decode to "PDF" and "n1".
const char kNamedParts[] =
    "Subject: names\r\n"
    "Content-Type: multipart/mixed; boundary=b\r\n"
    "\r\n"
    "--b\r\n"
    "Content-Type: application/pdf; name=\"report.PDF\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "UERG\r\n"
    "--b\r\n"
    "Content-Disposition: attachment; filename=notes\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "bjE=\r\n"
    "--b--\r\n";

// A path without a separator comes back whole, since npos + 1 wraps round to 0.
std::string Basename(const std::string& path) { return path.substr(path.find_last_of(kSeparator) + 1); }

// Every file has the same valid mail content, so the name alone decides. Case does not matter, the
// last extension is the one that counts (x.mime.txt is declined), and .eml is not in the set.
TEST_F(ProcessEdge, FilterOnScansOnlyTheFourMailExtensions) {
    engine->SetExtensionFilter(-1);
    struct Case {
        const char* name;
        int32_t recognised;
    } cases[] = {{"MAIL.Mime", 1}, {"x.mme", 1}, {"x.UUE", 1}, {"x.mim", 1},
                 {"mail.eml", 0},  {"README", 0}, {"x.mime.txt", 0}};
    for (const Case& c : cases) {
        ProcessResult result = Run(Container(c.name, kTwoAttachments));
        EXPECT_EQ(result.recognised, c.recognised) << c.name;
        EXPECT_EQ(result.declined, 1 - c.recognised) << c.name;
    }
    // With the filter off the name plays no part, so even README is recognised by its content.
    engine->SetExtensionFilter(0);
    EXPECT_EQ(Run(Container("README", kTwoAttachments)).recognised, 1);
}

TEST_F(ProcessEdge, MissingFileIsDeclinedWithoutAnyHostCall) {
    // Built directly, because Container() would write the file. The log is still attached, so a
    // setter call on the item would show up as well.
    HostItem container(host.File("nothing-here.eml"), "nothing-here.eml", &log);
    ProcessResult result = Run(container);
    EXPECT_EQ(result.status, S_OK);
    EXPECT_EQ(result.declined, 1);
    EXPECT_EQ(result.recognised, 0);
    EXPECT_TRUE(log.Lines().empty());
}

// Such a mail is both recognised and declined: it is a mail, but it has no child to offer.
TEST_F(ProcessEdge, MailWithoutEntriesNeverPollsTheSink) {
    ProcessResult result = Run(Container("plain.eml", "From: a\r\n\r\nhello\r\n"));
    EXPECT_EQ(result.status, S_OK);
    EXPECT_EQ(result.recognised, 1);
    EXPECT_EQ(result.declined, 1);
    // The whole log is compared, so one CheckAbort more would fail here. It also fixes the order:
    // the type code is set before OnObjectBegin.
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"container.SetTypeCode 13",
                                                     "OnObjectBegin plain.eml proceed=1"}));
}

// Clearing proceed in OnChildFound skips the child without an error: ProcessChild is not reached
// and the walk still ends with S_OK.
TEST_F(ProcessEdge, ClearedProceedSkipsEveryChild) {
    sink.script.clearChildFound = true;
    ProcessResult result = Run(Container("mail.eml", kTwoAttachments));
    EXPECT_EQ(result.status, S_OK);
    EXPECT_EQ(result.reply, 0);
    EXPECT_TRUE(processor.seen.empty());
    EXPECT_TRUE(work.List().empty());
}

TEST_F(ProcessEdge, ChildrenCarryDecodedContentAndWorkNamesKeepTheExtension) {
    HostItem& container = Container("mail.eml", kNamedParts);
    // Only valueC is set, yet the child is expected to show 7 in all three of its values.
    container.valueC = 7;
    ProcessResult result = Run(container);
    ASSERT_EQ(result.status, S_OK);
    ASSERT_EQ(processor.seen.size(), 2u);
    const SeenChild& pdf = processor.seen[0];
    EXPECT_EQ(pdf.name, "report.PDF");
    EXPECT_EQ(pdf.content, "PDF");
    // One character more than the directory's length takes in the separator, so a sibling
    // directory with the same prefix would not match.
    EXPECT_EQ(pdf.path.substr(0, work.path().size() + 1), work.path() + kSeparator);
    EXPECT_TRUE(Basename(pdf.path).rfind("TM", 0) == 0) << pdf.path;
    // The extension keeps the case of the attachment's name.
    EXPECT_EQ(pdf.path.substr(pdf.path.size() - 4), ".PDF");
    EXPECT_EQ(pdf.valueA, 7u);
    EXPECT_EQ(pdf.valueB, 7u);
    EXPECT_EQ(pdf.valueC, 7u);
    EXPECT_EQ(pdf.depth, 1);
    const SeenChild& notes = processor.seen[1];
    EXPECT_EQ(notes.name, "notes");
    EXPECT_EQ(notes.content, "n1");
    EXPECT_EQ(Basename(notes.path).find('.'), std::string::npos) << notes.path;
    // Every work file is gone after reply 0.
    EXPECT_TRUE(work.List().empty());
    EXPECT_EQ(result.rebuiltPath[0], '\0');
}

// Reply 1 says that the child's work file was edited in place, reply 3 that the child is to be
// removed. Both need valueC, and together they give the container reply 2 with a single rebuilt
// file.
TEST_F(ProcessEdge, ChangeInPlaceAndDeleteShareOneRebuiltFile) {
    HostItem& container = Container("mail.eml", kTwoAttachments);
    container.valueC = 1;
    ChildAction rewrite{.reply = 1};
    // The hook overwrites the work file during ProcessChild, so the rebuild has to read the file
    // again rather than reuse the decoded data.
    rewrite.before = [](IItem* child) {
        char path[KOV_PATH_SIZE];
        child->GetPath(path);
        WriteFile(path, "changed in place");
    };
    processor.script = {rewrite, ChildAction{.reply = 3}};
    ProcessResult result = Run(container);
    ASSERT_EQ(result.status, S_OK);
    EXPECT_EQ(result.reply, 2);
    ASSERT_TRUE(FileExists(result.rebuiltPath));
    // Pointer arithmetic to the last four characters: the rebuilt file keeps the container's
    // extension.
    EXPECT_EQ(result.rebuiltPath + std::string(result.rebuiltPath).size() - 4, std::string(".eml"));
    // Exactly one file is left: the rebuilt container; the first child's
    // work file went with the rebuild.
    EXPECT_EQ(work.List(), std::vector<std::string>{Basename(result.rebuiltPath)});
    std::string rebuilt = ReadFile(result.rebuiltPath);
    // The base64 form of "changed in place": 16 bytes become 24 characters, two of them padding.
    EXPECT_NE(rebuilt.find("Y2hhbmdlZCBpbiBwbGFjZQ=="), std::string::npos) << rebuilt;
    EXPECT_EQ(rebuilt.find("report.PDF"), std::string::npos) << rebuilt;
}

TEST_F(ProcessEdge, DeleteOfTheWholeContainerEndsTheWalk) {
    HostItem& container = Container("mail.eml", kTwoAttachments);
    // With valueA set and valueC left alone, a child's reply 3 becomes the reply for the whole
    // container. The second attachment is not offered, and nothing is rebuilt.
    container.valueA = 1;
    processor.script = {ChildAction{.reply = 3}};
    ProcessResult result = Run(container);
    EXPECT_EQ(result.status, S_OK);
    EXPECT_EQ(result.reply, 3);
    EXPECT_EQ(result.rebuiltPath[0], '\0');
    EXPECT_EQ(processor.seen.size(), 1u);
}

// Neither valueA nor valueC is set, so reply 3 can remove neither the part nor the container. The
// refusal also ends the walk after the first child.
TEST_F(ProcessEdge, DeleteIsRefusedWhenNothingMayGo) {
    processor.script = {ChildAction{.reply = 3}};
    ProcessResult result = Run(Container("mail.eml", kTwoAttachments));
    EXPECT_EQ(result.status, ERR_DELETE_REFUSED);
    EXPECT_EQ(result.reply, 0);
    EXPECT_EQ(processor.seen.size(), 1u);
}

// Replies 1 and 2 are refused with a status of their own each, and the container's reply stays 0.
TEST_F(ProcessEdge, ChangesAreRefusedWhenTheContainerMayNotChange) {
    processor.script = {ChildAction{.reply = 1}};
    ProcessResult updated = Run(Container("mail.eml", kTwoAttachments));
    EXPECT_EQ(updated.status, ERR_UPDATE_REFUSED);
    EXPECT_EQ(updated.reply, 0);
    EXPECT_TRUE(work.List().empty());

    // A processor of its own starts with an empty handedFiles, and Run() would use the fixture's,
    // hence the direct RunProcess call.
    ScriptedProcessor replacing(log, host.path());
    replacing.script = {ChildAction{.reply = 2, .replacement = "host data"}};
    HostItem& container = Container("mail2.eml", kTwoAttachments);
    ProcessResult replaced = RunProcess(engine, replacing, container, sink);
    EXPECT_EQ(replaced.status, ERR_REPLACE_REFUSED);
    // A refused replacement is not consumed, unlike one that a rebuild has used.
    ASSERT_EQ(replacing.handedFiles.size(), 1u);
    EXPECT_EQ(ReadFile(replacing.handedFiles[0]), "host data");  // the host's file stays
    EXPECT_TRUE(work.List().empty());
}

TEST_F(ProcessEdge, UnknownReplyStopsTheWalkButEarlierChangesAreWritten) {
    HostItem& container = Container("mail.eml", kTwoAttachments);
    container.valueC = 1;
    processor.script = {ChildAction{.reply = 2, .replacement = "REPLACED"},
                        ChildAction{.reply = 7}};
    ProcessResult result = Run(container);
    // Reply 7 gives the error status, while reply 2 and the rebuilt file still report the first
    // child's replacement.
    EXPECT_EQ(result.status, ERR_NOT_FOUND);
    EXPECT_EQ(result.reply, 2);
    ASSERT_TRUE(FileExists(result.rebuiltPath));
    // "REPLACED" in base64.
    EXPECT_NE(ReadFile(result.rebuiltPath).find("UkVQTEFDRUQ="), std::string::npos);
    // The replacement file was consumed by the rebuild.
    EXPECT_FALSE(FileExists(processor.handedFiles[0]));
}

TEST_F(ProcessEdge, FailingCheckAbortNamesNoEntry) {
    // The very first poll fails, before any child is announced.
    sink.script.failCheckAbortAt = 1;
    sink.script.abortStatus = static_cast<KovStatus>(0x80041234u);
    ProcessResult result = Run(Container("mail.eml", kTwoAttachments));
    // The sink's status comes back from Process unchanged.
    EXPECT_EQ(result.status, static_cast<KovStatus>(0x80041234u));
    EXPECT_EQ(result.recognised, 1);
    EXPECT_EQ(result.declined, 0);
    std::vector<std::string> lines = log.Lines();
    EXPECT_EQ(lines.back(), "CheckAbort");
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("OnChildFound", 0) == 0 || l.rfind("container.SetCharset", 0) == 0;
    }));
}

// The '*' in the first body is outside the base64 alphabet, so bad.bin cannot be decoded while
// good.bin can.
TEST_F(ProcessEdge, BrokenPartIsReportedAndTheSinkDecidesWhetherToGoOn) {
    const char broken[] =
        "Subject: x\r\n"
        "Content-Type: multipart/mixed; boundary=b\r\n"
        "\r\n"
        "--b\r\n"
        "Content-Type: application/octet-stream; name=bad.bin\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "\r\n"
        "not*base64\r\n"
        "--b\r\n"
        "Content-Type: application/octet-stream; name=good.bin\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "\r\n"
        "b2s=\r\n"
        "--b--\r\n";
    // The sink does not ask to go on here, so good.bin is not offered either; the status is S_OK
    // all the same.
    ProcessResult stopped = Run(Container("a.eml", broken));
    EXPECT_EQ(stopped.status, S_OK);
    EXPECT_TRUE(processor.seen.empty());
    EXPECT_EQ(log.Lines().back(), "OnChildFailed a.eml 80040228 bad.bin goOn=0");

    // Now the walk passes over bad.bin, and good.bin is the only child that reaches the processor.
    sink.script.childFailedGoOn = true;
    ProcessResult goOn = Run(Container("b.eml", broken));
    EXPECT_EQ(goOn.status, S_OK);
    ASSERT_EQ(processor.seen.size(), 1u);
    EXPECT_EQ(processor.seen[0].content, "ok");
    EXPECT_TRUE(work.List().empty());
}

TEST_F(ProcessEdge, NewNameAndTypeSetOnTheChildReachTheRebuiltHeaders) {
    HostItem& container = Container("mail.eml", kTwoAttachments);
    container.valueC = 1;
    processor.script = {ChildAction{.reply = 2,
                                    .replacement = "plain words",
                                    .newName = "clean.txt",
                                    .newType = "text/plain"}};
    ProcessResult result = Run(container);
    ASSERT_EQ(result.status, S_OK);
    std::string rebuilt = ReadFile(result.rebuiltPath);
    // Type and name are expected together in one header line, closed by its line end.
    EXPECT_NE(rebuilt.find("Content-Type: text/plain; name=\"clean.txt\"\r\n"), std::string::npos)
        << rebuilt;
    // The old name must be gone altogether; "clean.txt" does not contain "a.txt", so the search
    // cannot hit the new one.
    EXPECT_EQ(rebuilt.find("a.txt"), std::string::npos);
}

}  // namespace
}  // namespace mimex::test
