#include "platform/large_block.h"

#include <sys/mman.h>

#include <cerrno>

namespace mimex::platform {

void* AllocateLargeBlock(size_t size) {
    void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
    // Only advice: where transparent huge pages are off or not offered, the
    // block stays in ordinary pages.  Its failure (EINVAL, or EAGAIN on a
    // busy machine) is no failure of the caller's, whose errno stays as it
    // was: the host reads it as the cause of a failed step.
    int saved = errno;
    (void)::madvise(block, size, MADV_HUGEPAGE);
    errno = saved;
#endif
    return block;
}

void ReleaseLargeBlock(void* block, size_t size) {
    if (block != nullptr) (void)::munmap(block, size);
}

}  // namespace mimex::platform
