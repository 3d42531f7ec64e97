// The driver tests' allocator: a test can make the next allocation fail.  It
// serves the plug-in too, which takes operator new from the program.  Kept in
// a file of its own so that the compiler never sees these definitions inlined
// next to the allocations of the tests.
#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> failNext{false};

void* Allocate(std::size_t size) {
    if (failNext.exchange(false)) return nullptr;
    return std::malloc(size != 0 ? size : 1);
}

}  // namespace

namespace mimex::test {

void FailNextAllocation(bool fail) { failNext.store(fail); }

}  // namespace mimex::test

void* operator new(std::size_t size) {
    void* memory = Allocate(size);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
