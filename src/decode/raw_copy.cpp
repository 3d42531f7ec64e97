// The raw copy of 7bit and 8bit bodies: the range's bytes unchanged, less
// the line ends at its end (those belong to the line that follows it).

#include "decode/decode_steps.h"
#include "decode/decoders.h"
#include "decode/range_driver.h"

namespace mimex {

namespace {

constexpr size_t kBackwardBlock = 4096;
constexpr uint64_t kLastPosition = static_cast<uint64_t>(INT64_MAX);

// Finds the last byte of the range that is no CR or LF, reading backwards a
// block at a time (a body may end in many empty lines).  False when the
// range holds no such byte or its bytes cannot be read.
bool FindLastContentByte(FileStream& container, uint64_t start, uint64_t last, uint64_t& found) {
    unsigned char block[kBackwardBlock];
    for (;;) {
        uint64_t blockStart =
            last - start >= kBackwardBlock - 1 ? last - (kBackwardBlock - 1) : start;
        size_t size = static_cast<size_t>(last - blockStart + 1);
        // A short read means that the byte at last does not exist.
        if (last > kLastPosition || !SeekTo(container, blockStart) ||
            container.Read(block, size) != size)
            return false;
        if (size_t length = LengthWithoutLineEnds(block, size); length > 0) {
            found = blockStart + (length - 1);
            return true;
        }
        if (blockStart == start) return false;
        last = blockStart - 1;
    }
}

}  // namespace

size_t LengthWithoutLineEnds(const unsigned char* bytes, size_t size) {
    while (size > 0 && (bytes[size - 1] == '\r' || bytes[size - 1] == '\n')) --size;
    return size;
}

int CopyRawRange(FileStream& container, uint64_t start, uint64_t end, const DecodeTarget& target,
                 MimeError& reason) {
    return RunIntoNewFile(target, reason, [&](OutputFile& output, MimeError& why) {
        uint64_t last = end - 1;  // wraps for end 0, which then cannot be read
        if (last < start || !FindLastContentByte(container, start, last, last) ||
            !SeekTo(container, start)) {
            why = MimeError::IoError;
            return 1;
        }
        // The bytes go from the stream's buffer to the output file's, or
        // past it when a whole buffer's worth is there.
        uint64_t remaining = last - start + 1;
        while (remaining > 0) {
            if (container.Available() == 0 && !container.Fill()) {
                why = MimeError::IoError;
                return 1;
            }
            size_t count = container.Available();
            if (count > remaining) count = static_cast<size_t>(remaining);
            if (!output.WriteAll(container.Data(), count)) {
                why = MimeError::WriteFailed;
                return 1;
            }
            container.Consume(count);
            remaining -= count;
        }
        return 0;
    });
}

}  // namespace mimex
