#include "run/signals.h"

#include "fs/leftovers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace mimex::tool {

namespace {

// As many temporary files as may be written at once; a file that finds no
// slot is only not removed by a second signal (a later run removes it).
constexpr int kSlots = 256;
std::atomic<const TemporaryFileGuard::Entry*> gTemporaryFiles[kSlots];

// The work directory, prepared before the run so that the handler only
// reads it.
struct WorkEntry {
    std::atomic<int> parent{-1};
    std::atomic<int> held{-1};
    char name[256] = {};
};
WorkEntry gWork[2];

std::atomic<bool>* gInterrupted = nullptr;
std::atomic<int> gSignals{0};

extern "C" void OnSignal(int number) {
    if (gSignals.fetch_add(1) == 0) {
        gInterrupted->store(true);
        return;
    }
    int saved = errno;
    for (std::atomic<const TemporaryFileGuard::Entry*>& slot : gTemporaryFiles)
        if (const TemporaryFileGuard::Entry* entry = slot.load()) {
            struct stat info;
            if (entry->checked &&
                (::fstatat(entry->directory, entry->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
                 !S_ISREG(info.st_mode) || info.st_dev != entry->device ||
                 info.st_ino != entry->inode))
                continue;
            ::unlinkat(entry->directory, entry->name.c_str(), 0);
        }
    for (WorkEntry& work : gWork) {
        int parent = work.parent.load();
        if (parent >= 0)  // the last try
            static_cast<void>(RemoveDirectoryThrough(parent, work.name, work.held.load()));
    }
    errno = saved;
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

void RemoveOnSignal(int parent, const std::string& name, int held) {
    // Called while no other thread registers one (at the start of a run,
    // or once under the lock of the run's context).
    for (WorkEntry& work : gWork)
        if (work.parent.load() >= 0 && work.held.load() == held) work.parent.store(-1);
    if (name.empty() || name.size() >= sizeof gWork[0].name || held < 0) return;
    for (WorkEntry& work : gWork) {
        if (work.parent.load() >= 0) continue;
        std::memcpy(work.name, name.c_str(), name.size() + 1);
        work.held.store(held);
        work.parent.store(parent);
        return;
    }
}

TemporaryFileGuard::TemporaryFileGuard(int directory, const std::string& name)
    : entry_{directory, name}, slot_(-1) {
    TakeSlot();
}

TemporaryFileGuard::TemporaryFileGuard(int directory, const std::string& name, dev_t device,
                                       ino_t inode)
    : entry_{directory, name, true, device, inode}, slot_(-1) {
    TakeSlot();
}

void TemporaryFileGuard::TakeSlot() {
    for (int i = 0; i < kSlots; ++i) {
        const Entry* empty = nullptr;
        if (gTemporaryFiles[i].compare_exchange_strong(empty, &entry_)) {
            slot_ = i;
            break;
        }
    }
}

TemporaryFileGuard::~TemporaryFileGuard() {
    if (slot_ >= 0) gTemporaryFiles[slot_].store(nullptr);
}

}  // namespace mimex::tool
