// Large blocks of memory taken straight from the system, for stores that
// grow to many megabytes and are released all at once.  On Linux the kernel
// is asked to back them with huge pages, which takes most of the page-fault
// and page-table cost out of first touching them.
#pragma once

#include <cstddef>

namespace mimex::platform {

// The size below which a block is better taken from the heap: the system
// hands out whole pages, and huge pages only pay for themselves on large
// blocks.
inline constexpr size_t kLargeBlockMinimum = 2 * 1024 * 1024;

// size bytes (a multiple of the system's page size is best), zero-filled
// and aligned for any record, or null when the system has no memory.
void* AllocateLargeBlock(size_t size);
// Releases a block of AllocateLargeBlock, given with the size it was
// allocated with.
void ReleaseLargeBlock(void* block, size_t size);

}  // namespace mimex::platform
