// One document object taken through two containers in turn: the changes of
// the first are written at its close and go with it, so that the second,
// unchanged, closes without a rebuild (which, without an output file, would
// fail).
#include "driver/driver_fixture.h"
#include "driver/mime_document.h"

#include <utility>

namespace mimex::test {
namespace {

TEST(DocumentReuse, ChangesOfOneContainerAreNotCarriedToTheNext) {
    TempDir dir;
    const std::string first = dir.Write("first.eml", kTwoAttachments);
    const std::string second = dir.Write("second.eml", kTwoAttachments);
    const std::string output = dir.File("rebuilt.eml");
    for (bool closedFirst : {true, false}) {
        SCOPED_TRACE(closedFirst ? "closed, then opened again" : "opened again while open");
        MimeDocument document;
        ASSERT_EQ(document.Open(first.c_str()), MimeDocument::OpenResult::Mail);
        PartNode* entry = nullptr;
        ASSERT_EQ(document.FirstEntry(&entry), S_OK);
        ASSERT_EQ(document.MarkDeleted(entry), S_OK);
        OutputFile file;
        ASSERT_TRUE(file.Create(output.c_str()));
        document.SetOutputFile(std::move(file));
        // Opening the next container closes (and rebuilds) the first.
        if (closedFirst) {
            EXPECT_EQ(document.Close(), S_OK);
        }
        ASSERT_EQ(document.Open(second.c_str()), MimeDocument::OpenResult::Mail);
        EXPECT_EQ(ReadFile(output).find("a.txt"), std::string::npos);
        EXPECT_EQ(document.Close(), S_OK);
    }
}

}  // namespace
}  // namespace mimex::test
