#include "rebuild/raw_content.h"

#include <cstring>

namespace mimex {

void RawContentCheck::EndLine() {
    if (boundaries_.BeginsWithDelimiter(head_, headLength_)) fits_ = false;
    lineLength_ = 0;
    headLength_ = 0;
}

namespace {

// The bytes that need a look of their own; every other byte only lengthens
// its line.
struct SpecialBytes {
    bool special[256];
};
constexpr SpecialBytes MakeSpecialBytes(bool eightBit) {
    SpecialBytes table{};
    table.special[0] = table.special[static_cast<unsigned char>('\r')] =
        table.special[static_cast<unsigned char>('\n')] = true;
    for (unsigned c = 0x80; c < 256; ++c) table.special[c] = !eightBit;
    return table;
}
constexpr SpecialBytes kSevenBitSpecial = MakeSpecialBytes(false);
constexpr SpecialBytes kEightBitSpecial = MakeSpecialBytes(true);

// The end of the run of ordinary bytes from i on.  Nearly all the time of a
// check is spent here: four bytes a step while four remain, so that the loop
// runs a quarter as often (and its speed depends far less on where the
// linker places it: a byte-a-step loop that straddled two cache lines took
// half again as long).
inline size_t SkipOrdinary(const unsigned char* data, size_t i, size_t size,
                           const bool* special) {
    while (size - i >= 4 && !(special[data[i]] | special[data[i + 1]] | special[data[i + 2]] |
                              special[data[i + 3]]))
        i += 4;
    while (i < size && !special[data[i]]) ++i;
    return i;
}

}  // namespace

void RawContentCheck::Feed(const unsigned char* data, size_t size) {
    if (size > 0) empty_ = false;
    const bool* special = (eightBit_ ? kEightBitSpecial : kSevenBitSpecial).special;
    size_t i = 0;
    while (i < size && fits_) {
        if (afterCarriageReturn_ && data[i] != '\n') {
            fits_ = false;
            break;
        }
        const size_t start = i;
        i = SkipOrdinary(data, i, size, special);
        if (i > start) {
            size_t run = i - start;
            if (headLength_ < kHeadSize) {
                size_t take = run < kHeadSize - headLength_ ? run : kHeadSize - headLength_;
                std::memcpy(head_ + headLength_, data + start, take);
                headLength_ += take;
            }
            lineLength_ += run;
            if (lineLength_ > kMaxMailLine) {
                fits_ = false;
                break;
            }
            afterCarriageReturn_ = false;
            last_ = data[i - 1];
        }
        if (i == size) break;
        const unsigned char c = data[i++];
        last_ = c;
        if (c == '\n') {
            afterCarriageReturn_ = false;
            EndLine();
        } else if (c == '\r') {
            // A carriage return is no character of the line when a line
            // feed follows it; anything else after it does not fit.
            afterCarriageReturn_ = true;
        } else {
            fits_ = false;  // a NUL, or an 8-bit byte where 7bit is declared
        }
    }
}

bool RawContentCheck::Fits() {
    if (empty_ || last_ == '\r' || last_ == '\n') fits_ = false;
    if (fits_ && headLength_ > 0) EndLine();
    return fits_;
}

Outcome CheckRawContent(FileStream& content, const OpenBoundaries& boundaries, bool eightBit,
                        bool& fits) {
    if (!content.Seek(0)) return MimeError::IoError;
    RawContentCheck check(boundaries, eightBit);
    while (check.MayFit()) {
        if (content.Available() == 0 && !content.Fill()) {
            if (content.Error()) return MimeError::IoError;
            break;
        }
        check.Feed(content.Data(), content.Available());
        content.Consume(content.Available());
    }
    fits = check.Fits() && boundaries.Known();
    return Outcome::Ok();
}

}  // namespace mimex
