// Work files that could not be removed yet because another program still
// held them open (on Windows a file open without shared deletion cannot be
// removed): kept here and tried again after each return of the host, at the
// end of every processing call, and once more when the engine goes.  POSIX
// systems remove files that are open: nothing is ever kept there.
#pragma once

#include "platform/lock.h"
#include "platform/platform.h"

#include <string>
#include <vector>

namespace mimex {

class PendingRemovals final : public platform::FileRemover {
public:
    PendingRemovals() = default;
    ~PendingRemovals();
    PendingRemovals(const PendingRemovals&) = delete;
    PendingRemovals& operator=(const PendingRemovals&) = delete;

    // Removes path now, or keeps it for later when it is in use.
    void Remove(const char* path) override;
    // Tries every kept file again; those still in use stay.
    void Retry();

private:
    // Nested processing calls on other threads share the engine's list.
    struct Kept {
        std::string path;
        // Only this file goes: a host may make a new file under the name
        // of one of its own that is kept here.
        platform::FileIdentity identity;
    };
    platform::Lock lock_;
    std::vector<Kept> kept_;
};

}  // namespace mimex
