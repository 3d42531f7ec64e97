/*
 * Puts a fault plan into the global g_writeFaultPlan and restores the previous one on destruction,
 * so nested scopes must end in reverse order.
 */
#include "support/write_faults.h"

namespace mimex::test {

ScopedWriteFaults::ScopedWriteFaults(long failAt, bool persistent, size_t writeLimit)
    : previous_(g_writeFaultPlan) {
    plan_.failAt = failAt;
    plan_.persistent = persistent;
    plan_.writeLimit = writeLimit;
    g_writeFaultPlan = &plan_;
}

ScopedWriteFaults::~ScopedWriteFaults() { g_writeFaultPlan = previous_; }

}  // namespace mimex::test
