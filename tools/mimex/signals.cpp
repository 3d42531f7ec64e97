#include "signals.h"

#include <signal.h>
#include <unistd.h>

namespace mimex::tool {

namespace {

// As many temporary files as may be written at once; a file that finds no
// slot is only not removed by a second signal.
constexpr int kSlots = 256;
std::atomic<const char*> gTemporaryFiles[kSlots];

std::atomic<bool>* gInterrupted = nullptr;
std::atomic<int> gSignals{0};

extern "C" void OnSignal(int number) {
    if (gSignals.fetch_add(1) == 0) {
        gInterrupted->store(true);
        return;
    }
    // unlink is safe in a signal handler.
    for (std::atomic<const char*>& slot : gTemporaryFiles)
        if (const char* path = slot.load()) ::unlink(path);
    ::signal(number, SIG_DFL);
    ::raise(number);
}

}  // namespace

void InstallSignalHandlers(std::atomic<bool>& interrupted) {
    gInterrupted = &interrupted;
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // The handler only sets a flag that the run looks at between steps, so
    // the calls it interrupts resume rather than fail.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

TemporaryFileGuard::TemporaryFileGuard(const std::string& path) : path_(path), slot_(-1) {
    for (int i = 0; i < kSlots; ++i) {
        const char* empty = nullptr;
        if (gTemporaryFiles[i].compare_exchange_strong(empty, path_.c_str())) {
            slot_ = i;
            break;
        }
    }
}

TemporaryFileGuard::~TemporaryFileGuard() {
    if (slot_ >= 0) gTemporaryFiles[slot_].store(nullptr);
}

}  // namespace mimex::tool
