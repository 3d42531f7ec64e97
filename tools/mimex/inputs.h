// The inputs of a run: the MAIL arguments and the names of a --files-from
// list, each as ExpandInputs sees it, with the standard input and FIFOs
// copied into the work directory first (a pipe can be read only once) and
// mbox mailboxes split into their messages.
#pragma once

#include "files.h"
#include "options.h"

#include <string>
#include <vector>

namespace mimex::tool {

// The files to process, in order.  False when the run cannot start (the
// --files-from list cannot be read), with the message in error and the
// exit status in status; a single input that fails is an InputFile with a
// problem instead.  A long list is looked at on up to threads threads.
bool GatherInputs(const Options& options, const std::string& workDir, unsigned threads,
                  std::vector<InputFile>& inputs, std::string& error, int& status);

// Why strip or replace leave a mailbox alone, for its message.
std::string MailboxRefusal(const Options& options);

}  // namespace mimex::tool
