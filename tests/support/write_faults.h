// Write faults for tests: the opens, system writes and closes of every
// OutputFile in the program (the engine linked into the test, not the
// loaded plug-in) counted in one sequence, cut short and failing on demand,
// through the streams' write plan.
#pragma once

#include "platform/file_stream_faults.h"

#include <cstddef>

namespace mimex::test {

// Installs a plan for its lifetime.
class ScopedWriteFaults {
public:
    // The failAt-th step fails (0: none), and with persistent every one
    // after it; system writes take at most writeLimit bytes (0: all).
    explicit ScopedWriteFaults(long failAt = 0, bool persistent = false, size_t writeLimit = 0);
    ~ScopedWriteFaults();
    ScopedWriteFaults(const ScopedWriteFaults&) = delete;
    ScopedWriteFaults& operator=(const ScopedWriteFaults&) = delete;

    // Steps so far, the failed ones included.
    long steps() const { return plan_.steps; }
    // Whether the step that was to fail has been reached.
    bool fired() const { return plan_.failAt > 0 && plan_.steps >= plan_.failAt; }

private:
    WriteFaultPlan plan_;
    WriteFaultPlan* previous_;
};

}  // namespace mimex::test
