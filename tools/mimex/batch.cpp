#include "batch.h"

#include "outcome.h"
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

// Shown once a run has taken this long, if standard error is a terminal.
constexpr auto kProgressDelay = std::chrono::seconds(1);
constexpr auto kProgressPeriod = std::chrono::milliseconds(200);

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

    auto worker = [&] {
        for (;;) {
            size_t index;
            {
                std::lock_guard<std::mutex> guard(lock);
                if (next >= inputs.size()) return;
                index = next++;
            }
            JobResult result = RunOne(context, inputs[index]);
            {
                std::lock_guard<std::mutex> guard(lock);
                slots[index].result = std::move(result);
                slots[index].ready = true;
            }
            done.notify_one();
        }
    };

    if (threads < 1) threads = 1;
    if (threads > inputs.size()) threads = static_cast<unsigned>(inputs.size());
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < threads; ++i) pool.emplace_back(worker);

    const bool progress = !context.options->quiet && ::isatty(STDERR_FILENO);
    const auto start = std::chrono::steady_clock::now();
    bool progressShown = false;
    BatchResult batch;
    for (size_t printed = 0; printed < inputs.size(); ++printed) {
        JobResult result;
        {
            std::unique_lock<std::mutex> guard(lock);
            while (!slots[printed].ready) {
                done.wait_for(guard, kProgressPeriod);
                if (progress && std::chrono::steady_clock::now() - start >= kProgressDelay) {
                    std::fprintf(stderr, "\rmimex: %zu of %zu files done, %llu parts\033[K", printed,
                                 inputs.size(),
                                 static_cast<unsigned long long>(context.partsSeen.load()));
                    std::fflush(stderr);
                    progressShown = true;
                }
            }
            result = std::move(slots[printed].result);
        }
        if (progressShown) {
            std::fputs("\r\033[K", stderr);
            progressShown = false;
        }
        if (!result.out.empty() && !WriteStandardOutput(result.out))
            batch.status = kExitIoFailure;  // said once, at the end
        if (!result.err.empty()) {
            std::fwrite(result.err.data(), 1, result.err.size(), stderr);
            std::fflush(stderr);
        }
        if (result.status > batch.status) batch.status = result.status;
        if (result.interrupted) ++batch.interrupted;
    }
    for (std::thread& thread : pool) thread.join();
    return batch;
}

}  // namespace mimex::tool
