// A run of mimex as its plan says: the structure command, or the engine
// loaded and every mail handed to it, in batches; the exit status.
#pragma once

#include "cli/plan.h"

namespace mimex::tool {

// Runs the plan (SIGINT and SIGTERM handled); returns the exit status.
int Run(const Plan& plan);

// The exit status once the standard output is closed: a report that could
// not be written makes it a failure (75 in filter mode).
int Finished(int status, bool filterMode = false);

}  // namespace mimex::tool
