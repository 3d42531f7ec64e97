// The command line: CLI11 subcommands, one a command, each bound to the plan
// of its command.
#pragma once

#include "cli/plan.h"

namespace mimex::tool {

enum class ParseResult {
    Run,    // plan is what to do
    Exit0,  // help or version was printed
    Usage,  // the error was printed to standard error: exit status 2
    // The same in filter mode, as far as the command line was read: the
    // mail stays queued (exit status 75).
    UsageInFilterMode,
};

[[nodiscard]] ParseResult ParseCommandLine(int argc, char** argv, Plan& plan);

}  // namespace mimex::tool
