#include "commands/part_handler.h"

#include "cli/options.h"
#include "commands/handlers.h"

namespace mimex::tool {

std::unique_ptr<PartHandler> MakePartHandler(const Options& options) {
    switch (options.command) {
    case Command::Extract: return MakeExtractHandler(options);
    case Command::Strip: return MakeStripHandler(options);
    case Command::Replace: return MakeReplaceHandler(options);
    default: return MakeListHandler(options);
    }
}

}  // namespace mimex::tool
