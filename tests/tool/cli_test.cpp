// The command line itself: help, version, usage errors and engine loading.
// None of these needs a working engine.
#include "support/temp_dir.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

namespace mimex::test {
namespace {

// Checks the help of each command and the general help for the lines a user depends on: usage,
// command list and exit statuses.
TEST(ToolCli, HelpForEveryCommandExitsZero) {
    for (const char* command : {"list", "extract", "strip", "replace", "structure"}) {
        ToolRun run = RunTool({command, "--help"}, "", false);
        // Both sides are booleans, so one comparison demands the option in the help of four
        // commands and its absence from the help of structure.
        EXPECT_EQ(run.exitCode, 0) << command;
        EXPECT_NE(run.out.find(std::string("usage: mimex ") + command), std::string::npos)
            << command << ": " << run.out;
        // structure loads no engine.
        EXPECT_EQ(run.out.find("--engine PATH") != std::string::npos,
                  std::string(command) != "structure")
            << command;
    }
    ToolRun main = RunTool({"--help"}, "", false);
    EXPECT_EQ(main.exitCode, 0);
    EXPECT_NE(main.out.find("commands:"), std::string::npos);
    // The leading spaces belong to the phrases, so they match the lines of the status table and
    // not a digit elsewhere in the text.
    for (const char* status : {"  0  every file done", "  1  a file declined", "  2  usage error",
                               "  3  an I/O or resource failure"})
        EXPECT_NE(main.out.find(status), std::string::npos) << status << "\n" << main.out;
    // "help COMMAND" is accepted as well as "COMMAND --help".
    EXPECT_EQ(RunTool({"help", "strip"}, "", false).exitCode, 0);
}

// Each help says what its command does, what a part is, and the exit
// statuses, with every option of the command.
TEST(ToolCli, HelpExplainsCommandsPartsAndOptions) {
    // One command line and the phrases its help must contain.
    struct Case {
        std::vector<std::string> args;
        std::vector<const char*> phrases;
    };
    // The phrases are searched for literally, including spaces and line breaks. Rewording a help
    // text, or wrapping it at another place, can therefore require a change here: "A mailbox
    // of\nseveral messages" matches only while the line breaks after "of". The rows also cover the
    // different ways to ask for help: --help, -h and the help command.
    const Case cases[] = {
        {{"--help"},
         {"usage: mimex COMMAND [OPTIONS] MAIL...", "Takes Internet mail files apart",
          "  list       show the parts of each mail", "a Maildir's cur/ and",
          "'-' reads one mail from the standard", "shown as FILE:1,",
          "a 7bit, 8bit or unencoded part only when the mail names", "uuencoded block",
          "'name' parameter (for application/", "is its Content-Disposition 'filename' parameter, else",
          "shortened in the middle",
          "UnknownXXXX.data", "loses the line ends", "down to 16 levels of nesting",
          "  -j, --jobs N", "  -q, --quiet", "  --version", "  -h, --help"}},
        {{"list", "--help"},
         {"usage: mimex list [--json] [-r] MAIL...", "index, size in bytes, charset of the name",
          "  --json ", "one JSON document per mail", "down to 16 levels", "--files-from FILE",
          "  -0, --null", "  --mbox ", "  --no-mbox ", "  --work-dir DIR", "  --filter "}},
        {{"extract", "--help"},
         {"usage: mimex extract [-d DIR [--per-mail] | -O] [--part N]... [--name GLOB]...",
          "a.pdf becomes a-1.pdf", "no bidirectional controls", "  -d, --directory DIR",
          "  --force ", "  --per-mail ", "  --json ", "  --part N", "  --name GLOB",
          "  -O, --stdout"}},
        {{"help", "strip"},
         {"usage: mimex strip [--remove GLOB]...", "matched without regard to case",
          "A mailbox of\nseveral messages is not rewritten", "  --remove GLOB", "  --keep GLOB", "  -o, --output OUT",
          "  --in-place ", "  --unnamed ", "  --dry-run ", "  --force ", "taken apart again"}},
        {{"replace", "-h"},
         {"usage: mimex replace --name GLOB --with FILE", "--new-name or --new-type give new ones",
          "  --with FILE", "  --new-name N", "  --new-type T"}},
        {{"structure", "--help"}, {"usage: mimex structure [--json] MAIL", "entry mark (E)"}},
    };
    for (const Case& c : cases) {
        ToolRun run = RunTool(c.args, "", false);
        EXPECT_EQ(run.exitCode, 0) << c.args[0];
        for (const char* phrase : c.phrases)
            EXPECT_NE(run.out.find(phrase), std::string::npos) << phrase << "\n" << run.out;
        EXPECT_NE(run.out.find("  3  an I/O or resource failure"), std::string::npos) << run.out;
        // The help gives a limit of 16 levels of nesting, so no text may promise any depth.
        EXPECT_EQ(run.out.find("any depth"), std::string::npos);
        // Every line fits a terminal.
        size_t start = 0;
        // Each pass measures one line, from start to the next newline, and then moves start just
        // past that newline. A line that starts at offset 10 and has its newline at 110 is 100
        // characters long and still passes.
        for (size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1)
            EXPECT_LE(end - start, 100u) << run.out.substr(start, end - start);
    }
    // The input options are only where they apply.
    EXPECT_EQ(RunTool({"structure", "--help"}, "", false).out.find("--files-from"), std::string::npos);
}

TEST(ToolCli, VersionExitsZero) {
    ToolRun run = RunTool({"--version"}, "", false);
    EXPECT_EQ(run.exitCode, 0);
    // rfind with position 0 can match only at the very start, so this demands that the output
    // begins with "mimex ".
    EXPECT_EQ(run.out.rfind("mimex ", 0), 0u) << run.out;
}

// Each row must end with status 2 and a message that names the mistake, so a script can tell a
// wrong command line from a mail that failed.
TEST(ToolCli, UsageErrorsExitTwoAndSayWhy) {
    TempDir dir;
    // A real mail, so that the mistake in a row is not hidden behind a complaint about a missing
    // input.
    std::string mail = CopyFixture("multipart.eml", dir.path());
    // A command line and a fragment of the message expected on the error stream.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Some rows test limits: -j accepts 1 to 1024, so 0, 2000 and "many" are all refused. Line
    // breaks in --new-type and --new-name are refused because in a mail header they could begin
    // another header line, as "Bcc: x" would. "Multipart/mixed" has a capital letter because media
    // types are compared without regard to case. Switches such as --force refuse "=no" rather than
    // ignoring it, and "2..1" has an empty step in its part index.
    const Case cases[] = {
        {{}, "usage: mimex"},
        {{"frobnicate", mail}, "unknown command 'frobnicate'"},
        {{"list"}, "no mail file given"},
        {{"list", "--bogus", mail}, "unknown option '--bogus'"},
        {{"list", "-d", "x", mail}, "does not apply to 'list'"},
        {{"extract", "--in-place", mail}, "does not apply to 'extract'"},
        {{"list", "-j", "0", mail}, "-j needs a number"},
        {{"list", "-j", "many", mail}, "-j needs a number"},
        {{"extract", mail, "-d"}, "needs a value"},
        {{"strip", "--remove", "*.exe", mail}, "either -o OUT or --in-place"},
        {{"strip", "--remove", "*.exe", "-o", "x", "--in-place", mail}, "either -o OUT or --in-place"},
        {{"strip", "--remove", "*", "-o", "x", mail, mail}, "-o takes exactly one mail file"},
        {{"replace", "--with", mail, "-o", "x", mail}, "needs --name GLOB"},
        {{"replace", "--name", "*", "-o", "x", mail}, "needs --with FILE"},
        {{"replace", "--name", "*", "--with", mail, "--new-type", "text/plain\r\nBcc: x", "-o", "x",
          mail},
         "--new-type needs a content type"},
        {{"replace", "--name", "*", "--with", mail, "--new-type", "plain", "-o", "x", mail},
         "--new-type needs a content type"},
        {{"replace", "--name", "*", "--with", mail, "--new-type", "Multipart/mixed", "-o", "x", mail},
         "--new-type cannot be a multipart or message type"},
        {{"replace", "--name", "*", "--with", mail, "--new-type", "message/rfc822", "-o", "x", mail},
         "--new-type cannot be a multipart or message type"},
        {{"replace", "--name", "*", "--with", mail, "--new-name", "a\nb", "-o", "x", mail},
         "--new-name needs"},
        {{"replace", "--name", "*", "--with", dir.File("missing"), "-o", "x", mail},
         "cannot read it"},
        {{"strip", "-o", "x", mail}, "strip needs --remove GLOB, --keep GLOB or --unnamed"},
        {{"strip", "--remove", "*", mail}, "give either -o OUT or --in-place (or --dry-run)"},
        {{"extract", "-O", mail, mail}, "-O takes exactly one mail file"},
        {{"extract", "-O", "-d", "x", mail}, "-O writes to the standard output; -d and --per-mail do not apply"},
        {{"extract", "-O", "--json", mail}, "-O and --json both write to the standard output"},
        {{"extract", "--part", "2..1", mail}, "--part needs a part index such as 2 or 2.1"},
        {{"structure", "--files-from", mail, mail}, "option --files-from does not apply to 'structure'"},
        {{"extract", "--mbox=no", mail}, "option --mbox takes no value"},
        {{"extract", "--force=no", mail}, "option --force takes no value"},
        {{"list", "--remove=*.pdf", mail}, "option --remove does not apply to 'list'"},
        {{"list", "-j"}, "option --jobs needs a value"},
        {{"list", "-j", "2000", mail}, "-j needs a number from 1 to 1024, not '2000'"},
        {{"strip", "--remove", "*", "-o", "", mail}, "-o needs a file name"},
    };
    for (const Case& c : cases) {
        ToolRun run = RunTool(c.args, dir.path(), false);
        // The arguments are joined for the failure message, so the failing row can be identified.
        // The first row has no arguments at all, so its args[0] must not be used here.
        std::string shown;
        for (const std::string& arg : c.args) shown += arg + " ";
        EXPECT_EQ(run.exitCode, 2) << shown << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << shown << "\n" << run.err;
    }
    // Many rows name x as their output. A usage error has to be found before any output is
    // created, so x must not exist after all the rows have run.
    EXPECT_FALSE(FileExists(dir.File("x")));
}

// Covers two ways for loading to fail: a path where nothing exists, and a file that exists but is
// not a shared object.
TEST(ToolCli, EngineThatCannotBeLoadedIsAnEngineFailureWithExitThree) {
    TempDir dir;
    std::string mail = CopyFixture("multipart.eml", dir.path());
    std::string notLibrary = dir.Write("fake.so", "not a shared object");

    ToolRun missing = RunTool({"list", "--engine", dir.File("none.so"), mail}, "", false);
    // The status is 3 and not 2: the command line itself is well formed, and it is the engine it
    // names that fails.
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_NE(missing.err.find("cannot load the engine"), std::string::npos) << missing.err;

    ToolRun bad = RunTool({"list", "--engine", notLibrary, mail}, "", false);
    EXPECT_EQ(bad.exitCode, 3);
    // The message must include the path, so the user can see which file was tried.
    EXPECT_NE(bad.err.find("cannot load the engine " + notLibrary), std::string::npos) << bad.err;
}

// Here loading succeeds and the lookup of the factories fails, which has to give a message
// different from the one for a library that cannot be loaded.
TEST(ToolCli, LibraryWithoutTheFactoriesIsNotAnEngine) {
    // The C library is a shared object without the two decorated factories.
    ToolRun run = RunTool({"list", "--engine", "/lib/x86_64-linux-gnu/libc.so.6",
                           ToolFixture("multipart.eml")},
                          "", false);
    // The path is that of one Linux layout and processor type. Where it does not exist, the test
    // is skipped instead of failing. The check comes before the others because a failed load also
    // exits with 3 and would pass the status check for the wrong reason.
    if (run.err.find("cannot load") != std::string::npos) GTEST_SKIP() << "no libc at that path";
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_NE(run.err.find("is not a mail engine"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace mimex::test
