// Lets a test make one chosen allocation fail.  The test program's global
// operator new and delete are replaced for this (failing_allocator.cpp, which
// a program takes from the support library only when it calls this); they
// serve the plug-in too, which takes operator new from the program.  The
// definitions stay in a file of their own, so that the compiler never sees
// them inlined next to a test's allocations.
#pragma once

namespace mimex::test {

// After `succeeding` more allocations, the next one fails (once); -1 turns
// the failure off.
void FailAllocationAfter(int succeeding);

}  // namespace mimex::test
