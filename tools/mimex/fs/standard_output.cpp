#include "fs/standard_output.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace mimex::tool {

namespace {

std::mutex gLock;
int gFirstError = 0;  // errno of the first failed write, 0 while none

void Remember(int error) {
    if (gFirstError == 0) gFirstError = error ? error : EIO;
}

}  // namespace

void StandardOutputFailed(int error) {
    std::lock_guard<std::mutex> guard(gLock);
    Remember(error);
}

bool StandardOutputClosed() {
    std::lock_guard<std::mutex> guard(gLock);
    return gFirstError == EPIPE;
}

void EndOnClosedPipe() {
    std::fflush(stderr);
    ::signal(SIGPIPE, SIG_DFL);
    ::raise(SIGPIPE);
    ::_exit(128 + SIGPIPE);  // where the signal is blocked
}

bool WriteStandardOutput(const std::string& text) {
    std::lock_guard<std::mutex> guard(gLock);
    if (gFirstError) return false;
    errno = 0;
    if ((!text.empty() && std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) ||
        std::fflush(stdout) != 0) {
        Remember(errno);
        return false;
    }
    return true;
}

std::string FinishStandardOutput() {
    std::lock_guard<std::mutex> guard(gLock);
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) Remember(errno);
    // The close reports what a network file system only learns at the end.
    errno = 0;
    // A closed descriptor matters only when something was written to it,
    // and then the flush has failed already.
    if (std::fclose(stdout) != 0 && errno != EINTR && errno != EBADF) Remember(errno);
    if (!gFirstError) return {};
    return std::string("cannot write to the standard output: ") + std::strerror(gFirstError);
}

}  // namespace mimex::tool
