// The handlers of the commands that take mails apart through the engine,
// each made from its command's plan; quiet: print nothing but errors.
#pragma once

#include "cli/plan.h"
#include "commands/part_handler.h"

#include <memory>

namespace mimex::tool {

std::unique_ptr<PartHandler> MakeListHandler(const ListPlan& plan);
std::unique_ptr<PartHandler> MakeExtractHandler(const ExtractPlan& plan, bool quiet);
std::unique_ptr<PartHandler> MakeStripHandler(const StripPlan& plan, bool quiet);
std::unique_ptr<PartHandler> MakeReplaceHandler(const ReplacePlan& plan, bool quiet);

}  // namespace mimex::tool
