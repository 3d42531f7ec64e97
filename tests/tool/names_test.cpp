// The tool's name handling: destination names made from names in mail, and
// the patterns that select parts.
#include "mimex/fs/files.h"
#include "mimex/commands/glob.h"
#include "mimex/fs/placement.h"
#include "mimex/fs/safe_name.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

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

TEST(DestinationDirectory, NeverHandsOutANameOnTheDiskWithoutForceNorOneNameTwice) {
    mimex::test::TempDir dir;
    mimex::test::WriteFile(dir.File("a.pdf"), "old");
    DestinationDirectory destination(dir.path(), false);
    std::string first, second;
    ASSERT_TRUE(destination.Reserve("a.pdf", first));
    ASSERT_TRUE(destination.Reserve("a.pdf", second));
    EXPECT_EQ(first, dir.File("a-1.pdf"));
    EXPECT_EQ(second, dir.File("a-2.pdf"));

    DestinationDirectory forced(dir.path(), true);
    std::string third, fourth;
    ASSERT_TRUE(forced.Reserve("a.pdf", third));
    ASSERT_TRUE(forced.Reserve("a.pdf", fourth));
    EXPECT_EQ(third, dir.File("a.pdf"));
    EXPECT_EQ(fourth, dir.File("a-1.pdf"));
}

// A destination that was empty at the start is not looked up for each name;
// a name that another process makes there meanwhile is still never
// overwritten, and from then on the disk is looked at again.
TEST(PartPlacer, NeverOverwritesANameMadeByAnotherProcessAfterTheStart) {
    mimex::test::TempDir out, work;
    int fd = ::open(out.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    PartPlacer placer(out.path(), fd, false, false, 1);
    mimex::test::WriteFile(out.File("a.pdf"), "other");
    mimex::test::WriteFile(out.File("a-2.pdf"), "other too");
    for (const char* bytes : {"first", "second"}) {
        std::string workFile = work.File("w");
        mimex::test::WriteFile(workFile, bytes);
        Placement part;
        part.index = "1";
        part.name = part.safeName = "a.pdf";
        placer.Add(0, "m.eml", work.path(), workFile.c_str(), part);
        ::unlink(workFile.c_str());
    }
    ASSERT_EQ(placer.Complete(0), std::vector<size_t>{0});
    const std::vector<Placement>& parts = placer.Parts(0);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].written, out.File("a-1.pdf")) << parts[0].error;
    EXPECT_EQ(parts[1].written, out.File("a-3.pdf")) << parts[1].error;
    EXPECT_EQ(mimex::test::ReadFile(out.File("a.pdf")), "other");
    EXPECT_EQ(mimex::test::ReadFile(out.File("a-1.pdf")), "first");
    EXPECT_EQ(mimex::test::ReadFile(out.File("a-2.pdf")), "other too");
    EXPECT_EQ(mimex::test::ReadFile(out.File("a-3.pdf")), "second");
}

// PlaceFile with hard links and with copies (a file system without links).
class PlaceFileTest : public ::testing::TestWithParam<bool> {};

TEST_P(PlaceFileTest, GivesTheFileItsNameWithoutEverWritingThroughALink) {
    mimex::test::TempDir dir;
    std::atomic<bool> links{GetParam()};
    std::string source = dir.File("work");
    mimex::test::WriteFile(source, "new");
    ASSERT_EQ(::chmod(source.c_str(), 0600), 0);
    std::string error;

    // A fresh name: the bytes, with the mode of a new file of the user's.
    ASSERT_EQ(PlaceFile(source, AT_FDCWD, dir.File("a.txt"), false, links, "a.txt", error), Placed::Done)
        << error;
    EXPECT_EQ(mimex::test::ReadFile(dir.File("a.txt")), "new");
    struct stat info;
    ASSERT_EQ(::stat(dir.File("a.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~CreationMask());

    // An existing name is left alone without force, a symbolic link too.
    mimex::test::WriteFile(dir.File("target"), "keep me");
    ASSERT_EQ(::symlink(dir.File("target").c_str(), dir.File("b.txt").c_str()), 0);
    EXPECT_EQ(PlaceFile(source, AT_FDCWD, dir.File("b.txt"), false, links, "b.txt", error),
              Placed::NameTaken);
    // With force the link itself is replaced, never written through.
    ASSERT_EQ(PlaceFile(source, AT_FDCWD, dir.File("b.txt"), true, links, "b.txt", error), Placed::Done)
        << error;
    EXPECT_EQ(mimex::test::ReadFile(dir.File("target")), "keep me");
    EXPECT_EQ(mimex::test::ReadFile(dir.File("b.txt")), "new");
    ASSERT_EQ(::lstat(dir.File("b.txt").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));

    // A directory is never replaced.
    ASSERT_EQ(::mkdir(dir.File("c.txt").c_str(), 0700), 0);
    EXPECT_EQ(PlaceFile(source, AT_FDCWD, dir.File("c.txt"), true, links, "c.txt", error),
              Placed::NameTaken);

    // A destination that cannot be written fails, naming it.
    EXPECT_EQ(PlaceFile(source, AT_FDCWD, dir.File("missing/d.txt"), false, links, "out/d.txt", error),
              Placed::Failed);
    EXPECT_NE(error.find("out/d.txt"), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(LinksAndCopies, PlaceFileTest, ::testing::Bool());

// HoldFile makes its directory for the first file kept there; a source that
// is not there is still an error.
TEST_P(PlaceFileTest, HoldFileMakesItsDirectoryWhenItFirstKeepsAFile) {
    mimex::test::TempDir dir;
    std::atomic<bool> links{GetParam()};
    std::string source = dir.File("work");
    mimex::test::WriteFile(source, "kept");
    std::string held, error;

    EXPECT_FALSE(HoldFile(dir.File("gone"), dir.File("other"), held, links, error));
    EXPECT_FALSE(error.empty());

    ASSERT_TRUE(HoldFile(source, dir.File("scratch"), held, links, error)) << error;
    EXPECT_EQ(mimex::test::ReadFile(held), "kept");
    struct stat info;
    ASSERT_EQ(::stat(dir.File("scratch").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    std::string second;
    ASSERT_TRUE(HoldFile(source, dir.File("scratch"), second, links, error)) << error;
    EXPECT_NE(second, held);

    // A worker's directory sits in one of its own, made with it.
    ASSERT_TRUE(HoldFile(source, dir.File("worker-1/files"), held, links, error)) << error;
    EXPECT_EQ(mimex::test::ReadFile(held), "kept");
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
