// The decoders choose their kernels once per process, on first use, and the
// portable base64 kernel builds its tables then.  A host reads errno after a
// failed step as the cause of the failure, so the choice must leave errno as
// it found it, also for the threads that meet there at once and wait for
// the first.
#include "decode/kernels.h"
#include "support/errno_race.h"

#include <gtest/gtest.h>

#ifndef _WIN32

namespace mimex {
namespace {

// Every kind of kernel chosen, and the portable base64 kernel's tables built.
void ChooseEveryKernel() {
    static_cast<void>(FastestBase64Kernel());
    static_cast<void>(FastestQuotedPrintableKernel());
    static_cast<void>(FastestUuencodeKernel());
    const unsigned char in[] = "QUJD";
    unsigned char out[3 + kBase64StoreSlack];
    static_cast<void>(Base64Kernels()[0].PlainGroups(in, 1, out));
}

TEST(KernelChoice, ThreadsThatChooseAtOnceFindErrnoAsTheyLeftIt) {
    for (int round = 0; round < 50; ++round)
        ASSERT_TRUE(test::ThreadsMeetingAtFirstUseKeepErrno(ChooseEveryKernel)) << round;
}

}  // namespace
}  // namespace mimex

#endif  // _WIN32
