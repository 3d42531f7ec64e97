// Read faults for tests: the block reads of every FileStream in the program
// (the engine linked into the test, not the loaded plug-in) cut short and
// failing on demand, through the streams' fault plan.
#pragma once

#include "platform/file_stream_faults.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace mimex::test {

// Installs a plan for its lifetime.
class ScopedReadFaults {
public:
    // Block reads give at most fillLimit bytes (0: whole blocks); the
    // failAt-th read fails (0: none), and with persistent every one after it.
    explicit ScopedReadFaults(size_t fillLimit, long failAt = 0, bool persistent = false);
    ~ScopedReadFaults();
    ScopedReadFaults(const ScopedReadFaults&) = delete;
    ScopedReadFaults& operator=(const ScopedReadFaults&) = delete;

    // Block reads so far, the failed ones included.
    long fills() const { return plan_.fills; }

private:
    ReadFaultPlan plan_;
    ReadFaultPlan* previous_;
};

// How many block reads run() makes with reads cut to fillLimit bytes.
long CountBlockReads(size_t fillLimit, const std::function<void()>& run);

// Fill limits that put the buffer edges everywhere in small inputs, and
// whole blocks.
inline const std::vector<size_t> kFillLimits = {1, 2, 3, 7, 61, 0};

}  // namespace mimex::test
