// The range decoders of decoders.h: each runs its step (decode_steps.h) from
// the container into a new file.

#include "decode/avx2_kernels.h"
#include "decode/decoders.h"
#include "decode/range_driver.h"

namespace mimex {

int DecodeBase64Range(FileStream& container, uint64_t start, uint64_t end, const DecodeTarget& output,
                      MimeError& reason) {
    return DecodeStepFrom(container, start, Base64Step(start < end ? end - start : 0), output,
                          reason);
}

int DecodeQuotedPrintableRange(FileStream& container, uint64_t start, uint64_t end,
                               const DecodeTarget& output, MimeError& reason) {
    uint64_t length = start < end ? end - start : 0;
#if MIMEX_HAVE_AVX2_KERNEL
    static const bool avx2 = CanRunQpScan(QpScan::Avx2);
    if (avx2)
        return DecodeStepFrom(container, start, QuotedPrintableSteps<QpScan::Avx2>(length), output,
                              reason);
#endif
    return DecodeStepFrom(container, start, QuotedPrintableStep(length), output, reason);
}

int DecodeUuencodeBlock(FileStream& container, uint64_t beginOffset, const DecodeTarget& output,
                        MimeError& reason) {
    return DecodeStepFrom(container, beginOffset, UuencodeStep(), output, reason);
}

}  // namespace mimex
