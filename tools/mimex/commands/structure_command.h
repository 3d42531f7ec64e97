// mimex structure: the scanner's node list of one file.
#pragma once

#include "cli/options.h"

namespace mimex::tool {

// Returns the exit code.
int RunStructure(const Options& options);

}  // namespace mimex::tool
