/*
 * Runs the input files on a pool of worker threads and prints their results in the order of the
 * input list. A worker takes the next index, handles that file and leaves the result in the slot
 * of the same index. The calling thread meanwhile waits for the slots one by one, writes each
 * result's text and merges its status into that of the batch. One mutex guards the slots, the next
 * index and the finished count.
 */
#include "batch.h"

#include "outcome.h"
#include "progress.h"
#include "standard_output.h"
#include "text.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace mimex::tool {

namespace {

// How often the printing thread looks at the progress while it waits.
constexpr auto kProgressPeriod = std::chrono::milliseconds(100);

struct Slot {
    bool ready = false;
    JobResult result;
};

JobResult RunOne(RunContext& context, const InputFile& input) {
    if (!input.problem.empty()) {
        JobResult result;
        result.err = "mimex: " + Printable(input.path) + ": " + input.problem + "\n";
        result.status = IsResourceError(input.error) ? kExitIoFailure : kExitFailed;
        return result;
    }
    return MailJob(context, input).Run();
}

}  // namespace

BatchResult RunBatch(RunContext& context, const std::vector<InputFile>& inputs,
                     unsigned threads) {
    std::vector<Slot> slots(inputs.size());
    std::mutex lock;
    std::condition_variable done;
    size_t next = 0;
    size_t finished = 0;  // in any order, for the progress line

    auto worker = [&] {
        for (;;) {
            size_t index;
            {
                std::lock_guard<std::mutex> guard(lock);
                if (next >= inputs.size()) return;
                index = next++;
            }
            // Runs without the lock, or the files would be handled one at a time. inputs is not
            // changed meanwhile, so reading it needs no lock.
            JobResult result = RunOne(context, inputs[index]);
            {
                std::lock_guard<std::mutex> guard(lock);
                slots[index].result = std::move(result);
                slots[index].ready = true;
                ++finished;
            }
            done.notify_one();
        }
    };

    if (threads < 1) threads = 1;
    // Three files and eight threads start three workers. Without inputs the count becomes 0, no
    // worker starts and the printing loop has nothing to wait for.
    if (threads > inputs.size()) threads = static_cast<unsigned>(inputs.size());
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < threads; ++i) pool.emplace_back(worker);

    ProgressLine progress(!context.options->quiet && ::isatty(STDERR_FILENO), inputs.size(),
                          ProgressLine::Clock::now());
    auto show = [](const std::string& text) {
        if (text.empty()) return;
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
    };
    BatchResult batch;
    for (size_t printed = 0; printed < inputs.size(); ++printed) {
        JobResult result;
        {
            std::unique_lock<std::mutex> guard(lock);
            // A wake-up may be for a later slot or just the end of the period, so ready is tested
            // again each time. The wait gives up the lock, which lets workers store results
            // meanwhile.
            while (!slots[printed].ready) {
                done.wait_for(guard, kProgressPeriod);
                show(progress.Update(finished, context.partsSeen.load(), ProgressLine::Clock::now()));
            }
            result = std::move(slots[printed].result);
        }
        if (!result.out.empty() || !result.err.empty()) show(progress.Clear());
        if (!result.out.empty() && !WriteStandardOutput(result.out))
            batch.status = kExitIoFailure;  // said once, at the end
        if (!result.err.empty()) {
            std::fwrite(result.err.data(), 1, result.err.size(), stderr);
            std::fflush(stderr);
        }
        if (result.status > batch.status) batch.status = result.status;
        if (result.interrupted) ++batch.interrupted;
    }
    show(progress.Clear());
    for (std::thread& thread : pool) thread.join();
    return batch;
}

}  // namespace mimex::tool
