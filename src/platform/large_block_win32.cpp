#include "platform/large_block.h"

#include "platform/win32.h"

namespace mimex::platform {

// Large pages on Windows need a privilege that a plug-in cannot count on;
// committed pages of the ordinary size are what every process may take.
void* AllocateLargeBlock(size_t size) {
    return ::VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void ReleaseLargeBlock(void* block, size_t /*size*/) {
    if (block != nullptr) (void)::VirtualFree(block, 0, MEM_RELEASE);
}

}  // namespace mimex::platform
