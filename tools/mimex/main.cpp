// mimex: the command-line host of the mail engine.  The command line gives
// a plan, and the plan is run.
#include "cli/command_line.h"
#include "fs/files.h"
#include "fs/leftovers.h"
#include "run/outcome.h"
#include "run/run.h"

#include <malloc.h>

int main(int argc, char** argv) {
    using namespace mimex::tool;
    // Every mail takes the engine's buffers (about 150 KiB) and gives them
    // back: without this the allocator returns them to the kernel after
    // each mail and faults them in afresh for the next, three system calls
    // and some forty page faults a mail for nothing.
    ::mallopt(M_TRIM_THRESHOLD, 4 << 20);
    CreationMask();  // read once, before any thread exists
    ProcessTag();    // the names of our work files, known before any is made
    Plan plan;
    switch (ParseCommandLine(argc, argv, plan)) {
    case ParseResult::Exit0: return Finished(kExitDone);
    case ParseResult::Usage: return kExitUsage;
    case ParseResult::UsageInFilterMode: return kSysexitTempFail;
    case ParseResult::Run: break;
    }
    return Run(plan);
}
