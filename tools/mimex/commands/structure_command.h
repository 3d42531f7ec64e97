// mimex structure: the scanner's node list of each file.
#pragma once

#include "cli/plan.h"

#include <string>
#include <vector>

namespace mimex::tool {

// Returns the exit code.
int RunStructure(const std::vector<std::string>& mails, const StructurePlan& plan);

}  // namespace mimex::tool
