// The command line itself: help, version, usage errors and engine loading.
// None of these needs a working engine.
#include "support/temp_dir.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

namespace mimex::test {
namespace {

TEST(ToolCli, HelpForEveryCommandExitsZero) {
    for (const char* command : {"list", "extract", "strip", "replace", "structure"}) {
        ToolRun run = RunTool({command, "--help"}, "", false);
        EXPECT_EQ(run.exitCode, 0) << command;
        EXPECT_NE(run.out.find(std::string("usage: mimex ") + command), std::string::npos)
            << command << ": " << run.out;
        EXPECT_NE(run.out.find("--engine PATH"), std::string::npos) << command;
    }
    ToolRun main = RunTool({"--help"}, "", false);
    EXPECT_EQ(main.exitCode, 0);
    EXPECT_NE(main.out.find("commands:"), std::string::npos);
    for (const char* status : {"  0  every file done", "  1  a file declined", "  2  usage error",
                               "  3  an I/O or resource failure"})
        EXPECT_NE(main.out.find(status), std::string::npos) << status << "\n" << main.out;
    EXPECT_EQ(RunTool({"help", "strip"}, "", false).exitCode, 0);
}

TEST(ToolCli, VersionExitsZero) {
    ToolRun run = RunTool({"--version"}, "", false);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.rfind("mimex ", 0), 0u) << run.out;
}

TEST(ToolCli, UsageErrorsExitTwoAndSayWhy) {
    TempDir dir;
    std::string mail = CopyFixture("multipart.eml", dir.path());
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{}, "usage: mimex"},
        {{"frobnicate", mail}, "unknown command 'frobnicate'"},
        {{"list"}, "no mail file given"},
        {{"list", "--bogus", mail}, "unknown option '--bogus'"},
        {{"list", "-d", "x", mail}, "does not apply to 'list'"},
        {{"extract", "--json", mail}, "does not apply to 'extract'"},
        {{"list", "-j", "0", mail}, "-j needs a number"},
        {{"list", "-j", "many", mail}, "-j needs a number"},
        {{"extract", mail, "-d"}, "needs a value"},
        {{"strip", "--remove", "*.exe", mail}, "either -o OUT or --in-place"},
        {{"strip", "--remove", "*.exe", "-o", "x", "--in-place", mail}, "either -o OUT or --in-place"},
        {{"strip", "-o", "x", mail}, "needs --remove GLOB or --keep GLOB"},
        {{"strip", "--remove", "*", "-o", "x", mail, mail}, "-o takes exactly one mail file"},
        {{"replace", "--with", mail, "-o", "x", mail}, "needs --name GLOB"},
        {{"replace", "--name", "*", "-o", "x", mail}, "needs --with FILE"},
        {{"replace", "--name", "*", "--with", mail, "--new-type", "text/plain\r\nBcc: x", "-o", "x",
          mail},
         "--new-type needs a content type"},
        {{"replace", "--name", "*", "--with", mail, "--new-type", "plain", "-o", "x", mail},
         "--new-type needs a content type"},
        {{"replace", "--name", "*", "--with", mail, "--new-name", "a\nb", "-o", "x", mail},
         "--new-name needs"},
        {{"replace", "--name", "*", "--with", dir.File("missing"), "-o", "x", mail},
         "cannot read it"},
        {{"structure", mail, mail}, "exactly one file"},
    };
    for (const Case& c : cases) {
        ToolRun run = RunTool(c.args, dir.path(), false);
        std::string shown;
        for (const std::string& arg : c.args) shown += arg + " ";
        EXPECT_EQ(run.exitCode, 2) << shown << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << shown << "\n" << run.err;
    }
    EXPECT_FALSE(FileExists(dir.File("x")));
}

TEST(ToolCli, EngineThatCannotBeLoadedIsAnEngineFailureWithExitThree) {
    TempDir dir;
    std::string mail = CopyFixture("multipart.eml", dir.path());
    std::string notLibrary = dir.Write("fake.so", "not a shared object");

    ToolRun missing = RunTool({"list", "--engine", dir.File("none.so"), mail}, "", false);
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_NE(missing.err.find("cannot load the engine"), std::string::npos) << missing.err;

    ToolRun bad = RunTool({"list", "--engine", notLibrary, mail}, "", false);
    EXPECT_EQ(bad.exitCode, 3);
    EXPECT_NE(bad.err.find("cannot load the engine " + notLibrary), std::string::npos) << bad.err;
}

TEST(ToolCli, LibraryWithoutTheFactoriesIsNotAnEngine) {
    // The C library is a shared object without the two decorated factories.
    ToolRun run = RunTool({"list", "--engine", "/lib/x86_64-linux-gnu/libc.so.6",
                           ToolFixture("multipart.eml")},
                          "", false);
    if (run.err.find("cannot load") != std::string::npos) GTEST_SKIP() << "no libc at that path";
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_NE(run.err.find("is not a mail engine"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace mimex::test
