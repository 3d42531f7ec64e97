#include "rebuild/raw_content.h"

#include <cstring>

namespace mimex {

void RawContentCheck::EndLine() {
    if (boundaries_.BeginsWithDelimiter(head_, headLength_)) fits_ = false;
    lineLength_ = 0;
    headLength_ = 0;
}

void RawContentCheck::Feed(const unsigned char* data, size_t size) {
    if (size > 0) empty_ = false;
    for (size_t i = 0; i < size && fits_; ++i) {
        unsigned char c = data[i];
        if (afterCarriageReturn_ && c != '\n') {
            fits_ = false;
            break;
        }
        afterCarriageReturn_ = c == '\r';
        last_ = c;
        if (c == '\n') {
            EndLine();
            continue;
        }
        if (c == '\0' || (c >= 0x80 && !eightBit_)) {
            fits_ = false;
            break;
        }
        // A carriage return before the line feed is no character of the line.
        if (c != '\r' && ++lineLength_ > kMaxMailLine) {
            fits_ = false;
            break;
        }
        if (headLength_ < kHeadSize) head_[headLength_++] = static_cast<char>(c);
    }
}

bool RawContentCheck::Fits() {
    if (empty_ || last_ == '\r' || last_ == '\n') fits_ = false;
    if (fits_ && headLength_ > 0) EndLine();
    return fits_;
}

int CheckRawContent(FileStream& content, const OpenBoundaries& boundaries, bool eightBit,
                    bool& fits, MimeError& reason) {
    if (!content.Seek(0)) {
        reason = MimeError::IoError;
        return 1;
    }
    RawContentCheck check(boundaries, eightBit);
    while (check.MayFit()) {
        if (content.Available() == 0 && !content.Fill()) {
            if (content.Error()) {
                reason = MimeError::IoError;
                return 1;
            }
            break;
        }
        check.Feed(content.Data(), content.Available());
        content.Consume(content.Available());
    }
    fits = check.Fits() && boundaries.Known();
    return 0;
}

}  // namespace mimex
