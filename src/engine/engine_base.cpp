// The engine object's lasting state: construction, the work directory, the
// extension filter and the two operations that hosts may call but that have
// no effect.
#include "engine/engine_base.h"

#include "platform/ascii.h"
#include "platform/platform.h"

#include <cstring>

namespace mimex {

namespace {

// Hosts expect this many files to be open at once in the process.
constexpr unsigned kOpenFileLimit = 2048;

}  // namespace

EngineBase::EngineBase() {
    SeedWorkNames();
    workDirectory_[0] = '\0';
    extensionFilter_.store(0, std::memory_order_relaxed);
    // Process-wide and raised at every construction; a refusal is harmless.
    platform::RaiseOpenFileLimit(kOpenFileLimit);
}

EngineBase::~EngineBase() = default;

#if KOV_DESTROY_SLOT
void* EngineBase::DestroyEngine(unsigned int flags) {
    // Bit 0: free the memory too (delete); without it the caller keeps the
    // memory and only the object ends.  Arrays of engines are never made.
    if ((flags & 1u) != 0)
        delete this;
    else
        this->~EngineBase();
    return this;
}
#endif

KovStatus EngineBase::SetWorkDirectory(const char* path) {
    platform::ScopedLock guard(lock_);

    if (path != nullptr) {
        // A path that does not fit the buffer with its terminator is refused
        // rather than cut: a cut path names some other directory.
        size_t length = strnlen(path, sizeof workDirectory_);
        if (length >= sizeof workDirectory_) {
            workDirectory_[0] = '\0';
            return ERR_TEMP_DIR;
        }
        std::memcpy(workDirectory_, path, length + 1);
    } else if (!platform::GetTempDirectory(workDirectory_, sizeof workDirectory_)) {
        workDirectory_[0] = '\0';
    }

    // The empty directory means the current directory: nothing to check.
    if (workDirectory_[0] == '\0') return S_OK;

    bool usable;
    switch (platform::QueryPath(workDirectory_)) {
        case platform::PathKind::Directory: usable = true; break;
        case platform::PathKind::Other: usable = false; break;
        case platform::PathKind::Missing:
        default:
            // Engines that set the same new directory at once race to make
            // it: the one that finds it made by another uses it like one
            // that was there before.
            switch (platform::MakeDirectory(workDirectory_)) {
                case platform::MakeResult::Created: usable = true; break;
                case platform::MakeResult::Exists:
                    usable = platform::QueryPath(workDirectory_) == platform::PathKind::Directory;
                    break;
                case platform::MakeResult::Failed:
                default: usable = false; break;
            }
            break;
    }
    if (!usable) {
        // A failed call never leaves the previous directory in place.
        workDirectory_[0] = '\0';
        return ERR_TEMP_DIR;
    }
    return S_OK;
}

KovStatus EngineBase::SetExtensionFilter(int32_t enabled) {
    extensionFilter_.store(enabled, std::memory_order_relaxed);
    return S_OK;
}

KovStatus EngineBase::ReservedA(int32_t) { return S_OK; }

KovStatus EngineBase::ReservedB(int32_t) { return S_OK; }

bool EngineBase::MatchesExtensionFilter(IItemInfo* containerInfo, const char* const* list) {
    if (extensionFilter_.load(std::memory_order_relaxed) == 0) return true;
    if (containerInfo == nullptr || list == nullptr) return false;

    // The host's item may fail or leave the buffer unterminated; the buffer
    // is read as a terminated string in any case.
    char name[KOV_PATH_SIZE];
    name[0] = '\0';
    containerInfo->GetName(name);
    name[sizeof name - 1] = '\0';

    const char* extension = FindExtension(name);
    if (extension == nullptr) extension = "";

    for (const char* const* entry = list; *entry != nullptr; ++entry)
        if (EqualsIgnoringAsciiCase(extension, *entry)) return true;
    return false;
}

}  // namespace mimex
