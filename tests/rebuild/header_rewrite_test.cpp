#include "rebuild/header_rewrite.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

namespace mimex {
namespace {

struct Rewritten {
    Outcome result;
    std::string text;
};

Rewritten Rewrite(const std::string& block, const char* newName, const char* newType) {
    test::TempDir dir;
    std::string path = dir.File("out");
    OutputFile output;
    EXPECT_TRUE(output.Create(path.c_str()));
    std::optional<unsigned char> lastByte;
    Outcome result = RewriteHeaderParameters(block.c_str(), block.size(), newName, newType, &output,
                                             lastByte, false);
    EXPECT_TRUE(output.Close());
    return {result, test::ReadFile(path)};
}

struct Case {
    std::string block;
    const char* newName;
    const char* newType;
    std::string expected;
};

void Check(const Case& c) {
    Rewritten r = Rewrite(c.block, c.newName, c.newType);
    EXPECT_TRUE(r.result.ok()) << c.block;
    EXPECT_EQ(r.text, c.expected) << c.block;
}

TEST(HeaderRewrite, ReplacesTypeAndQuotedName) {
    const Case cases[] = {
        {"Content-Type: application/octet-stream; name=\"a.exe\"\r\n", "report.txt", "text/plain",
         "Content-Type: text/plain; name=\"report.txt\"\r\n"},
        {"Content-Disposition: attachment; filename=a.exe; size=10\r\n", "report.txt", nullptr,
         "Content-Disposition: attachment; filename=\"report.txt\"; size=10\r\n"},
        // Letter case of names, a folded field, a comment before the name.
        {"content-type: Application/Zip;\r\n\tNAME=\"old.zip\"\r\n", "new.zip", "application/x-zip",
         "content-type: application/x-zip;\r\n\tNAME=\"new.zip\"\r\n"},
        {"Content-Type: image/gif (picture); name=g.gif\r\n", "h.gif", "image/png",
         "Content-Type: image/png (picture); name=\"h.gif\"\r\n"},
        // The disposition's type is never touched.
        {"Content-Disposition: inline; filename=\"x\"\r\n", "y", "text/plain",
         "Content-Disposition: inline; filename=\"y\"\r\n"},
    };
    for (const Case& c : cases) Check(c);
}

TEST(HeaderRewrite, OnlyWhatIsGivenIsReplaced) {
    const Case cases[] = {
        {"Content-Type: a/b; name=\"x\"\r\n", "", "c/d", "Content-Type: c/d; name=\"x\"\r\n"},
        {"Content-Type: a/b; name=\"x\"\r\n", "y", "", "Content-Type: a/b; name=\"y\"\r\n"},
        {"Content-Type: a/b; name=\"x\"\r\n", nullptr, nullptr, "Content-Type: a/b; name=\"x\"\r\n"},
        // A missing parameter is not added.
        {"Content-Type: a/b; charset=x\r\n", "y", nullptr, "Content-Type: a/b; charset=x\r\n"},
        {"Content-Type: a/b; charset=x\r\n", "y", "c/d", "Content-Type: c/d; charset=x\r\n"},
        {"Content-Disposition: attachment\r\n", "y", "c/d", "Content-Disposition: attachment\r\n"},
        {"Content-Disposition: attachment; filename=x\r\n", nullptr, "c/d",
         "Content-Disposition: attachment; filename=x\r\n"},
    };
    for (const Case& c : cases) Check(c);
}

TEST(HeaderRewrite, OtherBlocksAreWrittenUnchanged) {
    const Case cases[] = {
        {"Subject: Content-Type: a/b; name=x\r\n", "y", "c/d", "Subject: Content-Type: a/b; name=x\r\n"},
        {"just some body text\r\nmore\r\n", "y", "c/d", "just some body text\r\nmore\r\n"},
        // With a blank before the colon this is not a Content-Type field.
        {"Content-Type :text/plain; name=x\r\n", "y", "c/d", "Content-Type :text/plain; name=x\r\n"},
        // Malformed parameters and a field without a type.
        {"Content-Type: text/plain charset=x; name=q\r\n", "y", "c/d",
         "Content-Type: text/plain charset=x; name=q\r\n"},
        {"Content-Type: \r\n", "y", "c/d", "Content-Type: \r\n"},
        {"Content-Disposition: attachment filename=x\r\n", "y", nullptr,
         "Content-Disposition: attachment filename=x\r\n"},
    };
    for (const Case& c : cases) Check(c);
}

// The rewrite knows a MIME field by the same rule as the scanner: its name
// and colon, with or without a blank after it.
TEST(HeaderRewrite, FieldsWithoutTheBlankAfterTheColonAreRewritten) {
    const Case cases[] = {
        {"Content-Type:text/plain; name=x\r\n", "y", "c/d", "Content-Type:c/d; name=\"y\"\r\n"},
        {"CONTENT-TYPE:\ttext/plain;name=x\r\n", "y", nullptr, "CONTENT-TYPE:\ttext/plain;name=\"y\"\r\n"},
        {"Content-Disposition:attachment;filename=a.exe\r\n", "a.txt", nullptr,
         "Content-Disposition:attachment;filename=\"a.txt\"\r\n"},
    };
    for (const Case& c : cases) Check(c);
}

// The parameter search and the media-type extent have quirks that the
// rewrite keeps.
TEST(HeaderRewrite, QuirksOfTheParameterSearch) {
    const Case cases[] = {
        // The type's extent takes in the line end; it is put back.
        {"Content-Type: text/plain\r\n", nullptr, "image/png", "Content-Type: image/png\r\n"},
        {"Content-Type: text\r\n", nullptr, "image/png", "Content-Type: image/png\r\n"},
        // A quoted name that ends the block without a line end gets one.
        {"Content-Type: a/b; name=\"x.txt\"", "new", nullptr, "Content-Type: a/b; name=\"new\"\r\n"},
        // A quoted value followed by a blank and another parameter runs to the
        // end of the field: the later parameter is lost.
        {"Content-Type: a/b; name=\"x.txt\" size=3\r\n", "new", nullptr,
         "Content-Type: a/b; name=\"new\"\r\n"},
        // A blank before an unquoted value counts into the skipped bytes, so
        // the old value's last character stays.
        {"Content-Type: a/b; name= abc\r\n", "new", nullptr, "Content-Type: a/b; name=\"new\"c\r\n"},
        // Without a slash, a blank and the parameters become the "subtype":
        // the name then lies inside the type's extent, and a new type leaves
        // the field unchanged; a new name alone is still written.
        {"Content-Type: text ;name=xyzw\r\n", "n", "c/d", "Content-Type: text ;name=xyzw\r\n"},
        {"Content-Type: text ;name=xyzw\r\n", "n", nullptr, "Content-Type: text ;name=\"n\"\r\n"},
    };
    for (const Case& c : cases) Check(c);
}

TEST(HeaderRewrite, NewValuesCannotAddHeaderLines) {
    const Case cases[] = {
        {"Content-Type: a/b; name=x\r\n", "evil\r\nBcc: victim@example.com", nullptr,
         "Content-Type: a/b; name=\"evilBcc: victim@example.com\"\r\n"},
        {"Content-Type: a/b; name=x\r\n", nullptr, "text/html\r\nX-Injected: 1",
         "Content-Type: text/htmlX-Injected: 1; name=x\r\n"},
        // Quotes and backslashes inside the quoted name become quoted pairs.
        {"Content-Disposition: attachment; filename=x\r\n", "a\"b\\c.txt", nullptr,
         "Content-Disposition: attachment; filename=\"a\\\"b\\\\c.txt\"\r\n"},
        {"Content-Type: a/b; name=x\r\n", "\"\"\"", nullptr, "Content-Type: a/b; name=\"\\\"\\\"\\\"\"\r\n"},
        // Values made only of line ends count as not given.
        {"Content-Type: a/b; name=x\r\n", "\r\n", "\n", "Content-Type: a/b; name=x\r\n"},
    };
    for (const Case& c : cases) Check(c);

    // The longest name made entirely of escaped characters fits the buffer.
    std::string name(259, '"');
    Rewritten r = Rewrite("Content-Type: a/b; name=x\r\n", name.c_str(), nullptr);
    EXPECT_TRUE(r.result.ok());
    std::string escaped;
    for (int i = 0; i < 259; ++i) escaped += "\\\"";
    EXPECT_EQ(r.text, "Content-Type: a/b; name=\"" + escaped + "\"\r\n");
}

// A new name must be the one mail readers show: the extended forms of the
// parameter (RFC 2231), which they prefer to the plain one, go, and where
// there was no plain parameter the first form becomes one.
TEST(HeaderRewrite, ExtendedFormsGiveWayToTheNewName) {
    const Case cases[] = {
        {"Content-Disposition: attachment; filename*=UTF-8''old.exe\r\n", "new.txt", nullptr,
         "Content-Disposition: attachment; filename=\"new.txt\"\r\n"},
        {"Content-Disposition: attachment;\r\n FILENAME*0*=UTF-8''a;\r\n filename*1*=b.exe\r\n",
         "new.txt", nullptr, "Content-Disposition: attachment; filename=\"new.txt\"\r\n"},
        {"Content-Disposition: attachment; filename=\"old.exe\"; filename*=UTF-8''old.exe; size=3\r\n",
         "new.txt", nullptr, "Content-Disposition: attachment; filename=\"new.txt\"; size=3\r\n"},
        {"Content-Disposition: attachment; filename*=UTF-8''old.exe; filename=\"old.exe\"\r\n", "new.txt",
         nullptr, "Content-Disposition: attachment; filename=\"new.txt\"\r\n"},
        {"Content-Disposition: attachment; filename*0=a; size=1; filename*1=\"b c\"; x=2\r\n", "new.txt",
         nullptr, "Content-Disposition: attachment; filename=\"new.txt\"; size=1; x=2\r\n"},
        // A form followed by more on its line keeps its line break.
        {"Content-Disposition: attachment; filename*0=a;\r\n filename*1=b;\r\n size=3\r\n", "new.txt",
         nullptr, "Content-Disposition: attachment; filename=\"new.txt\"\r\n ;\r\n size=3\r\n"},
        // The plain parameter comes right after the type, before other
        // parameters.
        {"Content-Disposition: attachment; size=1;\r\n filename*=UTF-8''a.exe\r\n", "new.txt", nullptr,
         "Content-Disposition: attachment; filename=\"new.txt\"; size=1\r\n"},
        {"Content-Type: application/octet-stream; name*=UTF-8''old.exe\r\n", "new.txt", "text/plain",
         "Content-Type: text/plain; name=\"new.txt\"\r\n"},
        {"Content-Type: application/octet-stream;\r\n\tname*0*=UTF-8''o;\r\n\tname*1*=ld.exe\r\n",
         "new.txt", nullptr, "Content-Type: application/octet-stream; name=\"new.txt\"\r\n"},
        // A line too long for the plain parameter: it goes on a line of its own.
        {"Content-Type: a/b; p=" + std::string(960, 'p') + "; name*=''x\r\n", "new.txt", nullptr,
         "Content-Type: a/b;\r\n name=\"new.txt\"\r\n ; p=" + std::string(960, 'p') + "\r\n"},
        // Without a new name the forms stay; other parameters are not touched.
        {"Content-Type: a/b; name*=UTF-8''x\r\n", nullptr, "c/d", "Content-Type: c/d; name*=UTF-8''x\r\n"},
        {"Content-Type: a/b; filename*=UTF-8''x\r\n", "y", nullptr, "Content-Type: a/b; filename*=UTF-8''x\r\n"},
        {"Content-Disposition: attachment; name*=UTF-8''x; filenames*=y\r\n", "y", nullptr,
         "Content-Disposition: attachment; name*=UTF-8''x; filenames*=y\r\n"},
        // A malformed field without the plain parameter stays as it is.
        {"Content-Disposition: attachment; filename*=a b\r\n", "y", nullptr,
         "Content-Disposition: attachment; filename*=a b\r\n"},
    };
    for (const Case& c : cases) Check(c);
}

TEST(HeaderRewrite, AFormCutOffByTheBlockStaysBehindThePlainName) {
    struct Cut {
        const char* block;
        const char* expected;
    };
    const Cut cases[] = {
        // The line of a cut-off form runs on past the block: the plain
        // parameter goes on a line of its own.
        {"Content-Disposition: attachment; filename*0*=UTF-8''abc",
         "Content-Disposition: attachment;\r\n filename=\"new.txt\"\r\n ; filename*0*=UTF-8''abc"},
        {"Content-Disposition: attachment;\r\n filename*0*=UTF-8''abc",
         "Content-Disposition: attachment; filename=\"new.txt\";\r\n filename*0*=UTF-8''abc"},
        // A complete form before it goes.
        {"Content-Disposition: attachment; filename*0=a;\r\n filename*1=\"b",
         "Content-Disposition: attachment; filename=\"new.txt\";\r\n filename*1=\"b"},
        // Cut off in its name, after its equals sign.
        {"Content-Disposition: attachment;\r\n filename*1",
         "Content-Disposition: attachment; filename=\"new.txt\";\r\n filename*1"},
        {"Content-Disposition: attachment;\r\n\tfilename*=",
         "Content-Disposition: attachment; filename=\"new.txt\";\r\n\tfilename*="},
        // The plain value cut off: the field stays as it is.
        {"Content-Disposition: attachment; filename*0=a; filename=\"b",
         "Content-Disposition: attachment; filename*0=a; filename=\"b"},
    };
    test::TempDir dir;
    for (const Cut& c : cases) {
        std::string path = dir.File("out");
        OutputFile output;
        ASSERT_TRUE(output.Create(path.c_str()));
        std::optional<unsigned char> lastByte;
        EXPECT_TRUE(RewriteHeaderParameters(c.block, std::strlen(c.block), "new.txt", nullptr,
                                            &output, lastByte, true)
                        .ok());
        ASSERT_TRUE(output.Close());
        EXPECT_EQ(test::ReadFile(path), c.expected) << c.block;
    }
}

TEST(HeaderRewrite, RefusedBlocks) {
    std::string limit(kMaxRewriteBlock, 'x');
    Rewritten atLimit = Rewrite(limit, "y", "c/d");
    EXPECT_TRUE(atLimit.result.ok());
    EXPECT_EQ(atLimit.text, limit);

    Rewritten over = Rewrite(limit + "x", "y", "c/d");
    EXPECT_EQ(over.result.reason(), MimeError::TooLarge);
    EXPECT_EQ(over.text, "");
    Rewritten overPlain = Rewrite(limit + "x", nullptr, nullptr);
    EXPECT_EQ(overPlain.result.reason(), MimeError::TooLarge);

    test::TempDir dir;
    OutputFile output;
    ASSERT_TRUE(output.Create(dir.File("out").c_str()));
    std::optional<unsigned char> lastByte;
    for (Outcome refused :
         {RewriteHeaderParameters(nullptr, 3, "y", nullptr, &output, lastByte, false),
          RewriteHeaderParameters("abc", 0, "y", nullptr, &output, lastByte, false),
          RewriteHeaderParameters("abc", 3, "y", nullptr, nullptr, lastByte, false)})
        EXPECT_EQ(refused.reason(), MimeError::BadState);
    EXPECT_FALSE(lastByte.has_value());
    ASSERT_TRUE(output.Close());
    EXPECT_EQ(test::ReadFile(dir.File("out")), "");
}

}  // namespace
}  // namespace mimex
