// The engine's one lock, over the system's own primitive (a mutex on POSIX
// systems, a critical section on Windows).  Not recursive.
#pragma once

#include <cstddef>

namespace mimex::platform {

class Lock {
public:
    Lock();
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    void Acquire();
    void Release();

    // Room for the system's lock object, which lives here so that this
    // header needs no system header.
    static constexpr size_t kStateSize = 64;

private:
    alignas(16) unsigned char state_[kStateSize];
};

// Holds a lock for the lifetime of a scope.
class ScopedLock {
public:
    explicit ScopedLock(Lock& lock) : lock_(lock) { lock_.Acquire(); }
    ~ScopedLock() { lock_.Release(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    Lock& lock_;
};

}  // namespace mimex::platform
