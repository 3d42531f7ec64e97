#include "run/run.h"

#include "commands/structure_command.h"
#include "fs/files.h"
#include "fs/leftovers.h"
#include "fs/path_walk.h"
#include "fs/placement.h"
#include "fs/standard_output.h"
#include "fs/work_directory.h"
#include "host/engine_loader.h"
#include "host/mail_session.h"
#include "inputs/inputs.h"
#include "report/text.h"
#include "run/batch.h"
#include "run/outcome.h"
#include "run/progress.h"
#include "run/signals.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <variant>

namespace mimex::tool {

namespace {

std::atomic<bool> gInterrupted{false};

// Whether users other than us can change what is in the directory (rename
// or replace what we make there): it is not ours, or others may write in
// it and it is not sticky and ours.
bool OthersCanWrite(const struct stat& info) {
    if (info.st_uid == ::geteuid() && (info.st_mode & S_ISVTX)) return false;
    return info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// A descriptor closed at the end of the run (the -d directory, the --with
// file).
struct OpenDescriptor {
    int fd = -1;
    ~OpenDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

int Fail(const std::string& message, int status = kExitFailed) {
    std::fprintf(stderr, "mimex: %s\n", message.c_str());
    return status;
}

// The -o target of strip and replace: a regular file (or a name not yet
// taken), and an existing one only with --force.  0 when it will do.
int CheckOutputTarget(const RewritePlan& rewrite) {
    const std::string& out = rewrite.output;
    if (out.empty() || out == "-" || rewrite.dryRun) return 0;
    struct stat info;
    if (::lstat(out.c_str(), &info) != 0) return 0;
    if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
        const char* what = S_ISDIR(info.st_mode)                            ? "a directory"
                           : S_ISFIFO(info.st_mode)                         ? "a FIFO"
                           : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? "a device"
                                                                            : "not a regular file";
        std::fprintf(stderr,
                     "mimex: -o %s: %s; -o writes a regular file ('-': the standard output)\n",
                     Printable(out).c_str(), what);
        return kExitUsage;
    }
    if (!rewrite.force) {
        std::fprintf(stderr, "mimex: -o %s: the file exists; --force replaces it\n",
                     Printable(out).c_str());
        return kExitUsage;
    }
    return 0;
}

// started: whether the batch ran, interrupted: whether a signal stopped it.
int RunEngineCommand(Plan plan, bool& started, bool& interrupted) {
    if (const RewritePlan* rewrite = plan.Rewrite())
        if (int refused = CheckOutputTarget(*rewrite)) return refused;
    ReplacePlan* replace = std::get_if<ReplacePlan>(&plan.command);
    const ExtractPlan* extract = plan.As<ExtractPlan>();
    const EnginePlan& settings = plan.engine;
    // The new content is read once, through this descriptor, into a copy of
    // our own: whoever can change the file's directory cannot change what
    // the parts get, nor what the rebuilt mails are checked against.
    OpenDescriptor with;
    if (replace && replace->withFile != "-") {
        int fd = OpenFile(replace->withFile, O_RDONLY);
        with.fd = fd;
        if (fd < 0) {
            int error = errno;
            std::fprintf(stderr, "mimex: --with %s: %s\n", Printable(replace->withFile).c_str(),
                         SystemError("cannot read it").c_str());
            return IsResourceError(error) ? kExitIoFailure : kExitUsage;
        }
        struct stat info;
        if (::fstat(fd, &info) != 0) {
            int error = errno;
            std::fprintf(stderr, "mimex: --with %s: %s\n", Printable(replace->withFile).c_str(),
                         SystemError("cannot read it").c_str());
            return IsResourceError(error) ? kExitIoFailure : kExitUsage;
        }
        if (!S_ISREG(info.st_mode)) {
            std::fprintf(stderr,
                         "mimex: --with %s: not a regular file; --with takes a file ('-': the "
                         "standard input)\n",
                         Printable(replace->withFile).c_str());
            return kExitUsage;
        }
    }

    EngineLibrary library;
    std::string error;
    if (!library.Load(settings.library, error)) return Fail(error, kExitIoFailure);
    IKovEngine* engine = library.engine();

    // extract links its work files to their names, which needs the work
    // directory on the destination's file system: a hidden one in the
    // destination, unless --work-dir says where.  With -O nothing goes
    // into a directory.
    const bool places = extract && !extract->toStdout;
    OpenDescriptor destination;
    bool shared = false;
    if (places) {
        // Made when missing, and opened once: every part is placed through
        // this descriptor, whatever is done to the path meanwhile.
        destination.fd = OpenDirectoryWalking(extract->outDir, true);
        struct stat info;
        if (destination.fd < 0 && errno == EPERM)
            return Fail("-d " + Printable(extract->outDir) +
                            ": a symbolic link on its path is another user's and leads to a "
                            "directory that is not theirs",
                        kExitIoFailure);
        if (destination.fd < 0 || ::fstat(destination.fd, &info) != 0)
            return Fail(SystemError("cannot create the directory " + Printable(extract->outDir)),
                        kExitIoFailure);
        // In a directory that others can change, the work directory would
        // be theirs to rename and replace: it goes to $TMPDIR, and the
        // parts are copied.
        shared = OthersCanWrite(info);
    }
    // extract and list make their children's work files themselves where
    // the engine lets them: straight under the part's name, or nowhere when
    // nobody reads the bytes.  A rewrite leaves them to the engine.
    const bool hostFiles = (extract || plan.Kind() == Command::List) &&
                           library.OffersWorkFiles() && library.UseHostFiles(engine);
    engine->SetExtensionFilter(settings.filter ? 1 : 0);

    WorkDirectory work;
    // Where the work directory goes: in the destination, so that extract
    // links its work files to their names, unless --work-dir says where;
    // else (with -O, a destination others can change, or one too deep) in
    // $TMPDIR.
    const std::string prefix = ".mimex-";
    const bool inDestination =
        settings.workDir.empty() && places && !shared &&
        extract->outDir.size() + 1 + prefix.size() + ProcessTag().size() + 6 <= kMaxWorkPath;
    auto fallbackBase = [&] {
        if (!settings.workDir.empty()) return settings.workDir;
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp && *tmp ? tmp : "/tmp");
    };
    auto makeWork = [&](std::string& base, std::string& error) {
        base.clear();
        if (inDestination) {
            // Made through the descriptor of -d held above: its path is
            // walked once.
            base = extract->outDir;
            int held = ::fcntl(destination.fd, F_DUPFD_CLOEXEC, 0);
            if (held < 0 || !work.Make(held, base, prefix, error)) base.clear();
        }
        if (base.empty()) base = fallbackBase();
        if (!work.made() && !work.Make(base, "mimex-", error)) return false;
        if (work.path().size() > kMaxWorkPath) {
            error = "the work directory path " + work.path() + " is too long; use --work-dir";
            return false;
        }
        return true;
    };
    RunContext context;
    std::string base;
    // What a listing of the destination said, when it was listed here.
    bool listedEmpty = false, listed = false;
    // --work-dir asks for a work directory where it says.
    if (hostFiles && settings.workDir.empty()) {
        // The engine makes no file of its own for these commands, so the
        // work directory is made only if a file of the tool's needs it (a
        // mailbox's message, the standard input, a part kept for its turn):
        // a run of mails that need none never makes, checks or removes it.
        base = inDestination ? extract->outDir : fallbackBase();
        if (inDestination) {
            // What killed runs left in the destination goes as the work
            // directory's making would have removed it, in the listing
            // that also tells the placer whether the names are all ours.
            RemoveLeftovers(destination.fd, &listedEmpty);
            listed = true;
        }
        context.makeWorkDir = [&](std::string& path, std::string& error) {
            std::string made;
            if (!makeWork(made, error)) return false;
            path = work.path();
            return true;
        };
    } else {
        if (!makeWork(base, error))
            return Fail(error, work.made() ? kExitFailed : kExitIoFailure);
        KovStatus status = engine->SetWorkDirectory(work.path().c_str());
        if (status < 0) {
            // The directory was just made: our own look tells whether the
            // engine's met a lasting failure, or a passing one worth a
            // second try.
            struct stat info;
            if (::stat(work.path().c_str(), &info) != 0)
                return Fail(SystemError("cannot use the work directory in " + Printable(base)),
                            kExitIoFailure);
            status = engine->SetWorkDirectory(work.path().c_str());
        }
        if (status < 0)
            return Fail("the engine refused the work directory in " + Printable(base) + ": " +
                            DescribeStatus(status),
                        kExitIoFailure);
        context.workDir = work.path();
    }
    if (replace && (replace->withFile == "-" || !replace->rewrite.dryRun)) {
        // Every replaced part gets a copy of this one (a pipe is read once).
        std::string copy;
        if (!CopyStreamToNewFile(with.fd >= 0 ? with.fd : STDIN_FILENO, work.path(), "with-",
                                 copy, error))
            return Fail("--with " + Printable(replace->withFile) + ": " + error, kExitIoFailure);
        replace->withFile = copy;
    }

    // 0: one per core, which is asked (from /sys) only for a batch of more
    // than one mail.
    const unsigned threads = settings.jobs;
    InputQueue queue(plan.inputs, [&context](std::string& error) -> const std::string& {
        return context.WorkDir(error);
    }, threads);
    int gatherStatus = kExitDone;
    if (!queue.Open(error, gatherStatus)) return Fail(error, gatherStatus);

    context.plan = &plan;
    context.engine = engine;
    context.library = &library;
    context.workBase = base;
    context.hostFiles = hostFiles;
    // list -r reads its parts (as mails) and keeps none: small ones go to
    // a memory file system.
    context.memoryParts = hostFiles && plan.Kind() == Command::List;
    context.interrupted = &gInterrupted;
    std::unique_ptr<PartPlacer> placer;
    if (places) {
        placer = std::make_unique<PartPlacer>(extract->outDir, destination.fd, extract->force,
                                              extract->perMail, 0, !shared,
                                              listed ? &listedEmpty : nullptr);
        context.placer = placer.get();
    }

    // The inputs are taken a few thousand at a time, each lot done before
    // the next is looked at: the output keeps the order of the files, and
    // memory does not grow with their number.
    ProgressLine progress(!settings.quiet && ::isatty(STDERR_FILENO), 0,
                          ProgressLine::Clock::now());
    BatchRunner runner(context, threads, progress);
    BatchResult batch;
    size_t files = 0;
    std::vector<InputFile> inputs;
    for (;;) {
        if (files > 0 && gInterrupted.load() && queue.MayHoldMore()) {
            // The names not yet taken are left, as the files of a lot that
            // an interruption stops.  The first lot is always taken, as the
            // files of a run always were: its jobs say what the signal
            // stopped, and a second signal ends a run that waits for a pipe.
            batch.interrupted += 1;
            batch.status = std::max(batch.status, static_cast<int>(kExitFailed));
            break;
        }
        if (StandardOutputClosed() || !queue.Next(inputs, error, gatherStatus)) break;
        progress.AddFiles(inputs.size());
        if (placer) placer->Begin(inputs.size());
        BatchResult some = runner.Run(inputs, files);
        files += inputs.size();
        batch.status = std::max(batch.status, some.status);
        batch.interrupted += some.interrupted;
    }
    std::string cleared = progress.Clear();
    if (!cleared.empty()) {
        std::fputs(cleared.c_str(), stderr);
        std::fflush(stderr);
    }
    if (!error.empty()) {
        // The names before the list stopped were processed.
        std::fprintf(stderr, "mimex: %s\n", error.c_str());
        batch.status = std::max(batch.status, gatherStatus);
    }
    if (files == 0 && error.empty() && !batch.interrupted) return Fail("no files to process");
    // A signal after the last file was done changes nothing: what was
    // written was reported.
    if (batch.interrupted && !StandardOutputClosed()) std::fprintf(stderr, "mimex: interrupted\n");
    started = true;
    interrupted = batch.interrupted != 0;
    if (extract && extract->Selects() && batch.status == kExitDone &&
        !interrupted && context.partsSelected.load() == 0 && !StandardOutputClosed())
        return Fail("no part matches the selection (--part, --name); nothing was written");
    return batch.status;
}

// The status of strip and replace; in filter mode sysexits', where a run
// that fails before any mail was looked at keeps the mail queued, since a
// wrong command line or a missing engine is no verdict on the mail.
int RunChanges(const Plan& plan) {
    bool started = false, interrupted = false;
    int status = RunEngineCommand(plan, started, interrupted);
    const RewritePlan* rewrite = plan.Rewrite();
    if (!rewrite || !rewrite->filterMode) return status;
    if (!started) return status == kExitDone ? status : kSysexitTempFail;
    return FilterStatus(status, interrupted, rewrite->onFailure == FailurePolicy::Tempfail);
}

}  // namespace

// The exit status once the standard output is closed.
int Finished(int status, bool filterMode) {
    std::string error = FinishStandardOutput();
    if (StandardOutputClosed()) EndOnClosedPipe();
    if (error.empty()) return status;
    std::fprintf(stderr, "mimex: %s\n", error.c_str());
    return filterMode ? kSysexitTempFail : kExitIoFailure;
}

int Run(const Plan& plan) {
    InstallSignalHandlers(gInterrupted);
    if (plan.Kind() == Command::Structure)
        return Finished(RunStructure(plan.inputs.mails, *plan.As<StructurePlan>()));
    return Finished(RunChanges(plan), plan.FilterMode());
}

}  // namespace mimex::tool
