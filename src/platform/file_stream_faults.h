// A seam for tests in the block reads of FileStream: with a plan installed,
// reads may be cut short (so that small inputs cross every buffer edge) and
// a chosen read fails like a failing disk, once or from then on.  Without a
// plan the streams pay one test of a null pointer per block read.
#pragma once

#include <cstddef>

namespace mimex {

struct ReadFaultPlan {
    size_t fillLimit = 0;     // most bytes one block read may give; 0: no limit
    long failAt = 0;          // the block read (counted from 1) that fails; 0: none
    bool persistent = false;  // every read after failAt fails too
    long fills = 0;           // block reads made so far, failed ones included
};

// The plan in force, or null.  Tests install one for a stretch of code that
// runs on their own thread, while no other thread reads a stream.
extern ReadFaultPlan* g_readFaultPlan;

// Asked by the platform's block read before it reads: false when this read
// is to fail; otherwise size may have been lowered.
inline bool AdmitBlockRead(size_t& size) {
    ReadFaultPlan* plan = g_readFaultPlan;
    if (plan == nullptr) return true;
    long read = ++plan->fills;
    if (plan->failAt > 0 && (read == plan->failAt || (plan->persistent && read > plan->failAt)))
        return false;
    if (plan->fillLimit > 0 && size > plan->fillLimit) size = plan->fillLimit;
    return true;
}

}  // namespace mimex
