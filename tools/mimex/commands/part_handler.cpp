/*
 * Picks a command's handler by trying its plan as extract, strip and replace in turn; whatever is
 * left gets the list handler.
 */
#include "commands/part_handler.h"

#include "cli/plan.h"
#include "commands/handlers.h"

namespace mimex::tool {

std::unique_ptr<PartHandler> MakePartHandler(const Plan& plan) {
    const bool quiet = plan.engine.quiet;
    if (const ExtractPlan* extract = plan.As<ExtractPlan>())
        return MakeExtractHandler(*extract, quiet);
    if (const StripPlan* strip = plan.As<StripPlan>()) return MakeStripHandler(*strip, quiet);
    if (const ReplacePlan* replace = plan.As<ReplacePlan>())
        return MakeReplaceHandler(*replace, quiet);
    const ListPlan* list = plan.As<ListPlan>();
    // A plan that is not a ListPlan either is listed with a default one.
    return MakeListHandler(list ? *list : ListPlan{});
}

}  // namespace mimex::tool
