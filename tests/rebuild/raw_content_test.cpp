// The check of whether content can stand in a part without a transfer
// encoding: its verdicts, and the same verdict whatever pieces the content
// comes in.
#include "rebuild/raw_content.h"

#include "support/structure_builder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

namespace mimex {
namespace {

// Feeds content to one check in steps of piece bytes, the last step cut to what is left, and asks
// for the verdict once at the end. A piece of zero would leave the loop standing still. SIZE_MAX
// hands over the whole content in a single Feed; empty content leads to no Feed at all, so its
// verdict comes from a check that has seen no byte.
bool FitsInPieces(const OpenBoundaries& boundaries, bool eightBit, const std::string& content,
                  size_t piece) {
    RawContentCheck check(boundaries, eightBit);
    const auto* bytes = reinterpret_cast<const unsigned char*>(content.data());
    for (size_t at = 0; at < content.size(); at += piece)
        check.Feed(bytes + at, std::min(piece, content.size() - at));
    return check.Fits();
}

// Boundaries "outer" and "in" open, as at the body of a nested part.
struct NestedPart {
    test::StructureBuilder mail;
    test::TempDir dir;
    FileStream container;
    std::unique_ptr<OpenBoundaries> open;

    NestedPart() {
        mail.Entry(NodeKind::MimeVersion, "MIME-Version: 1.0\r\n");
        mail.Add(NodeKind::ContentType, "Content-Type: multipart/mixed; boundary=\"outer\"\r\n");
        mail.Add(NodeKind::HeaderEnd, "\r\n");
        mail.Entry(NodeKind::Boundary, "--outer\r\n");
        mail.Add(NodeKind::ContentType, "Content-Type: multipart/mixed; boundary=in\r\n");
        mail.Add(NodeKind::HeaderEnd, "\r\n");
        mail.Entry(NodeKind::Boundary, "--in\r\n");
        mail.Add(NodeKind::HeaderEnd, "\r\n");
        size_t body = mail.Add(NodeKind::Body, "x\r\n");
        mail.Add(NodeKind::CloseBoundary, "--in--\r\n");
        mail.Add(NodeKind::CloseBoundary, "--outer--\r\n");
        mail.Finish();
        // AdvanceTo takes the open container as well as a node, so the mail is written and opened
        // first. The body node stands after both delimiter lines and before both close delimiters,
        // which is why two boundaries are open there.
        EXPECT_TRUE(container.Open(dir.Write("mail.eml", mail.Content()).c_str()));
        open = std::make_unique<OpenBoundaries>(mail.Structure());
        EXPECT_TRUE(open->AdvanceTo(container, mail.Node(body)));
    }
    const OpenBoundaries& Boundaries() const { return *open; }
};

TEST(RawContentCheck, Verdicts) {
    NestedPart part;
    struct Case {
        std::string content;
        bool sevenBit, eightBit;
    } cases[] = {
        {"text", true, true},
        {"a\r\nb\nc", true, true},
        {"caf\xC3\xA9", false, true},
        {std::string(998, 'x') + "\r\n" + std::string(998, 'y'), true, true},
        {std::string(999, 'x'), false, false},
        {"", false, false},
        {"text\n", false, false},
        {"text\r", false, false},
        {"a\rb", false, false},
        {std::string("a\0b", 3), false, false},
        {"--in", false, false},
        {"x\r\n--outer--\r\ny", false, false},
        {"--inner", false, false},  // readers that take any continuation
        {"- -in", true, true},
        {"x --in", true, true},
        {"--ou", true, true},
    };
    // The limit of 998 counts a line without its line end: two lines of 998 fit, one of 999 does
    // not. A delimiter counts at the start of a line, so "x --in" fits, and "--ou" fits because it
    // is just the beginning of "--outer". Of these cases the bytes C3 A9 alone get different
    // verdicts for 7-bit and 8-bit.
    for (const Case& c : cases) {
        EXPECT_EQ(FitsInPieces(part.Boundaries(), false, c.content, SIZE_MAX), c.sevenBit)
            << c.content.substr(0, 20);
        EXPECT_EQ(FitsInPieces(part.Boundaries(), true, c.content, SIZE_MAX), c.eightBit)
            << c.content.substr(0, 20);
    }
}

// Runs of ordinary bytes are taken several bytes a step: a byte that does not
// fit is seen at every place of a run, and a line of 998 characters fits
// however its run starts.
TEST(RawContentCheck, EveryPlaceOfARunIsLookedAt) {
    NestedPart part;
    for (size_t before = 0; before < 10; ++before) {
        SCOPED_TRACE(before);
        // The byte under test stands at offset before, from 0 to 9, with seven ordinary bytes
        // after it.
        const std::string run(before, 'x');
        // A literal with the zero byte inside would be cut there on its way into a string, so the
        // byte is added as a string of its own.
        EXPECT_FALSE(FitsInPieces(part.Boundaries(), true, run + std::string(1, '\0') + "yyyyyyy",
                                  SIZE_MAX));
        EXPECT_FALSE(FitsInPieces(part.Boundaries(), false, run + "\xE9yyyyyyy", SIZE_MAX));
        EXPECT_TRUE(FitsInPieces(part.Boundaries(), true, run + "\xE9yyyyyyy", SIZE_MAX));
        EXPECT_FALSE(FitsInPieces(part.Boundaries(), true, run + "\ryyyyyyy", SIZE_MAX));
        // With before at 3 the second line is 3 z and 995 w, exactly 998 characters; 996 w make it
        // one too long.
        const std::string line = "a\n" + std::string(before, 'z');
        EXPECT_TRUE(FitsInPieces(part.Boundaries(), true, line + std::string(998 - before, 'w'),
                                 SIZE_MAX));
        EXPECT_FALSE(FitsInPieces(part.Boundaries(), true, line + std::string(999 - before, 'w'),
                                  SIZE_MAX));
    }
}

TEST(RawContentCheck, SameVerdictInAnyPieces) {
    NestedPart part;
    // The fixed seed gives the same contents in each run, so a failure can be repeated.
    std::mt19937 random(7);
    const std::string pieces[] = {
        "a", "\r", "\n", "\r\n", "--in", "--outer", "-", "\xE9", std::string(500, 'l'), " "};
    int fits = 0;
    for (int round = 0; round < 300; ++round) {
        std::string content;
        for (size_t n = random() % 12; n > 0; --n) content += pieces[random() % 10];
        bool eightBit = random() % 2 == 0;
        bool whole = FitsInPieces(part.Boundaries(), eightBit, content, SIZE_MAX);
        fits += whole;
        // Steps of one byte part a CR from its LF and cut a delimiter at each of its characters;
        // 64 still splits the run of 500.
        for (size_t piece : {1, 2, 3, 7, 64})
            EXPECT_EQ(FitsInPieces(part.Boundaries(), eightBit, content, piece), whole)
                << "piece " << piece << ": " << content;
    }
    // Equal verdicts would prove little if nearly all contents were refused, so more than 20 of
    // the 300 have to fit.
    EXPECT_GT(fits, 20);
}

}  // namespace
}  // namespace mimex
