// The decoders choose their kernels once per process, on first use, and the
// portable base64 kernel builds its tables then.  A host
// reads errno after a failed step as the cause of the failure, so the
// choice must leave errno as it found it, also for the threads that meet
// there at once and wait for the first.
#include "decode/kernels.h"

#include <gtest/gtest.h>

#ifndef _WIN32

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

namespace mimex {
namespace {

// In a new process each time, where nothing is chosen yet: threads released
// together choose every kind of kernel; the exit status says whether any of
// them found errno changed.
bool ChoosingAtOnceKeptErrno() {
    pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        constexpr int kThreads = 8;
        std::atomic<int> waiting{kThreads};
        std::atomic<bool> changed{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                waiting.fetch_sub(1);
                while (waiting.load() > 0) {
                }
                errno = 0;
                static_cast<void>(FastestBase64Kernel());
                static_cast<void>(FastestQuotedPrintableKernel());
                static_cast<void>(FastestUuencodeKernel());
                // The portable base64 kernel builds its tables on first use.
                const unsigned char in[] = "QUJD";
                unsigned char out[3 + kBase64StoreSlack];
                static_cast<void>(Base64Kernels()[0].PlainGroups(in, 1, out));
                if (errno != 0) changed.store(true);
            });
        }
        for (std::thread& thread : threads) thread.join();
        ::_exit(changed.load() ? 1 : 0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(KernelChoice, ThreadsThatChooseAtOnceFindErrnoAsTheyLeftIt) {
    for (int round = 0; round < 50; ++round) ASSERT_TRUE(ChoosingAtOnceKeptErrno()) << round;
}

}  // namespace
}  // namespace mimex

#endif  // _WIN32
