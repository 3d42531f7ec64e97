// The tool's name handling: destination names made from names in mail, and
// the patterns that select parts.
#include "mimex/files.h"
#include "mimex/glob.h"
#include "mimex/safe_name.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace mimex::tool {
namespace {

TEST(SafeFileName, ReducesHostileNamesToPlainNames) {
    struct Case {
        const char* name;
        const char* safe;
    };
    const Case cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../x", "x"},
        {"/etc/passwd", "passwd"},
        {"..\\..\\windows\\evil.exe", "evil.exe"},
        {"..", "attachment"},
        {"", "attachment"},
        {"dir/", "attachment"},
        {".bashrc", "bashrc"},
        {"-rf", "rf"},
        {"--.-x", "x"},
        {" leading blank", "leading blank"},
        {"bell\a.txt", "bell_.txt"},
        {"esc\x1b[31m.txt", "esc_[31m.txt"},
        {"del\x7f", "del_"},
        {"a..b", "a.b"},
        {"trailing. ", "trailing"},
        {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
        // Characters that change how a name looks are dropped.
        {"\xe2\x80\xaegpj.exe", "gpj.exe"},
        {"a\xe2\x80\xaa" "b\xe2\x80\xad" "c\xe2\x80\xac.txt", "abc.txt"},
        {"\xe2\x81\xa6x\xe2\x81\xa9.\xe2\x81\xa7\xe2\x81\xa8" "txt", "x.txt"},
        {"a\xc2\x85" "b\xc2\x9f\xc2\x80.txt", "ab.txt"},
        {"\xe2\x80\xae.\xe2\x80\xae.bashrc", "bashrc"},
        {"keep\xe2\x80\x94" "dash\xc2\xa0nbsp.txt", "keep\xe2\x80\x94" "dash\xc2\xa0nbsp.txt"},
        // Leftovers of sloppy quoting after the name are trimmed.
        {"a.pdf\" ", "a.pdf"},
        {"a.pdf\"\t \r\n", "a.pdf"},
        {"a.pdf\" . ", "a.pdf"},
        {"\"\"", "attachment"},
        {"say \"hi\".txt", "say \"hi\".txt"},
    };
    for (const Case& c : cases) EXPECT_EQ(SafeFileName(c.name), c.safe) << c.name;
}

TEST(SafeFileName, CutsLongNamesKeepingTheExtensionAndWholeCharacters) {
    std::string longName(300, 'a');
    longName += ".pdf";
    std::string safe = SafeFileName(longName);
    EXPECT_EQ(safe.size(), kMaxSafeName);
    EXPECT_EQ(safe.substr(safe.size() - 4), ".pdf");

    // Dropped characters do not count, and the extension survives the cut.
    std::string hidden;
    for (int i = 0; i < 100; ++i) hidden += "\xe2\x80\xae";
    EXPECT_EQ(SafeFileName(hidden + std::string(250, 'b') + ".tar\"  "),
              std::string(kMaxSafeName - 4, 'b') + ".tar");

    // Two-byte characters: the cut never falls inside one.
    std::string wide;
    for (int i = 0; i < 200; ++i) wide += "\xc3\xa9";
    std::string cut = SafeFileName(wide);
    EXPECT_LE(cut.size(), kMaxSafeName);
    EXPECT_EQ(cut.size() % 2, 0u);
}

TEST(DestinationDirectory, NeverOverwritesWithoutForceAndNeverRepeatsANameInARun) {
    mimex::test::TempDir dir;
    mimex::test::WriteFile(dir.File("a.pdf"), "old");
    DestinationDirectory destination(dir.path(), false);
    std::string first, second;
    int fd1 = destination.Create("a.pdf", first);
    int fd2 = destination.Create("a.pdf", second);
    ASSERT_GE(fd1, 0);
    ASSERT_GE(fd2, 0);
    ::close(fd1);
    ::close(fd2);
    EXPECT_EQ(first, dir.File("a-1.pdf"));
    EXPECT_EQ(second, dir.File("a-2.pdf"));
    EXPECT_EQ(mimex::test::ReadFile(dir.File("a.pdf")), "old");

    DestinationDirectory forced(dir.path(), true);
    std::string third, fourth;
    int fd3 = forced.Create("a.pdf", third);
    int fd4 = forced.Create("a.pdf", fourth);
    ASSERT_GE(fd3, 0);
    ASSERT_GE(fd4, 0);
    ::close(fd3);
    ::close(fd4);
    EXPECT_EQ(third, dir.File("a.pdf"));
    EXPECT_EQ(fourth, dir.File("a-1.pdf"));
    EXPECT_EQ(mimex::test::ReadFile(dir.File("a.pdf")), "");
}

TEST(DestinationDirectory, ForceReplacesASymbolicLinkInsteadOfWritingThroughIt) {
    mimex::test::TempDir dir;
    mimex::test::WriteFile(dir.File("target"), "keep me");
    ASSERT_EQ(::symlink(dir.File("target").c_str(), dir.File("a.txt").c_str()), 0);
    DestinationDirectory forced(dir.path(), true);
    std::string path;
    int fd = forced.Create("a.txt", path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "new", 3), 3);
    ::close(fd);
    EXPECT_EQ(mimex::test::ReadFile(dir.File("target")), "keep me");
    EXPECT_EQ(mimex::test::ReadFile(dir.File("a.txt")), "new");

    // Without force the link is left alone and another name is taken.
    ASSERT_EQ(::unlink(dir.File("a.txt").c_str()), 0);
    ASSERT_EQ(::symlink(dir.File("target").c_str(), dir.File("b.txt").c_str()), 0);
    DestinationDirectory plain(dir.path(), false);
    int fd2 = plain.Create("b.txt", path);
    ASSERT_GE(fd2, 0);
    ::close(fd2);
    EXPECT_EQ(path, dir.File("b-1.txt"));
}

TEST(GlobMatch, MatchesLikeTheShellWithoutRegardToCase) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    const Case cases[] = {
        {"*.exe", "virus.exe", true},
        {"*.exe", "VIRUS.EXE", true},
        {"*.EXE", "virus.exe", true},
        {"*.exe", "virus.exe.txt", false},
        {"*", "", true},
        {"*", "../../x", true},
        {"*.pdf", "dir/report.pdf", true},
        {"report.???", "report.pdf", true},
        {"report.???", "report.pd", false},
        {"[ab]*.txt", "b-notes.txt", true},
        {"[ab]*.txt", "c-notes.txt", false},
        {"[!ab]*.txt", "c-notes.txt", true},
        {"[^ab]*.txt", "a-notes.txt", false},
        {"[a-c]x", "Bx", true},
        {"[A-C]x", "bx", true},
        {"\\*.txt", "*.txt", true},
        {"\\*.txt", "a.txt", false},
        {"[unclosed", "[unclosed", true},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXXbYY", false},
        {"**.doc", "x.doc", true},
        {"*.txt", ".hidden.txt", true},
        {"[[:digit:]]*.LOG", "1-run.log", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GlobMatch(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
    EXPECT_TRUE(GlobMatchAny({"*.zip", "*.exe"}, "a.EXE"));
    EXPECT_FALSE(GlobMatchAny({}, "a.exe"));
}

}  // namespace
}  // namespace mimex::tool
