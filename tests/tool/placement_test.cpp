// mimex extract: where parts go.  Names reserved in the order of the mails
// whatever -j is, the work directory inside the destination and gone at the
// end, copies across file systems, --per-mail and --json.
#include "json_value.h"
#include "support/mail_builder.h"
#include "support/temp_dir.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

namespace mimex::test {
namespace {

namespace fs = std::filesystem;

// Relative path -> bytes of every file below directory ("/" after a
// directory's name), hidden ones included.
std::map<std::string, std::string> Tree(const std::string& directory) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        std::string name = fs::relative(entry.path(), directory).string();
        if (entry.is_directory())
            files[name + "/"] = "";
        else
            files[name] = ReadFile(entry.path().string());
    }
    return files;
}

bool HasWorkDirectory(const std::string& directory) {
    for (const auto& entry : fs::directory_iterator(directory))
        if (entry.path().filename().string().rfind(".mimex-", 0) == 0) return true;
    return false;
}

// Mails that all carry parts of the same few names, of sizes that make the
// workers finish out of order.
std::vector<std::string> WriteBatch(const TempDir& in, int count) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        std::string big(i % 5 == 0 ? 300000 : 100 + i, static_cast<char>('a' + i % 26));
        std::string mail = MultipartMail({{"a.pdf", big + std::to_string(i)},
                                          {"notes.txt", "mail " + std::to_string(i)},
                                          {"a.pdf", "second " + std::to_string(i)}});
        char name[32];
        std::snprintf(name, sizeof name, "m%03d.eml", i);
        paths.push_back(in.Write(name, mail));
    }
    return paths;
}

TEST(ToolPlacement, NamesAreTheSameWithAnyNumberOfJobs) {
    TempDir in;
    std::vector<std::string> mails = WriteBatch(in, 40);
    std::map<std::string, std::string> first;
    std::string firstOut;
    for (int run = 0; run < 6; ++run) {
        TempDir out;
        std::string jobs = run % 2 ? "8" : "1";
        std::vector<std::string> args = {"extract", "-j", jobs, "-d", out.path()};
        args.insert(args.end(), mails.begin(), mails.end());
        ToolRun result = RunTool(args);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        std::map<std::string, std::string> tree = Tree(out.path());
        std::string printed = result.out;
        for (size_t at; (at = printed.find(out.path())) != std::string::npos;)
            printed.replace(at, out.path().size(), "OUT");
        if (run == 0) {
            first = tree;
            firstOut = printed;
            // Suffixes in the order of the mails: the first mail's two
            // a.pdf are a.pdf and a-1.pdf, the last mail's a-78 and a-79.
            EXPECT_EQ(tree.size(), 120u);
            EXPECT_EQ(tree["a-1.pdf"], "second 0");
            EXPECT_EQ(tree["a-79.pdf"], "second 39");
            EXPECT_EQ(tree["notes-39.txt"], "mail 39");
            continue;
        }
        EXPECT_EQ(tree, first) << "run " << run << " with -j " << jobs;
        EXPECT_EQ(printed, firstOut) << "run " << run << " with -j " << jobs;
    }
}

// With --per-mail the mails' order names their directories: mails of one
// name, finishing out of order, get the same directories with any -j.
TEST(ToolPlacement, PerMailDirectoriesAreTheSameWithAnyNumberOfJobs) {
    TempDir in;
    std::vector<std::string> mails;
    for (int i = 0; i < 24; ++i) {
        std::string folder = "f" + std::to_string(i);
        fs::create_directories(in.File(folder));
        std::string big(i % 4 == 0 ? 300000 : 100 + i, 'x');
        mails.push_back(in.Write(folder + "/m.eml",
                                 MultipartMail({{"a.pdf", big + std::to_string(i)},
                                                {"a.pdf", "second " + std::to_string(i)}})));
    }
    std::map<std::string, std::string> first;
    for (const char* jobs : {"1", "8", "8", "8"}) {
        TempDir out;
        std::vector<std::string> args = {"extract", "--per-mail", "-j", jobs, "-d", out.path()};
        args.insert(args.end(), mails.begin(), mails.end());
        ToolRun result = RunTool(args);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        std::map<std::string, std::string> tree = Tree(out.path());
        if (first.empty()) {
            first = tree;
            EXPECT_EQ(tree["m.eml/a-1.pdf"], "second 0");
            EXPECT_EQ(tree["m-23.eml/a-1.pdf"], "second 23");
            EXPECT_EQ(tree.size(), 24u * 3);
        }
        EXPECT_EQ(tree, first) << "with -j " << jobs;
    }
}

TEST(ToolPlacement, ForceReplacesFilesAndLinksButNeverWritesThroughThem) {
    TempDir in, out, elsewhere;
    std::string mail = in.Write("m.eml", MultipartMail({{"a.txt", "new a"}, {"b.txt", "new b"}}));
    WriteFile(out.File("a.txt"), "old a");
    WriteFile(elsewhere.File("target"), "keep me");
    ASSERT_EQ(::symlink(elsewhere.File("target").c_str(), out.File("b.txt").c_str()), 0);

    ToolRun plain = RunTool({"extract", "-j", "1", "-d", out.path(), mail});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(ReadFile(out.File("a.txt")), "old a");
    EXPECT_EQ(ReadFile(out.File("a-1.txt")), "new a");
    EXPECT_EQ(ReadFile(out.File("b-1.txt")), "new b");

    ToolRun forced = RunTool({"extract", "--force", "-d", out.path(), mail});
    ASSERT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_EQ(ReadFile(out.File("a.txt")), "new a");
    EXPECT_EQ(ReadFile(out.File("b.txt")), "new b");
    EXPECT_EQ(ReadFile(elsewhere.File("target")), "keep me");
    struct stat info;
    ASSERT_EQ(::lstat(out.File("b.txt").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // The mode of a new file of the user's, not the work file's.
    EXPECT_EQ(info.st_mode & 0777, 0644u) << "with the test's umask 022";
    EXPECT_FALSE(HasWorkDirectory(out.path()));
}

TEST(ToolPlacement, AWorkDirectoryOnAnotherFileSystemIsCopiedFrom) {
    // The work directory goes to a file system other than the
    // destination's: /dev/shm (a tmpfs on Linux) when the temporary
    // directory is on a disk, the directory the test runs in (the build
    // tree) when the temporary directory is on /dev/shm.  When all share
    // one, the run shows only that linking works.
    TempDir in, out;
    struct stat destination {};
    ASSERT_EQ(::stat(out.path().c_str(), &destination), 0);
    std::string other;
    for (const std::string& candidate : {std::string("/dev/shm"), fs::current_path().string()}) {
        struct stat facts {};
        if (::stat(candidate.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode) &&
            facts.st_dev != destination.st_dev && ::access(candidate.c_str(), W_OK) == 0) {
            other = candidate;
            break;
        }
    }
    if (other.empty() && fs::is_directory("/dev/shm")) other = "/dev/shm";
    if (other.empty()) GTEST_SKIP() << "no /dev/shm";
    std::string work = other + "/test-mimex-work-" + std::to_string(::getpid());
    fs::create_directories(work);
    std::string content(200000, 'x');
    std::string mail = in.Write("m.eml", MultipartMail({{"big.bin", content}}));
    for (const char* jobs : {"1", "4"}) {
        ToolRun run = RunTool({"extract", "-j", jobs, "--work-dir", work, "-d", out.path(), mail,
                               mail});
        ASSERT_EQ(run.exitCode, 0) << run.err;
    }
    EXPECT_EQ(ReadFile(out.File("big.bin")), content);
    EXPECT_EQ(ReadFile(out.File("big-3.bin")), content);
    EXPECT_TRUE(fs::is_empty(work));
    fs::remove_all(work);
    EXPECT_FALSE(HasWorkDirectory(out.path()));

    // A destination too deep for the engine's 259-byte work paths gets its
    // parts copied from the temporary directory.
    std::string deep = out.File(std::string(120, 'd') + "/" + std::string(120, 'e'));
    ToolRun run = RunTool({"extract", "-d", deep, mail});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFile(deep + "/big.bin"), content);
    EXPECT_FALSE(HasWorkDirectory(deep));
}

TEST(ToolPlacement, TheWorkDirectoryIsInTheDestinationAndGoesOnATermSignal) {
    TempDir out;
    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(input[0], STDIN_FILENO);
        ::close(input[0]);
        ::close(input[1]);
        std::string engine = MIMEX_ENGINE_PATH, tool = ToolPath();
        ::execl(tool.c_str(), tool.c_str(), "extract", "--engine", engine.c_str(), "-d",
                out.path().c_str(), "-", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(input[0]);
    // The standard input is being copied into the work directory.
    bool seen = false;
    for (int i = 0; i < 500 && !seen; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        seen = HasWorkDirectory(out.path());
    }
    EXPECT_TRUE(seen) << "no hidden work directory appeared in the destination";
    ::kill(child, SIGTERM);
    std::string mail = MultipartMail({{"a.txt", "never written"}});
    ASSERT_EQ(::write(input[1], mail.data(), mail.size()), static_cast<ssize_t>(mail.size()));
    ::close(input[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(out.List(), std::vector<std::string>{});
}

TEST(ToolPlacement, PerMailDirectoriesAreNamedAfterTheMailsSafelyAndUniquely) {
    TempDir in, out;
    fs::create_directories(in.File("x"));
    fs::create_directories(in.File("y"));
    std::string one = in.Write("x/a.eml", MultipartMail({{"r.pdf", "one"}}));
    std::string two = in.Write("y/a.eml", MultipartMail({{"r.pdf", "two"}}));
    std::string hostile = in.Write("y/-..eml", MultipartMail({{"../r.pdf", "three"}}));
    std::string none = in.Write("y/plain.eml", "Subject: no parts\r\n\r\nJust text.\r\n");
    fs::create_directories(out.File("a.eml"));  // there before: never used without --force

    ToolRun run = RunToolWithInput({"extract", "--per-mail", "-j", "3", "-d", out.path(), one,
                                    two, hostile, none, "-"},
                                   MultipartMail({{"s.txt", "from a pipe"}}));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFile(out.File("a-1.eml/r.pdf")), "one");
    EXPECT_EQ(ReadFile(out.File("a-2.eml/r.pdf")), "two");
    EXPECT_EQ(ReadFile(out.File("eml/r.pdf")), "three");
    EXPECT_EQ(ReadFile(out.File("stdin/s.txt")), "from a pipe");
    EXPECT_FALSE(fs::exists(out.File("plain.eml")));  // a mail without parts makes none
    EXPECT_TRUE(fs::is_empty(out.File("a.eml")));
    EXPECT_NE(run.out.find(": part 1 -> " + out.File("a-2.eml/r.pdf")), std::string::npos)
        << run.out;

    // With --force the mail's directory is used again, and its files replaced.
    ToolRun again = RunTool({"extract", "--per-mail", "--force", "-d", out.path(), one});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(ReadFile(out.File("a.eml/r.pdf")), "one");
    EXPECT_FALSE(HasWorkDirectory(out.path()));
}

TEST(ToolPlacement, JsonSaysWhichFileCameFromWhichMail) {
    TempDir in, out;
    std::string a = in.Write("a.eml", MultipartMail({{"r.pdf", "from a"}, {"n.txt", "note"}}));
    std::string b = in.Write("b.eml", MultipartMail({{"r.pdf", "from b"}}));
    std::string junk = in.Write("junk.bin", std::string("\0\1\2binary", 9));
    ToolRun run = RunTool({"extract", "--json", "-j", "2", "-d", out.path(), a, junk, b});
    EXPECT_EQ(run.exitCode, 1) << run.err;  // the junk is declined
    std::vector<Json> lines = ParseJsonLines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines[0]["file"].text, a);
    ASSERT_EQ(lines[0]["children"].size(), 2u);
    EXPECT_EQ(lines[0]["children"][0]["path"].text, out.File("r.pdf"));
    EXPECT_EQ(lines[0]["children"][1]["path"].text, out.File("n.txt"));
    EXPECT_EQ(lines[1]["file"].text, junk);
    EXPECT_FALSE(lines[1]["recognised"].boolean);
    EXPECT_EQ(lines[2]["children"][0]["path"].text, out.File("r-1.pdf"));
    EXPECT_EQ(ReadFile(lines[2]["children"][0]["path"].text), "from b");
    EXPECT_EQ(lines[2]["children"][0]["size"].number, 6);
}

TEST(ToolPlacement, ATreeThatHoldsTheDestinationIsReadWithoutTheWorkFiles) {
    TempDir root;
    root.Write("a.eml", MultipartMail({{"a.txt", "from the tree"}}));
    // The standard input is copied into the work directory, in the tree,
    // before the tree is walked.
    ToolRun run = RunToolWithInput({"extract", "--json", "-r", "-d", root.path(), "-",
                                    root.path()},
                                   MultipartMail({{"s.txt", "from a pipe"}}));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<Json> lines = ParseJsonLines(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_EQ(lines[0]["file"].text, "-");
    EXPECT_EQ(lines[1]["file"].text, root.File("a.eml"));
    EXPECT_EQ(ReadFile(root.File("s.txt")), "from a pipe");
    EXPECT_FALSE(HasWorkDirectory(root.path()));
}

}  // namespace
}  // namespace mimex::test
