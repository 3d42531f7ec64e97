// The host that makes the work files, when one is set: kept as a copy under
// the engine's lock, so that a change meets no processing call halfway.
#include "engine/engine_base.h"

namespace mimex {

KovStatus EngineBase::SetWorkFileHost(const KovWorkFileHost* host) {
    if (host != nullptr && (host->version != KOV_WORK_FILES_VERSION ||
                            host->CreateWorkFile == nullptr || host->ReleaseWorkFile == nullptr))
        return ERR_INVALID_ARG;
    platform::ScopedLock guard(lock_);
    workFileHost_ = host != nullptr ? *host : KovWorkFileHost{};
    hasWorkFileHost_.store(host != nullptr, std::memory_order_release);
    return S_OK;
}

bool EngineBase::CurrentWorkFileHost(KovWorkFileHost& host) {
    if (!hasWorkFileHost_.load(std::memory_order_acquire)) return false;
    platform::ScopedLock guard(lock_);
    host = workFileHost_;
    return host.CreateWorkFile != nullptr;
}

}  // namespace mimex
