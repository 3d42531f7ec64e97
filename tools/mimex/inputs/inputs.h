// The inputs of a run: the MAIL arguments and the names of a --files-from
// list, each as ExpandInputs sees it, with the standard input and FIFOs
// copied into the work directory first (a pipe can be read only once) and
// mbox mailboxes split into their messages.
#pragma once

#include "fs/files.h"
#include "inputs/input_file.h"
#include "cli/plan.h"

#include <functional>
#include <string>
#include <vector>

namespace mimex::tool {

// The files to process, in order, a few thousand names at a time: the
// names of a --files-from list are read as they are needed, so that what a
// run holds does not grow with the number of its files.
class InputQueue {
public:
    // threads: a long list is looked at on up to that many threads (0: one
    // per core).
    // workDir: the work directory, made when first asked for ("" with the
    // reason in its argument when it cannot be).
    using WorkDirectoryFn = std::function<const std::string&(std::string& error)>;
    InputQueue(const InputPlan& plan, WorkDirectoryFn workDir, unsigned threads);
    ~InputQueue();
    InputQueue(const InputQueue&) = delete;
    InputQueue& operator=(const InputQueue&) = delete;

    // Opens the --files-from list; false when it cannot be read, with the
    // message in error and the exit status in status.
    [[nodiscard]] bool Open(std::string& error, int& status);

    // The inputs of the next names, in order, replacing what inputs held;
    // false when no name is left.  A single input that fails is an
    // InputFile with a problem; a list that cannot be read on sets error
    // and status (the names before it are processed).
    [[nodiscard]] bool Next(std::vector<InputFile>& inputs, std::string& error, int& status);

    // Whether names may be left for Next (a list not read to its end may
    // hold more).
    [[nodiscard]] bool MayHoldMore() const {
        return nextArgument_ < plan_.mails.size() || !listEnded_;
    }

private:
    // Up to count more names of the list, appended to names; false when
    // reading it failed.
    [[nodiscard]] bool ReadNames(size_t count, std::vector<std::string>& names);

    const InputPlan& plan_;
    WorkDirectoryFn workDir_;
    unsigned threads_;
    size_t nextArgument_ = 0;
    int listFd_ = -1;
    bool listEnded_ = true;
    std::string pending_;  // read from the list, not yet a whole name
    size_t pendingStart_ = 0;
};

// Why strip or replace (command names which) leave a mailbox alone, for its
// message.
[[nodiscard]] std::string MailboxRefusal(const char* command);

}  // namespace mimex::tool
