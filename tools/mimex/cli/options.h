// The command line: commands, their options and their help texts.
#pragma once

#include <string>
#include <vector>

namespace mimex::tool {

enum class Command { None, List, Extract, Strip, Replace, Structure };

// Whether a file whose first line is an mbox "From " line is split into
// its messages.
enum class MboxMode { Detect, Always, Never };

// What strip and replace do with a mail they cannot handle, in filter mode.
enum class FailurePolicy { Keep, Reject, Tempfail };

struct Options {
    Command command = Command::None;
    std::vector<std::string> inputs;
    std::string filesFrom;      // --files-from; "-" is the standard input
    bool nulSeparated = false;  // -0: the list's names end in NUL, not newline
    MboxMode mbox = MboxMode::Detect;

    // Common.
    std::string engine;   // --engine
    std::string workDir;  // --work-dir
    bool filter = false;
    bool quiet = false;
    unsigned jobs = 0;  // 0: one per core
    bool recursive = false;

    // list, structure
    bool json = false;
    // extract
    std::string outDir = ".";
    bool force = false;  // also strip and replace: -o may replace an existing file
    std::vector<std::string> partIndexes;  // --part: "2", "2.1"
    bool toStdout = false;                 // -O: the one selected part
    bool hasOutDir = false;
    bool perMail = false;  // each mail's parts in a directory of its own
    // strip
    std::vector<std::string> removeGlobs;
    std::vector<std::string> keepGlobs;
    bool unnamed = false;  // remove the parts the mail gives no name
    // replace; extract: the parts selected by name
    std::vector<std::string> nameGlobs;
    std::string withFile;
    std::string newName;
    std::string newType;
    bool hasNewName = false;
    bool hasNewType = false;
    // strip, replace
    std::string output;  // -o; "-" is the standard output
    bool inPlace = false;
    bool dryRun = false;  // say what would change, write nothing
    // Filter mode (--on-failure, or one mail from the standard input to the
    // standard output): sysexits statuses, and a mail that cannot be
    // handled goes by the policy.
    bool filterMode = false;
    bool hasOnFailure = false;
    std::string onFailureName;  // as given
    FailurePolicy onFailure = FailurePolicy::Reject;
    bool mark = false;  // keep: add an X-Mimex field to the mail passed on
};

enum class ParseResult { Run, Exit0, Usage };

// Parses argv into options.  Exit0: help or version was printed.  Usage:
// the error was printed to standard error (exit code 2).
ParseResult ParseCommandLine(int argc, char** argv, Options& options);

const char* CommandName(Command command);

// Whether the command line asks for filter mode, as far as it was read.
bool AsksForFilterMode(const Options& options);

}  // namespace mimex::tool
