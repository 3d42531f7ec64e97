#include "run/batch.h"

#include "cli/plan.h"
#include "host/engine_loader.h"
#include "run/outcome.h"
#include "run/progress.h"
#include "fs/standard_output.h"
#include "report/text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

namespace mimex::tool {

namespace {

// How often the printing thread looks at the progress while it waits.
constexpr auto kProgressPeriod = std::chrono::milliseconds(100);

// Files are handed out in order; a file's output waits in its slot until
// every file before it was printed.  A slot is written by one thread at a
// time and handed on without the batch's lock: a job's result and session
// reach the worker that completes it through the placer's lock (Complete),
// and the printing thread through ready.
struct Slot {
    std::atomic<bool> ready{false};  // result is final
    JobResult result;
    std::unique_ptr<MailSession> job;  // until its parts are placed
};

// The work subdirectory of one worker, made when it is first needed,
// and the worker's own engine, which works there.
//
// Every work file made in the directory leaves its name behind in the
// kernel's cache, and removing the directory clears those names while
// holding the lock of the directory above it.  So each worker's directory
// has a parent of its own (worker-N/files), and the workers remove them
// at the same time rather than in turn.
class Scratch {
public:
    // holds: whether parts may wait there for their turn.
    Scratch(RunContext& context, unsigned worker, bool holds = true)
        : context_(context), worker_(worker), holds_(holds) {}
    // Removes the directory with the engine.  Whatever cannot be removed is
    // left to the run's removal of the whole work directory, which reports
    // it.
    ~Scratch() {
        if (engine_) library_->Delete(engine_);
        std::string error;
        if (made_) static_cast<void>(RemoveTree(parent_, error));
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    bool holds() const { return holds_; }
    const std::string& Path() {
        if (!made_ && !Name().empty()) made_ = MakeDirectory(parent_) && MakeDirectory(path_);
        return path_;
    }
    // Its path, for files kept there (which make it when they come); the
    // run's work directory is made for it if it was not yet.  "" when
    // there is none.
    const std::string& Name() {
        if (path_.empty()) {
            std::string error;
            const std::string& workDir = context_.WorkDir(error);
            if (!workDir.empty()) {
                parent_ = workDir + "/worker-" + std::to_string(worker_);
                path_ = parent_ + "/files";
            }
        }
        return path_;
    }
    // An engine of the worker's own, so that the work files of the workers
    // are created and removed in directories of their own rather than all
    // in one, whose lock the kernel would make them take in turn.  Null
    // (the run's engine serves) when it cannot be had.
    IKovEngine* Engine(const EngineLibrary* library, bool extensionFilter, bool hostFiles) {
        if (!library || tried_) return engine_;
        tried_ = true;
        Path();
        if (made_) engine_ = library->Create(path_, extensionFilter, hostFiles);
        if (engine_) library_ = library;
        return engine_;
    }

private:
    static bool MakeDirectory(const std::string& path) {
        return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
    }

    RunContext& context_;
    unsigned worker_;
    bool holds_;
    std::string parent_;
    std::string path_;
    bool made_ = false;
    bool tried_ = false;
    const EngineLibrary* library_ = nullptr;
    IKovEngine* engine_ = nullptr;
};

}  // namespace

class Batch {
public:
    Batch(RunContext& context, unsigned threads, ProgressLine& progress)
        : context_(context), threads_(threads), progress_(progress) {}
    // The workers leave once the last lot is done; their directories and
    // engines go with them.
    ~Batch() {
        {
            std::lock_guard<std::mutex> guard(lotLock_);
            closing_ = true;
        }
        lotPosted_.notify_all();
        for (std::thread& thread : pool_) thread.join();
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    BatchResult Run(const std::vector<InputFile>& inputs, size_t filesBefore) {
        unsigned threads = threads_;
        if (threads == 0 && inputs.size() > 1)
            threads = std::max(1u, std::thread::hardware_concurrency());
        if (threads == 0 || threads > inputs.size()) threads = static_cast<unsigned>(inputs.size());
        inputs_ = &inputs;
        slots_ = std::make_unique<Slot[]>(inputs.size());
        next_.store(0);
        awaited_.store(SIZE_MAX);
        finished_.store(0);
        before_ = filesBefore;
        result_ = BatchResult();
        if (threads <= 1 && pool_.empty()) {
            // One file at a time on this thread: no hand-off.
            // One mail at a time places its parts at once: none waits for
            // its turn, so none needs the worker's directory.
            Scratch scratch(context_, 0, false);
            for (size_t index = 0; index < inputs.size() && !stopped_.load(); ++index) {
                Process(index, scratch);
                Print(index);
            }
            return result_;
        }
        // The workers of the first lot take every lot after it: their
        // threads, directories and engines are made once a run.
        {
            std::lock_guard<std::mutex> guard(lotLock_);
            while (pool_.size() < threads) {
                unsigned worker = static_cast<unsigned>(pool_.size());
                pool_.emplace_back([this, worker] { Work(worker); });
            }
            working_ = pool_.size();
            ++lot_;
        }
        lotPosted_.notify_all();
        for (size_t index = 0; index < inputs.size() && !stopped_.load(); ++index) {
            if (!slots_[index].ready.load()) {
                // Said before ready is looked at again, so that the
                // worker that makes it ready sees that it is awaited
                // (Publish) or this thread sees it ready.
                std::unique_lock<std::mutex> guard(lock_);
                awaited_.store(index);
                while (!slots_[index].ready.load()) {
                    done_.wait_for(guard, kProgressPeriod);
                    Show(progress_.Update(before_ + finished_.load(), context_.partsSeen.load(),
                                          ProgressLine::Clock::now()));
                }
            }
            Print(index);
        }
        // The lot's files and slots are the workers' until each has left it.
        std::unique_lock<std::mutex> guard(lotLock_);
        lotLeft_.wait(guard, [this] { return working_ == 0; });
        return result_;
    }

private:
    // A worker takes files of each lot until none is left, then waits for
    // the next.  Its directory may hold parts of its mails until a later
    // job places them: it stays until the last lot is done.
    void Work(unsigned worker) {
        Scratch scratch(context_, worker);
        IKovEngine* engine = scratch.Engine(context_.library, context_.plan->engine.filter,
                                            context_.hostFiles);
        uint64_t taken = 0;  // the last lot this worker took part in
        for (;;) {
            {
                std::unique_lock<std::mutex> guard(lotLock_);
                lotPosted_.wait(guard, [&] { return closing_ || lot_ != taken; });
                if (lot_ == taken) return;  // closing, every lot done
                taken = lot_;
            }
            for (;;) {
                size_t index = next_.fetch_add(1, std::memory_order_relaxed);
                if (index >= inputs_->size() || stopped_.load()) break;
                Process(index, scratch, engine);
            }
            std::lock_guard<std::mutex> guard(lotLock_);
            if (--working_ == 0) lotLeft_.notify_one();
        }
    }

    // Runs the job of one file and completes the files whose parts are
    // placed now.
    void Process(size_t index, Scratch& scratch, IKovEngine* engine = nullptr) {
        const InputFile& input = (*inputs_)[index];
        std::unique_ptr<MailSession> job;
        JobResult result;
        const Plan& plan = *context_.plan;
        const RewritePlan* rewrite = plan.Rewrite();
        if (!input.problem.empty() && rewrite && rewrite->filterMode &&
            rewrite->onFailure == FailurePolicy::Keep && !IsResourceError(input.error) &&
            !input.source().empty()) {
            // A mail that cannot be taken as one may still be passed on.
            MailSession refused(context_, input, MakePartHandler(plan), index, std::string(),
                                engine);
            result = refused.Refuse(input.problem);
        } else if (!input.problem.empty()) {
            result.err = "mimex: " + Printable(input.path) + ": " + input.problem + "\n";
            result.status = IsResourceError(input.error) ? kExitIoFailure : kExitFailed;
        } else {
            job = std::make_unique<MailSession>(
                context_, input, MakePartHandler(plan), index,
                context_.placer && scratch.holds() ? scratch.Name() : std::string(), engine);
            result = job->Run();
        }
        PartPlacer* placer = context_.placer;
        if (!placer) {
            Publish(index, std::move(result));
            return;
        }
        // Left for whichever worker completes the file: the placer's lock
        // orders these writes before its reads.
        slots_[index].result = std::move(result);
        slots_[index].job = std::move(job);
        for (size_t placed : placer->Complete(index)) {
            std::unique_ptr<MailSession> done = std::move(slots_[placed].job);
            JobResult finished = std::move(slots_[placed].result);
            if (done) finished = done->Placed(placer->Parts(placed), std::move(finished));
            placer->Release(placed);
            Publish(placed, std::move(finished));
        }
    }

    // Hands the file's result to the printing thread.  The workers take
    // the batch's lock only to wake that thread when it waits for this
    // very file: waking it for another would cost a switch per file for
    // nothing, and a lock taken per file made the workers queue on it.
    void Publish(size_t index, JobResult result) {
        slots_[index].result = std::move(result);
        slots_[index].ready.store(true);
        ++finished_;
        if (awaited_.load() == index) {
            // Taken so that the printing thread is waiting, or has not yet
            // looked at ready, when it is woken.
            { std::lock_guard<std::mutex> guard(lock_); }
            done_.notify_one();
        }
    }

    void Print(size_t index) {
        JobResult result = std::move(slots_[index].result);
        if (StandardOutputClosed()) {
            // Nobody reads on: the run ends without a word, as a filter
            // in a pipe does.
            stopped_.store(true);
            result_.status = kExitIoFailure;
            return;
        }
        Show(progress_.Update(before_ + finished_.load(), context_.partsSeen.load(),
                              ProgressLine::Clock::now()));
        if (!result.out.empty() || !result.err.empty()) Show(progress_.Clear());
        if (!result.out.empty() && !WriteStandardOutput(result.out)) {
            result_.status = kExitIoFailure;  // said once, at the end
            if (StandardOutputClosed()) {
                stopped_.store(true);
                return;
            }
        }
        if (!result.err.empty()) {
            std::fwrite(result.err.data(), 1, result.err.size(), stderr);
            std::fflush(stderr);
        }
        if (result.status > result_.status) result_.status = result.status;
        if (result.interrupted) ++result_.interrupted;
    }

    static void Show(const std::string& text) {
        if (text.empty()) return;
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
    }

    RunContext& context_;
    const unsigned threads_;  // as asked (0: one per core)
    ProgressLine& progress_;
    std::atomic<bool> stopped_{false};  // the standard output was closed

    // The workers, and the lots handed to them.
    std::vector<std::thread> pool_;
    std::mutex lotLock_;
    std::condition_variable lotPosted_;  // a lot to take, or the end
    std::condition_variable lotLeft_;    // working_ came to 0
    uint64_t lot_ = 0;       // the number of the lot posted last
    size_t working_ = 0;     // workers not yet out of the lot
    bool closing_ = false;

    // The lot: its files, and what they came to.
    const std::vector<InputFile>* inputs_ = nullptr;
    std::unique_ptr<Slot[]> slots_;
    std::atomic<size_t> next_{0};  // the next file to take
    std::mutex lock_;  // for done_
    std::condition_variable done_;
    // The file the printing thread waits for, set under lock_.
    std::atomic<size_t> awaited_{SIZE_MAX};
    std::atomic<size_t> finished_{0};  // in any order, for the progress line
    size_t before_ = 0;  // files of the run before these
    BatchResult result_;
};

BatchRunner::BatchRunner(RunContext& context, unsigned threads, ProgressLine& progress)
    : batch_(std::make_unique<Batch>(context, threads, progress)) {}

BatchRunner::~BatchRunner() = default;

BatchResult BatchRunner::Run(const std::vector<InputFile>& inputs, size_t filesBefore) {
    return batch_->Run(inputs, filesBefore);
}

}  // namespace mimex::tool
