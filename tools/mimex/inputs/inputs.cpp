#include "inputs/inputs.h"

#include "inputs/mbox.h"
#include "run/outcome.h"
#include "report/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

namespace mimex::tool {

namespace {

// A pipe, FIFO or socket given as a MAIL (the standard input for "-"):
// copied into the work directory, since the engine reads a file more than
// once.
InputFile CopyStream(const std::string& name, const InputPlan& plan,
                     const InputQueue::WorkDirectoryFn& workDirectory) {
    InputFile input{name, ""};
    if (plan.inPlace) {
        input.problem = "not a regular file; --in-place rewrites only regular files";
        return input;
    }
    bool standardInput = name == "-";
    int fd = standardInput ? STDIN_FILENO : OpenFile(name, O_RDONLY);
    std::string error;
    if (fd < 0) {
        input.problem = SystemError("cannot read it");
        input.error = errno;
        return input;
    }
    const std::string& workDir = workDirectory(error);
    if (workDir.empty()) {
        input.problem = error;
        input.error = errno;
    } else if (!CopyStreamToNewFile(fd, workDir, standardInput ? "stdin-" : "stream-", input.file,
                             error)) {
        input.problem = error;
        input.error = errno;
    }
    if (!standardInput) ::close(fd);
    return input;
}

bool IsStream(const struct stat& info) { return S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode); }

// An input as it is, or its mbox messages.
void AddSplit(const InputFile& input, const InputPlan& plan, std::vector<InputFile>& inputs) {
    if (!input.problem.empty() || plan.mbox == MboxMode::Never) {
        inputs.push_back(input);
        return;
    }
    // When the look fails, whether it is a mailbox is not known: its job
    // looks again, and a second failure is the failure of the input.
    int fd = OpenFile(input.source(), O_RDONLY);
    if (fd < 0) {
        inputs.push_back(input);
        inputs.back().mboxUnknown = true;
        inputs.back().error = errno;
        return;
    }
    errno = 0;
    bool mbox = plan.mbox == MboxMode::Always || StartsLikeMbox(fd);
    int error = errno;
    if (!mbox && error != 0) {
        ::close(fd);
        inputs.push_back(input);
        inputs.back().mboxUnknown = true;
        inputs.back().error = error;
        return;
    }
    std::vector<MboxMessage> messages;
    bool indexed = mbox && IndexMbox(fd, messages);
    if (mbox && !indexed) error = errno;
    ::close(fd);
    InputFile refused = input;
    if (!mbox) {
        inputs.push_back(input);
        return;
    }
    // One message after its envelope line, as a delivery agent hands a
    // filter its mail: one mail for every command.
    if (indexed && plan.mbox == MboxMode::Detect && messages.size() == 1 &&
        messages[0].offset > 0) {
        InputFile message = input;
        message.file = input.source();
        message.mboxMessage = true;
        message.envelope = true;
        message.offset = messages[0].offset;
        message.length = messages[0].length;
        inputs.push_back(message);
        return;
    }
    if (!indexed) {
        errno = error;
        refused.problem = SystemError("cannot read the mailbox");
        refused.error = error;
        inputs.push_back(refused);
        return;
    }
    if (plan.rewrites) {
        // A mailbox is often a live spool that the delivery agent appends
        // to under its own locking; rewriting it from outside can lose mail.
        refused.problem = MailboxRefusal(plan.command);
        inputs.push_back(refused);
        return;
    }
    if (messages.empty()) {
        inputs.push_back(input);  // an empty file: the engine says what it is
        return;
    }
    for (size_t i = 0; i < messages.size(); ++i) {
        InputFile message = input;
        message.path = input.path + ":" + std::to_string(i + 1);
        message.file = input.source();
        message.mboxMessage = true;
        message.offset = messages[i].offset;
        message.length = messages[i].length;
        inputs.push_back(message);
    }
}

// How many names each thread takes at a time while the inputs are looked
// at in parallel, and the fewest names for which threads are worth starting.
constexpr size_t kNamesPerTake = 64;
constexpr size_t kParallelFrom = 4 * kNamesPerTake;

// How many names are taken at a time: the inputs of so many files are
// held at once, whatever the count of the run.
constexpr size_t kNamesPerBatch = 4096;

// Calls look(i) for every i below count, on up to threads threads (0: one
// per core).
template <typename Look>
void LookInParallel(size_t count, unsigned threads, Look look) {
    size_t most = count / kNamesPerTake;
    if (count >= kParallelFrom && threads == 0)
        threads = std::max(1u, std::thread::hardware_concurrency());
    if (threads > most) threads = static_cast<unsigned>(most);
    if (threads <= 1 || count < kParallelFrom) {
        for (size_t i = 0; i < count; ++i) look(i);
        return;
    }
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (;;) {
            size_t first = next.fetch_add(kNamesPerTake);
            if (first >= count) return;
            size_t end = std::min(count, first + kNamesPerTake);
            for (size_t i = first; i < end; ++i) look(i);
        }
    };
    std::vector<std::thread> pool;
    try {
        for (unsigned i = 1; i < threads; ++i) pool.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer threads do the same work.
    }
    work();
    for (std::thread& thread : pool) thread.join();
}

}  // namespace

std::string MailboxRefusal(const char* command) {
    return std::string("an mbox mailbox: ") + command +
           " does not rewrite mailboxes, nothing was written (--no-mbox takes the file for one "
           "mail)";
}

InputQueue::InputQueue(const InputPlan& plan, WorkDirectoryFn workDir, unsigned threads)
    : plan_(plan), workDir_(std::move(workDir)), threads_(threads) {}

InputQueue::~InputQueue() {
    if (listFd_ >= 0 && listFd_ != STDIN_FILENO) ::close(listFd_);
}

bool InputQueue::Open(std::string& error, int& status) {
    const std::string& list = plan_.filesFrom;
    if (list.empty()) return true;
    listFd_ = list == "-" ? STDIN_FILENO : OpenFile(list, O_RDONLY);
    if (listFd_ < 0) {
        error = "--files-from " + (list == "-" ? std::string("the standard input")
                                               : Printable(list)) +
                ": " + SystemError("cannot read it");
        status = IsResourceError(errno) ? kExitIoFailure : kExitUsage;
        return false;
    }
    listEnded_ = false;
    return true;
}

bool InputQueue::ReadNames(size_t count, std::vector<std::string>& names) {
    // One name a line, or each ending in NUL; empty names are skipped.
    const char separator = plan_.nulSeparated ? '\0' : '\n';
    const size_t wanted = names.size() + count;
    while (names.size() < wanted && !listEnded_) {
        size_t end = pending_.find(separator, pendingStart_);
        if (end != std::string::npos) {
            if (end > pendingStart_) names.push_back(pending_.substr(pendingStart_, end - pendingStart_));
            pendingStart_ = end + 1;
            continue;
        }
        pending_.erase(0, pendingStart_);
        pendingStart_ = 0;
        char block[64 * 1024];
        ssize_t got = ::read(listFd_, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            listEnded_ = true;
            return false;
        }
        if (got == 0) {
            listEnded_ = true;
            if (!pending_.empty()) names.push_back(pending_);
            pending_.clear();
            break;
        }
        pending_.append(block, static_cast<size_t>(got));
    }
    return true;
}

bool InputQueue::Next(std::vector<InputFile>& inputs, std::string& error, int& status) {
    inputs.clear();
    const size_t first = nextArgument_;
    const size_t arguments = std::min(kNamesPerBatch, plan_.mails.size() - first);
    nextArgument_ += arguments;
    std::vector<std::string> listed;
    if (arguments < kNamesPerBatch && !listEnded_ &&
        !ReadNames(kNamesPerBatch - arguments, listed)) {
        const std::string& list = plan_.filesFrom;
        error = "--files-from " + (list == "-" ? std::string("the standard input")
                                               : Printable(list)) +
                ": " + SystemError("cannot read it");
        status = kExitIoFailure;
    }
    // A list names files: "-" in it is a file of that name.
    auto nameAt = [&](size_t i) -> const std::string& {
        return i < arguments ? plan_.mails[first + i] : listed[i - arguments];
    };
    const size_t count = arguments + listed.size();
    if (count == 0) return false;

    // Looking at a file (its type, and whether it starts like a mailbox)
    // costs a few system calls, which for a long list would keep every
    // worker waiting: the files are looked at in parallel.  Streams are
    // copied afterwards, one at a time in their order, as before.
    std::vector<std::vector<InputFile>> found(count);
    std::vector<char> stream(count, 0);
    LookInParallel(count, threads_, [&](size_t i) {
        const std::string& name = nameAt(i);
        struct stat info;
        bool known = ::stat(name.c_str(), &info) == 0;
        if ((i < arguments && name == "-") || (known && IsStream(info))) {
            stream[i] = 1;
            return;
        }
        std::vector<InputFile> expanded;
        if (known && S_ISREG(info.st_mode))
            expanded.emplace_back(name);  // the common case, without a second look
        else
            expanded = ExpandInputs({name}, plan_.recursive);
        for (const InputFile& input : expanded) AddSplit(input, plan_, found[i]);
    });
    for (size_t i = 0; i < count; ++i)
        if (stream[i]) AddSplit(CopyStream(nameAt(i), plan_, workDir_), plan_, found[i]);

    size_t total = 0;
    for (const std::vector<InputFile>& some : found) total += some.size();
    inputs.reserve(total);
    for (std::vector<InputFile>& some : found)
        for (InputFile& input : some) inputs.push_back(std::move(input));
    return true;
}

}  // namespace mimex::tool
