// Threads that meet at a first use (a choice made once per process, a table
// built on first use) wait for the one that makes it, and the run-time's
// wait may leave EAGAIN in errno.  A host reads errno after a failed call
// as the engine's cause, so such first uses must keep it.
#pragma once

#ifndef _WIN32

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

namespace mimex::test {

// Runs use on eight threads released at once, in a new process each time
// (where nothing is chosen or built yet); true when every thread found errno
// as it left it.
template <typename Use>
bool ThreadsMeetingAtFirstUseKeepErrno(Use use) {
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
                use();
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

}  // namespace mimex::test

#endif  // _WIN32
