// Lets a test make one chosen allocation fail.  The test program's global
// operator new and delete are replaced for this (failing_allocator.cpp).
#pragma once

namespace mimex::test {

// After `succeeding` more allocations, the next one fails (once); -1 turns
// the failure off.
void FailAllocationAfter(int succeeding);

}  // namespace mimex::test
