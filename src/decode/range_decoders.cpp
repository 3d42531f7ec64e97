// The range decoders of decoders.h: each runs its step (decode_steps.h) from
// the container into the target file.

#include "decode/decode_steps.h"
#include "decode/decoders.h"
#include "decode/range_driver.h"

namespace mimex {

namespace {

uint64_t RangeLength(uint64_t start, uint64_t end) { return start < end ? end - start : 0; }

}  // namespace

Outcome DecodeBase64Range(FileStream& container, uint64_t start, uint64_t end,
                          const DecodeTarget& output) {
    return DecodeStepFrom(container, start, Base64Step(RangeLength(start, end)), output);
}

Outcome DecodeQuotedPrintableRange(FileStream& container, uint64_t start, uint64_t end,
                                   const DecodeTarget& output) {
    return DecodeStepFrom(container, start, QuotedPrintableStep(RangeLength(start, end)), output);
}

Outcome DecodeUuencodeBlock(FileStream& container, uint64_t beginOffset,
                            const DecodeTarget& output) {
    return DecodeStepFrom(container, beginOffset, UuencodeStep(), output);
}

}  // namespace mimex
