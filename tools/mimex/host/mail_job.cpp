#include "host/mail_job.h"

#include "report/charset_names.h"
#include "fs/files.h"
#include "commands/glob.h"
#include "inputs/inputs.h"
#include "inputs/mbox.h"
#include "commands/pass_on.h"
#include "commands/rebuild_check.h"
#include "fs/standard_output.h"
#include "report/text.h"

#include "parser/mail_extensions.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>

namespace mimex::tool {

namespace {

std::string BaseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool PassesExtensionFilter(const std::string& name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string extension = name.substr(dot);
    for (const char* const* candidate = kMailExtensions; *candidate; ++candidate)
        if (::strcasecmp(extension.c_str(), *candidate) == 0) return true;
    return false;
}

std::string Quoted(const std::string& name) {
    std::string out(1, '\'');
    out += Printable(name);
    out += '\'';
    return out;
}

void CopyText(char* destination, size_t size, const std::string& text) {
    size_t count = text.size() < size ? text.size() : size - 1;
    std::memcpy(destination, text.data(), count);
    destination[count] = '\0';
}

// The placements of a mail's parts by part index.
using WrittenPaths = std::map<std::string, const Placement*>;

// The path a part was written to, null when it was not.
std::string WrittenPath(const WrittenPaths* written, const std::string& index) {
    auto found = written->find(index);
    if (found == written->end() || found->second->written.empty()) return "null";
    return JsonString(NameToUtf8(found->second->written, 0));
}

void AppendJsonParts(std::string& out, const std::vector<PartRecord>& parts,
                     const WrittenPaths* written = nullptr) {
    out += '[';
    for (size_t i = 0; i < parts.size(); ++i) {
        const PartRecord& part = parts[i];
        if (i) out += ',';
        out += "{\"index\":" + JsonString(part.index) + ",\"name\":" + JsonString(part.name) +
               ",\"charset\":" + JsonString(CharsetName(part.charset)) +
               ",\"charsetIndex\":" + std::to_string(part.charset) + ",\"size\":" +
               (part.size < 0 ? std::string("null") : std::to_string(part.size));
        if (written) out += ",\"path\":" + WrittenPath(written, part.index);
        if (!part.error.empty()) out += ",\"error\":" + JsonString(part.error);
        out += ",\"children\":";
        AppendJsonParts(out, part.children, written);
        out += '}';
    }
    out += ']';
}

void AppendTextParts(std::string& out, const std::vector<PartRecord>& parts) {
    for (const PartRecord& part : parts) {
        char line[96];
        std::string size = part.size < 0 ? std::string("-") : std::to_string(part.size);
        std::snprintf(line, sizeof line, "  %-8s %10s  %-14s ", part.index.c_str(), size.c_str(),
                      CharsetName(part.charset));
        out += line;
        out += Printable(part.name);
        if (!part.error.empty()) out += "  (" + part.error + ")";
        out += '\n';
        AppendTextParts(out, part.children);
    }
}

}  // namespace

MailJob::MailJob(RunContext& context, const InputFile& input, size_t number,
                 std::string scratch, IKovEngine* engine)
    : context_(context),
      engine_(engine ? engine : context.engine),
      options_(*context.options),
      path_(input.path),
      file_(input.source()),
      container_(input.path == "-" ? "-" : BaseName(input.source())),
      mboxUnknown_(input.mboxUnknown),
      firstLookError_(input.error),
      envelope_(input.envelope),
      original_(input.source()),
      messageOffset_(input.offset),
      messageLength_(input.length),
      number_(number),
      scratch_(std::move(scratch)) {
    // A rewrite takes the message out once its target is held (Run).
    if (input.mboxMessage && !Modifies()) TakeOutMessage();
    messagePending_ = input.mboxMessage && Modifies();
}

MailJob::~MailJob() {
    if (!messageCopy_.empty()) ::unlink(messageCopy_.c_str());
    for (const std::string& copy : keptCopies_) ::unlink(copy.c_str());
}

bool MailJob::TakeOutMessage() {
    int in = OpenFile(original_, O_RDONLY);
    if (in < 0) {
        Error(SystemError("cannot read the mailbox"),
              IsResourceError(errno) ? kExitIoFailure : kExitFailed);
        return false;
    }
    int out = MakeTemporaryFile(context_.workDir + "/message-XXXXXX", messageCopy_);
    // A rewrite of a message with its envelope keeps its quoted lines as
    // they are, and so does everything kept around what it changes.
    bool ok = out >= 0 && (envelope_ && Changes()
                               ? CopyBytes(in, messageOffset_, messageLength_, out)
                               : CopyMboxMessage(in, {messageOffset_, messageLength_}, out));
    int error = errno;
    // EINTR from close: the descriptor is released and the data went on.
    if (out >= 0 && ::close(out) != 0 && ok && errno != EINTR) {
        ok = false;
        error = errno;
    }
    ::close(in);
    if (!ok) {
        std::string cause = ResourceCause(context_.workBase, error);
        errno = error;
        Error(cause.empty() ? SystemError("cannot take the message out of the mailbox")
                            : "cannot take the message out of the mailbox: " + cause,
              kExitIoFailure);
        return false;
    }
    file_ = messageCopy_;
    return true;
}

bool MailJob::PutBackEnvelope(std::string& path) {
    int in = OpenFile(original_, O_RDONLY);
    if (in < 0) {
        Error(SystemError("cannot read the mail again"),
              IsResourceError(errno) ? kExitIoFailure : kExitFailed);
        return false;
    }
    int rebuilt = OpenFile(path, O_RDONLY);
    std::string whole;
    int out = rebuilt < 0 ? -1 : MakeTemporaryFile(context_.workDir + "/enveloped-XXXXXX", whole);
    const int64_t end = messageOffset_ + messageLength_;
    bool ok = out >= 0 && CopyBytes(in, 0, messageOffset_, out) &&
              CopyBytes(rebuilt, 0, INT64_MAX, out) && CopyBytes(in, end, INT64_MAX, out);
    int error = errno;
    if (out >= 0 && ::close(out) != 0 && ok && errno != EINTR) {
        ok = false;
        error = errno;
    }
    if (rebuilt >= 0) ::close(rebuilt);
    ::close(in);
    if (!whole.empty()) keptCopies_.push_back(whole);  // removed at the end
    if (!ok) {
        std::string cause = ResourceCause(context_.workBase, error);
        errno = error;
        Error(cause.empty() ? SystemError("cannot put the envelope line back")
                            : "cannot put the envelope line back: " + cause,
              kExitIoFailure);
        return false;
    }
    path = whole;
    return true;
}

bool MailJob::Changes() const {
    return options_.command == Command::Strip || options_.command == Command::Replace;
}

bool MailJob::Modifies() const { return Changes() && !options_.dryRun; }

bool MailJob::ShouldRemove(const PartRecord& part) const {
    if (GlobMatchAny(options_.keepGlobs, part.name)) return false;
    if (part.madeUpName && options_.unnamed) return true;
    if (!options_.removeGlobs.empty()) return GlobMatchAny(options_.removeGlobs, part.name);
    // Only --keep: every other part the mail names.  A part it gives no name
    // is most often the message's own text.
    return !part.madeUpName && !options_.keepGlobs.empty();
}

bool MailJob::Selected(const PartRecord& part) const {
    if (options_.partIndexes.empty() && options_.nameGlobs.empty()) return true;
    for (const std::string& index : options_.partIndexes)
        if (index == part.index) return true;
    return GlobMatchAny(options_.nameGlobs, part.name);
}

bool MailJob::KeepCopy(PartRecord& part, const char* workPath, const std::string& where) {
    // A second name for the engine's work file keeps its bytes once the
    // engine removes it; a copy where the file system has no links.
    static std::atomic<uint64_t> counter{0};
    std::string copy = context_.workDir + "/kept-" + std::to_string(counter.fetch_add(1));
    if (::link(workPath, copy.c_str()) != 0) {
        std::string error;
        if (!CopyToNewFile(workPath, context_.workDir, "kept-", copy, error)) {
            std::string cause = ResourceCause(context_.workBase, errno);
            Error("part " + part.index + " " + Quoted(part.name) + where +
                      ": cannot keep a copy of its bytes" +
                      (cause.empty() ? ": " + error : ": " + cause),
                  kExitIoFailure);
            return false;
        }
    }
    keptCopies_.push_back(copy);
    part.keptCopy = copy;
    return true;
}

namespace {

std::vector<ExpectedPart> ExpectedParts(const std::vector<PartRecord>& parts,
                                        const Options& options) {
    std::vector<ExpectedPart> expected;
    for (const PartRecord& part : parts) {
        ExpectedPart want;
        want.index = part.index;
        want.name = part.name;
        want.madeUpName = part.madeUpName;
        switch (part.fate) {
        case PartRecord::Fate::Removed:
            // Its header's empty line stays, after the part before it
            // (CR LF at most).
            if (!expected.empty()) expected.back().extraLineEnds += 2;
            continue;
        case PartRecord::Fate::Kept:
            want.content = part.keptCopy;
            // A second name of the work file the size was taken from.
            want.contentSize = part.keptCopy.empty() ? -1 : part.size;
            want.failedStatus = part.failedStatus;
            want.failedBytes = part.failedBytes;
            break;
        case PartRecord::Fate::Replaced:
            if (options.hasNewName) {
                want.name = options.newName;
                want.madeUpName = false;
            }
            want.content = options.withFile;
            want.replaced = true;
            break;
        case PartRecord::Fate::Rebuilt:
            want.nested = true;
            want.children = ExpectedParts(part.children, options);
            break;
        }
        expected.push_back(std::move(want));
    }
    return expected;
}

}  // namespace

bool MailJob::CheckRebuilt(const char* rebuiltPath) {
    CheckResult check =
        CheckRebuiltMail(engine_, context_.workBase, rebuiltPath, container_,
                         ExpectedParts(parts_, options_), context_.interrupted);
    if (check.problem.empty()) return true;
    if (context_.interrupted && context_.interrupted->load()) {
        Interrupted(options_.inPlace ? "interrupted; left unchanged"
                                     : "interrupted; no output written");
        return false;
    }
    Error("the rebuilt mail does not hold what it should: " + check.problem + "; " +
              (options_.inPlace ? "left unchanged" : "nothing was written"),
          check.ioFailure ? kExitIoFailure : kExitFailed);
    return false;
}

void MailJob::Error(const std::string& message, int outcome) {
    result_.err += "mimex: " + Printable(path_) + ": " + message + "\n";
    if (firstError_.empty()) firstError_ = message;
    if (outcome > result_.status) result_.status = outcome;
}

void MailJob::Interrupted(const std::string& message) {
    if (result_.interrupted) return;
    result_.interrupted = true;
    Error(message);
}

void MailJob::Note(const std::string& message) {
    if (!options_.quiet) result_.err += "mimex: " + Printable(path_) + ": " + message + "\n";
}

JobResult MailJob::Run() {
    // The engine takes paths of at most 259 bytes; a longer one is handed
    // over as the path of an open descriptor.
    if (context_.interrupted && context_.interrupted->load()) {
        Interrupted("interrupted before it was processed");
        return result_;
    }
    if (Failed()) return result_;  // the mbox message could not be taken out
    if (Modifies() && !HoldTarget(true)) return result_;
    if (messagePending_ && !TakeOutMessage()) return result_;
    // The engine opens the file itself: the tool opens it only to look at
    // its first bytes, or to hand a path of at most 259 bytes over.
    int fd = -1;
    if (mboxUnknown_ || file_.size() >= KOV_PATH_SIZE) {
        fd = OpenFile(file_, O_RDONLY);
        if (fd < 0) {
            CannotOpen(errno);
            if (options_.json && options_.command == Command::List) PrintJson(nullptr);
            return result_;
        }
    }
    if (mboxUnknown_) {
        // The first look failed: one that fails again is the failure of the
        // file, which is never taken for one mail when it may be a mailbox.
        errno = 0;
        bool mbox = StartsLikeMbox(fd);
        int error = errno;
        if (mbox || error != 0) {
            ::close(fd);
            if (mbox)
                Error("cannot tell whether it is an mbox mailbox (its first look failed: " +
                          std::string(std::strerror(firstLookError_)) + "); it was not processed",
                      kExitIoFailure);
            else
                CannotOpen(error);
            if (options_.json && options_.command == Command::List) PrintJson(nullptr);
            return result_;
        }
    }
    std::string enginePath = file_;
    if (enginePath.size() >= KOV_PATH_SIZE) enginePath = "/proc/self/fd/" + std::to_string(fd);

    HostItem container;
    std::string name = container_;
    if (name.size() >= KOV_PATH_SIZE) name = name.substr(name.size() - (KOV_PATH_SIZE - 1));
    container.SetName(name.c_str());
    container.SetPath(enginePath.c_str());
    container.SetValueC(Modifies() ? 1 : 0);

    frames_.push_back({&container, &parts_, "", "", 0});
    uint16_t reply = 0;
    char rebuiltPath[KOV_PATH_SIZE] = {};
    int32_t recognised = 0, declined = 0;
    // What errno holds afterwards is the engine's last failure, a hint at
    // the cause of a failed step.
    errno = 0;
    KovStatus status = engine_->Process(this, &container, this, &reply, rebuiltPath,
                                                &recognised, &declined);
    int errorHint = errno;
    frames_.pop_back();
    if (fd >= 0) ::close(fd);

    Finish(status, errorHint, reply, rebuiltPath, recognised, declined);
    if (rebuiltPath[0]) ::unlink(rebuiltPath);
    PassOnUnchanged();
    return result_;
}

JobResult MailJob::Refuse(const std::string& problem) {
    Error(problem);
    PassOnUnchanged();
    return result_;
}

void MailJob::PassOnUnchanged() {
    // Only a verdict on the mail's content: an I/O or resource failure, or
    // a signal, keeps the mail where it is for another try.
    if (!options_.filterMode || options_.onFailure != FailurePolicy::Keep || !Modifies() ||
        result_.status != kExitFailed || result_.interrupted ||
        (context_.interrupted && context_.interrupted->load()))
        return;
    if (options_.inPlace && !options_.mark) {
        result_.status = kExitDone;
        result_.err += "mimex: " + Printable(path_) +
                       ": not processed; left as it was (--on-failure keep)\n";
        return;
    }
    // The target first: what is passed on is what was opened.
    if (!targetHeld_ && !HoldTarget(false)) return;
    std::string source = original_;
    if (options_.mark) {
        std::string marked;
        if (!WriteMarkedCopy(original_, HeaderReason(firstError_), context_.workDir, marked)) {
            std::string cause = ResourceCause(context_.workBase, errno);
            Error(cause.empty() ? SystemError("cannot mark the mail") : "cannot mark the mail: " + cause,
                  kExitIoFailure);
            return;
        }
        keptCopies_.push_back(marked);  // removed at the end
        source = marked;
    }
    result_.status = kExitDone;
    std::string target;
    if (!WriteTarget(source, target)) return;
    result_.err += "mimex: " + Printable(path_) + ": not processed; passed on unchanged" +
                   (options_.mark ? ", marked," : "") + " to " + Printable(target) +
                   " (--on-failure keep)\n";
}

void MailJob::Finish(KovStatus status, int errorHint, uint16_t reply, const char* rebuiltPath,
                     int32_t recognised, int32_t declined) {
    finished_ = true;
    status_ = status;
    recognised_ = recognised != 0;
    declined_ = declined != 0;
    bool interrupted = context_.interrupted && context_.interrupted->load();
    int unopenable = 0;
    if (status == kStatusInterrupted || (interrupted && status < 0)) {
        Interrupted("interrupted");
    } else if (status == ERR_OPEN_FAILED && !recognised && CannotOpenNow(unopenable)) {
        CannotOpen(unopenable);
    } else if (status < 0 && !recognised) {
        // Not a verdict on the file: it may well be mail.
        std::string why = status == ERR_OPEN_FAILED ? WhyUnreadable(file_, errorHint)
                                                    : DescribeStatus(status);
        Error("cannot read the file (" + why + "); it was not processed", kExitIoFailure);
    } else if (!recognised) {
        if (options_.filter && !PassesExtensionFilter(container_))
            Note("skipped: the extension filter takes only *.mme, *.mime, *.uue and *.mim");
        else
            Decline();
    } else if (status < 0) {
        std::string cause = ResourceCause(context_.workBase, errorHint);
        Error(DescribeStatus(status, cause),
              cause.empty() ? OutcomeOfStatus(status) : kExitIoFailure);
    }

    switch (options_.command) {
    case Command::List:
        PrintList(recognised, declined, status);
        break;
    case Command::Extract:
        // The parts are reported once they are placed; -O writes its one
        // part itself.
        if (options_.toStdout && recognised) WriteSelectedPart();
        break;
    case Command::Strip:
    case Command::Replace:
        if (recognised) WriteResult(reply, rebuiltPath);
        break;
    default:
        break;
    }
}

void MailJob::Decline() {
    declineReason_ = ScanForReason(file_);
    if (!declineReason_.opened) {
        // The engine declines a file that it cannot open.
        CannotOpen(errno);
        return;
    }
    if (declineReason_.opened && !declineReason_.isMail && !declineReason_.resource())
        Error("not a mail file: " + declineReason_.Text());
    else
        Error("not a mail file (the engine declined it)");
}

void MailJob::SelectForStdout(const PartRecord& part, const char* workPath,
                              const std::string& where) {
    selected_.push_back(part.index + " " + Quoted(part.name) + where);
    if (selected_.size() > 1) return;
    PartRecord copy = part;
    if (!KeepCopy(copy, workPath, where)) return;
    selectedCopy_ = copy.keptCopy;
    selectedSize_ = part.size;
}

void MailJob::WriteSelectedPart() {
    if (Failed()) return;
    if (selected_.size() != 1) {
        std::string message = "-O writes exactly one part, and the selection holds " +
                              std::to_string(selected_.size()) +
                              (selected_.size() == 1 ? " part" : " parts");
        for (size_t i = 0; i < selected_.size(); ++i)
            message += (i ? ", " : " (") + selected_[i] + (i + 1 == selected_.size() ? ")" : "");
        Error(message + "; nothing was written (--part N or --name GLOB select one)");
        return;
    }
    std::string error;
    if (!CopyToStdout(selectedCopy_, error)) {
        if (errno == EPIPE) StandardOutputFailed(EPIPE);  // the run ends quietly
        Error(error, kExitIoFailure);
        return;
    }
    if (!options_.quiet)
        result_.err += Printable(path_) + ": part " + selected_.front() +
                       " -> the standard output (" + std::to_string(selectedSize_) + " bytes)\n";
}

void MailJob::CannotOpen(int error) {
    errno = error;
    finished_ = true;
    unreadable_ = SystemError("cannot read the file");
    Error(unreadable_, IsResourceError(error) ? kExitIoFailure : kExitFailed);
}

bool MailJob::HoldTarget(bool processing) {
    targetHeld_ = true;
    std::string error;
    if (options_.inPlace) {
        if (!target_.OpenInPlace(original_, error)) {
            Error(error, IsResourceError(errno) ? kExitIoFailure : kExitFailed);
            return false;
        }
        // What was opened is what is processed: the name may be changed
        // meanwhile by whoever can write its directory.  It is looked at
        // again: a mailbox is not rewritten, a message after its envelope
        // line is taken out of what was opened.
        if (processing && options_.mbox != MboxMode::Never) {
            errno = 0;
            bool mbox = StartsLikeMbox(target_.fd());
            std::vector<MboxMessage> messages;
            if (mbox && envelope_ && IndexMbox(target_.fd(), messages) && messages.size() == 1 &&
                messages[0].offset > 0) {
                messageOffset_ = messages[0].offset;
                messageLength_ = messages[0].length;
            } else if (errno != 0) {
                Error(SystemError("cannot read it"), kExitIoFailure);
                return false;
            } else if (mbox) {
                Error(MailboxRefusal(options_));
                return false;
            } else {
                envelope_ = false;  // no longer one: it is the mail itself
                messagePending_ = false;
            }
        }
        std::string opened = "/proc/self/fd/" + std::to_string(target_.fd());
        struct stat through;
        if (::stat(opened.c_str(), &through) != 0) {
            // ENOENT: no /proc, and the path serves.
            if (errno == ENOENT) return true;
            Error(SystemError("cannot read it"), kExitIoFailure);
            return false;
        }
        if (through.st_ino == target_.seen().st_ino && through.st_dev == target_.seen().st_dev)
            file_ = original_ = opened;
        return true;
    }
    if (options_.output.empty() || options_.output == "-") return true;
    if (!target_.LookAtOutput(options_.output, error)) {
        Error(error, kExitIoFailure);
        return false;
    }
    return true;
}

bool MailJob::CannotOpenNow(int& error) {
    int fd = OpenFile(file_, O_RDONLY);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    error = errno;
    // A passing shortage is the engine's to explain, as any failed read.
    return !IsResourceError(error);
}

void MailJob::PrintJson(const std::vector<Placement>* written) {
    std::string& out = result_.out;
    out += "{\"file\":" + JsonString(NameToUtf8(path_, 0)) + ",\"result\":" +
           JsonString(HexStatus(status_)) + ",\"recognised\":" +
           (recognised_ ? "true" : "false") + ",\"declined\":" + (declined_ ? "true" : "false") +
           (declineReason_.opened && !declineReason_.isMail ? declineReason_.JsonFields()
                                                            : std::string()) +
           (unreadable_.empty() ? std::string()
                                : ",\"reason\":\"Unreadable\",\"why\":" + JsonString(unreadable_)) +
           ",\"children\":";
    if (written) {
        WrittenPaths paths;
        for (const Placement& placed : *written) paths.emplace(placed.index, &placed);
        AppendJsonParts(out, parts_, &paths);
    } else {
        AppendJsonParts(out, parts_);
    }
    out += "}\n";
}

void MailJob::PrintList(int32_t recognised, int32_t, KovStatus) {
    if (options_.json) {
        PrintJson(nullptr);
        return;
    }
    if (!recognised) return;
    size_t count = parts_.size();
    result_.out += Printable(path_) + ": " + std::to_string(count) +
                   (count == 1 ? " part\n" : " parts\n");
    AppendTextParts(result_.out, parts_);
}

bool MailJob::WriteTarget(const std::string& source, std::string& target) {
    // The target is held from before the mail was processed; a job that
    // never processed it (a refused input passed on) takes it now.
    if (!targetHeld_ && !HoldTarget(false)) return false;
    std::string error;
    bool ok;
    if (options_.inPlace) {
        target = path_;
        ok = target_.Replace(source, target_.seen().st_mode, true, Printable(path_), error);
    } else if (options_.output == "-") {
        target = "the standard output";
        ok = CopyToStdout(source, error);
        if (!ok && errno == EPIPE) StandardOutputFailed(EPIPE);  // the run ends quietly
    } else {
        // An existing regular file keeps its mode; a new file, or one in
        // place of a symbolic link, gets the mode that the umask gives.
        target = options_.output;
        mode_t mode = target_.exists() && S_ISREG(target_.seen().st_mode)
                          ? target_.seen().st_mode
                          : (0666 & ~CreationMask());
        ok = target_.Replace(source, mode, false, Printable(target), error);
    }
    if (!ok) Error(error, kExitIoFailure);
    return ok;
}

void MailJob::WriteResult(uint16_t reply, const char* rebuiltPath) {
    std::string& summary = options_.output == "-" ? result_.err : result_.out;
    std::string what = options_.command == Command::Strip ? "removed" : "replaced";
    if (Failed()) {
        Error(options_.inPlace ? "left unchanged, since not every part was handled"
                               : "no output written, since not every part was handled");
        return;
    }
    if (context_.interrupted && context_.interrupted->load()) {
        Interrupted(options_.inPlace ? "interrupted; left unchanged"
                                     : "interrupted; no output written");
        return;
    }
    if (options_.dryRun) {
        if (options_.quiet) return;
        std::string would = options_.command == Command::Strip ? "remove" : "replace";
        std::string line = Printable(path_) + ": ";
        if (changed_.empty()) {
            line += "nothing to " + would;
        } else {
            line += "would " + would + " " + std::to_string(changed_.size()) +
                    (changed_.size() == 1 ? " part (" : " parts (");
            for (size_t i = 0; i < changed_.size(); ++i) line += (i ? ", " : "") + changed_[i];
            line += ")";
        }
        result_.out += line + "; nothing written (--dry-run)\n";
        return;
    }
    std::string source;
    if (reply == static_cast<uint16_t>(ReplyCode::ReplaceWithFile) && rebuiltPath[0]) {
        if (!CheckRebuilt(rebuiltPath)) return;
        source = rebuiltPath;
        if (envelope_ && !PutBackEnvelope(source)) return;
    } else if (reply == static_cast<uint16_t>(ReplyCode::Unchanged)) {
        if (options_.inPlace) {
            if (!options_.quiet) summary += Printable(path_) + ": nothing " + what + ", unchanged\n";
            return;
        }
        source = original_;  // -o gets a copy of the unchanged mail
    } else {
        Error("the engine answered reply " + std::to_string(reply) + " without a rebuilt mail",
              kExitIoFailure);
        return;
    }

    std::string target;
    if (!WriteTarget(source, target)) return;
    if (options_.quiet) return;
    std::string line = Printable(path_) + ": ";
    if (changed_.empty()) {
        line += "nothing " + what + ", copied to " + Printable(target);
    } else {
        line += what + " " + std::to_string(changed_.size()) +
                (changed_.size() == 1 ? " part (" : " parts (");
        for (size_t i = 0; i < changed_.size(); ++i) line += (i ? ", " : "") + changed_[i];
        line += "), wrote " + Printable(target);
    }
    summary += line + "\n";
}

KovStatus MailJob::OnObjectBegin(IItemInfo*, int32_t*) { return S_OK; }

KovStatus MailJob::OnChildFound(IItemInfo*, const char*, int32_t*) { return S_OK; }

KovStatus MailJob::OnChildFailed(IItemInfo* container, KovStatus status, const char* name,
                                 int32_t* goOn) {
    int errorHint = errno;
    const Frame& frame = frames_.back();
    PartRecord part;
    part.index = frame.indexPrefix + std::to_string(frame.parts->size() + 1);
    int32_t charset = 0;
    if (container) container->GetCharset(&charset);
    part.charset = charset;
    part.name = NameToUtf8(name ? name : "", charset);
    part.madeUpName = IsMadeUpName(part.name);
    // A full disk or exhausted descriptors are no fault of the part.
    std::string cause = ResourceCause(context_.workBase, errorHint);
    part.error = cause.empty() ? "could not be decoded" : "could not be decoded: " + cause;
    // A rewrite needs only the parts it changes: one it keeps stays as it
    // stands, decoded or not.
    const bool kept = (options_.command == Command::Strip && !ShouldRemove(part)) ||
                      (options_.command == Command::Replace &&
                       !GlobMatchAny(options_.nameGlobs, part.name));
    if (kept && cause.empty()) {
        part.failedStatus = status;
        size_t earlier = 0;
        for (const PartRecord& other : *frame.parts)
            if (other.madeUpName == part.madeUpName && (part.madeUpName || other.name == part.name))
                ++earlier;
        char path[KOV_PATH_SIZE] = {};
        frame.item->GetPath(path);
        part.failedBytes = FindRawPart(path, name ? name : "", part.madeUpName, earlier);
        part.error += "; kept as it stands";
        Note("part " + part.index + " " + Quoted(part.name) + frame.where + ": " +
             DescribeStatus(status) + "; it is kept as it stands");
        frame.parts->push_back(std::move(part));
        errno = 0;
        if (goOn) *goOn = 1;
        return S_OK;
    }
    Error("part " + part.index + " " + Quoted(part.name) + frame.where + ": " +
              DescribeStatus(status, cause),
          cause.empty() ? kExitFailed : kExitIoFailure);
    frame.parts->push_back(std::move(part));
    errno = 0;
    // A broken part never stops the others.
    if (goOn) *goOn = 1;
    return S_OK;
}

KovStatus MailJob::CheckAbort() {
    if (context_.interrupted && context_.interrupted->load()) return kStatusInterrupted;
    return S_OK;
}

void MailJob::ClearReplacement(IItem* child) {
    // The engine reads the new name and type from the container after every
    // reply and never clears them, so every reply sets them afresh.
    child->SetNewName(nullptr, true);
    child->SetNewType(nullptr, true);
}

void MailJob::Extract(const PartRecord& part, const char* workPath, const std::string& where) {
    Placement placement;
    placement.index = part.index;
    placement.name = part.name;
    placement.where = where;
    placement.safeName = SafeFileName(part.name);
    placement.size = part.size;
    std::string mailName = path_ == "-" ? std::string("stdin") : BaseName(path_);
    context_.placer->Add(number_, mailName, scratch_, workPath, std::move(placement));
}

JobResult MailJob::Placed(const std::vector<Placement>& placed, JobResult result) {
    result_ = std::move(result);
    for (const Placement& part : placed) {
        if (!part.error.empty()) {
            Error("part " + part.index + " " + Quoted(part.name) + part.where + ": " + part.error,
                  kExitIoFailure);
        } else if (!options_.quiet && !options_.json) {
            result_.out += Printable(path_) + ": part " + part.index + part.where + " -> " +
                           Printable(part.written) + " (" + std::to_string(part.size) +
                           " bytes)\n";
        }
    }
    if (options_.json && finished_) {
        PrintJson(&placed);
    } else if (recognised_ && parts_.empty() && !options_.quiet && !options_.json) {
        result_.out += Printable(path_) + ": no parts\n";
    }
    return std::move(result_);
}

KovStatus MailJob::ProcessChild(IItem* child, IExtractionSink*, uint16_t* reply, char* path) {
    if (!child || !reply || !path) return ERR_INVALID_ARG;
    KovStatus status = HandleChild(child, reply, path);
    // Our own failed calls are no hint at the engine's.
    errno = 0;
    return status;
}

KovStatus MailJob::HandleChild(IItem* child, uint16_t* reply, char* path) {
    *reply = static_cast<uint16_t>(ReplyCode::Unchanged);
    path[0] = '\0';
    context_.partsSeen.fetch_add(1, std::memory_order_relaxed);
    // Copied: a nested call adds frames.
    const Frame frame = frames_.back();

    const ChildFacts facts(child);
    const char* name = facts.name;
    const char* workPath = facts.path;
    const int32_t charset = facts.charset;

    PartRecord part;
    part.index = frame.indexPrefix + std::to_string(frame.parts->size() + 1);
    part.charset = charset;
    part.name = NameToUtf8(name, charset);
    part.size = FileSize(workPath);
    part.madeUpName = IsMadeUpName(part.name);
    std::string label = part.index + " " + Quoted(part.name);
    if (part.size < 0) {
        Error("part " + label + frame.where + ": " + SystemError("cannot read the decoded part"),
              kExitIoFailure);
        part.error = "could not be read";
        frame.parts->push_back(std::move(part));
        return S_OK;
    }

    switch (options_.command) {
    case Command::Extract:
        if (!Selected(part)) break;
        context_.partsSelected.fetch_add(1, std::memory_order_relaxed);
        if (options_.toStdout)
            SelectForStdout(part, workPath, frame.where);
        else
            Extract(part, workPath, frame.where);
        break;
    case Command::Strip:
        if (ShouldRemove(part)) {
            if (Modifies()) *reply = static_cast<uint16_t>(ReplyCode::Delete);
            part.fate = PartRecord::Fate::Removed;
            changed_.push_back(label);
            frame.parts->push_back(std::move(part));
            return S_OK;
        }
        break;
    case Command::Replace:
        if (GlobMatchAny(options_.nameGlobs, part.name)) {
            part.fate = PartRecord::Fate::Replaced;
            changed_.push_back(label);
            if (!Modifies()) {
                frame.parts->push_back(std::move(part));
                return S_OK;
            }
            // The engine removes the file it is given: hand it a fresh copy.
            std::string copy, error;
            if (!CopyToNewFile(options_.withFile, context_.workDir, "replacement-", copy, error)) {
                // The error names our work directory; say what the user knows.
                std::string copying = "cannot copy the new content (--with)";
                std::string cause = ResourceCause(context_.workBase, errno);
                Error("part " + label + frame.where + ": " +
                          (cause.empty() ? SystemError(copying) : copying + ": " + cause),
                      kExitIoFailure);
                frame.parts->push_back(std::move(part));
                return S_OK;
            }
            ClearReplacement(child);
            if (options_.hasNewName) child->SetNewName(options_.newName.c_str(), true);
            if (options_.hasNewType) child->SetNewType(options_.newType.c_str(), true);
            CopyText(path, KOV_PATH_SIZE, copy);
            *reply = static_cast<uint16_t>(ReplyCode::ReplaceWithFile);
            frame.parts->push_back(std::move(part));
            return S_OK;
        }
        break;
    default:
        break;
    }

    if (Modifies() && !KeepCopy(part, workPath, frame.where)) {
        frame.parts->push_back(std::move(part));
        return S_OK;
    }
    if (options_.recursive && ProcessNested(child, part, frame, reply, path)) {
        // Its parts are checked instead of its bytes.
        part.fate = PartRecord::Fate::Rebuilt;
        if (!part.keptCopy.empty()) ::unlink(part.keptCopy.c_str());
        part.keptCopy.clear();
    }
    frame.parts->push_back(std::move(part));
    return S_OK;
}

bool MailJob::ProcessNested(IItem* child, PartRecord& part, const Frame& frame, uint16_t* reply,
                            char* path) {
    const ChildFacts facts(child);
    const char* name = facts.name;
    const char* workPath = facts.path;
    const int32_t charset = facts.charset;

    HostItem nested;
    nested.SetName(name);
    nested.SetPath(workPath);
    nested.SetCharset(charset);
    nested.SetParent(frame.item->Info());
    nested.SetValueC(Modifies() ? 1 : 0);

    std::string where = " in attached mail " + part.index + " " + Quoted(part.name) + frame.where;
    if (frame.depth + 1 > kMaxMailDepth) {
        // Whether the part is a mail is only known by processing it, so the
        // part is named and left alone.
        Error("part " + part.index + " " + Quoted(part.name) + frame.where +
              ": attached mails nested deeper than " + std::to_string(kMaxMailDepth) +
              " levels are not processed; this part was not looked into");
        return false;
    }

    frames_.push_back({&nested, &part.children, part.index + ".", where, frame.depth + 1});
    uint16_t nestedReply = 0;
    char rebuilt[KOV_PATH_SIZE] = {};
    int32_t recognised = 0, declined = 0;
    errno = 0;
    KovStatus status = engine_->Process(this, &nested, this, &nestedReply, rebuilt,
                                                &recognised, &declined);
    int errorHint = errno;
    frames_.pop_back();

    if (status < 0) {
        if (rebuilt[0]) ::unlink(rebuilt);
        std::string what = "attached mail " + part.index + " " + Quoted(part.name) + frame.where;
        if (status == kStatusInterrupted) {
            Interrupted("interrupted");
        } else if (!recognised) {
            // It may be mail holding what the command is after, so the
            // mail around it must not pass for handled.
            std::string why = status == ERR_OPEN_FAILED ? WhyUnreadable(workPath, errorHint)
                                                        : DescribeStatus(status);
            Error(what + ": cannot read it (" + why + ")", kExitIoFailure);
        } else {
            std::string cause = ResourceCause(context_.workBase, errorHint);
            Error(what + ": " + DescribeStatus(status, cause),
                  cause.empty() ? OutcomeOfStatus(status) : kExitIoFailure);
        }
        return false;
    }
    if (!recognised) return false;
    if (nestedReply == static_cast<uint16_t>(ReplyCode::ReplaceWithFile) && rebuilt[0]) {
        if (!Changes()) {
            ::unlink(rebuilt);
            return false;
        }
        // The rebuilt attached mail replaces the part; the engine removes
        // the file once it has copied it.
        ClearReplacement(child);
        CopyText(path, KOV_PATH_SIZE, rebuilt);
        *reply = static_cast<uint16_t>(ReplyCode::ReplaceWithFile);
        return true;
    }
    if (rebuilt[0]) ::unlink(rebuilt);
    return false;
}

}  // namespace mimex::tool
