// What a command line asks for: the plan of one run.  Each command has a
// plain struct of its own; what every command that reads mails through the
// engine takes (inputs, engine, jobs) is beside it.
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace mimex::tool {

enum class Command { None, List, Extract, Strip, Replace, Structure };

// Whether a file whose first line is an mbox "From " line is split into
// its messages.
enum class MboxMode { Detect, Always, Never };

// What strip and replace do with a mail they cannot handle, in filter mode.
enum class FailurePolicy { Keep, Reject, Tempfail };

// The mails of a run.
struct InputPlan {
    std::vector<std::string> mails;  // the MAIL arguments
    std::string filesFrom;           // --files-from; "-" is the standard input
    bool nulSeparated = false;       // -0: the list's names end in NUL, not newline
    MboxMode mbox = MboxMode::Detect;
    bool recursive = false;  // -r: directories to their depth, attached mails too
    // Set from the command: strip and replace write now (not --dry-run),
    // and a mailbox is refused in words that name the command; --in-place
    // takes no stream.
    bool rewrites = false;
    bool inPlace = false;
    const char* command = "mimex";
};

// How the engine is run.
struct EnginePlan {
    std::string library;  // --engine
    std::string workDir;  // --work-dir
    bool filter = false;  // --filter: the engine's extension filter
    bool quiet = false;
    unsigned jobs = 0;  // 0: one per core
};

struct ListPlan {
    bool json = false;
};

struct ExtractPlan {
    std::string outDir = ".";
    bool hasOutDir = false;
    bool force = false;
    bool perMail = false;  // each mail's parts in a directory of its own
    bool json = false;
    bool toStdout = false;                 // -O: the one selected part
    std::vector<std::string> partIndexes;  // --part: "2", "2.1"
    std::vector<std::string> nameGlobs;
    bool Selects() const { return !partIndexes.empty() || !nameGlobs.empty(); }
};

// Where strip and replace write, and what they do with a mail they cannot
// handle.
struct RewritePlan {
    std::string output;  // -o; "-" is the standard output
    bool inPlace = false;
    bool force = false;   // -o may replace an existing file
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

struct StripPlan {
    RewritePlan rewrite;
    std::vector<std::string> removeGlobs;
    std::vector<std::string> keepGlobs;
    bool unnamed = false;  // remove the parts the mail gives no name
};

struct ReplacePlan {
    RewritePlan rewrite;
    std::vector<std::string> nameGlobs;
    std::string withFile;
    std::string newName;
    std::string newType;
    bool hasNewName = false;
    bool hasNewType = false;
};

struct StructurePlan {
    bool json = false;
};

struct Plan {
    InputPlan inputs;
    EnginePlan engine;
    std::variant<std::monostate, ListPlan, ExtractPlan, StripPlan, ReplacePlan, StructurePlan>
        command;

    Command Kind() const { return static_cast<Command>(command.index()); }
    template <typename T>
    const T* As() const {
        return std::get_if<T>(&command);
    }
    // strip's or replace's, else null.
    const RewritePlan* Rewrite() const {
        if (const StripPlan* strip = As<StripPlan>()) return &strip->rewrite;
        if (const ReplacePlan* replace = As<ReplacePlan>()) return &replace->rewrite;
        return nullptr;
    }
    bool FilterMode() const { return Rewrite() && Rewrite()->filterMode; }
};

}  // namespace mimex::tool
