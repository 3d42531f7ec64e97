// Seams for tests in the streams' system calls: with a plan installed, block
// reads of FileStream may be cut short (so that small inputs cross every
// buffer edge) and a chosen one fails like a failing disk; opens, writes and
// closes of OutputFile may be cut short or fail the same way.  They exist
// only in the platform library built with MIMEX_TEST_SEAMS, which the test
// programs link: the plug-in and the tool have neither the plans nor the
// checks, and a use of them outside the tests does not link.
#pragma once

#include <cstddef>

namespace mimex {

struct ReadFaultPlan {
    size_t fillLimit = 0;     // most bytes one block read may give; 0: no limit
    long failAt = 0;          // the block read (counted from 1) that fails; 0: none
    bool persistent = false;  // every read after failAt fails too
    long fills = 0;           // block reads made so far, failed ones included
};

// The steps of an OutputFile that the write plan counts, in one sequence.
enum class OutputStep {
    Open,   // taking a descriptor (Create, Adopt): fails as if no buffer could be had
    Write,  // one system write: fails, or takes at most writeLimit bytes
    Close,  // closing the descriptor: it is closed, and the close reports lost data
};

struct WriteFaultPlan {
    size_t writeLimit = 0;    // most bytes one system write takes; 0: no limit
    long failAt = 0;          // the step (counted from 1) that fails; 0: none
    bool persistent = false;  // every step after failAt fails too
    long steps = 0;           // steps made so far, failed ones included
    OutputStep lastStep = OutputStep::Open;  // what step number `steps` was
};

// The plans in force, or null.  Tests install one for a stretch of code that
// runs on their own thread, while no other thread uses a stream.
extern ReadFaultPlan* g_readFaultPlan;
extern WriteFaultPlan* g_writeFaultPlan;

// Asked by the streams before each system call: false when it is to fail;
// otherwise size may have been lowered.
[[nodiscard]] bool AdmitBlockRead(size_t& size);
[[nodiscard]] bool AdmitOutputStep(OutputStep step, size_t& size);

}  // namespace mimex
