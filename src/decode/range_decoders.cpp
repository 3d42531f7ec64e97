// The range decoders of decoders.h: each runs its step (decode_steps.h) from
// the container into a new file.

#include "decode/decoders.h"
#include "decode/range_driver.h"

namespace mimex {

int DecodeBase64Range(FileStream& container, uint64_t start, uint64_t end, const DecodeTarget& output,
                      MimeError& reason) {
    return RunIntoNewFile(output, reason, [&](OutputFile& file, MimeError& why) {
        if (!SeekTo(container, start)) {
            why = MimeError::IoError;
            return 1;
        }
        Base64Step step(start < end ? end - start : 0);
        return RunDecodeStep(container, file, step, why);
    });
}

int DecodeQuotedPrintableRange(FileStream& container, uint64_t start, uint64_t end,
                               const DecodeTarget& output, MimeError& reason) {
    return RunIntoNewFile(output, reason, [&](OutputFile& file, MimeError& why) {
        if (!SeekTo(container, start)) {
            why = MimeError::IoError;
            return 1;
        }
        QuotedPrintableStep step(start < end ? end - start : 0);
        return RunDecodeStep(container, file, step, why);
    });
}

int DecodeUuencodeBlock(FileStream& container, uint64_t beginOffset, const DecodeTarget& output,
                        MimeError& reason) {
    return RunIntoNewFile(output, reason, [&](OutputFile& file, MimeError& why) {
        if (!SeekTo(container, beginOffset)) {
            why = MimeError::IoError;
            return 1;
        }
        UuencodeStep step;
        return RunDecodeStep(container, file, step, why);
    });
}

}  // namespace mimex
