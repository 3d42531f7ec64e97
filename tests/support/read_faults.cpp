/*
 * Swaps a fault plan into the global g_readFaultPlan and puts the previous one back on
 * destruction, so nested scopes must end in reverse order.
 */
#include "support/read_faults.h"

namespace mimex::test {

ScopedReadFaults::ScopedReadFaults(size_t fillLimit, long failAt, bool persistent)
    : previous_(g_readFaultPlan) {
    plan_.fillLimit = fillLimit;
    plan_.failAt = failAt;
    plan_.persistent = persistent;
    g_readFaultPlan = &plan_;
}

ScopedReadFaults::~ScopedReadFaults() { g_readFaultPlan = previous_; }

long CountBlockReads(size_t fillLimit, const std::function<void()>& run) {
    ScopedReadFaults faults(fillLimit);
    run();
    return faults.fills();
}

}  // namespace mimex::test
