#include "engine/pending_removals.h"

#include <algorithm>

namespace mimex {

// The engine's last try: a file still held after it stays where it is.
PendingRemovals::~PendingRemovals() { Retry(); }

void PendingRemovals::Remove(const char* path) {
    if (path == nullptr || platform::TryRemoveFile(path) != platform::RemoveResult::InUse) return;
    // A file that cannot be identified could not be told from a later one
    // of the same name: it stays.  So does one when memory for the list
    // runs out.
    platform::FileIdentity identity;
    if (!platform::IdentifyFile(path, identity)) return;
    platform::ScopedLock guard(lock_);
    try {
        kept_.push_back(Kept{path, identity});
    } catch (...) {
    }
}

void PendingRemovals::Retry() {
    platform::ScopedLock guard(lock_);
    if (kept_.empty()) return;
    // A file that went, or that cannot go for another reason (gone already,
    // or another file under its name), leaves the list; one still in use
    // stays in it.
    auto settled = [](const Kept& file) {
        return platform::TryRemoveFile(file.path.c_str(), file.identity) !=
               platform::RemoveResult::InUse;
    };
    kept_.erase(std::remove_if(kept_.begin(), kept_.end(), settled), kept_.end());
}

}  // namespace mimex
