// Splitting mbox mailboxes into messages and unquoting their "From " lines.
// The sources are small and pure, so they are compiled in directly.
#include "mimex/inputs/mbox.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace mimex::tool {
namespace {

// The messages of the mailbox text, as they come out.
std::vector<std::string> Split(const std::string& text, bool forced = false) {
    mimex::test::TempDir dir;
    std::string path = dir.Write("box", text);
    int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(StartsLikeMbox(fd), !forced) << text;
    std::vector<MboxMessage> messages;
    EXPECT_TRUE(IndexMbox(fd, messages));
    std::vector<std::string> out;
    for (size_t i = 0; i < messages.size(); ++i) {
        std::string copy = dir.File("m" + std::to_string(i));
        int to = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_TRUE(CopyMboxMessage(fd, messages[i], to));
        ::close(to);
        out.push_back(mimex::test::ReadFile(copy));
    }
    ::close(fd);
    return out;
}

using Messages = std::vector<std::string>;

TEST(Mbox, SplitsAtFromLinesAfterAnEmptyLineAndDropsThatLine) {
    struct Case {
        const char* text;
        Messages messages;
    };
    const Case cases[] = {
        {"From a\nX: 1\n\nbody\n\nFrom b\nY: 2\n\nbody 2\n",
         {"X: 1\n\nbody\n", "Y: 2\n\nbody 2\n"}},
        // A "From " line that follows a text line is text.
        {"From a\nX: 1\n\nline\nFrom b\n", {"X: 1\n\nline\nFrom b\n"}},
        {"From a\r\nX: 1\r\n\r\nFrom b\r\nY: 2\r\n", {"X: 1\r\n", "Y: 2\r\n"}},
        {"From a\nX: 1", {"X: 1"}},
        {"From a\n", {""}},
        {"From a\n\nFrom b\nY\n", {"", "Y\n"}},
        {"From a\nX\n\n\nFrom b\nY\n\n", {"X\n\n", "Y\n"}},
        {"From a\nX\n\nFromage\n\nFrom\n", {"X\n\nFromage\n\nFrom\n"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Split(c.text), c.messages) << c.text;
}

TEST(Mbox, RemovesOneQuoteFromQuotedFromLinesOnly) {
    EXPECT_EQ(Split("From a\n>From x\n>>From y\n>Fromage\n> From z\nA >From\n>\n>>\n"),
              Messages{"From x\n>From y\n>Fromage\n> From z\nA >From\n>\n>>\n"});
    // Lines are unquoted wherever the reads of the file split them.
    for (size_t pad = 64 * 1024 - 12; pad < 64 * 1024 + 2; ++pad) {
        std::string body(pad, 'x');
        EXPECT_EQ(Split("From a\n" + body + "\n>>>From z\n>Fro"),
                  Messages{body + "\n>>From z\n>Fro"})
            << pad;
    }
}

TEST(Mbox, TextBeforeTheFirstSeparatorIsAMessageWhenSplittingIsForced) {
    EXPECT_EQ(Split("X: 1\n\nbody\n\nFrom b\nY\n", true), (Messages{"X: 1\n\nbody\n", "Y\n"}));
    EXPECT_EQ(Split("X: 1\n\nno separator\n", true), Messages{"X: 1\n\nno separator\n"});
}

}  // namespace
}  // namespace mimex::tool
