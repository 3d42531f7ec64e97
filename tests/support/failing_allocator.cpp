/*
 * Replaces the program's global operator new and delete with forms over malloc and free, and makes
 * one chosen request fail. The four forms of new take their memory from one function that keeps
 * the countdown: the throwing forms turn its null into std::bad_alloc, the nothrow forms hand it
 * on. The countdown is shared by all threads, so allocations anywhere in the program use it up.
 */
#include "support/failing_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<int> allocationsBeforeFailure{-1};

void* Allocate(std::size_t size) {
    int remaining = allocationsBeforeFailure.load();
    // Armed with 2, two requests succeed while the count goes 2, 1, 0; the third sees 0, leaves -1
    // behind and fails.
    if (remaining >= 0) {
        allocationsBeforeFailure.store(remaining - 1);
        if (remaining == 0) return nullptr;
    }
    // malloc(0) may return null, which the callers would take for a failure.
    return std::malloc(size != 0 ? size : 1);
}

}  // namespace

namespace mimex::test {

void FailAllocationAfter(int succeeding) { allocationsBeforeFailure.store(succeeding); }

}  // namespace mimex::test

void* operator new(std::size_t size) {
    void* memory = Allocate(size);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }

// The array forms too: the sanitizers' run-times give them allocators of
// their own, which the failure would otherwise pass by.
void* operator new[](std::size_t size) {
    void* memory = Allocate(size);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
