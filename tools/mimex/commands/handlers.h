// The handlers of the commands that take mails apart through the engine.
#pragma once

#include "commands/part_handler.h"

#include <memory>

namespace mimex::tool {

struct Options;

std::unique_ptr<PartHandler> MakeListHandler(const Options& options);
std::unique_ptr<PartHandler> MakeExtractHandler(const Options& options);
std::unique_ptr<PartHandler> MakeStripHandler(const Options& options);
std::unique_ptr<PartHandler> MakeReplaceHandler(const Options& options);

}  // namespace mimex::tool
