// A block read that fails while the changed container is written, from the
// container or from a replacement file, fails the rebuild: never a shorter
// copy passed off as complete.  Replacement files go all the same.
#include "driver/mime_document.h"
#include "support/read_faults.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace mimex {
namespace {

using test::CountBlockReads;
using test::ScopedReadFaults;
using test::TempDir;

// One entry of every kind of change: a uuencoded block and a base64 part
// replaced (the latter renamed, through the header rewrite), an undeclared
// part replaced by raw content, a part removed, and the rest copied.
const char kMail[] =
    "From: a@example.com\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"XX\"\r\n"
    "\r\n"
    "preamble\r\n"
    "--XX\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "body text\r\n"
    "begin 644 old.txt\r\n"
    "#86)C\r\n"
    "`\r\n"
    "end\r\n"
    "--XX\r\n"
    "Content-Type: application/octet-stream; name=\"a.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "AAECAwQ=\r\n"
    "--XX\r\n"
    "Content-Type: text/plain; name=\"b.txt\"\r\n"
    "\r\n"
    "text b\r\n"
    "--XX\r\n"
    "Content-Type: application/octet-stream; name=\"gone.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "AAEC\r\n"
    "--XX--\r\n"
    "epilogue\r\n";

struct Rebuilt {
    KovStatus status = S_OK;
    std::string output;
    bool replacementsLeft = false;
};

class RebuildUnderReadFaults : public ::testing::Test {
protected:
    void SetUp() override { container = dir.Write("mail.eml", kMail); }

    // Records the changes and closes the document under the plan, which
    // starts counting at the rebuild.
    Rebuilt Run(size_t fillLimit, long failAt = 0, bool persistent = false,
                long* fills = nullptr) {
        std::vector<std::string> replacements = {
            dir.Write("r-uu", "new uuencoded content\n"),
            dir.Write("r-base64", std::string(300, '\x01') + "binary"),
            dir.Write("r-raw", "raw replacement\r\nwithout line end"),
        };
        std::string output = dir.File("out.eml");
        std::remove(output.c_str());
        MimeDocument document;
        EXPECT_EQ(document.Open(container.c_str()), MimeDocument::OpenResult::Mail);
        std::vector<PartNode*> entries;
        PartNode* entry = nullptr;
        for (KovStatus s = document.FirstEntry(&entry); s == S_OK;
             s = document.NextEntry(entry, &entry))
            entries.push_back(entry);
        EXPECT_EQ(entries.size(), 4u);
        if (entries.size() != 4u) return {};
        OutputFile file;
        EXPECT_TRUE(file.Create(output.c_str()));
        document.SetOutputFile(std::move(file));
        EXPECT_EQ(document.MarkReplaced(entries[0], replacements[0].c_str(), nullptr, nullptr), S_OK);
        EXPECT_EQ(document.MarkReplaced(entries[1], replacements[1].c_str(), "new.bin", nullptr),
                  S_OK);
        EXPECT_EQ(document.MarkReplaced(entries[2], replacements[2].c_str(), nullptr, nullptr), S_OK);
        EXPECT_EQ(document.MarkDeleted(entries[3]), S_OK);
        Rebuilt result;
        {
            ScopedReadFaults faults(fillLimit, failAt, persistent);
            result.status = document.Close();
            if (fills != nullptr) *fills = faults.fills();
        }
        result.output = test::FileExists(output) ? test::ReadFile(output) : "<none>";
        for (const std::string& file : replacements)
            if (test::FileExists(file)) result.replacementsLeft = true;
        return result;
    }

    TempDir dir;
    std::string container;
};

TEST_F(RebuildUnderReadFaults, FailsAtEveryFailedRead) {
    Rebuilt clean = Run(0);
    ASSERT_EQ(clean.status, S_OK);
    ASSERT_NE(clean.output.find("new.bin"), std::string::npos);
    ASSERT_EQ(clean.output.find("gone.bin"), std::string::npos);
    EXPECT_FALSE(clean.replacementsLeft);
    for (size_t limit : {5, 61, 0}) {
        long fills = 0;
        Rebuilt cut = Run(limit, 0, false, &fills);
        ASSERT_EQ(cut.status, S_OK) << "fill limit " << limit;
        EXPECT_EQ(cut.output, clean.output) << "fill limit " << limit;
        for (long failAt = 1; failAt <= fills; ++failAt) {
            for (bool persistent : {false, true}) {
                Rebuilt faulty = Run(limit, failAt, persistent);
                std::string where = "fill limit " + std::to_string(limit) + ", read " +
                                    std::to_string(failAt) + (persistent ? " on" : " once");
                EXPECT_EQ(faulty.status, ERR_REBUILD_FAILED) << where;
                EXPECT_FALSE(faulty.replacementsLeft) << where;
            }
        }
    }
}

}  // namespace
}  // namespace mimex
