#include "host/mail_session.h"

#include "cli/plan.h"
#include "commands/part_range.h"
#include "commands/rebuild_check.h"
#include "fs/files.h"
#include "host/engine_loader.h"
#include "host/work_file_provider.h"
#include "inputs/mbox.h"
#include "report/text.h"

#include "parser/mail_extensions.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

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

}  // namespace

const std::string& RunContext::WorkDir(std::string& error) {
    std::lock_guard<std::mutex> guard(workLock_);
    if (workDir.empty() && makeWorkDir && !workTried_) {
        workTried_ = true;
        if (!makeWorkDir(workDir, workError_)) {
            workDir.clear();
            workErrno_ = errno;
        }
    }
    if (workDir.empty()) {
        error = workError_.empty() ? "there is no work directory" : workError_;
        errno = workErrno_ ? workErrno_ : ENOENT;
    }
    return workDir;
}

const std::string& RunContext::MemoryDir() {
    std::lock_guard<std::mutex> guard(workLock_);
    if (memoryTried_) return memoryPath_;
    memoryTried_ = true;
    // Only where it is a memory file system; nothing is said when it
    // cannot be used, since the disk serves as well.
    constexpr const char* kBase = "/dev/shm";
    struct statfs info;
    if (::statfs(kBase, &info) != 0 || info.f_type != TMPFS_MAGIC) return memoryPath_;
    auto memory = std::make_unique<WorkDirectory>();
    std::string error;
    if (memory->Make(kBase, "mimex-", error) && memory->path().size() <= kMaxWorkPath) {
        memoryPath_ = memory->path();
        memory_ = std::move(memory);
    }
    return memoryPath_;
}

void ClearReplacement(IItem* child) {
    child->SetNewName(nullptr, true);
    child->SetNewType(nullptr, true);
}

void CopyPath(char* destination, const std::string& text) {
    size_t count = text.size() < KOV_PATH_SIZE ? text.size() : KOV_PATH_SIZE - 1;
    std::memcpy(destination, text.data(), count);
    destination[count] = '\0';
}

MailSession::MailSession(RunContext& context, const InputFile& input,
                         std::unique_ptr<PartHandler> handler, size_t number, std::string scratch,
                         IKovEngine* engine)
    : context_(context),
      engine_(engine ? engine : context.engine),
      plan_(*context.plan),
      handler_(std::move(handler)),
      mboxUnknown_(input.mboxUnknown),
      firstLookError_(input.error),
      number_(number),
      scratch_(std::move(scratch)) {
    source_.path = input.path;
    source_.file = input.source();
    source_.container = input.path == "-" ? "-" : BaseName(input.source());
    source_.original = input.source();
    source_.envelope = input.envelope;
    source_.messageOffset = input.offset;
    source_.messageLength = input.length;
    // A rewrite takes the message out once its target is held (Run).
    const bool writes = handler_->WritesNow();
    if (input.mboxMessage && !writes) TakeOutMessage();
    source_.messagePending = input.mboxMessage && writes;
}

MailSession::~MailSession() {
    if (!messageCopy_.empty()) ::unlink(messageCopy_.c_str());
    for (const std::string& copy : keptCopies_) ::unlink(copy.c_str());
}

bool MailSession::TakeOutMessage() {
    int in = OpenFile(source_.original, O_RDONLY);
    if (in < 0) {
        Error(SystemError("cannot read the mailbox"),
              IsResourceError(errno) ? kExitIoFailure : kExitFailed);
        return false;
    }
    std::string workError;
    const std::string& workDir = context_.WorkDir(workError);
    if (workDir.empty()) {
        ::close(in);
        Error("cannot take the message out of the mailbox: " + workError, kExitIoFailure);
        return false;
    }
    int out = MakeTemporaryFile(workDir + "/message-XXXXXX", messageCopy_);
    // A rewrite of a message with its envelope keeps its quoted lines as
    // they are, and so does everything kept around what it changes.
    const MboxMessage message{source_.messageOffset, source_.messageLength};
    bool ok = out >= 0 && (source_.envelope && handler_->Rewrites()
                               ? CopyBytes(in, message.offset, message.length, out)
                               : CopyMboxMessage(in, message, out));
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
    source_.file = messageCopy_;
    return true;
}

bool MailSession::KeepCopy(PartRecord& part, const char* workPath, const std::string& where) {
    // A second name for the engine's work file keeps its bytes once the
    // engine removes it; a copy where the file system has no links.
    static std::atomic<uint64_t> counter{0};
    std::string error;
    const std::string& workDir = context_.WorkDir(error);
    if (workDir.empty()) {
        Error("part " + part.index + " " + Quoted(part.name) + where +
                  ": cannot keep a copy of its bytes: " + error,
              kExitIoFailure);
        return false;
    }
    std::string copy = workDir + "/kept-" + std::to_string(counter.fetch_add(1));
    if (::link(workPath, copy.c_str()) != 0) {
        if (!CopyToNewFile(workPath, workDir, "kept-", copy, error)) {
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

void MailSession::Error(const std::string& message, int outcome) {
    result_.err += "mimex: " + Printable(source_.path) + ": " + message + "\n";
    if (firstError_.empty()) firstError_ = message;
    if (outcome > result_.status) result_.status = outcome;
}

void MailSession::Interrupted(const std::string& message) {
    if (result_.interrupted) return;
    result_.interrupted = true;
    Error(message);
}

void MailSession::Note(const std::string& message) {
    if (!plan_.engine.quiet) result_.err += "mimex: " + Printable(source_.path) + ": " + message + "\n";
}

bool MailSession::StopAsked() const {
    return context_.interrupted && context_.interrupted->load();
}

MailFacts MailSession::Facts() const {
    MailFacts facts;
    facts.path = source_.path;
    facts.status = status_;
    facts.recognised = recognised_;
    facts.declined = declined_;
    if (declineReason_.opened && !declineReason_.isMail)
        facts.declineFields = declineReason_.JsonFields();
    facts.unreadable = unreadable_;
    return facts;
}

JobResult MailSession::Run() {
    if (StopAsked()) {
        Interrupted("interrupted before it was processed");
        return result_;
    }
    if (Failed()) return result_;  // the mbox message could not be taken out
    if (!handler_->Begin(*this)) return result_;
    if (source_.messagePending && !TakeOutMessage()) return result_;
    // The engine opens the file itself: the tool opens it only to look at
    // its first bytes, or to hand a path of at most 259 bytes over (the
    // engine takes paths of at most 259 bytes; a longer one is handed over
    // as the path of an open descriptor).
    const std::string& file = source_.file;
    int fd = -1;
    if (mboxUnknown_ || file.size() >= KOV_PATH_SIZE) {
        fd = OpenFile(file, O_RDONLY);
        if (fd < 0) {
            CannotOpen(errno);
            handler_->Unread(*this);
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
            handler_->Unread(*this);
            return result_;
        }
    }
    std::string enginePath = file;
    if (enginePath.size() >= KOV_PATH_SIZE) enginePath = "/proc/self/fd/" + std::to_string(fd);

    HostItem container;
    std::string name = source_.container;
    if (name.size() >= KOV_PATH_SIZE) name = name.substr(name.size() - (KOV_PATH_SIZE - 1));
    container.SetName(name.c_str());
    container.SetPath(enginePath.c_str());
    container.SetValueC(handler_->WritesNow() ? 1 : 0);

    const Frame top{&container, &parts_, "", "", 0};
    frame_ = &top;
    uint16_t reply = 0;
    char rebuiltPath[KOV_PATH_SIZE] = {};
    int32_t recognised = 0, declined = 0;
    // What errno holds afterwards is the engine's last failure, a hint at
    // the cause of a failed step (the interface header says when).
    errno = 0;
    const WorkFileProvider provider(*this);
    KovStatus status = engine_->Process(this, &container, this, &reply, rebuiltPath,
                                        &recognised, &declined);
    int errorHint = errno;
    frame_ = nullptr;
    if (fd >= 0) ::close(fd);

    Finish(status, errorHint, recognised, declined);
    handler_->Finish(*this, reply, rebuiltPath);
    if (rebuiltPath[0]) ::unlink(rebuiltPath);
    handler_->End(*this);
    return result_;
}

JobResult MailSession::Refuse(const std::string& problem) {
    Error(problem);
    handler_->End(*this);
    return result_;
}

JobResult MailSession::Placed(const std::vector<Placement>& placed, JobResult result) {
    result_ = std::move(result);
    handler_->Placed(*this, placed);
    return std::move(result_);
}

void MailSession::Finish(KovStatus status, int errorHint, int32_t recognised, int32_t declined) {
    finished_ = true;
    status_ = status;
    recognised_ = recognised != 0;
    declined_ = declined != 0;
    int unopenable = 0;
    if (status == kStatusInterrupted || (StopAsked() && status < 0)) {
        Interrupted("interrupted");
    } else if (status == ERR_OPEN_FAILED && !recognised && CannotOpenNow(unopenable)) {
        CannotOpen(unopenable);
    } else if (status < 0 && !recognised) {
        // Not a verdict on the file: it may well be mail.
        std::string why = status == ERR_OPEN_FAILED ? WhyUnreadable(source_.file, errorHint)
                                                    : DescribeStatus(status);
        Error("cannot read the file (" + why + "); it was not processed", kExitIoFailure);
    } else if (!recognised) {
        if (plan_.engine.filter && !PassesExtensionFilter(source_.container))
            Note("skipped: the extension filter takes only *.mme, *.mime, *.uue and *.mim");
        else
            Decline();
    } else if (status < 0) {
        std::string cause = ResourceCause(context_.workBase, errorHint);
        Error(DescribeStatus(status, cause),
              cause.empty() ? OutcomeOfStatus(status) : kExitIoFailure);
    }
}

void MailSession::Decline() {
    declineReason_ = ScanForReason(source_.file);
    if (!declineReason_.opened) {
        // The engine declines a file that it cannot open.
        CannotOpen(errno);
        return;
    }
    const bool explained =
        declineReason_.opened && !declineReason_.isMail && !declineReason_.resource();
    if (explained && context_.library && !context_.library->ScansAsMimex())
        Error("not a mail file (the engine declined it; mimex's own scanner: " +
              declineReason_.Text() + ")");
    else if (explained)
        Error("not a mail file: " + declineReason_.Text());
    else
        Error("not a mail file (the engine declined it)");
}

void MailSession::CannotOpen(int error) {
    errno = error;
    finished_ = true;
    unreadable_ = SystemError("cannot read the file");
    Error(unreadable_, IsResourceError(error) ? kExitIoFailure : kExitFailed);
}

bool MailSession::CannotOpenNow(int& error) {
    int fd = OpenFile(source_.file, O_RDONLY);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    error = errno;
    // A passing shortage is the engine's to explain, as any failed read.
    return !IsResourceError(error);
}

PartRecord MailSession::NewPart(const Frame& frame, const char* name, int32_t charset) const {
    PartRecord part;
    part.index = frame.indexPrefix + std::to_string(frame.parts->size() + 1);
    part.charset = charset;
    part.name = NameToUtf8(name ? name : "", charset);
    part.madeUpName = IsMadeUpName(part.name);
    return part;
}

KovStatus MailSession::CreateWorkFile(const KovChildFacts& child, KovWorkFile& file) {
    failedHint_.reset();
    workFileError_.clear();
    if (!frame_) return ERR_INVALID_ARG;
    std::unique_ptr<MadeFile> made;
    int fd = -1;
    // Called by the engine through C: no exception may pass, and a file
    // made before memory ran out is not left behind.
    try {
        return MakeWorkFile(child, file, made, fd);
    } catch (const std::bad_alloc&) {
        if (fd >= 0) ::close(fd);
        if (made) {
            if (made->kind == MadeFile::Kind::Placed || made->kind == MadeFile::Kind::Held)
                handler_->DropPartFile(*this, *made);
            else if (made->kind == MadeFile::Kind::Work && !made->path.empty())
                ::unlink(made->path.c_str());
        }
        errno = ENOMEM;
        return ERR_OUT_OF_MEMORY;
    }
}

KovStatus MailSession::MakeWorkFile(const KovChildFacts& child, KovWorkFile& file,
                                    std::unique_ptr<MadeFile>& made, int& fd) {
    made = std::make_unique<MadeFile>();
    PartFile use = handler_->MakePartFile(*this, NewPart(*frame_, child.name, child.charset),
                                          *made, fd);
    // -r looks into every part, so each one's bytes are read.
    if (use == PartFile::Unread && plan_.inputs.recursive) use = PartFile::Read;
    if (use == PartFile::Unread) {
        made->kind = MadeFile::Kind::Unread;
        made->path = "/dev/null";
        fd = OpenFile(made->path, O_WRONLY);
    } else if (use == PartFile::Read) {
        made->kind = MadeFile::Kind::Work;
        if (context_.memoryParts && child.sizeBound <= kMemoryPartCap)
            fd = CreateInMemory(child.sizeBound, made->path);
        // A worker's own directory, where one is, so that the workers do
        // not create their files in one directory, whose lock they would
        // take in turn.
        if (fd < 0) {
            std::string error;
            const std::string& directory = scratch_.empty() ? context_.WorkDir(error) : scratch_;
            if (!directory.empty())
                fd = CreateHeldFile(directory, made->path);
            else
                workFileError_ = error;
        }
    }
    if (fd < 0) return ERR_TEMP_FILE;
    made->record = &file;
    made_.push_back(std::move(made));
    file.handle = fd;
    CopyPath(file.path, made_.back()->path);
    return S_OK;
}

int MailSession::CreateInMemory(int64_t sizeBound, std::string& path) {
    const std::string& directory = context_.MemoryDir();
    if (directory.empty()) return -1;
    int fd = CreateHeldFile(directory, path);
    // The room is taken now, so that a full memory file system sends the
    // part to the disk rather than failing it halfway.
    if (fd >= 0 && sizeBound > 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, sizeBound) != 0) {
        ::close(fd);
        ::unlink(path.c_str());
        fd = -1;
    }
    return fd;
}

void MailSession::ReleaseWorkFile(const KovWorkFile& file, bool written, int hint) {
    if (!written) failedHint_ = hint;
    for (auto at = made_.rbegin(); at != made_.rend(); ++at) {
        MadeFile& made = **at;
        if (made.record != &file) continue;
        switch (made.kind) {
        case MadeFile::Kind::Unread:
            break;
        case MadeFile::Kind::Work:
            ::unlink(made.path.c_str());
            break;
        case MadeFile::Kind::Placed:
        case MadeFile::Kind::Held:
            if (!written || !made.taken) handler_->DropPartFile(*this, made);
            break;
        }
        made_.erase(std::next(at).base());
        return;
    }
}

MadeFile* MailSession::MadeFileAt(const char* path) {
    for (auto at = made_.rbegin(); at != made_.rend(); ++at)
        if ((*at)->path == path) return at->get();
    return nullptr;
}

KovStatus MailSession::OnObjectBegin(IItemInfo*, int32_t*) { return S_OK; }

KovStatus MailSession::OnChildFound(IItemInfo*, const char*, int32_t*) { return S_OK; }

KovStatus MailSession::OnChildFailed(IItemInfo* container, KovStatus status, const char* name,
                                     int32_t* goOn) {
    int errorHint = failedHint_.value_or(errno);
    failedHint_.reset();
    const Frame& frame = *frame_;
    int32_t charset = 0;
    if (container) container->GetCharset(&charset);
    PartRecord part = NewPart(frame, name, charset);
    if (!workFileError_.empty()) {
        // Not the part's fault: the tool had nowhere to put its bytes.
        part.error = "could not be decoded: " + workFileError_;
        Error("part " + part.index + " " + Quoted(part.name) + frame.where + ": " +
                  workFileError_,
              kExitIoFailure);
        workFileError_.clear();
        frame.parts->push_back(std::move(part));
        errno = 0;
        if (goOn) *goOn = 1;
        return S_OK;
    }
    // A full disk or exhausted descriptors are no fault of the part.
    std::string cause = ResourceCause(context_.workBase, errorHint);
    part.error = cause.empty() ? "could not be decoded" : "could not be decoded: " + cause;
    // A rewrite needs only the parts it changes: one it keeps stays as it
    // stands, decoded or not.
    if (handler_->KeepsAsItStands(part) && cause.empty()) {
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

KovStatus MailSession::CheckAbort() {
    if (StopAsked()) return kStatusInterrupted;
    return S_OK;
}

KovStatus MailSession::ProcessChild(IItem* child, IExtractionSink*, uint16_t* reply, char* path) {
    if (!child || !reply || !path) return ERR_INVALID_ARG;
    KovStatus status = HandleChild(child, reply, path);
    // Our own failed calls are no hint at the engine's.
    errno = 0;
    return status;
}

KovStatus MailSession::HandleChild(IItem* child, uint16_t* reply, char* path) {
    *reply = Reply(ReplyCode::Unchanged);
    path[0] = '\0';
    context_.partsSeen.fetch_add(1, std::memory_order_relaxed);
    // The frame outlives this call: a nested call pushes its own on the
    // stack and puts this one back before it returns.
    const Frame& frame = *frame_;

    const ChildFacts facts(child);
    PartRecord part = NewPart(frame, facts.name, facts.charset);
    // The engine tells the size of a file the tool made.
    MadeFile* made = MadeFileAt(facts.path);
    if (made && made->record->size >= 0)
        part.size = made->record->size;
    else
        part.size = FileSize(facts.path);
    if (!part.size) {
        Error("part " + part.index + " " + Quoted(part.name) + frame.where + ": " +
                  SystemError("cannot read the decoded part"),
              kExitIoFailure);
        part.error = "could not be read";
        frame.parts->push_back(std::move(part));
        return S_OK;
    }

    const ChildPart given{child, facts.path, made, frame.where, reply, path};
    if (handler_->TakePart(*this, part, given) ||
        (handler_->WritesNow() && !KeepCopy(part, facts.path, frame.where))) {
        frame.parts->push_back(std::move(part));
        return S_OK;
    }
    if (plan_.inputs.recursive && ProcessNested(child, part, frame, reply, path)) {
        // Its parts are checked instead of its bytes.
        part.fate = PartRecord::Fate::Rebuilt;
        if (!part.keptCopy.empty()) ::unlink(part.keptCopy.c_str());
        part.keptCopy.clear();
    }
    frame.parts->push_back(std::move(part));
    return S_OK;
}

bool MailSession::ProcessNested(IItem* child, PartRecord& part, const Frame& frame,
                                uint16_t* reply, char* path) {
    const ChildFacts facts(child);
    HostItem nested;
    nested.SetName(facts.name);
    nested.SetPath(facts.path);
    nested.SetCharset(facts.charset);
    nested.SetParent(frame.item->Info());
    nested.SetValueC(handler_->WritesNow() ? 1 : 0);

    if (frame.depth + 1 > kMaxMailDepth) {
        // Whether the part is a mail is only known by processing it, so the
        // part is named and left alone.
        Error("part " + part.index + " " + Quoted(part.name) + frame.where +
              ": attached mails nested deeper than " + std::to_string(kMaxMailDepth) +
              " levels are not processed; this part was not looked into");
        return false;
    }

    const Frame inner{&nested, &part.children, part.index + ".",
                      " in attached mail " + part.index + " " + Quoted(part.name) + frame.where,
                      frame.depth + 1};
    frame_ = &inner;
    uint16_t nestedReply = 0;
    char rebuilt[KOV_PATH_SIZE] = {};
    int32_t recognised = 0, declined = 0;
    errno = 0;
    KovStatus status = engine_->Process(this, &nested, this, &nestedReply, rebuilt, &recognised,
                                        &declined);
    int errorHint = errno;
    frame_ = &frame;

    if (status < 0) {
        if (rebuilt[0]) ::unlink(rebuilt);
        std::string what = "attached mail " + part.index + " " + Quoted(part.name) + frame.where;
        if (status == kStatusInterrupted) {
            Interrupted("interrupted");
        } else if (!recognised) {
            // It may be mail holding what the command is after, so the
            // mail around it must not pass for handled.
            std::string why = status == ERR_OPEN_FAILED ? WhyUnreadable(facts.path, errorHint)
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
    if (nestedReply == Reply(ReplyCode::ReplaceWithFile) && rebuilt[0]) {
        if (!handler_->Rewrites()) {
            ::unlink(rebuilt);
            return false;
        }
        // The rebuilt attached mail replaces the part; the engine removes
        // the file once it has copied it.
        ClearReplacement(child);
        CopyPath(path, rebuilt);
        *reply = Reply(ReplyCode::ReplaceWithFile);
        return true;
    }
    if (rebuilt[0]) ::unlink(rebuilt);
    return false;
}

}  // namespace mimex::tool
