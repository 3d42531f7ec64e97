// Only the test build of the platform library has the seams (see the header).
#if MIMEX_TEST_SEAMS

#include "platform/file_stream_faults.h"

namespace mimex {

// Counts the streams' system calls against the installed plan and decides whether each one fails,
// goes ahead or moves fewer bytes; without a plan, calls pass unchanged and uncounted.
ReadFaultPlan* g_readFaultPlan = nullptr;
WriteFaultPlan* g_writeFaultPlan = nullptr;

namespace {

// With failAt 3, call 3 alone fails, or calls 3, 4, 5 and so on when persistent.
bool Fails(long number, long failAt, bool persistent) {
    return failAt > 0 && (number == failAt || (persistent && number > failAt));
}

}  // namespace

bool AdmitBlockRead(size_t& size) {
    ReadFaultPlan* plan = g_readFaultPlan;
    if (plan == nullptr) return true;
    if (Fails(++plan->fills, plan->failAt, plan->persistent)) return false;
    // A limit of 0 is skipped: a read cut to 0 bytes would pass for the end of the data.
    if (plan->fillLimit > 0 && size > plan->fillLimit) size = plan->fillLimit;
    return true;
}

bool AdmitOutputStep(OutputStep step, size_t& size) {
    WriteFaultPlan* plan = g_writeFaultPlan;
    if (plan == nullptr) return true;
    plan->lastStep = step;
    if (Fails(++plan->steps, plan->failAt, plan->persistent)) return false;
    // Open and Close advance the same count but leave size alone.
    if (step == OutputStep::Write && plan->writeLimit > 0 && size > plan->writeLimit)
        size = plan->writeLimit;
    return true;
}

}  // namespace mimex

#endif
